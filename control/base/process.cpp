/*
 * Starts a helper program with posix_spawn in a process group of its own, with standard input and
 * standard error on /dev/null and standard output on a pipe. It then reads that pipe in a poll
 * loop that splits the bytes into lines, hands each line to onLine and kills the whole group once
 * the deadline or the context ends the run. The deadline is the earlier of opts.timeout and the
 * context's own deadline. A line longer than maxLine switches the loop to draining, where output
 * is read and dropped until end of file. After that the child is reaped and its exit code
 * recorded.
 */
#include "control/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvane::base {

Result<ProcessOutcome> RunLines(const Context& ctx, const ProcessOptions& opts,
                                const std::function<void(std::string_view)>& onLine) {
  if (opts.argv.empty()) return Error("process: no program");
  int pipefd[2];
  // Both ends are close-on-exec so no pipe end leaks into the child; the dup2 onto descriptor 1
  // yields a descriptor without that flag, so only standard output stays open in the child.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return Error(std::string("process: pipe: ") + strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  // Group id 0 makes the child the leader of a new group whose id equals its pid, which the
  // kill(-pid, ...) in kill_group relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, whatever the
  // calling thread had blocked or ignored.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  // The inherited environment is copied into owned strings so that envp points into storage that
  // lives until posix_spawn returns; the extraEnv entries come after the inherited ones.
  for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  for (const auto& e : opts.extraEnv) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, opts.argv[0].c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or read would never return 0 and the loop would never see
  // end of output.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return Error(std::string("process: start ") + opts.argv[0] + ": " + strerror(rc));
  }

  ProcessOutcome out;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  std::string buf;
  bool draining = false;
  bool killed = false;
  char chunk[65536];
  auto kill_group = [&] {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
  };
  while (true) {
    auto now = std::chrono::steady_clock::now();
    // Canceled is set only when the context ended while time was still left; if both ended, the
    // run counts as timed out.
    if (!killed && (now >= deadline || ctx.Done())) {
      if (ctx.Done() && now < deadline) {
        out.canceled = true;
      } else {
        out.timedOut = true;
      }
      kill_group();
    }
    // Before the kill, poll waits at most 100 ms, so the deadline and ctx.Done() are checked again
    // at least that often: 250 ms left gives 100, an already passed deadline gives 0. After the
    // kill it waits in 100 ms steps until the pipe closes.
    int waitMs = 100;
    if (!killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 100)));
    }
    pollfd p{pipefd[0], POLLIN, 0};
    int pr = poll(&p, 1, waitMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    ssize_t n = read(pipefd[0], chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;  // end of output
    // While draining, bytes are still read so the child does not stall on a full pipe, but they
    // are thrown away.
    if (draining) continue;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      std::size_t nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(buf.data() + start, nl - start);
      // Lines already handed to onLine from this chunk stay delivered; the oversized line and
      // everything after it are dropped.
      if (line.size() > opts.maxLine) {
        draining = true;
        out.lineTooLong = true;
        break;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      onLine(line);
      start = nl + 1;
    }
    buf.erase(0, start);
    // A partial line with no newline yet can also exceed the limit: with maxLine 4, "abcde"
    // without a line end starts draining.
    if (!draining && buf.size() > opts.maxLine) {
      draining = true;
      out.lineTooLong = true;
    }
    if (draining) buf.clear();
  }
  // A final unterminated line is delivered only if nothing overflowed and the group was not
  // killed.
  if (!draining && !buf.empty() && !killed) {
    onLine(buf);  // a last line without a line end
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("process: wait: ") + strerror(errno));
  }
  // A child ended by a signal, including the SIGKILL above, leaves exitCode empty.
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  return out;
}

}  // namespace orvane::base
