// Runs a helper program the way the console runs the agent: posix_spawn, its own process
// group, no standard input, standard error discarded, standard output read line by line,
// and the whole group killed when the time limit or the context ends it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"
#include "control/base/result.h"

namespace orvane::base {

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's absolute path
  std::chrono::milliseconds timeout{30000};
  std::size_t maxLine = 1 << 20;  // a longer line ends the reading; the rest is drained unread
  std::vector<std::string> extraEnv;  // NAME=value pairs added to the inherited environment
};

struct ProcessOutcome {
  bool timedOut = false;
  bool canceled = false;
  bool lineTooLong = false;
  std::optional<int> exitCode;  // absent when it was killed by a signal
};

// onLine gets each line without its line end, on the calling thread, as it arrives.
Result<ProcessOutcome> RunLines(const Context& ctx, const ProcessOptions& opts,
                                const std::function<void(std::string_view)>& onLine);

}  // namespace orvane::base
