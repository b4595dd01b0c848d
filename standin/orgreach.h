// Which of a person's orgs a session opens (orgreach.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/base/json.h"
#include "control/base/result.h"
#include "standin/db.h"
#include "standin/service.h"

namespace orvane::standin {

// Which of a person's orgs a session opens (orgreach.cpp): needs kept per session ("passkey"
// for an org gained after the sign-in, "sso" for one only its SSO sign-in opens), `session add`,
// the seed's "session_needs" ({"user", "org", "need"}) and users' "home_org", and the demo
// person's other orgs (DemoOrgsSeed is seed JSON; SeedDemoOrgs adds what JSON can't say).
base::Status OrgReachSchema(Db& db);
base::Status OrgReachSeed(Db& db, const base::json::Value& seed);
std::string_view DemoOrgsSeed();
base::Status SeedDemoOrgs(Db& db, std::int64_t nowMs);
base::Status NoteSessionNeed(Db& db, const std::string& sessionHash, const std::string& org,
                             const std::string& need);
// The need that keeps the session out of the org, or "" when it opens it.
base::Result<std::string> SessionNeed(Db& db, const std::string& sessionHash, const std::string& org);
// The refusal of a command in an org the session doesn't open (me show and the session's own
// verbs work anywhere).
std::optional<Outcome> OutsideSession(const std::string& need, const std::string& handle,
                                      const std::string& nounVerb);
void RegisterOrgReachHandlers(Service& svc);

}  // namespace orvane::standin
