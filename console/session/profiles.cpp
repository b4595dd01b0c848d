/*
 * Manages the console's folder of saved sign-ins. ListProfiles reads each bare JSON name in the
 * folder through describe, which stats and loads the file and adds the ".name" side file that
 * ReadName parses. MakeProfile picks a file name for the org (the org's own name, or a numbered _2
 * to _9 beside the first sign-in when it is for another person), claims it as an empty owner-only
 * file, runs Init on it and, when Init reports a seat this computer already has, runs Init on that
 * seat instead. RememberName writes the side file that ReadName reads back.
 */
#include "console/session/profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <re2/re2.h>

#include "console/session/from_env.h"
#include "console/session/profile_session.h"
#include "console/session/text.h"
#include "control/base/files.h"
#include "control/base/quote.h"
#include "control/base/utf8.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/rp.h"
#include "control/cliprofile/seat.h"
#include "control/cliprofile/url.h"
#include "control/protocol/display_name.h"
#include "control/protocol/settings.h"

namespace orvane::session {

namespace fs = std::filesystem;
using base::json::Ordered;
using base::json::Value;

using text::Arg;
using text::Lower;
using text::Str;
using text::Trim;

namespace {

// Empty when api doesn't parse as a URL.
std::string hostOf(const std::string& api) {
  auto u = cliprofile::detail::ParseURL(api);
  return u ? u->Hostname() : std::string();
}

bool regularStat(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::TimePoint mtimeOf(const struct stat& st) {
  // The nanosecond part of st_mtim is kept too, then cast to TimePoint's resolution.
  auto d = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(d));
}

std::optional<SavedProfile> describe(const std::string& path, const std::string& file, bool current) {
  struct stat st {};
  // Anything that isn't a regular file, or doesn't load as a profile, is left out of the list.
  if (!regularStat(path, st)) return std::nullopt;
  auto p = cliprofile::Load(path);
  if (!p) return std::nullopt;
  SavedProfile s;
  s.File = file;
  s.Org = p->Org;
  s.API = p->API;
  s.Host = hostOf(p->API);
  s.Aud = p->Aud;
  s.RPID = p->RPID;
  s.SignedIn = cliprofile::SignedIn(*p);
  s.Current = current;
  s.ModTime = mtimeOf(st);
  s.Used = base::FormatRFC3339(s.ModTime);
  auto [name, where] = ReadName(path);
  s.Name = name;
  s.Where = where;
  return s;
}

// Whether where (a handle, maybe followed by the registry's domain) names a registry handle.
bool validWhere(const std::string& where) {
  std::string h = where;
  const std::string suffix = "." + std::string(settings::kRegistryDomain);
  // Only a name strictly longer than the suffix loses it, so the handle followed by the registry
  // domain is checked as the bare handle, while the suffix on its own is checked whole.
  if (h.size() > suffix.size() && h.ends_with(suffix)) h.resize(h.size() - suffix.size());
  return protocol::ValidHandle(h);
}

// The first sign-in of org in folder: the file named after it, else a file that loads with it.
std::optional<std::string> firstSignIn(const std::string& folder, const std::string& org) {
  const std::string named = (fs::path(folder) / (org + ".json")).string();
  // The file named after the org wins when it loads and isn't another person's sign-in.
  if (SavedFile(named)) {
    auto p = cliprofile::Load(named);
    if (p && !p->Another) return org;
  }
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Names are sorted so the first match is the same on every read; orgs are compared in OrgRef
  // form without regard to case, and the match's stem is what MakeProfile then numbers.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string path = (fs::path(folder) / n).string();
    if (!BareJSONName(n) || AnotherPersonsFileName(path) || !SavedFile(path)) continue;
    auto p = cliprofile::Load(path);
    if (!p || p->Another || Lower(OrgRef(p->Org)) != Lower(org)) continue;
    return fs::path(n).stem().string();
  }
  return std::nullopt;
}

enum class Claim { kMade, kReused, kTaken };

// Creates path exclusively (empty, 0600); an empty file already there is claimed again.
base::Result<Claim> claim(const std::string& path) {
  // An empty regular file left by an earlier attempt is reused; anything else at path, a symlink
  // included since lstat doesn't follow it, is taken. When nothing is at path after the create
  // failed, the create's error is returned.
  auto fd = base::files::CreateOwnerOnly(path, 0600);
  if (fd) {
    ::close(*fd);
    return Claim::kMade;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && st.st_size == 0) return Claim::kReused;
    return Claim::kTaken;
  }
  return fd.error();
}

