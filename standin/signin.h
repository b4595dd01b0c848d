// The stand-in's sign-in: a passkey assertion over the request's nonce checked against the
// user's registered passkeys, an optional SSO id token from the org's provider, and a new
// session for the device key the request carries. The answer lists the orgs the sign-in
// opens, the orgs that still need their SSO, the home SSO providers and the admin device's
// state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"
#include "standin/db.h"
#include "standin/oidc.h"
#include "standin/service.h"

namespace orvane::standin {

// The message of the Owner refusal; clients look for its beginning.
inline constexpr std::string_view kOwnerNoSSO =
    "refused by policy: an Owner never links SSO to their sign-in: sign in with the passkey "
    "alone";

// Tables the sign-in adds to the store.
base::Status SignInSchema(Db& db);

// The seed file's sign-in parts: "oidc" (the development provider) and each org's "sso"
// ({"issuer", "client_id", "api_scope", "required"}).
base::Status SeedSignIn(Db& db, DevOIDC& oidc, const base::json::Value& seed);

// One sign-in request whose envelope, carried key, common fields and counter already passed.
struct SignInCall {
  protocol::PublicKey Key;  // the carried device key
  std::uint64_t Ctr = 0;
  const base::json::Value* Body = nullptr;  // the decoded request
  std::string RPID, Origin;
  std::chrono::milliseconds SessionTTL{16LL * 3600 * 1000};
  std::int64_t NowMs = 0;
};

base::Result<Outcome> SignIn(Db& db, const DevOIDC& oidc, const SignInCall& call);

}  // namespace orvane::standin
