/*
 * Works out the per-user profile folders from XDG_CONFIG_HOME and HOME, and lists the candidate
 * profile files in them. CandidatesIn reads one folder's names and sorts them. It keeps the
 * non-empty regular files whose name ends in ".json" in any letter case, each with its
 * modification time. Candidates joins DefaultDir's list and then LegacyDir's.
 */
#include "control/cliprofile/folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace orvane::cliprofile {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(v);
}

std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The extension from the last "." of the base name, as the profile tools have always read it.
bool jsonExt(const std::string& name) {
  // Only the text after the last dot counts, so "x.tar.json" passes. Unlike std::filesystem's
  // extension, a bare ".json" passes too.
  auto dot = name.rfind('.');
  return dot != std::string::npos && lowerASCII(name.substr(dot)) == ".json";
}

}  // namespace

base::Result<std::string> DefaultDir() {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    config = home + "/.config";
  } else if (config[0] != '/') {
    return base::Error("path in $XDG_CONFIG_HOME is relative");
  }
  return config + "/Orvane/console";
}

std::optional<std::string> LegacyDir() {
  std::string home = env("HOME");
  if (home.empty()) return std::nullopt;
  return home + "/.orvane";
}

std::vector<Found> CandidatesIn(const std::string& dir) {
  std::vector<Found> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that can't be opened gives an empty list, not an error.
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!jsonExt(name)) continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat doesn't follow links, so a symlink is skipped even when it points at a profile.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
    // Example: an mtime of 10 s and 500 ns becomes 10,000,000,500 ns, which is then truncated to
    // the clock's duration.
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    out.push_back({path, base::TimePoint(std::chrono::duration_cast<base::Clock::duration>(since))});
  }
  return out;
}

std::vector<Found> Candidates() {
  std::vector<Found> out;
  if (auto dir = DefaultDir()) {
    auto found = CandidatesIn(*dir);
    out.insert(out.end(), found.begin(), found.end());
  }
  if (auto legacy = LegacyDir()) {
    auto found = CandidatesIn(*legacy);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace orvane::cliprofile
