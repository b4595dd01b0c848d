#include "control/cliprofile/saved.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/seat.h"

namespace orvane::cliprofile {

namespace fs = std::filesystem;

namespace {

std::string withoutExtension(const std::string& path) {
  fs::path p(path);
  return (p.parent_path() / p.stem()).string();
}

bool lowerJSON(std::string ext) {
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".json";
}

}  // namespace

std::string NameFile(const std::string& profilePath) { return withoutExtension(profilePath) + ".name"; }
std::string OrgIDFile(const std::string& profilePath) { return withoutExtension(profilePath) + ".orgid"; }

bool BareJSONName(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return false;
  return name.size() > 5 && lowerJSON(name.substr(name.size() - 5));
}

std::string RemoveSaved(const std::string& folder, const std::string& file,
                          const std::string& current) {
  const std::string notSaved = fmt::format("{} isn't a sign-in saved on this computer", base::Quote(file));
  if (!BareJSONName(file)) return notSaved;
  const std::string path = (fs::path(folder) / file).string();
  if (!current.empty()) {
    struct stat a {}, b {};
    bool same = SamePath(path, current) ||
                (::stat(path.c_str(), &a) == 0 && ::stat(current.c_str(), &b) == 0 &&
                 a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (same) return "this sign-in is in use: switch to another first";
  }
  struct stat st {};
  if (folder.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notSaved;
  if (::unlink(path.c_str()) != 0) return "it couldn't be removed from this computer";
  if (::unlink(NameFile(path).c_str()) != 0 && errno != ENOENT)
    return "removed, but its remembered name couldn't be";
  if (::unlink(OrgIDFile(path).c_str()) != 0 && errno != ENOENT)
    return "removed, but its org id beside it couldn't be";
  return "";
}

std::string DropSession(const std::string& profilePath) {
  auto p = cliprofile::Load(profilePath);
  if (!p) return p.error().Message();
  auto st = p->Keep(profilePath, p->Ctr, "");
  return st ? "" : st.error().Message();
}

}  // namespace orvane::cliprofile