std::string resultName(const std::string& folder, const std::string& path) {
  // A seat inside folder is named by its file name, as the list shows it; one elsewhere by its
  // full path.
  if (fs::path(path).parent_path().lexically_normal() == fs::path(folder).lexically_normal())
    return fs::path(path).filename().string();
  return path;
}

std::string envProfile() {
  const char* e = std::getenv(kProfileEnv);
  return e ? e : "";
}

}  // namespace

Ordered ToJSON(const SavedProfile& p) {
  Ordered o = Ordered::object();
  o["file"] = p.File;
  o["org"] = p.Org;
  o["api"] = p.API;
  o["host"] = p.Host;
  o["aud"] = p.Aud;
  if (!p.RPID.empty()) o["rp_id"] = p.RPID;
  o["signed_in"] = p.SignedIn;
  o["current"] = p.Current;
  o["used"] = p.Used;
  o["name"] = p.Name;
  if (!p.Where.empty()) o["where"] = p.Where;
  return o;
}

NewProfile NewProfileFromJSON(const Value& v) {
  NewProfile n;
  n.API = Str(v, "api");
  n.Org = Str(v, "org");
  n.Aud = Str(v, "aud");
  n.RPID = Str(v, "rp_id");
  if (v.is_object()) {
    auto it = v.find("another");
    n.Another = it != v.end() && it->is_boolean() && it->get<bool>();
  }
  return n;
}

Ordered ToJSON(const Made& m) {
  Ordered o = app::ToJSON(static_cast<const app::Entry&>(m));
  if (!m.File.empty()) o["file"] = m.File;
  if (!m.UseError.empty()) o["use_error"] = m.UseError;
  if (!m.OrgLabel.empty()) o["org_label"] = m.OrgLabel;
  if (!m.Register.empty()) o["register"] = m.Register;
  if (!m.RegisterError.empty()) o["register_error"] = m.RegisterError;
  return o;
}

std::vector<OrgName> OrgNamesFromJSON(const Value& v) {
  std::vector<OrgName> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    out.push_back(OrgName{Str(e, "org"), Str(e, "handle"), Str(e, "display_name"),
                          Str(e, "registry_state")});
  }
  return out;
}

cliprofile::InitOptions Options(const NewProfile& np) {
  return cliprofile::NewSignInOptions(np.API, np.Org, np.Aud, np.RPID, np.Another);
}

std::vector<SavedProfile> ListProfiles(const std::string& folder, const std::string& current) {
  std::vector<SavedProfile> out;
  bool seen = false;
  std::error_code ec;
  // A missing or empty folder still lists the current profile; an error while reading the folder
  // returns an empty list, the current profile included.
  const bool exists = !folder.empty() && fs::exists(folder, ec);
  if (exists) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return {};
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (!BareJSONName(n)) continue;
      const std::string path = (fs::path(folder) / n).string();
      const bool isCurrent = !current.empty() && cliprofile::SamePath(path, current);
      // seen records that the current profile was found in folder, so it isn't described a second
      // time below with an empty File.
      seen = seen || isCurrent;
      if (auto s = describe(path, n, isCurrent)) out.push_back(std::move(*s));
    }
  }
  if (!current.empty() && !seen) {
    if (auto s = describe(current, "", true)) out.push_back(std::move(*s));
  }
  // stable_sort keeps name order among files with the same modification time.
  std::stable_sort(out.begin(), out.end(), [](const SavedProfile& a, const SavedProfile& b) {
    return a.ModTime > b.ModTime;
  });
  return out;
}

