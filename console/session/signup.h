// Creating an org from the window: the form's records and the history entry around the
// library's sign-up (control/cliprofile/neworg), which the command-line tool runs as well.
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
#include "control/cliprofile/neworg.h"

namespace orvane::session {

// The form, as the web UI sends it.
using cliprofile::NewOrg;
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

using cliprofile::Registering;

SignupLegal FetchLegal(const base::Context& ctx, const std::string& api);
using cliprofile::SameTexts;
using cliprofile::SignupLine;

struct SignupOutcome {
  app::Entry Entry;
  std::string File;  // the profile's file name when made
  session::Registering Registering;
};

SignupOutcome Signup(const base::Context& ctx, const std::string& folder, const NewOrg& form,
                     bool agreed, const std::vector<adminclient::LegalText>& shown,
                     const std::function<void()>& passkey, base::TimePoint now,
                     const SignInDeps& deps = {});

using cliprofile::DropMadeProfile;

}  // namespace orvane::session
