/*
 * Runs a program and passes each line of its standard output to a callback. The reading loop polls
 * in slices of at most 50 ms so cancellation and the deadline are checked between reads. Once the
 * output ends, the child is reaped under the same deadline. The outcome records start errors, read
 * errors, timeout and cancellation separately, and the exit status only after a normal exit.
 */
#include "control/bugreport/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::bugreport {

namespace {

using Clock = std::chrono::steady_clock;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

ProcessOutcome RunProcessLines(const base::Context& ctx, const std::string& path,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds limit,
                               const std::function<void(std::string_view)>& onLine) {
  ProcessOutcome out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.StartError = "pipe: " + lowerFirst(std::strerror(errno));
    return out;
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Only descriptors 0 to 2 reach the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  // The child starts with no blocked signals and with SIGPIPE at its default action, whatever this
  // process set.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);  // its own group, so the whole tree can be killed
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.StartError = "fork/exec " + path + ": " + lowerFirst(std::strerror(rc));
    return out;
  }

  const auto deadline = Clock::now() + limit;
  bool killed = false;
  auto stopIfDue = [&]() {
    if (killed) return;
    // Cancellation is checked before the deadline, so when both hold the outcome says Canceled.
    // The negative pid signals the whole process group.
    if (ctx.Done()) out.Canceled = true;
    else if (Clock::now() >= deadline) out.TimedOut = true;
    else return;
    ::kill(-pid, SIGKILL);
    killed = true;
  };

  std::string buf;
  buf.reserve(64 << 10);
  bool reading = true;  // false once a line was too long: the rest is drained unread
  char chunk[64 << 10];
  for (;;) {
    stopIfDue();
    if (killed) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 50));
    pollfd p{fds[0], POLLIN, 0};
    int pr = ::poll(&p, 1, wait);
    if (pr < 0) {
      if (errno == EINTR) continue;
      out.ReadError = "poll: " + lowerFirst(std::strerror(errno));
      break;
    }
    if (pr == 0) continue;
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.ReadError = "read: " + lowerFirst(std::strerror(errno));
      break;
    }
    if (n == 0) break;  // the end of the output
    // After an overlong line the output is still read to its end and discarded, so the child is
    // not left blocked on a full pipe.
    if (!reading) continue;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', start)) {
      std::string_view line(buf.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // An overlong line stops the split and stays in buf, where the size check below turns it
      // into "token too long".
      if (line.size() > kMaxAgentLine) break;
      onLine(line);
      start = nl + 1;
    }
    buf.erase(0, start);
    if (buf.size() > kMaxAgentLine) {
      out.ReadError = "token too long";
      reading = false;
      buf.clear();
      buf.shrink_to_fit();
    }
  }
  // A last line without a newline is delivered only when the output ended cleanly.
  if (reading && !killed && !out.ReadError && !buf.empty()) {
    std::string_view line(buf);
    if (line.back() == '\r') line.remove_suffix(1);
    onLine(line);
  }
  ::close(fds[0]);

  // Wait for it, still under the time limit: a program that closed its output may linger.
  for (;;) {
    int status = 0;
    // The wait blocks only after SIGKILL. Until then it polls every 5 ms and checks the deadline
    // each time. A death by signal leaves ExitStatus at -1.
    pid_t w = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (w == pid) {
      if (WIFEXITED(status)) out.ExitStatus = WEXITSTATUS(status);
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      stopIfDue();
      if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return out;
}

}  // namespace orvane::bugreport
