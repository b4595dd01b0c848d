// Joining an org with an invite code alone, when no link came back: the controller is named by
// the person (or taken from the sign-in in use), and the org is the one control signs the seat
// up in. A new profile, device key and passkey, as a join by link makes them; anything that
// doesn't end in a seat leaves neither the profile file nor its key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/cliprofile/join.h"
#include "control/cliprofile/login.h"

namespace orvane::cliprofile {

struct CodeJoin {
  std::string Code;  // the invite code as given
  std::string Name;  // the person's display name
  std::string API, Aud, RPID;
  std::string Key = "tpm";  // where the device key lives: "tpm" or "software"
};

struct CodeJoinOutcome {
  bool OK = false;
  std::string Code, Error;
  int Exit = 0;
  std::string Path;  // the profile, when one was kept
  std::string Org;   // the org id control named
  std::string Role, OrgLabel;
  bool Pending = false;  // the seat waits for an Owner's approval
  std::string OwnerBindHash, AdminDevice;
};

struct CodeJoinDeps {
  PlatformFunc Platform;   // none: signin::NewPlatform
  std::string DeviceName;  // empty: this computer's host name
  // The org's label for an org id; none: the org id.
  std::function<std::string(const std::string& org)> OrgName;
};

// Joins with the code into a new profile: at path when one is given, else in folder, named after
// the org control answers with. agreed: the person accepted the terms shown (a control plane
// that pins none asks for no acceptance: a join is no self-serve sign-up).
CodeJoinOutcome JoinWithCode(const base::Context& ctx, const std::string& folder, const std::string& path,
                             const CodeJoin& form, bool agreed,
                             const std::vector<adminclient::LegalText>& shown, const SignupPrompt& prompt,
                             const CodeJoinDeps& deps = {});

}  // namespace orvane::cliprofile
