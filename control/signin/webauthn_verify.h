// The relying party's side of passkeys: reading a registration (credential id and ES256
// public key) and verifying an assertion against the registered credential.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/error.h"
#include "control/base/result.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {

// Every refusal is one of these (and webauthn::ErrMalformed for data that doesn't parse).
inline const base::Error ErrWrongType =
    base::Error::Sentinel("signin: the passkey answer is for another kind of ceremony");
inline const base::Error ErrWrongChallenge =
    base::Error::Sentinel("signin: the passkey answer is for another challenge");
inline const base::Error ErrWrongOrigin =
    base::Error::Sentinel("signin: the passkey answer names another origin");
inline const base::Error ErrWrongRP =
    base::Error::Sentinel("signin: the passkey answer is for another relying party");
inline const base::Error ErrNotVerified =
    base::Error::Sentinel("signin: the passkey answer lacks user presence or verification");
inline const base::Error ErrBadSignature =
    base::Error::Sentinel("signin: the passkey signature doesn't verify");
inline const base::Error ErrCounterNotGrowing =
    base::Error::Sentinel("signin: the passkey's sign counter didn't grow");
inline const base::Error ErrUnknownCredential =
    base::Error::Sentinel("signin: the passkey isn't the registered one");

// What the relying party expects of a ceremony.
struct Expected {
  std::string RPID;
  std::string Origin;
  std::string Challenge;  // the challenge bytes it handed out
};

struct Registration {
  std::string CredentialID;
  std::string PublicKey;  // 65-byte uncompressed P-256 point
  std::uint32_t SignCount = 0;
  std::string Format;     // the attestation format
  std::string AAGUID;
  std::string ClientDataJSON;
  std::vector<std::string> Transports;
};

// Reads the credential id and the public key of a registration JSON, checking only its
// structure (the id matches the attested credential, the key is a P-256 point).
base::Result<Registration> ParseRegistration(std::string_view json);

// ParseRegistration plus the ceremony's checks: type "webauthn.create", challenge, origin,
// rpIdHash, flags UP, UV and AT, and the attestation statement ("none"; "packed" signed by
// the credential itself or by its x5c certificate).
base::Result<Registration> VerifyRegistration(std::string_view json, const Expected& want);

// A registered credential as the relying party keeps it.
struct StoredCredential {
  std::string ID;
  std::string PublicKey;   // 65-byte uncompressed P-256 point
  std::uint32_t SignCount = 0;
};

struct VerifiedAssertion {
  std::string CredentialID;
  std::string UserHandle;     // empty when the authenticator gave none
  std::uint32_t SignCount = 0;  // to store for the next check
};

// Verifies an assertion JSON: the credential is cred, the client data is of type
// "webauthn.get" with the expected challenge and origin, the rpIdHash is the expected rpId's,
// the flags hold UP and UV, the signature verifies over authenticatorData ‖
// SHA-256(clientDataJSON), and the sign counter grew (both zero: the authenticator keeps none).
base::Result<VerifiedAssertion> VerifyAssertion(std::string_view json, const Expected& want,
                                                const StoredCredential& cred);

}  // namespace orvane::signin