std::pair<app::Entry, std::string> MakeProfile(const std::string& folder, base::TimePoint now,
                                               const NewProfile& np) {
  const auto start = std::chrono::steady_clock::now();
  const std::string org = OrgRef(np.Org);
  const cliprofile::InitOptions opts = Options(np);
  app::Entry e;
  e.At = base::FormatRFC3339(now);

  std::string file = org + ".json";
  auto pathOf = [&](const std::string& f) { return (fs::path(folder) / f).string(); };
  auto line = [&](const std::string& path) {
    std::string l = fmt::format("orvane profile init --profile {} --api {} --aud {} --org {} --key {}",
                                Arg(path), Arg(opts.API), Arg(opts.Aud), Arg(opts.Org), opts.Key);
    if (!opts.RPID.empty()) l += " --rp-id " + Arg(opts.RPID);
    return l;
  };
  // The command line is built with the default file first, so a failure before the final path is
  // known still shows a command; it is rebuilt once the path is settled.
  e.Command = line(folder.empty() ? file : pathOf(file));
  // Every failure gives an empty file name, Exit 1 and the time spent so far.
  auto fail = [&](const std::string& why) {
    e.OK = false;
    e.Code = "error";
    e.Error = why;
    e.Exit = 1;
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return std::pair{e, std::string()};
  };

  if (folder.empty()) return fail("this computer has no folder for the console's sign-ins");
  if (!FileStemOK(org)) {
    return fail(fmt::format("the org {} can't name a file: use its handle or id, as your invite shows it",
                            base::Quote(org)));
  }
  if (np.Another) {
    auto base = firstSignIn(folder, org);
    if (!base) {
      return fail(fmt::format("no sign-in for {} is saved on this computer yet: use Add a controller", org));
    }
    file.clear();
    // A slot is free when nothing is at the path or only an empty regular file is, the rule claim
    // also uses; for example with base "acme" and acme_2.json taken, acme_3.json is tried next.
    // Counting the first sign-in, an org gets at most nine files.
    for (int n = 2; n <= 9; ++n) {
      std::string f = fmt::format("{}_{}.json", *base, n);
      struct stat st {};
      if (::lstat(pathOf(f).c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0)) {
        file = f;
        break;
      }
    }
    if (file.empty()) {
      return fail(fmt::format(
          "{} sign-ins for {} are already saved on this computer: use one of them under Change", 9, org));
    }
  }
  const std::string path = pathOf(file);
  e.Command = line(path);

  // The relying party is checked before anything is written, so a rejected API or RP id leaves no
  // file behind.
  if (auto rp = cliprofile::CheckRP(opts.API, opts.RPID, ""); !rp) return fail(rp.error().Message());

  if (auto st = base::files::MakeDirs(folder, 0700); !st) return fail(st.error().Message());
  auto claimed = claim(path);
  if (!claimed) return fail(claimed.error().Message());
  // A non-empty file at the path is never overwritten; the person is sent to the existing sign-in.
  if (*claimed == Claim::kTaken) {
    return fail(fmt::format("a sign-in for {} is already saved on this computer ({}): pick it under Change",
                            org, path));
  }

  auto made = cliprofile::Init(path, opts);
  auto ok = [&](const std::string& summary, const std::string& name) {
    e.OK = true;
    e.Code.clear();
    e.Error.clear();
    e.Exit = 0;
    e.Summary = summary;
    e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return std::pair{e, name};
  };
  if (made) return ok("", file);

  std::error_code ec;
  // The claimed file is removed whatever the error, so a failed Init leaves nothing behind in the
  // folder.
  fs::remove(path, ec);
  const base::Error err = made.error();
  // Reusing a seat applies only to a first sign-in; for another person's sign-in the error is
  // reported as it is.
  if (!np.Another) {
    const cliprofile::SeatQuery q{opts.API, opts.Aud, opts.Org, opts.Key};
    if (base::Is(err, cliprofile::ErrExistingSeat)) {
      // For ErrExistingSeat the seat is looked up from the environment's profile and the path just
      // tried, and Init runs again on that seat's file with the same options.
      auto seat = cliprofile::FindExistingSeat(envProfile(), path, q);
      if (seat.Path.empty()) return fail(err.Message());
      auto again = cliprofile::Init(seat.Path, opts);
      if (!again) return fail(again.error().Message());
      return ok("uses the sign-in this computer already has: " + seat.Path,
                resultName(folder, seat.Path));
    }
    if (base::Is(err, cliprofile::ErrOtherOrgSeat)) {
      auto seat = cliprofile::FindOtherOrgSeat(envProfile(), path, q);
      if (seat.Path.empty()) return fail(err.Message());
      // For ErrOtherOrgSeat the seat belongs to another org that also reaches this one, so Init
      // runs on it with that seat's org.
      cliprofile::InitOptions o2 = opts;
      o2.Org = seat.Org;
      auto again = cliprofile::Init(seat.Path, o2);
      if (!again) return fail(again.error().Message());
      return ok(fmt::format("uses your sign-in for {} on this computer, which reaches {} too: {}",
                            seat.Org, opts.Org, seat.Path),
                resultName(folder, seat.Path));
    }
  }
  return fail(err.Message());
}

