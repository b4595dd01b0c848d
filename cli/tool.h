// The orvane command-line tool: fixed commands for profiles, sign-in, batches, owner approvals
// and the rest, and every row of the control plane's verb table as `orvane <noun> <verb>`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvane::cli {

struct IO {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
};

// Runs one command line (the words after the program's name); gives the exit status.
int Main(const std::vector<std::string>& args, IO io);

}  // namespace orvane::cli
