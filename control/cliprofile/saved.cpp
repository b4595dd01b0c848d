/*
 * Helpers for the saved sign-ins in a profile folder. They name a profile's side files, check file
 * stems and display names, derive the options of a new sign-in, and remove or sign out a saved
 * one. The profile "dir/admin.json" has the side files "dir/admin.name" and "dir/admin.orgid", and
 * RemoveSaved deletes them only after the profile itself is gone. NewSignInOptions trims its
 * inputs, keeps an rpId only when it differs from the API host, and takes its origin from
 * LoopbackOrigin. DropSession loads a profile and keeps it with its own counter.
 */
#include "control/cliprofile/saved.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/base/quote.h"
#include "control/base/utf8.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/seat.h"
#include "control/cliprofile/url.h"

namespace orvane::cliprofile {

namespace fs = std::filesystem;

namespace {

std::string withoutExtension(const std::string& path) {
  fs::path p(path);
  // Only the last extension goes: "a/b.tar.json" gives "a/b.tar", and a name with no extension
  // stays whole.
  return (p.parent_path() / p.stem()).string();
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool lowerJSON(std::string ext) { return lower(std::move(ext)) == ".json"; }

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Empty or all-whitespace input gives "".
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace

std::string NameFile(const std::string& profilePath) { return withoutExtension(profilePath) + ".name"; }
std::string OrgIDFile(const std::string& profilePath) { return withoutExtension(profilePath) + ".orgid"; }

bool ReservedName(const std::string& stem) {
  // Only the part before the first dot is tested, so "con.txt" and "Com3.json" are reserved, while
  // "COM0" and "COM10" are not.
  std::string s = stem.substr(0, stem.find('.'));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s == "CON" || s == "PRN" || s == "AUX" || s == "NUL") return true;
  return s.size() == 4 && (s.starts_with("COM") || s.starts_with("LPT")) && s[3] >= '1' &&
         s[3] <= '9';
}

std::string OrgRef(const std::string& org) {
  std::string o = trim(org);
  // An org id is only trimmed, keeping its case and any dots.
  if (o.starts_with("org_")) return o;
  o = lower(o);
  auto dot = o.find('.');
  // A dot at the start or end never cuts: "Acme.Example.com" gives "acme", ".acme" stays ".acme",
  // and "acme." stays "acme.".
  if (dot != std::string::npos && dot != 0 && dot != o.size() - 1) o.resize(dot);
  return o;
}

bool FileStemOK(const std::string& stem) {
  static const RE2 pattern("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  // The pattern refuses a leading dot, dash or underscore; the extra checks refuse a trailing dot
  // and the reserved device names.
  return RE2::FullMatch(stem, pattern) && !stem.ends_with(".") && !ReservedName(stem);
}

bool SavedFile(const std::string& path) {
  struct stat st {};
  // A missing, empty or non-regular path counts as not saved.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string CleanName(const std::string& s) {
  // Only the first line counts, so "Ana\nBob" gives "Ana".
  std::string line = trim(s.substr(0, s.find_first_of("\r\n")));
  // At most 64 characters, never cutting one in half.
  std::size_t pos = 0, n = 0;
  while (pos < line.size() && n < 64) {
    auto r = base::utf8::Decode(line, pos);
    // A byte that doesn't decode still advances by one byte and counts as one character, so the
    // loop always makes progress.
    pos += r.width > 0 ? r.width : 1;
    ++n;
  }
  return line.substr(0, pos);
}

std::string LoopbackOrigin(const std::string& api, const std::string& rpID) {
  auto u = detail::ParseURL(api);
  if (!u || u->Scheme != "http" || lower(u->Hostname()) != "localhost") return "";
  return "https://" + (rpID.empty() ? std::string("localhost") : lower(rpID));
}

InitOptions NewSignInOptions(const std::string& api, const std::string& org, const std::string& aud,
                             const std::string& rpID, bool another) {
  InitOptions o;
  o.API = trim(api);
  o.Aud = trim(aud);
  o.Org = trim(org);
  o.Key = "tpm";
  o.Another = another;
  const std::string rp = trim(rpID);
  auto u = detail::ParseURL(o.API);
  // An rpId equal to the API host in any letter case is left empty, so the rules derive it; if the
  // API doesn't parse, any non-empty rpId is kept.
  if (!rp.empty() && (!u || lower(rp) != lower(u->Hostname()))) o.RPID = rp;
  o.RPOrigin = LoopbackOrigin(o.API, o.RPID);
  return o;
}

bool BareJSONName(const std::string& name) {
  // A separator or a colon would reach outside the folder, so any of them refuses the name.
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return false;
  // At least one character must come before ".json", so ".json" alone fails.
  return name.size() > 5 && lowerJSON(name.substr(name.size() - 5));
}

std::string RemoveSaved(const std::string& folder, const std::string& file,
                          const std::string& current) {
  const std::string notSaved = fmt::format("{} isn't a sign-in saved on this computer", base::Quote(file));
  if (!BareJSONName(file)) return notSaved;
  const std::string path = (fs::path(folder) / file).string();
  // The current profile is matched both by path and by device and inode, so another spelling of
  // it, or a hard link to it, is still refused.
  if (!current.empty()) {
    struct stat a {}, b {};
    bool same = SamePath(path, current) ||
                (::stat(path.c_str(), &a) == 0 && ::stat(current.c_str(), &b) == 0 &&
                 a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (same) return "this sign-in is in use: switch to another first";
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so only a regular file in the folder itself is removed.
  if (folder.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notSaved;
  if (::unlink(path.c_str()) != 0) return "it couldn't be removed from this computer";
  // An absent side file is not an error: ENOENT is accepted for both side files.
  if (::unlink(NameFile(path).c_str()) != 0 && errno != ENOENT)
    return "removed, but its remembered name couldn't be";
  if (::unlink(OrgIDFile(path).c_str()) != 0 && errno != ENOENT)
    return "removed, but its org id beside it couldn't be";
  return "";
}

std::string DropSession(const std::string& profilePath) {
  auto p = cliprofile::Load(profilePath);
  if (!p) return p.error().Message();
  // The loaded counter is passed back unchanged, so signing out never rewinds it.
  auto st = p->Keep(profilePath, p->Ctr, "");
  return st ? "" : st.error().Message();
}

}  // namespace orvane::cliprofile
