// The command-line tool's start-to-exit time for `orvane device list` against an in-process
// stand-in, beside its baseline: the same signed call made inside one process that already has
// its profile and client (so the difference is a fresh process, the profile load, the verb
// table read and the counter reservation in the file). Prints medians of several runs and
// their ratio; asserts nothing.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"
#include "standin/server.h"
#include "standin/service.h"
#include "tests/support/ports.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

// The parent's environment, copied into each child with its ORVANE_ variables removed.
extern char** environ;

namespace {

// Each median is taken over this many runs: with 25 sorted values it is the one at index 12.
constexpr int kRuns = 25;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Picks the element at index size/2 after sorting. It is only called with kRuns values, so the
  // vector is never empty.
  return v[v.size() / 2];
}

// Runs argv with extra environment, output to /dev/null; gives the exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // Dropping inherited ORVANE_ settings leaves only the ones the bench passes in extraEnv, so a
    // profile set in the calling shell cannot reach the child.
    if (s.starts_with("ORVANE_")) continue;
    env.push_back(s);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> a, e;
  // The char pointers point into the strings of argv and env, which must outlive posix_spawn. The
  // const_cast only satisfies its signature.
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout goes to /dev/null, so printing the device list costs no terminal time. Its
  // stderr is inherited.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a full path, as the ORVANE_BINARY_DIR
  // paths are.
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A failed spawn or a child killed by a signal gives -1, which callers count as a failure like
  // any non-zero exit.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/orvane-benchcli-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  // The port is picked before setup because dev-setup writes this API URL into the profile, so the
  // server must later bind the same port.
  const int port = testsupport::FreePort();
  const std::string api = fmt::format("http://localhost:{}", port);
  const std::string bin = ORVANE_BINARY_DIR;
  if (run({bin + "/tools/dev-setup/orvane-dev-setup", "--dir", tmp, "--api", api, "--key", "software"}, {}) != 0) {
    std::fprintf(stderr, "bench_cli: orvane-dev-setup failed\n");
    return 1;
  }
  const std::string profile = tmp + "/profiles/demo.json";
  standin::Options opts;
  opts.SeedFile = tmp + "/seed.json";
  auto svc = standin::Service::Open(opts);
  if (!svc) return 1;
  standin::Server server(std::shared_ptr<standin::Service>(std::move(*svc)));
  if (!server.Start("127.0.0.1", port)) return 1;

  // HOME and XDG_CONFIG_HOME point inside the temporary folder, so the tool reads nothing from the
  // user's own setup.
  const std::vector<std::string> env{"ORVANE_PROFILE=" + profile, "HOME=" + tmp, "XDG_CONFIG_HOME=" + tmp + "/config"};
  std::vector<double> tool, inproc;
  int failed = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    // A failed run still adds its time to the median. Only the count of failures marks it.
    failed += run({bin + "/cli/orvane", "device", "list"}, env) != 0;
    tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  {
    // The baseline loads the profile and builds the client once, outside the timed loop.
    auto p = cliprofile::Load(profile);
    if (!p) return 1;
    auto c = cliprofile::Client(*p);
    if (!c) return 1;
    for (int i = 0; i < kRuns; ++i) {
      auto t0 = Clock::now();
      auto a = (*c)->Call(base::Context::Background(), "device", "list", adminclient::Request{});
      failed += !a || !a->Response.OK;
      inproc.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    (void)p->Keep(profile, (*c)->Counter->Last(), (*c)->Session);
  }
  server.Stop();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing. Its error is ignored.
  fs::remove_all(tmp, ec);
  const double mt = median(tool), mi = median(inproc);
  std::printf("orvane device list, start to exit (median of %d): %.2f ms\n", kRuns, mt);
  std::printf("signed call inside one process (median of %d):    %.2f ms\n", kRuns, mi);
  std::printf("ratio tool / in-process: %.1fx%s\n", mt / mi, failed ? "  (some runs failed)" : "");
  // The figures are still printed, but any failed run makes the exit status 1.
  return failed ? 1 : 0;
}
