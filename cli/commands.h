// The tool's fixed commands (those not in the verb table) and the helpers they share with the
// admin commands: choosing the profile, printing outcomes and errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "cli/tool.h"
#include "cli/words.h"
#include "control/base/context.h"
#include "control/base/result.h"

namespace CLI {
class App;
}

namespace orvane::cli {

struct Fixed {
  IO& io;
  Options opts;
  base::Context ctx;
};

void PrintError(IO& io, const std::string& code, const std::string& err);
int FixedError(IO& io, const base::Error& e, int exit);
// Prints an outcome and gives its exit status.
int Show(IO& io, const Options& opts, const Outcome& o);
// --profile, else the profile the console would open.
std::string PathOf(const Options& opts, base::Result<std::string>& chosen);
// The profile's runner with the terminal's prompts; on failure exit holds the status (the
// error is printed).
base::Result<Runner> OpenRunner(IO& io, const Options& opts, int& exit);
base::Result<std::vector<adminclient::VerbInfo>> VerbsOf(IO& io, Runner& r, const base::Context& ctx,
                                                         int& exit);
struct Ready {
  Runner Run;
  std::vector<adminclient::VerbInfo> Verbs;
};
// The profile's runner and the control plane's verb table; on failure exit holds the status
// (the error is printed).
std::optional<Ready> OpenReady(IO& io, const Options& opts, const base::Context& ctx, int& exit);
// Parses a fixed command's words; -1 to go on, else the exit status (help printed, or a usage
// error).
int ParseFixed(IO& io, CLI::App& app, std::vector<std::string> rest, bool help);

int Login(Fixed& f, const std::vector<std::string>& rest);
int Logout(Fixed& f, const std::vector<std::string>& rest);
int Profile(Fixed& f, const std::string& verb, const std::vector<std::string>& rest);
int ApprovalShow(Fixed& f, const std::vector<std::string>& rest);
int ApprovalApprove(Fixed& f, const std::vector<std::string>& rest);
int Join(Fixed& f, const std::vector<std::string>& rest);
int Completion(Fixed& f, const std::vector<std::string>& rest);
// orvane bug guide|collect|submit
int Bug(Fixed& f, const std::string& verb, const std::vector<std::string>& rest);

}  // namespace orvane::cli
