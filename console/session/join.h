// Joining an org from an invite link in the console: the confirmation card, and the join that
// makes the profile, the device key, the passkey and the seat, and cleans all of it up again
// when the join doesn't go through.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "console/session/profiles.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/time.h"
#include "control/cliprofile/join.h"

namespace orvane::session {

struct JoinCard {
  std::string Control, Controller, Org, Name, Passkey, SSO, ClientID, Role, Person;
  bool Approve = false;
  std::string Computer;
  bool Agent = false;
  std::string Command, Error;
  bool operator==(const JoinCard&) const = default;
};
base::json::Ordered ToJSON(const JoinCard& c);
JoinCard JoinCardFromJSON(const base::json::Value& v);

struct JoinPending {
  std::string Role, OwnerBindHash, OrgLabel;
};
struct JoinDone {
  std::string AdminDevice, TechDevice, Fallback, Tunnels;
};
struct Joined : Made {
  std::optional<JoinPending> Pending;
  std::optional<JoinDone> Done;
};
base::json::Ordered ToJSON(const Joined& j);

// The card from the link alone: no name, computer or agent.
JoinCard ReadJoinLink(const std::string& link);

struct JoinDeps {
  SignInDeps SignIn;
  std::string AgentExe;  // empty: the installed path
  std::function<std::string(const std::string& org)> OrgName;
};

struct JoinOutcome {
  app::Entry Entry;
  std::string File;
  std::optional<JoinPending> Pending;
  std::optional<JoinDone> Done;
};

JoinOutcome Join(const base::Context& ctx, const std::string& folder, const std::string& link,
                 const JoinCard& shown, const std::string& name,
                 const std::function<void()>& passkey,
                 const std::function<void(const std::string&)>& browser, base::TimePoint now,
                 const JoinDeps& deps = {});

}  // namespace orvane::session
