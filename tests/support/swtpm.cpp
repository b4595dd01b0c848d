/*
 * Runs swtpm as a TCP software TPM2 with its state in a fresh temporary folder. Start makes the
 * folder, then, up to five times, takes a free port P and spawns swtpm with the server on P and
 * the control channel on P+1. It waits up to 10 s until that same process listens on and answers
 * both ports; an early exit counts as a failed attempt. The destructor stops the child and removes
 * the folder. SwtpmForProcess keeps one TPM per program, and StartForSuite/StopForSuite give one
 * to the caller while setting and unsetting TPM2OPENSSL_TCTI.
 */
#include "tests/support/swtpm.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/support/ports.h"

extern char** environ;

namespace orvane::testsupport {

namespace {

// Empty when the log can't be opened.
std::string readLog(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

base::Result<std::unique_ptr<Swtpm>> Swtpm::Start() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-swtpm-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return base::Error(fmt::format("swtpm: temporary folder: {}", std::strerror(errno)));
  }
  std::unique_ptr<Swtpm> t(new Swtpm());
  t->dir_ = buf.data();
  const std::string log = t->dir_ + "/swtpm.log";

  std::string lastError = "swtpm didn't start";
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = FreePort();
    // The control channel takes port + 1, so 65535 is skipped (65536 isn't a port); 0 means
    // FreePort found none. Either way the attempt is used up.
    if (port == 0 || port >= 65535) continue;  // a clash on port + 1 shows as an early exit
    std::vector<std::string> args = {
        "swtpm", "socket", "--tpm2",
        "--tpmstate", "dir=" + t->dir_,
        "--server", fmt::format("type=tcp,port={},bindaddr=127.0.0.1", port),
        "--ctrl", fmt::format("type=tcp,port={},bindaddr=127.0.0.1", port + 1),
        "--flags", "not-need-init,startup-clear"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC on each attempt, so a failure's log holds only that attempt; stderr is then copied
    // from the freshly opened fd 1.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "swtpm", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Failing to run swtpm isn't retried: the folder is removed and dir_ is cleared, so the
    // destructor doesn't try again.
    if (rc != 0) {
      std::filesystem::remove_all(t->dir_);
      t->dir_.clear();
      return base::Error(fmt::format("swtpm: can't run swtpm (is it installed?): {}", std::strerror(rc)));
    }
    // Set before waiting, so Stop can end this child on timeout and Tcti names its port.
    t->pid_ = pid;
    t->port_ = port;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {  // exited: most likely a port clash
        t->pid_ = -1;
        lastError = "swtpm exited: " + readLog(log);
        break;
      }
      // ListensOn checks that this child bound both ports; another program could hold a port taken
      // between FreePort and the bind.
      if (ListensOn(pid, port) && ListensOn(pid, port + 1) && Answers(port + 1) && Answers(port)) {
        return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still positive only when the deadline passed without an exit; Stop reaps it before the next
    // attempt.
    if (t->pid_ > 0) {
      lastError = "swtpm didn't answer within 10 seconds: " + readLog(log);
      t->Stop();
    }
  }
  // After five attempts, t goes out of scope, and its destructor removes the folder.
  return base::Error("swtpm: " + lastError);
}

Swtpm::~Swtpm() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void Swtpm::Stop() { StopChild(pid_); }

// Two commands joined by &&, so the parameters are set only if the lockout was cleared; any
// non-zero status from the shell is reported as failure.
base::Status Swtpm::DictionaryAttack(int maxTries, int intervalSeconds) const {
  const std::string tcti = Tcti();
  const std::string cmd = fmt::format(
      "TPM2TOOLS_TCTI={0} tpm2_dictionarylockout --clear-lockout >/dev/null 2>&1 && "
      "TPM2TOOLS_TCTI={0} tpm2_dictionarylockout --setup-parameters --max-tries={1} "
      "--recovery-time={2} --lockout-recovery-time=1 >/dev/null 2>&1",
      tcti, maxTries, intervalSeconds);
  if (std::system(cmd.c_str()) != 0) {
    return base::Error("swtpm: tpm2_dictionarylockout failed (is tpm2-tools installed?)");
  }
  return {};
}

std::string Swtpm::Tcti() const { return fmt::format("swtpm:port={}", port_); }

void Swtpm::UseForProcess() const { ::setenv("TPM2OPENSSL_TCTI", Tcti().c_str(), 1); }

// Initialised once; a failed start is kept, so later calls return the same error.
base::Result<Swtpm*> SwtpmForProcess() {
  // Started once, on first use, and kept until the program ends: every key a test program
  // makes lives in one TPM, as on a real computer.
  static base::Result<std::unique_ptr<Swtpm>> started = [] {
    auto t = Swtpm::Start();
    if (t) (*t)->UseForProcess();
    return t;
  }();
  if (!started) return started.error();
  return started->get();
}

base::Result<Swtpm*> StartForSuite() {
  auto started = Swtpm::Start();
  if (!started) return started.error();
  // The caller owns the TPM from here and gives it back through StopForSuite.
  Swtpm* tpm = std::move(*started).release();
  tpm->UseForProcess();
  return tpm;
}

void StopForSuite(Swtpm*& tpm) {
  // Deleting runs the destructor, which stops swtpm and removes its folder; tpm is nulled so a
  // second call deletes nothing.
  delete tpm;
  tpm = nullptr;
  ::unsetenv("TPM2OPENSSL_TCTI");
}

}  // namespace orvane::testsupport
