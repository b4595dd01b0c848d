// A small child-process runner for asking the agent program for its diagnostics: the program is
// started by its exact path in a process group of its own, with no standard input and its
// standard error thrown away; its standard output is read line by line, and the whole group is
// killed when the time limit passes or the caller gives up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"

namespace orvane::bugreport {

// Lines longer than this stop the reading (the rest of the output is drained unread).
inline constexpr std::size_t kMaxAgentLine = 4 << 20;

struct ProcessOutcome {
  std::optional<std::string> StartError;  // the program couldn't be started
  std::optional<std::string> ReadError;   // reading stopped before the end of the output
  bool TimedOut = false;                  // the time limit passed
  bool Canceled = false;                  // the caller gave up
  int ExitStatus = -1;                    // when it exited on its own
};

ProcessOutcome RunProcessLines(const base::Context& ctx, const std::string& path,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds limit,
                               const std::function<void(std::string_view)>& onLine);

}  // namespace orvane::bugreport
