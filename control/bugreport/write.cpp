// Writing a report folder. Each file is owner-only before its first byte, written to a
// temporary file beside it, synced and moved into place, so a half-written report never
// appears under its own name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/bugreport/files.h"
#include "control/bugreport/report.h"

namespace orvane::bugreport {

namespace {

// The errno value is passed in because the caller's later close or unlink can overwrite errno
// before the message is built.
base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// mkdir -p, new folders owner-only.
base::Status makeFolders(const std::string& folder) {
  // Creates each prefix ending at a slash, so "a/b" makes "a" and then "a/b". The empty prefix
  // before a leading slash is skipped. EEXIST is accepted, so existing parents keep their own
  // modes.
  std::string path;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    std::size_t slash = folder.find('/', pos);
    if (slash == std::string::npos) slash = folder.size();
    path = folder.substr(0, slash);
    pos = slash + 1;
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);
  }
  struct stat st {};
  // EEXIST is also returned when a plain file holds the name, so the last component is checked to
  // be a folder.
  if (::stat(folder.c_str(), &st) != 0) return sysError("stat", folder, errno);
  if (!S_ISDIR(st.st_mode)) return base::Error("mkdir " + folder + ": not a folder");
  return {};
}

base::Status writeOwnerOnly(const std::string& folder, const std::string& name,
                            std::string_view data) {
  std::string target = folder + "/" + name;
  // The dot-prefixed name carries 12 random hex characters. O_EXCL and O_NOFOLLOW make the open
  // fail rather than reuse an existing file or follow a symlink at that name.
  std::string tmp = folder + "/." + name + "." + base::HexEncode(base::RandomBytes(6)) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sysError("open", tmp, errno);
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return sysError(op, tmp, err);
  };
  if (::fchmod(fd, 0600) != 0) return fail("chmod", errno);  // whatever the umask said
  // write may store fewer bytes than asked, so the loop advances by what it took. An EINTR retries
  // without moving the offset.
  for (std::size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the final name never points at content not yet on
  // disk.
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // After a failed close the descriptor is not closed again, so only the temporary file is
  // removed.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close", tmp, err);
  }
  // rename replaces any earlier file of that name in one step, and the temporary file is removed
  // if it fails.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", target, err);
  }
  // Syncing the folder makes the rename itself durable. Failures here are ignored because the file
  // is already in place.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

// Contents are paired with kFileNames by index: the preview, the sealed JSON, then the markdown. A
// null or unsealed collection gives ErrNotBuilt.
base::Result<std::vector<ReportFile>> ReportFiles(const Collection* c) {
  if (!c) return ErrNotBuilt;
  auto json = c->Report.Sealed();
  if (!json) return ErrNotBuilt;
  const std::string contents[3] = {Preview(*c), *json, c->Report.Markdown()};
  std::vector<ReportFile> files;
  for (std::size_t i = 0; i < kFileNames.size(); ++i) {
    files.push_back(ReportFile{std::string(kFileNames[i]), contents[i]});
  }
  return files;
}

// All three texts are built before any folder is made, so an unsealed report leaves nothing on
// disk. A failure partway through keeps the files already written.
base::Result<std::vector<std::string>> WriteReport(const std::string& folder, const Collection* c) {
  ORVANE_TRY(auto files, ReportFiles(c));
  if (folder.empty()) return base::Error("bugreport: WriteReport needs a folder");
  ORVANE_CHECK(makeFolders(folder));
  std::vector<std::string> names;
  for (const auto& f : files) {
    ORVANE_CHECK(writeOwnerOnly(folder, f.Name, f.Text));
    names.push_back(f.Name);
  }
  return names;
}

// Uses UTC whole seconds, with subseconds dropped. For example, 1765720800123 ms gives
// "orvane-bug-20251214T140000Z".
std::string FolderName(base::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return std::string("orvane-bug-") + buf;
}

}  // namespace orvane::bugreport
