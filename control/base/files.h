// File helpers for files that hold secrets or are shared between processes: owner-only
// creation, atomic replacement (temporary file in the same folder, fsync, rename, folder
// fsync), retries of transient "busy" errors and byte locks on open file descriptions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::base::files {

// The lock is still held by someone else when the time limit ran out.
inline const Error ErrLocked = Error::Sentinel("files: the lock is held by another process");

// "op path: strerror(err)".
Error SysError(std::string_view op, std::string_view path, int err);

// Errors that go away by themselves: another process has the file open or busy for a moment.
bool IsBusy(int err);

// How often and how long a busy operation is tried again: the first sleep is `first`, each
// further one doubles up to `max`, and there are at most `tries` attempts.
struct RetrySchedule {
  int tries = 16;
  std::chrono::milliseconds first{1};
  std::chrono::milliseconds max{200};
};

// Runs op (which returns 0 or an errno value) until it succeeds, fails with an error that isn't
// busy, or has been tried `tries` times. Returns the last result.
int RetryBusy(const std::function<int()>& op, const RetrySchedule& schedule = {});

// The whole file, read with the busy retry.
Result<std::string> ReadFile(const std::string& path);

// Creates path (which must not exist) as a regular file readable and writable by the owner
// only; the mode is set on the open descriptor before anything is written. Returns the
// descriptor (O_CLOEXEC), which the caller closes.
Result<int> CreateOwnerOnly(const std::string& path, mode_t mode = 0600);

// Creates the folder and its missing parents; the folders made here get `mode`.
Status MakeDirs(const std::string& path, mode_t mode = 0700);

// fsync of a folder, so that a rename or unlink in it survives a crash.
Status SyncDir(const std::string& dir);

struct AtomicWriteOptions {
  mode_t mode = 0600;
  // The caller holds a lock that serialises every writer of this path, so temporary files of
  // this path that are already there belong to writers that died: remove them first.
  bool removeStale = false;
  // Replaces rename(2), for tests of the retry; returns 0 or an errno value.
  std::function<int(const std::string& from, const std::string& to)> rename;
  RetrySchedule retry;
};

// The temporary name prefix for path: its base name followed by ".tmp-".
std::string TempPrefix(const std::string& path);

// Replaces path with data atomically: a temporary file named TempPrefix(path) and a random
// suffix is made in the same folder with the mode set before any byte, written, fsynced and
// closed, renamed over path (with the busy retry) and the folder fsynced. On failure the
// temporary file is removed and path is left as it was.
Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& options = {});

// An exclusive open-file-description lock (F_OFD_SETLK) on the first byte of a lock file. OFD
// locks belong to the open file, not the process, so two threads of one process exclude each
// other as two processes do, and closing another descriptor of the file never drops it.
class FileLock {
 public:
  struct Options {
    std::chrono::milliseconds poll{2};
    std::chrono::milliseconds limit{10000};
  };

  // Opens path (created 0600 when missing, never deleted) and takes the lock, polling every
  // `poll` until `limit` has passed since the first try; then fails with ErrLocked.
  static Result<FileLock> Acquire(const std::string& path, const Options& options);
  static Result<FileLock> Acquire(const std::string& path) { return Acquire(path, Options{}); }

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  // Unlocks and closes; a second call does nothing.
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane::base::files
