// The console's saved sign-ins: listing the profile folder, making a new sign-in file with the
// naming rules that keep one file per org and person, the remembered org name beside a profile,
// and removing a saved sign-in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/app/app.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/saved.h"

namespace orvane::session {

// One saved sign-in as the web UI lists it.
struct SavedProfile {
  std::string File;  // the file name in the folder; "" for a current profile kept elsewhere
  std::string Org, API, Host, Aud, RPID;
  bool SignedIn = false;
  bool Current = false;
  std::string Used;  // modification time, RFC 3339 with the local offset
  std::string Name;
  std::string Where;
  base::TimePoint ModTime;
};
base::json::Ordered ToJSON(const SavedProfile& p);

// A new sign-in as the web UI asks for it.
struct NewProfile {
  std::string API, Org, Aud, RPID;
  bool Another = false;
};
NewProfile NewProfileFromJSON(const base::json::Value& v);

// The outcome of making a sign-in (and of creating or joining an org).
struct Made : app::Entry {
  std::string File;
  std::string UseError;
  std::string OrgLabel;
  std::string Register;
  std::string RegisterError;
};
base::json::Ordered ToJSON(const Made& m);

// A name the web UI learned for an org.
struct OrgName {
  std::string Org, Handle, DisplayName, RegistryState;
};
std::vector<OrgName> OrgNamesFromJSON(const base::json::Value& v);

using cliprofile::OrgRef;
using cliprofile::ReservedName;
using cliprofile::FileStemOK;
using cliprofile::CleanName;
using cliprofile::SavedFile;
using cliprofile::BareJSONName;

using cliprofile::LoopbackOrigin;
// The options of Init for a new sign-in.
cliprofile::InitOptions Options(const NewProfile& np);

// The saved sign-ins of folder, with the current profile (described even when kept elsewhere);
// newest first. A folder that can't be read gives nothing.
std::vector<SavedProfile> ListProfiles(const std::string& folder, const std::string& current);

// Makes a sign-in file for np in folder; the entry and the file name (or the full path of a
// seat kept outside the folder).
std::pair<app::Entry, std::string> MakeProfile(const std::string& folder, base::TimePoint now,
                                               const NewProfile& np);

// The ".name" side file: display name and, when registered, where.
std::pair<std::string, std::string> ReadName(const std::string& profilePath);
// Remembers the org's name beside the profile at path when the profile's org is org; true when
// the side file changed.
bool RememberName(const std::string& profilePath, const std::string& org,
                  const std::vector<OrgName>& names);

// Removing a saved sign-in and signing one out are shared with the command-line tool.
inline std::string RemoveProfile(const std::string& folder, const std::string& file,
                                 const std::string& current) {
  return cliprofile::RemoveSaved(folder, file, current);
}
using cliprofile::DropSession;

}  // namespace orvane::session
