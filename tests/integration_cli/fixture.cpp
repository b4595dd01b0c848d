#include "tests/integration_cli/fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/base/files.h"
#include "tests/support/ports.h"

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

// Wraps s in single quotes for sh, where nothing is expanded; each embedded quote becomes '\''
// (close, escaped quote, reopen), so O'Neil becomes 'O'\''Neil'.
std::string shQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A file that can't be opened reads as an empty string rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

}  // namespace

void CliStandin::SetUp() {
  dir_ = std::make_unique<testsupport::TempDir>("orvane-clitest");
  tmp_ = dir_->Path();
  fs::create_directories(tmp_ + "/home/.config");
  // A port of 0 means none was found. The same port goes to dev-setup through --api and to Start
  // below, so both name one listener.
  const int port = testsupport::FreePort();
  ASSERT_NE(port, 0);
  api_ = "http://localhost:" + std::to_string(port);
  const std::string setup = std::string(ORVANE_BINARY_DIR) + "/tools/dev-setup/orvane-dev-setup";
  // dev-setup's standard output, redirected here, is the profile path that ReadProfile later
  // opens; setup also leaves seed.json in tmp_, which is read below.
  const std::string cmd = shQuote(setup) + " --dir " + shQuote(tmp_) + " --api " + shQuote(api_) +
                          " --key software --org demo > " + shQuote(tmp_ + "/setup.out");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  profile_ = slurp(tmp_ + "/setup.out");
  while (!profile_.empty() && profile_.back() == '\n') profile_.pop_back();
  ASSERT_FALSE(profile_.empty());

  auto seed = base::json::Parse(slurp(tmp_ + "/seed.json"));
  ASSERT_TRUE(seed) << seed.error().Message();
  Seed(*seed);
  ASSERT_TRUE(base::files::WriteFileAtomic(tmp_ + "/seed.json", base::json::Marshal(*seed)));

  // Configure runs before Open so its changes, such as a database path, take effect.
  standin::Options opts;
  opts.SeedFile = tmp_ + "/seed.json";
  Configure(opts);
  auto svc = standin::Service::Open(opts);
  ASSERT_TRUE(svc) << svc.error().Message();
  // Shared because both the fixture and the Server hold the service.
  svc_ = std::shared_ptr<standin::Service>(std::move(*svc));
  server_ = std::make_unique<standin::Server>(svc_);
  auto st = server_->Start("127.0.0.1", port);
  ASSERT_TRUE(st) << st.error().Message();
}

void CliStandin::TearDown() {
  // server_ is null when SetUp failed before starting it. The server stops before its folder is
  // deleted.
  if (server_) server_->Stop();
  dir_.reset();
}

namespace {

// The tool's environment: a home of its own, the test's profile and development authenticator.
std::string toolEnv(const std::string& tmp, const std::string& profile, const std::vector<std::string>& env) {
  // env -u drops inherited values; the assignments that follow set the test's own, with no_proxy=*
  // keeping loopback HTTP off any proxy.
  std::string cmd = "env -u ORVANE_PROFILE -u ORVANE_DEV_AUTHENTICATOR";
  const std::string home = tmp + "/home";
  for (const std::string& e : std::vector<std::string>{
           "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
           "ORVANE_PROFILE=" + profile, "ORVANE_DEV_AUTHENTICATOR=" + tmp + "/authenticator.json",
           "no_proxy=*"}) {
    cmd += " " + shQuote(e);
  }
  // Extra entries come after the defaults, and env applies assignments in order, so an entry such
  // as "ORVANE_PROFILE=" overrides the default.
  for (const auto& e : env) cmd += " " + shQuote(e);
  return cmd;
}

ToolRun runCommand(const std::string& base, std::string cmd) {
  cmd += " < " + shQuote(base + ".in") + " > " + shQuote(base + ".out") + " 2> " + shQuote(base + ".err");
  int st = std::system(cmd.c_str());
  ToolRun r;
  // A child that didn't exit normally, such as one killed by a signal, reports -1.
  r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(base + ".out");
  r.err = slurp(base + ".err");
  return r;
}

// Shared by every fixture in the process and never reset, so run file names never repeat.
int runs = 0;

}  // namespace

ToolRun CliStandin::Shell(const std::string& line, const std::vector<std::string>& env) {
  const std::string base = tmp_ + "/run" + std::to_string(++runs);
  // Shell always runs with empty stdin.
  std::ofstream(base + ".in", std::ios::binary) << "";
  // The build's cli folder goes first on PATH, so orvane in the line resolves to the built binary;
  // /usr/bin:/bin stands in when PATH is unset.
  const char* path = std::getenv("PATH");
  std::string cmd = toolEnv(tmp_, profile_, env) + " " +
                    shQuote("PATH=" + std::string(ORVANE_BINARY_DIR) + "/cli:" + (path ? path : "/usr/bin:/bin")) +
                    " sh -c " + shQuote(line);
  return runCommand(base, cmd);
}

ToolRun CliStandin::Tool(const std::vector<std::string>& args, const std::string& in,
                         const std::vector<std::string>& env) {
  const std::string base = tmp_ + "/run" + std::to_string(++runs);
  {
    // The stream is a temporary, so the input file is complete before the command runs.
    std::ofstream(base + ".in", std::ios::binary) << in;
  }
  std::string cmd = toolEnv(tmp_, profile_, env);
  cmd += " " + shQuote(std::string(ORVANE_BINARY_DIR) + "/cli/orvane");
  for (const auto& a : args) cmd += " " + shQuote(a);
  return runCommand(base, cmd);
}

// profile_ holds a path; this returns that file's contents.
std::string CliStandin::ReadProfile() const { return slurp(profile_); }

}  // namespace orvane::testing
