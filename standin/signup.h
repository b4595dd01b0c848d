// The stand-in's self-serve sign-up of a new org: the pinned legal texts accepted as pinned,
// the owner's passkey registration checked over its challenge (bound to the registry request
// when one is asked), then the org, its owner, the device key, the passkey and a session. A
// registry request becomes an Owner (anchor-use) approval that `org register` later finishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"
#include "standin/db.h"
#include "standin/service.h"

namespace orvane::standin {

// Tables the sign-up adds to the store.
base::Status SignupSchema(Db& db);

// One sign-up request whose envelope, carried key and common fields already passed.
struct SignupCall {
  protocol::PublicKey Key;  // the carried device key
  std::uint64_t Ctr = 0;
  const base::json::Value* Body = nullptr;
  std::string RPID, Origin, Aud;
  std::chrono::milliseconds SessionTTL{16LL * 3600 * 1000};
  std::int64_t NowMs = 0;
};

base::Result<Outcome> Signup(Db& db, const SignupCall& call);

namespace detail {
// "<prefix>" and 12 random lower-case letters and digits.
std::string NewID(const std::string& prefix);
// The session, the device key and the passkey of a new member.
base::Status Enrol(Db& db, const SignupCall& call, const std::string& user,
                   const std::string& credID, const std::string& publicKey,
                   std::uint32_t signCount, const std::string& keyStatus, std::string& token);
}  // namespace detail

}  // namespace orvane::standin
