// Creating an org: a fresh self-serve sign-up that makes a new profile, a new device key, a new
// owner passkey and the org itself, after the person accepted the control plane's current
// legal texts. Any failure leaves neither the profile file nor its device key. The console's
// create-an-org form and the command-line tool's `orvane signup` both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/cliprofile/login.h"

namespace orvane::cliprofile {

// What the person asks for.
struct NewOrg {
  std::string Name;    // the org's display name; may be empty
  std::string Handle;  // also the profile file's stem
  std::string Person;  // the new owner's display name
  std::string Ident;   // how the person signs in
  std::string API, Aud, RPID;
  bool Register = false;  // also ask the registry for the handle
};

// What the sign-up learned of the registry request.
struct Registering {
  std::string Approval;  // the registration approval's id
  std::string Error;
  std::string Org;  // the new org's id
};

// The outcome, as a history entry has it.
struct NewOrgOutcome {
  std::string Command;  // the command-line tool's equivalent
  std::string At;       // when it started, RFC 3339 in UTC
  bool OK = false;
  std::string Code, Error;
  int Exit = 0;
  std::int64_t Ms = 0;
  std::string File;  // the profile's file name when made
  std::string Path;  // the profile's path
  std::string OrgID;
  Registering Reg;
};

struct NewOrgDeps {
  PlatformFunc Platform;   // none: signin::NewPlatform
  std::string DeviceName;  // empty: this computer's host name
};

// The control plane's legal texts (an unsigned read of api).
base::Result<adminclient::SignupTerms> ReadLegal(const base::Context& ctx, const std::string& api);
// Same ids and versions byte for byte, digests ignoring letter case, in the same order.
bool SameTexts(const std::vector<adminclient::LegalText>& shown,
               const std::vector<adminclient::LegalText>& current);
// "orvane signup --profile ... --accept-terms" for the form and the profile's path.
std::string SignupLine(const NewOrg& n, const std::string& path);

// Creates the org with a new profile "<handle>.json" in folder. agreed: the person ticked the
// box (or gave --accept-terms) for the texts shown; passkey is called just before the passkey
// is made.
NewOrgOutcome CreateOrg(const base::Context& ctx, const std::string& folder, const NewOrg& form,
                        bool agreed, const std::vector<adminclient::LegalText>& shown,
                        const std::function<void()>& passkey, base::TimePoint now,
                        const NewOrgDeps& deps = {});

// The "accepted" field of a sign-up: one acceptance per text shown, at atMs (Unix milliseconds).
std::string Acceptances(const std::vector<adminclient::LegalText>& shown, std::int64_t atMs);

// A sign-in already saved where a new one was to be made.
inline const base::Error ErrSignInSaved = base::Error::Sentinel("a sign-in is already saved there");
// Claims path for a sign-in being made: created empty and owner-only, or an empty file or a
// half-made profile already there taken again. A sign-in there: ErrSignInSaved.
base::Status ClaimProfileFile(const std::string& path);

// Drops the profile being made at path (DropMadeProfile) when it goes, unless it was kept.
class MadeProfile {
 public:
  explicit MadeProfile(std::string path) : path_(std::move(path)) {}
  ~MadeProfile();
  MadeProfile(const MadeProfile&) = delete;
  MadeProfile& operator=(const MadeProfile&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// A profile left half made by a sign-up that didn't finish: it loads, and has neither an org nor
// a session.
bool HalfMade(const std::string& path);

// Deletes the device key a profile at path names (if any) and removes the file and its lock.
void DropMadeProfile(const std::string& path);

}  // namespace orvane::cliprofile
