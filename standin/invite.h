// Invites: `user invite` mints an invite link (first form: the code alone; second form: the
// role, the name and whether the computer is approved at once), and a sign-up by invite checks
// the join challenge the passkey was made over and, when the agent proved its tunnel key, that
// proof. An Owner seat waits for another Owner ("pending"); every other seat is signed in.
#pragma once

#include <optional>
#include <string>

#include "control/base/result.h"
#include "standin/db.h"
#include "standin/service.h"
#include "standin/signup.h"

namespace orvane::standin {

base::Status InviteSchema(Db& db);

// The API address links name ("u"); the HTTP side knows it only once it listens.
void SetInviteURL(const Service* svc, std::string url);

// 12 characters of the join-code alphabet from the system's random source, dashed in fours:
// the code of an invite or of a join code.
std::string NewJoinCode();

// The address set for svc, or "" when the HTTP side hasn't said yet.
std::string InviteURL(const Service* svc);

// A sign-up whose code is none of the invites': a device joining with a join code
// (joincodes.cpp). nullopt when no join code has that hash either.
base::Result<std::optional<Outcome>> JoinCodeSignup(Db& db, const SignupCall& call, const std::string& codeHash);

// The handler of `user invite` for svc.
Handler UserInvite(const Service* svc);

// A sign-up carrying "invite".
base::Result<Outcome> InviteSignup(Db& db, const SignupCall& call);

}  // namespace orvane::standin
