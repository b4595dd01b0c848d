// Invite links ("orvane://invite?" with one-letter keys) and the byte strings a join binds
// its passkey and proofs to. Everything here is a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"

namespace orvane::protocol {

inline constexpr std::string_view kInvitePrefix = "orvane://invite?";

struct InviteLink {
  std::string API;         // "u": always with its scheme after parsing
  std::string Controller;  // "d"
  std::string Org;         // "o"
  std::string Code;        // "c": as given; a compact 12-byte code in its dashed form
  std::string Issuer;      // "i", or "p" with "t"
  std::string ClientID;    // "k"
  std::string Role;        // "r": empty in a first-form link
  std::string Name;        // "n"
  bool Approve = false;    // "a"

  // A second-form link names the role and name the invitee joins with.
  bool V2() const { return !Role.empty(); }
  // The link's text; parsing it gives back this link.
  std::string String() const;
  bool operator==(const InviteLink&) const = default;
};

// The strict parser: every rule has its own message for the person pasting the link.
base::Result<InviteLink> ParseInviteLink(std::string_view text);

// What the joining person was shown and accepts.
struct JoinShown {
  std::string Role;
  std::string Name;
  bool Approve = false;
  bool operator==(const JoinShown&) const = default;
};
JoinShown ShownOf(const InviteLink& link);

struct JoinParams {
  std::string Nonce;       // the sign-up nonce, base64url text
  std::string InviteHash;  // HashCode of the invite code, 32 bytes
  std::string Org;
  std::string Controller;
  JoinShown Shown;
  std::string Kid1;     // the console's device key
  std::string Kid2;     // the agent's tunnel key when it proved it; else empty
  std::string SSOLock;  // SSOLockHash of the join's SSO identity; else empty
};

// The length-prefixed transcript: each of tag and fields as a 32-bit big-endian byte count and
// the bytes.
std::string lp(std::string_view tag, const std::vector<std::string_view>& fields);

// 32 bytes each.
std::string JoinChallenge(const JoinParams& p);
std::string NewOrgRegisterChallenge(std::string_view nonce, std::string_view controller,
                                    std::string_view handle, std::string_view displayName,
                                    std::string_view kid);
std::string SSOLockHash(std::string_view issuer, std::string_view tenant,
                        std::string_view preferredUsername);

// Not hashed: the statement the agent signs with its tunnel key, and the one the console signs
// to show the agent that its device key is present.
std::string JoinProofStatement(std::string_view org, const PublicKey& key,
                               std::string_view nonce);
std::string JoinPoP(std::string_view agentNonce, std::string_view kid);

// "api://" + client id + "/.default".
std::string DefaultAPIScope(std::string_view clientID);

// The agent's answer to a join-proof request.
struct JoinProof {
  std::string NonceS;    // "nonce_s", left out when empty
  std::string Kid;       // "kid"
  std::string Alg;       // "alg"
  std::string Pub;       // "pub", base64url
  std::string Sig;       // "sig", left out when empty
  std::string Computer;  // "computer", left out when empty
  std::string Claims;    // "claims": raw JSON, left out when empty
  bool HomeSSO = false;  // "home_sso", left out when false

  // The tunnel key, checked against Kid.
  base::Result<protocol::PublicKey> PublicKey() const;
  std::string Marshal() const;
  bool operator==(const JoinProof&) const = default;
};
base::Result<JoinProof> ParseJoinProof(std::string_view json);

// The tunnel key's proof as the sign-up sends it.
struct JoinTech {
  std::string Kid, Alg, Pub, Sig;
  std::string Name;    // left out when empty
  std::string Claims;  // raw JSON, left out when empty
  std::string Marshal() const;
  bool operator==(const JoinTech&) const = default;
};

struct SSOProvider {
  std::string Issuer;    // "issuer"
  std::string ClientID;  // "client_id"
  std::string APIScope;  // "api_scope"
  std::string Marshal() const;
  bool operator==(const SSOProvider&) const = default;
};

std::string Marshal(const JoinShown& s);

namespace detail {
// A GUID travels in a link as the base64url of its 16 bytes.
base::Result<std::string> guidOf(std::string_view b64);   // "not a GUID"
base::Result<std::string> guidB64(std::string_view guid);  // "not a lowercase GUID"
// The query unescaping of a link's values ("+" is a space).
base::Result<std::string> queryUnescape(std::string_view s);
std::string queryEscape(std::string_view s);
}  // namespace detail

}  // namespace orvane::protocol
