// Creating an org: a fresh self-serve sign-up that makes a new profile, a new device key, a new
// owner passkey and the org itself, after the person accepted the control plane's current
// legal texts. Any failure leaves neither the profile file nor its device key.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/time.h"

namespace orvane::session {

// The form, as the web UI sends it.
struct NewOrg {
  std::string Name;    // the org's display name; may be empty
  std::string Handle;  // also the profile file's stem
  std::string Person;  // the new owner's display name
  std::string Ident;   // how the person signs in
  std::string API, Aud, RPID;
  bool Register = false;  // also ask the registry for the handle
};
NewOrg NewOrgFromJSON(const base::json::Value& v);

// The legal texts the form shows.
struct SignupLegal {
  std::string Statement;
  std::vector<adminclient::LegalText> Texts;
  std::string Error;
};
base::json::Ordered ToJSON(const SignupLegal& l);
base::json::Ordered ToJSON(const adminclient::LegalText& t);
std::vector<adminclient::LegalText> LegalTextsFromJSON(const base::json::Value& v);

// What the sign-up learned of the registry request.
struct Registering {
  std::string Approval;  // the registration approval's id
  std::string Error;
  std::string Org;  // the new org's id
};

SignupLegal FetchLegal(const base::Context& ctx, const std::string& api);
// Same ids and versions byte for byte, digests ignoring letter case, in the same order.
bool SameTexts(const std::vector<adminclient::LegalText>& shown,
               const std::vector<adminclient::LegalText>& current);
// The command-line tool's equivalent.
std::string SignupLine(const NewOrg& n, const std::string& path);

struct SignupOutcome {
  app::Entry Entry;
  std::string File;  // the profile's file name when made
  session::Registering Registering;
};

SignupOutcome Signup(const base::Context& ctx, const std::string& folder, const NewOrg& form,
                     bool agreed, const std::vector<adminclient::LegalText>& shown,
                     const std::function<void()>& passkey, base::TimePoint now,
                     const SignInDeps& deps = {});

// Deletes the device key a profile at path names (if any) and removes the file.
void DropMadeProfile(const std::string& path);

}  // namespace orvane::session
