/*
 * Reads the command line to choose a shell, runs that shell with the caller's bindings and
 * start-up hook, and turns the outcome into the process's exit status. In browser mode, the page's
 * address is printed as soon as the server listens.
 */
#include "console/shell/entry/entry.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "console/shell/shell.h"

namespace orvane::shell {
namespace {

constexpr std::string_view kUsage =
    "usage: orvane-console [--serve 127.0.0.1:PORT]\n"
    "  (no arguments)   open the console window\n"
    "  --serve ADDR     serve the console to a browser on this loopback address\n";

}  // namespace

int Main(int argc, char** argv, const Bindings& bindings, StartupHook onStartup) {
  std::string serve;
  bool browser = false;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    // The next word is taken only when there is one. A bare trailing "--serve" falls through to
    // the unknown-argument branch and exits with 2. When --serve is given more than once, the last
    // address wins.
    if (arg == "--serve" && i + 1 < argc) {
      browser = true;
      serve = argv[++i];
    } else if (arg.starts_with("--serve=")) {
      browser = true;
      serve = std::string(arg.substr(8));
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(std::string(kUsage).c_str(), stdout);
      return 0;
    } else {
      std::fprintf(stderr, "orvane-console: unknown argument %s\n%s", argv[i],
                   std::string(kUsage).c_str());
      return 2;
    }
  }

  base::Status st;
  if (browser) {
    BrowserOptions opts;
    opts.listen = serve;
    opts.onStartup = std::move(onStartup);
    opts.onListening = [](const std::string& url) {
      std::printf("%s\n", url.c_str());
      // When stdout is a pipe it is fully buffered, so without this flush a script waiting for the
      // address would not see it until exit.
      std::fflush(stdout);
    };
    st = RunBrowserMode(bindings, opts);
  } else {
#if ORVANE_HAS_WINDOW
    WindowOptions opts;
    opts.onStartup = std::move(onStartup);
    st = RunWindow(bindings, opts);
#else
    st = base::Error("shell: this build has no window; run with --serve 127.0.0.1:0");
#endif
  }
  if (!st) {
    std::fprintf(stderr, "orvane-console: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace orvane::shell
