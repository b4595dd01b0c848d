// Several processes on one profile file, and writers killed at random moments. Each child is a
// fork() of the test process that uses only the profile code and leaves with _exit.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "control/cliprofile/profile.h"
#include "test_util.h"

using namespace orvane;
using namespace orvane::cliprofile;
using cliprofile_test::TempDir;
using cliprofile_test::softwareProfile;
using cliprofile_test::tempFiles;

namespace {

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Runs body in a child process whose stdout-like pipe the parent reads.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

template <class F>
Child spawn(F body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int rc = body(fds[1]);
    ::_exit(rc);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ManyProcesses, DistinctIncreasingCountersAndSaveNeverLowers) {
  TempDir dir;
  const std::string path = dir.path + "/p.json";
  Profile start = softwareProfile();
  start.Ctr = 0;
  ASSERT_TRUE(start.Save(path));

  constexpr int kProcs = 8;
  constexpr int kEach = 500;
  std::vector<Child> children;
  for (int i = 0; i < kProcs; ++i) {
    children.push_back(spawn([&](int out) {
      auto p = Load(path);
      if (!p) return 2;
      auto counter = p->NewCounter();
      for (int n = 0; n < kEach; ++n) {
        auto v = counter->Take();
        // The lock's 10-second limit is a time limit: on an overloaded machine a process can
        // lose the lock that long to the others, and then does what a person would, running
        // the command again. The counter must not have moved.
        while (!v && base::Is(v.error(), ErrCounterLocked)) {
          std::fprintf(stderr, "reservation %d: %s: again\n", n, v.error().Message().c_str());
          v = counter->Take();
        }
        if (!v) {
          std::fprintf(stderr, "reservation %d: %s\n", n, v.error().Message().c_str());
          return 3;
        }
        std::uint64_t value = *v;
        if (!writeAll(out, &value, sizeof value)) return 4;
        // A real client sends its request between two reservations; without any pause the
        // releaser takes the lock straight back and the others, polling, wait far longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      return 0;
    }));
  }
  // While they reserve: a profile saved again and again with a stale counter (it must never take
  // the file's counter down, and its own change must survive the reservations), and a reader
  // that loads the file without the lock (it must always load, with a counter that never goes
  // down). Both run until the parent closes the stop pipe, after every reservation is done.
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  auto stopped = [&] {
    pollfd pf{stop[0], POLLIN, 0};
    return ::poll(&pf, 1, 0) > 0;  // EOF once the parent has closed its end
  };
  const std::uint64_t total = kProcs * kEach;
  Child saver = spawn([&](int out) {
    ::close(stop[1]);
    std::uint64_t seen = 0, saves = 0, midRun = 0;
    while (!stopped()) {
      Profile stale = softwareProfile();
      stale.Ctr = 0;
      stale.Ident = "saved-by-the-racer";
      if (auto st = stale.Save(path); !st) {
        if (base::Is(st.error(), ErrCounterLocked)) continue;  // as above: try again
        return 5;
      }
      if (stale.Ctr < seen) return 6;  // the save didn't take the file's counter
      auto back = Load(path);
      if (!back) return 7;
      if (back->Ctr < seen) return 8;  // the counter went down
      seen = back->Ctr;
      ++saves;
      if (seen < total) ++midRun;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::uint64_t report[2] = {saves, midRun};
    return writeAll(out, report, sizeof report) ? 0 : 9;
  });
  Child reader = spawn([&](int out) {
    ::close(stop[1]);
    std::uint64_t seen = 0, loads = 0;
    while (!stopped()) {
      auto p = Load(path);
      if (!p) return 10;  // a half-written or missing file
      if (p->Ctr < seen) return 11;
      seen = p->Ctr;
      ++loads;
    }
    return writeAll(out, &loads, sizeof loads) ? 0 : 12;
  });
  ::close(stop[0]);

  std::vector<std::uint64_t> all;
  for (auto& c : children) {
    std::string data = readAll(c.fd);
    ::close(c.fd);
    EXPECT_EQ(waitExit(c.pid), 0);
    ASSERT_EQ(data.size(), kEach * sizeof(std::uint64_t));
    std::vector<std::uint64_t> mine(kEach);
    std::memcpy(mine.data(), data.data(), data.size());
    for (int n = 1; n < kEach; ++n) ASSERT_GT(mine[n], mine[n - 1]) << "not increasing within a process";
    all.insert(all.end(), mine.begin(), mine.end());
  }
  ::close(stop[1]);
  std::string saved = readAll(saver.fd);
  ::close(saver.fd);
  EXPECT_EQ(waitExit(saver.pid), 0) << "5 save failed, 6/8 the counter went down, 7 no load";
  std::string read = readAll(reader.fd);
  ::close(reader.fd);
  EXPECT_EQ(waitExit(reader.pid), 0) << "10 a load failed, 11 the counter went down";
  ASSERT_EQ(saved.size(), 2 * sizeof(std::uint64_t));
  std::uint64_t report[2];
  std::memcpy(report, saved.data(), sizeof report);
  EXPECT_GT(report[1], 0u) << "no save raced the reservations";
  ASSERT_EQ(read.size(), sizeof(std::uint64_t));
  std::uint64_t loads = 0;
  std::memcpy(&loads, read.data(), sizeof loads);
  EXPECT_GT(loads, 0u);

  std::set<std::uint64_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kProcs * kEach));
  auto final = Load(path);
  ASSERT_TRUE(final) << final.error().Message();
  EXPECT_EQ(final->Ctr, *distinct.rbegin());
  EXPECT_EQ(final->Ident, "saved-by-the-racer");
  EXPECT_TRUE(tempFiles(dir.path).empty());
}

TEST(CrashSafety, KilledWritersLeaveALoadableFile) {
  TempDir dir;
  const std::string path = dir.path + "/p.json";
  Profile start = softwareProfile();
  ASSERT_TRUE(start.Save(path));

  std::mt19937 rng(12345);
  std::set<std::string> seenBefore;  // temporary files left by earlier writers
  std::uint64_t highest = 0;
  for (int iteration = 0; iteration < 50; ++iteration) {
    Child writer = spawn([&](int out) {
      auto p = Load(path);
      if (!p) return 2;
      auto counter = p->NewCounter();
      bool told = false;
      for (int n = 0;; ++n) {
        if (n % 3 == 2) {
          Profile again = *p;
          again.Ident = "writer";
          if (!again.Save(path)) return 3;
        } else if (!counter->Take()) {
          return 4;
        }
        if (!told) {  // the first write is done: any older leftovers are gone by now
          char c = 1;
          writeAll(out, &c, 1);
          told = true;
        }
      }
    });
    char ready = 0;
    ASSERT_EQ(::read(writer.fd, &ready, 1), 1) << "writer died before its first write";
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
    ::kill(writer.pid, SIGKILL);
    ::waitpid(writer.pid, nullptr, 0);
    ::close(writer.fd);

    auto loaded = Load(path);
    ASSERT_TRUE(loaded) << "iteration " << iteration << ": " << loaded.error().Message();
    EXPECT_GE(loaded->Ctr, highest) << "the counter went down";
    highest = loaded->Ctr;
    auto temps = tempFiles(dir.path);
    EXPECT_LE(temps.size(), 1u);
    for (const auto& t : temps) {
      EXPECT_FALSE(seenBefore.contains(t)) << "stray temporary file from an earlier writer: " << t;
      seenBefore.insert(t);
    }
  }
  EXPECT_GT(highest, 0u);
}

// Another process holds the counter lock: Save waits the full ten seconds (the default limit),
// then fails with the lock's message; once that process is gone (killed, so it never released
// the lock itself) the lock is free again.
TEST(LockAcrossProcesses, TenSecondLimitThenFreeAfterTheHolderDies) {
  TempDir dir;
  const std::string path = dir.path + "/p.json";
  Child holder = spawn([&](int out) {
    auto lock = base::files::FileLock::Acquire(CtrLockFile(path));
    if (!lock) return 2;
    char c = 1;
    writeAll(out, &c, 1);
    for (;;) ::pause();
  });
  char ready = 0;
  ASSERT_EQ(::read(holder.fd, &ready, 1), 1);

  Profile p = softwareProfile();
  const auto start = std::chrono::steady_clock::now();
  auto st = p.Save(path);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(holder.pid, SIGKILL);
  ::waitpid(holder.pid, nullptr, 0);
  ::close(holder.fd);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "profile " + path + ": another orvane process holds the profile's counter lock");
  EXPECT_TRUE(base::Is(st.error(), ErrCounterLocked));
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(p.Save(path));
  EXPECT_TRUE(Load(path));
}

}  // namespace
