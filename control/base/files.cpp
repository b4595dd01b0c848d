/*
 * Provides POSIX file helpers that retry busy errno values with a doubling back-off. An atomic
 * write goes through a fresh owner-only temp file, fsync, rename and a directory sync. A recursive
 * mkdir sets exact modes, and an advisory lock covers the first byte of a lock file. Errors carry
 * the operation, the path and the strerror text.
 */
#include "control/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"

namespace orvane::base::files {

namespace {

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A file directly under root gets "/" as its directory, not an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int closeKeepErrno(int fd) {
  // close may change errno, so the saved value is put back and callers see the errno of the first
  // failure.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return 0;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes leftovers of writers that died between creating and renaming their temporary file.
void removeStaleTemps(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Only names strictly longer than the prefix match, i.e. those with a suffix after it.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

bool IsBusy(int err) {
  return err == EBUSY || err == ETXTBSY || err == EAGAIN || err == EINTR;
}

int RetryBusy(const std::function<int()>& op, const RetrySchedule& schedule) {
  auto sleep = schedule.first;
  int rc = 0;
  for (int i = 0; i < schedule.tries; ++i) {
    // Waits double up to max; e.g. first 10ms, max 40ms and 5 tries give sleeps of 10, 20, 40 and
    // 40 ms.
    if (i > 0) {
      std::this_thread::sleep_for(sleep);
      sleep = std::min(sleep * 2, schedule.max);
    }
    rc = op();
    // Success or any non-busy errno stops at once, and after the last try the busy code is
    // returned.
    if (rc == 0 || !IsBusy(rc)) return rc;
  }
  return rc;
}

Result<std::string> ReadFile(const std::string& path) {
  std::string out;
  int rc = RetryBusy([&]() -> int {
    // Each attempt restarts from an empty buffer so a retry never appends to partial data.
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return err;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
  });
  // Every failure, a read error included, is reported as "open" with its errno.
  if (rc != 0) return SysError("open", path, rc);
  return out;
}

Result<int> CreateOwnerOnly(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", path, errno);
  // The umask can only take rights away; fchmod makes the mode exact before any byte lands.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return SysError("chmod", path, err);
  }
  return fd;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Error("mkdir: empty path");
  std::size_t pos = 0;
  for (;;) {
    // Searching from pos+1 skips a leading slash, so each prefix is made in turn: "a/b/c" tries
    // "a", "a/b", then "a/b/c".
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && ::mkdir(part.c_str(), mode) == 0) {
      ::chmod(part.c_str(), mode);  // exact, whatever the umask
    } else if (!part.empty() && errno != EEXIST) {
      return SysError("mkdir", part, errno);
    }
    if (pos == std::string::npos) break;
  }
  // EEXIST also comes from a plain file, so the full path is checked to be a directory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return SysError("mkdir", path, ENOTDIR);
  return {};
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", dir, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("fsync", dir, err);
  return {};
}

std::string TempPrefix(const std::string& path) { return baseOf(path) + ".tmp-"; }

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& options) {
  const std::string dir = dirOf(path);
  const std::string prefix = TempPrefix(path);
  // Stale temps are cleared before this writer creates its own, so its own file is never among
  // them.
  if (options.removeStale) removeStaleTemps(dir, prefix);

  // 64 random bits: a clash with another writer's name is not a practical concern, and O_EXCL
  // turns one into an error rather than a shared file.
  std::string tmp = dir + "/" + prefix + HexEncode(RandomBytes(8));
  ORVANE_TRY(int fd, CreateOwnerOnly(tmp, options.mode));

  // fd is set to -1 after the explicit close, so a later failure only unlinks the temp.
  auto fail = [&](Error err) -> Status {
    if (fd >= 0) closeKeepErrno(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  if (auto st = writeAll(fd, data, tmp); !st) return fail(st.error());
  // The contents reach disk before the file takes its final name.
  if (::fsync(fd) != 0) return fail(SysError("fsync", tmp, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(SysError("close", tmp, errno));

  auto doRename = [&]() -> int {
    // A rename hook, when set, must return 0 or an errno value, as the default does.
    if (options.rename) return options.rename(tmp, path);
    return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  };
  rc = RetryBusy(doRename, options.retry);
  if (rc != 0) return fail(SysError("rename", tmp + " " + path, rc));
  // The directory is synced last so that the rename itself is made durable.
  return SyncDir(dir);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The held lock is released first, and other is left at -1 so a Release on it does nothing.
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<FileLock> FileLock::Acquire(const std::string& path, const Options& options) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SysError("open", path, errno);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Only byte 0 is locked, and F_OFD_SETLK ties the lock to this open file description, so other
    // descriptors in the same process conflict too.
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return FileLock(fd);
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES) {
      ::close(fd);
      return SysError("lock", path, err);
    }
    // The limit is checked only after a failed try, so a zero limit still makes one attempt.
    if (std::chrono::steady_clock::now() - start >= options.limit) {
      ::close(fd);
      return ErrLocked;
    }
    std::this_thread::sleep_for(options.poll);
  }
}

void FileLock::Release() {
  if (fd_ < 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace orvane::base::files
