// The shared file helpers under the profile code: atomic writes, owner-only files and folders,
// and the open-file-description lock (which must exclude threads of one process too).
#include "control/base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "control/cliprofile/profile.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace orvane;
namespace files = orvane::base::files;
using cliprofile_test::TempDir;

namespace {

TEST(Files, AtomicWriteReplacesWhole) {
  TempDir dir;
  const std::string path = dir.path + "/f";
  // The longer second write must fully replace the first, with nothing left over from it.
  ASSERT_TRUE(files::WriteFileAtomic(path, "first"));
  ASSERT_TRUE(files::WriteFileAtomic(path, "second, longer"));
  EXPECT_EQ(*files::ReadFile(path), "second, longer");
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The written file is owner read-write only.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The replacements leave no temporary files in the folder.
  EXPECT_TRUE(cliprofile_test::tempFiles(dir.path).empty());
  // A folder that isn't there: nothing is left behind and the error names it.
  auto st2 = files::WriteFileAtomic(dir.path + "/none/f", "x");
  ASSERT_FALSE(st2);
  EXPECT_NE(st2.error().Message().find("No such file or directory"), std::string::npos);
}

TEST(Files, RetryScheduleAndBusyErrors) {
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  // The callback reports EBUSY on its first three calls, and the fourth call succeeds.
  int rc = files::RetryBusy([&] { return ++calls < 4 ? EBUSY : 0; });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(calls, 4);
  // The default schedule spends at least 1 + 2 + 4 ms waiting across the three retries.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1 + 2 + 4));
  calls = 0;
  // An error that isn't a busy error is returned after one call, without retrying.
  EXPECT_EQ(files::RetryBusy([&] { ++calls; return ENOENT; }), ENOENT);
  EXPECT_EQ(calls, 1);
  calls = 0;
  // A schedule of five attempts with zero waits shows that ETXTBSY also counts as busy, and that
  // the last error is returned.
  files::RetrySchedule quick{5, std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  EXPECT_EQ(files::RetryBusy([&] { ++calls; return ETXTBSY; }, quick), ETXTBSY);
  EXPECT_EQ(calls, 5);
}

TEST(Files, MakeDirsOwnerOnly) {
  TempDir dir;
  ::umask(0);
  auto st = files::MakeDirs(dir.path + "/a/b/c", 0700);
  ::umask(022);
  ASSERT_TRUE(st);
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) {
    struct stat s {};
    ASSERT_EQ(::stat((dir.path + sub).c_str(), &s), 0);
    // Every level it creates gets 0700, not only the last one.
    EXPECT_EQ(s.st_mode & 0777, 0700) << sub;
  }
  // Calling it again on folders that already exist succeeds.
  EXPECT_TRUE(files::MakeDirs(dir.path + "/a/b/c", 0700));  // already there
  cliprofile_test::writeFile(dir.path + "/file", "x");
  // A regular file in the way makes it fail.
  EXPECT_FALSE(files::MakeDirs(dir.path + "/file", 0700));
}

TEST(FileLock, ExcludesThreadsOfOneProcess) {
  TempDir dir;
  const std::string path = dir.path + "/l.lock";
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each take and release the lock 50 times, counting how many hold it at once.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lock = files::FileLock::Acquire(path);
        if (!lock) {
          ++failures;
          continue;
        }
        int now = ++inside;
        int seen = maxInside.load();
        // The compare-exchange loop raises maxInside to the highest count seen; on failure it
        // reloads seen and tries again.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        --inside;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // No thread failed to acquire the lock, and no two threads ever held it together.
  EXPECT_EQ(maxInside.load(), 1);
}

TEST(FileLock, TimesOutAndReleasesOnce) {
  TempDir dir;
  const std::string path = dir.path + "/l.lock";
  auto held = files::FileLock::Acquire(path);
  ASSERT_TRUE(held);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto start = std::chrono::steady_clock::now();
  auto second = files::FileLock::Acquire(path, {std::chrono::milliseconds(2), std::chrono::milliseconds(50)});
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), files::ErrLocked));
  // A second holder gives up with ErrLocked, and only after the 50 ms given in its settings.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  held->Release();
  // Releasing twice is harmless, and the lock can then be taken again.
  held->Release();  // a second release does nothing
  EXPECT_FALSE(held->Held());
  EXPECT_TRUE(files::FileLock::Acquire(path, {std::chrono::milliseconds(2), std::chrono::milliseconds(50)}));
  // The lock file stays on disk after release.
  EXPECT_TRUE(fs::exists(path));  // the lock file stays
}

// Two counters of one profile in one process (two clients) never share a value: the file lock
// and the re-read under it serialise them as they would two processes.
TEST(FileLock, TwoCountersInOneProcess) {
  TempDir dir;
  const std::string path = dir.path + "/p.json";
  auto p = cliprofile_test::softwareProfile();
  ASSERT_TRUE(p.Save(path));
  // Two separate loads give two counters backed by one file.
  auto a = cliprofile::Load(path)->NewCounter();
  auto b = cliprofile::Load(path)->NewCounter();
  std::vector<std::uint64_t> va, vb;
  std::thread ta([&] { for (int i = 0; i < 40; ++i) va.push_back(*a->Take()); });
  std::thread tb([&] { for (int i = 0; i < 40; ++i) vb.push_back(*b->Take()); });
  ta.join();
  tb.join();
  std::set<std::uint64_t> all(va.begin(), va.end());
  all.insert(vb.begin(), vb.end());
  // All 80 values from the two threads are distinct.
  EXPECT_EQ(all.size(), 80u);
  // The file ends at the largest value handed out.
  EXPECT_EQ(cliprofile::Load(path)->Ctr, *all.rbegin());
}

}  // namespace
