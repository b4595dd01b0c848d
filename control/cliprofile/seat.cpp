/*
 * Decides whether this computer already holds the same person's sign-in for a controller, and
 * finds the newest profile file that does. The predicates compare a loaded Profile with a
 * SeatQuery on key store, API (through SameAPI), aud and normalised org; IsExistingSeat and
 * IsOtherOrgSeat combine them. newest walks the files from Candidates, plus the environment's
 * profile file, and keeps the newest one that loads, matches, isn't another person's seat and
 * whose device key still resolves. The two error types format the refusal text and wrap it under
 * their sentinels.
 */
#include "control/cliprofile/seat.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/cliprofile/folder.h"
#include "control/cliprofile/rp.h"
#include "control/devkey/devkey.h"

namespace orvane::cliprofile {

namespace {

std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Trims ASCII whitespace, drops one trailing dot, then lower-cases: " Acme.COM. " becomes
// "acme.com".
std::string normOrg(std::string_view org) {
  while (!org.empty() && (org.front() == ' ' || org.front() == '\t' || org.front() == '\n' ||
                          org.front() == '\r' || org.front() == '\v' || org.front() == '\f')) {
    org.remove_prefix(1);
  }
  while (!org.empty() && (org.back() == ' ' || org.back() == '\t' || org.back() == '\n' ||
                          org.back() == '\r' || org.back() == '\v' || org.back() == '\f')) {
    org.remove_suffix(1);
  }
  if (!org.empty() && org.back() == '.') org.remove_suffix(1);
  return lowerASCII(std::string(org));
}

std::optional<std::string> absClean(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  std::string out = abs.lexically_normal().string();
  // A trailing slash is dropped, except on the root "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

using Match = std::function<bool(const Profile&)>;

Seat newest(const std::string& envProfile, const std::string& skip, const Match& match) {
  std::vector<Found> candidates = Candidates();
  if (!envProfile.empty()) {
    struct stat st {};
    if (::stat(envProfile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The modification time keeps its nanoseconds before it is converted to the clock's
      // duration.
      auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      candidates.push_back(
          {envProfile, base::TimePoint(std::chrono::duration_cast<base::Clock::duration>(since))});
    }
  }
  Seat best;
  std::optional<base::TimePoint> bestTime;
  for (const Found& f : candidates) {
    // skip is the profile being made, so the search never finds that file itself.
    if (SamePath(f.Path, skip)) continue;
    // Files no newer than the best so far are skipped before loading; on equal times the first one
    // seen is kept.
    if (bestTime && !(f.ModTime > *bestTime)) continue;
    auto p = Load(f.Path);
    // A file that fails to load is passed over rather than ending the search.
    if (!p || !match(*p) || AnotherPersonsSeat(*p, f.Path)) continue;
    // A profile whose key can no longer be found in its store is not a seat.
    if (!devkey::KeyID(p->KeyStore, p->KeyName)) continue;
    best = {f.Path, p->Org};
    bestTime = f.ModTime;
  }
  return best;
}

}  // namespace

std::string ExistingError::Message() const {
  return fmt::format(
      "this computer already has your sign-in for {} ({}): use it (--profile {}, then orvane login), never a copy",
      Org, Path, Path);
}

// The error carries the full message and tests as ErrExistingSeat.
base::Error ExistingError::Err() const { return base::WrapAs(Message(), ErrExistingSeat); }

std::string OtherOrgSeatError::Message() const {
  return fmt::format(
      "this computer already has your Orvane sign-in on this controller ({}, for {}), and one sign-in "
      "reaches every org where you hold a role: use it with --profile {} and --org {}, so no second key "
      "waits for an approval (someone else signing in on this Windows account: --another with their "
      "own --profile)",
      Path, SeatOrg, Path, Org);
}

base::Error OtherOrgSeatError::Err() const { return base::WrapAs(Message(), ErrOtherOrgSeat); }

bool SameKeyStore(const Profile& p, const SeatQuery& q) {
  // A profile with no key name never matches.
  if (p.KeyName.empty()) return false;
  // Asking for "tpm" or "software" expects the default store "", and asking for "browser" expects
  // "browser".
  return p.KeyStore == (q.Key == "browser" ? "browser" : "");
}

bool SameController(const Profile& p, const SeatQuery& q) {
  return SameAPI(p.API, q.API) && p.Aud == q.Aud && normOrg(p.Org) == normOrg(q.Org);
}

bool SamePath(const std::string& a, const std::string& b) {
  // An empty path matches nothing, not even another empty path.
  if (a.empty() || b.empty()) return false;
  auto ca = absClean(a);
  auto cb = absClean(b);
  // If either path can't be made absolute, only the raw texts are compared.
  if (!ca || !cb) return a == b;
  // Letter case is ignored, so "/Home/A.json" equals "/home/a.json".
  return lowerASCII(*ca) == lowerASCII(*cb);
}

bool AnotherPersonsSeat(const Profile& p, const std::string& path) {
  if (p.Another) return true;
  std::string stem = std::filesystem::path(path).stem().string();
  static const RE2 numbered("_[0-9]+$");
  static const RE2 orgID("^org_[0-9A-Za-z]+$");
  // "admin_2" is another person's seat; "org_12" matches both patterns, so it is not.
  return RE2::PartialMatch(stem, numbered) && !RE2::PartialMatch(stem, orgID);
}

bool IsExistingSeat(const Profile& p, const SeatQuery& q) {
  // A query with no org never finds an existing seat.
  return SameKeyStore(p, q) && !q.Org.empty() && SameController(p, q);
}

bool IsOtherOrgSeat(const Profile& p, const SeatQuery& q) {
  // With the API and aud equal, SameController can fail only because the normalised orgs differ.
  return SameKeyStore(p, q) && !p.Org.empty() && !q.Org.empty() && SameAPI(p.API, q.API) &&
         p.Aud == q.Aud && !SameController(p, q);
}

Seat FindExistingSeat(const std::string& envProfile, const std::string& skip, const SeatQuery& q) {
  return newest(envProfile, skip, [&](const Profile& p) { return IsExistingSeat(p, q); });
}

Seat FindOtherOrgSeat(const std::string& envProfile, const std::string& skip, const SeatQuery& q) {
  return newest(envProfile, skip, [&](const Profile& p) { return IsOtherOrgSeat(p, q); });
}

}  // namespace orvane::cliprofile
