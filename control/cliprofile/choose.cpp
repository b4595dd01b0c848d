/*
 * Picks the profile file a program opens when none is named. FindProfile returns a non-empty env
 * value as it is. Otherwise it scans one folder's regular .json files, which listJSON gives in
 * name order, and keeps the newest by modification time that neither has another person's file
 * name nor loads with Another set. FindSaved does the same over several folders, but it also skips
 * empty files and files that don't load. ChooseProfile runs FindProfile and switches to
 * FindSaved's answer only when the env value is empty and the first result is ErrNoProfile or a
 * file that won't load. ChooseProfileIn and ChooseProfile fill in the env variable, the folder and
 * LegacyDir.
 */
#include "control/cliprofile/choose.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/cliprofile/folder.h"
#include "control/cliprofile/profile.h"

namespace orvane::cliprofile {

namespace fs = std::filesystem;

namespace {

// The extension is lower-cased byte by byte, so "A.JSON" and "a.Json" both count. A file named
// just ".json" has no extension under std::filesystem, so it fails.
bool jsonName(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".json";
}

struct Entry {
  std::string path;
  struct timespec mtime {};
  off_t size = 0;
};

// Compares seconds, then nanoseconds. An equal time is not newer, so of two files with the same
// mtime the one earlier in name order wins.
bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The regular ".json" files of a folder in name order; errors: the folder's.
base::Result<std::vector<Entry>> listJSON(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  // Any iteration error ends the loop and is returned below, so a folder read only partway fails
  // as a whole.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().string());
  }
  if (ec) return base::Error(fmt::format("read {}: {}", dir, ec.message()));
  // The paths all share one folder, so sorting them gives name order, and that order decides ties
  // between equal mtimes in the callers.
  std::sort(names.begin(), names.end());
  std::vector<Entry> out;
  for (const auto& n : names) {
    struct stat st {};
    // stat follows symlinks, so a link to a regular .json file is listed. An entry that vanishes
    // between listing and stat is dropped without error.
    if (!jsonName(n) || ::stat(n.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back({n, st.st_mtim, st.st_size});
  }
  return out;
}

base::Error noProfile(const std::string& folder) {
  return base::WrapAs(
      fmt::format("{}: make one with `orvane profile init --profile {} --api <url> --aud "
                  "<controller> --org <org>`, or set {} to a CLI profile",
                  ErrNoProfile.Message(), (fs::path(folder) / "<org>.json").string(),
                  kProfileEnv),
      ErrNoProfile);
}

}  // namespace

bool AnotherPersonsFileName(const std::string& path) {
  fs::path p(path);
  if (!jsonName(p)) return false;
  // Each pattern is static, so it compiles once. Example: "alice_2.json" has stem "alice_2", which
  // matches numbered and isn't an org id, so the result is true. "org_42.json" fully matches
  // orgID, so it is false.
  static const RE2 numbered("_[0-9]+$");
  static const RE2 orgID("^org_[0-9A-Za-z]+$");
  std::string stem = p.stem().string();
  return RE2::PartialMatch(stem, numbered) && !RE2::FullMatch(stem, orgID);
}

base::Result<std::string> FindProfile(const std::string& envValue, const std::string& folder) {
  // A set env value wins without any check: the file need not exist or load.
  if (!envValue.empty()) return envValue;
  if (folder.empty()) return noProfile(folder);
  std::error_code ec;
  // A missing folder, or one whose existence can't be checked, counts as no profile. A folder that
  // exists but can't be listed returns listJSON's error instead.
  if (!fs::exists(folder, ec)) return noProfile(folder);
  ORVANE_TRY(auto files, listJSON(folder));
  std::optional<Entry> best;
  for (const auto& f : files) {
    if (AnotherPersonsFileName(f.path)) continue;
    // A file that fails to load is still a candidate here; only a loaded profile marked Another is
    // skipped. ChooseProfile handles a pick that won't load.
    if (auto p = Load(f.path); p && p->Another) continue;
    if (best && !newer(f.mtime, best->mtime)) continue;
    best = f;
  }
  if (!best) return noProfile(folder);
  return best->path;
}

base::Result<std::string> FindSaved(const std::vector<std::string>& folders) {
  std::optional<Entry> best;
  for (const auto& dir : folders) {
    if (dir.empty()) continue;
    auto files = listJSON(dir);
    if (!files) continue;
    for (const auto& f : *files) {
      // Unlike FindProfile, this skips empty files and files that fail to load, and it passes over
      // an unreadable folder instead of failing.
      if (AnotherPersonsFileName(f.path) || f.size <= 0) continue;
      auto p = Load(f.path);
      if (!p || p->Another) continue;
      if (best && !newer(f.mtime, best->mtime)) continue;
      best = f;
    }
  }
  if (!best) return base::Error("no Orvane sign-in on this computer yet");
  return best->path;
}

base::Result<std::string> ChooseProfile(const std::string& envValue, const std::string& folder,
                                        const std::vector<std::string>& savedFolders) {
  auto chosen = FindProfile(envValue, folder);
  if (envValue.empty()) {
    // Example: with no env value, a FindProfile result of ErrNoProfile, or a path whose Load
    // fails, triggers the fallback. Any other error, such as an unreadable folder, is returned as
    // it is.
    bool fallback = (!chosen && base::Is(chosen.error(), ErrNoProfile)) || (chosen && !Load(*chosen));
    if (fallback) {
      // If FindSaved fails, the first result stands, so the caller still gets ErrNoProfile's hint
      // or the path that wouldn't load.
      if (auto saved = FindSaved(savedFolders)) chosen = *saved;
    }
  }
  return chosen;
}

base::Result<std::string> ChooseProfileIn(const std::string& folder) {
  const char* env = std::getenv(kProfileEnv);
  std::vector<std::string> saved{folder};
  // The given folder is searched first, so on equal mtimes its file beats the legacy one.
  if (auto l = LegacyDir()) saved.push_back(*l);
  return ChooseProfile(env ? env : "", folder, saved);
}

base::Result<std::string> ChooseProfile() {
  std::string folder;
  // When DefaultDir fails, folder stays empty. FindProfile then reports no profile, and FindSaved,
  // which skips empty folders, searches LegacyDir alone.
  if (auto d = DefaultDir()) folder = *d;
  return ChooseProfileIn(folder);
}

}  // namespace orvane::cliprofile
