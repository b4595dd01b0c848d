/*
 * Writes and reads secret files with POSIX calls. WriteSecretFile creates a uniquely named
 * temporary file beside the target, writes and flushes it, renames it over the target, then
 * flushes the folder so the rename lasts. Every failure before the rename completes removes the
 * temporary file and reports errno. ReadFile reads a whole file and reports a missing one as
 * ErrNoFile.
 */
#include "control/signin/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/base/crypto.h"
#include "control/base/encoding.h"

namespace orvane::signin {
namespace {

base::Error sysError(std::string_view what, const std::string& path, int err) {
  return base::Error("signin: " + std::string(what) + " " + path + ": " + std::strerror(err));
}

// For example, "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops over short writes and retries when interrupted by a signal.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

base::Status WriteSecretFile(const std::string& path, std::string_view bytes) {
  const std::string dir = dirOf(path);
  // Six random bytes become 12 hex digits, and together with O_EXCL this keeps concurrent writers
  // off the same temporary file. Staying in the same folder keeps the rename on one filesystem.
  const std::string tmp =
      dir + "/" + baseOf(path) + ".tmp-" + base::HexEncode(base::RandomBytes(6));
  // O_EXCL with mode 0600: the file is owner-only from its first moment.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("create", tmp, errno);
  auto fail = [&](std::string_view what) -> base::Status {
    // errno is saved first because close and unlink may change it.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return sysError(what, tmp, err);
  };
  if (::fchmod(fd, 0600) != 0) return fail("restrict");
  if (!writeAll(fd, bytes)) return fail("write");
  if (::fsync(fd) != 0) return fail("flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", path, err);
  }
  // Flushing the folder is best effort; its failure doesn't fail the write.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

base::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Detail(ErrNoFile, path);
    return sysError("open", path, errno);
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried; other errors close the file and report errno.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace orvane::signin