std::pair<std::string, std::string> ReadName(const std::string& profilePath) {
  auto data = base::files::ReadFile(NameFile(profilePath));
  if (!data) return {};
  std::string s = *data;
  std::string name = CleanName(s);
  std::string where;
  // The second line, after \n, \r or \r\n, is where; anything after it is ignored, and a where
  // that validWhere rejects is dropped.
  auto br = s.find_first_of("\r\n");
  if (br != std::string::npos) {
    std::string rest = s.substr(br + 1);
    if (br + 1 < s.size() && s[br] == '\r' && s[br + 1] == '\n') rest = s.substr(br + 2);
    where = Trim(rest.substr(0, rest.find_first_of("\r\n")));
    if (!validWhere(where)) where.clear();
  }
  return {name, where};
}

bool RememberName(const std::string& profilePath, const std::string& org,
                  const std::vector<OrgName>& names) {
  // The profile must still be on org, so a name learned for one org is never written beside a
  // profile that has since changed org.
  if (org.empty()) return false;
  auto p = cliprofile::Load(profilePath);
  if (!p || p->Org != org) return false;
  const OrgName* found = nullptr;
  for (const auto& n : names) {
    // The profile's org may be stored as the org id or as the handle, so either matches.
    if (n.Org == p->Org || n.Handle == p->Org) {
      found = &n;
      break;
    }
  }
  if (found == nullptr) return false;
  const std::string name = CleanName(found->DisplayName);
  std::string where;
  if (protocol::ValidHandle(found->Handle)) {
    where = found->Handle;
    // A registered handle gets the registry domain, the form validWhere accepts when ReadName
    // reads it back.
    if (found->RegistryState == "registered") where += "." + std::string(settings::kRegistryDomain);
  }
  // A where that only repeats the profile's org adds nothing and is left out.
  if (where == p->Org) where.clear();
  auto [oldName, oldWhere] = ReadName(profilePath);
  // Nothing is written when the side file already says the same, so true means a real change.
  if (name == oldName && where == oldWhere) return false;
  const std::string side = NameFile(profilePath);
  // With no name and no where the side file is removed instead of being written empty.
  if (name.empty() && where.empty()) {
    std::error_code ec;
    fs::remove(side, ec);
    return !ec;
  }
  std::string body = name + "\n";
  if (!where.empty()) body += where + "\n";
  // The atomic write means a reader never sees a half-written side file.
  return base::files::WriteFileAtomic(side, body).has_value();
}



}  // namespace orvane::session
