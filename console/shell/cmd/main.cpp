// orvane-shell-demo: the shell with a small demonstration set of bindings, for its own tests.
#include <unistd.h>

#include <climits>
#include <string>

#include "console/shell/bindings.h"
#include "console/shell/entry/entry.h"
#include "control/base/json.h"

namespace {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using orvane::base::json::Marshal;
  using orvane::base::json::Value;
  orvane::shell::Bindings b;
  b.Bind("Version", [](std::string_view) -> orvane::base::Result<std::string> {
    return Marshal(Value(ORVANE_VERSION));
  });
  // Placeholder until the core binds the real Start: it says there is no profile yet.
  b.Bind("Start", [](std::string_view) -> orvane::base::Result<std::string> {
    return Marshal(Value{{"ok", false},
                         {"code", "no_profile"},
                         {"host", hostName()},
                         {"error", "no profile on this computer yet: set it up first"},
                         {"no_profile", true},
                         {"placeholder", "waiting for the console core"}});
  });
  b.Bind("Echo", [](std::string_view args) -> orvane::base::Result<std::string> {
    return std::string(args);
  });
  return orvane::shell::Main(argc, argv, b, nullptr);
}
