// The binary records of WebAuthn: authenticator data, COSE ES256 keys and attestation
// objects (CBOR).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/result.h"

namespace orvane::signin::webauthn {

inline constexpr std::uint8_t kFlagUP = 0x01;  // user present
inline constexpr std::uint8_t kFlagUV = 0x04;  // user verified
inline constexpr std::uint8_t kFlagAT = 0x40;  // attested credential data follows
inline constexpr std::uint8_t kFlagED = 0x80;  // extensions follow

inline constexpr std::int64_t kAlgES256 = -7;

inline const base::Error ErrMalformed = base::Error::Sentinel("signin: malformed passkey data");

struct AttestedCredential {
  std::string AAGUID;        // 16 bytes
  std::string CredentialID;
  std::string PublicKey;     // 65-byte uncompressed P-256 point
};

struct AuthData {
  std::string RPIDHash;  // SHA-256 of the rpId
  std::uint8_t Flags = 0;
  std::uint32_t SignCount = 0;
  std::optional<AttestedCredential> Credential;
};

// Authenticator data bytes; the AT flag is set when a credential is given.
std::string EncodeAuthData(const AuthData& d);
// Refuses short data, a credential that doesn't parse, and bytes left over without the ED flag.
base::Result<AuthData> ParseAuthData(std::string_view bytes);

// The COSE_Key of an ES256 public key: {1: 2, 3: -7, -1: 1, -2: x, -3: y}.
std::string EncodeCoseES256(std::string_view rawPoint);
// The raw point of a COSE ES256 key at the start of bytes; *used gets the bytes it took.
base::Result<std::string> DecodeCoseES256(std::string_view bytes, std::size_t* used);

struct AttestationObject {
  std::string Fmt;       // "none" or "packed" (others are carried, not checked)
  std::string AuthData;
  std::optional<std::int64_t> Alg;  // attStmt "alg"
  std::string Sig;                  // attStmt "sig"
  std::vector<std::string> X5C;     // attStmt "x5c" certificates (DER)
};

// {"fmt": …, "attStmt": {…}, "authData": …}; "packed" writes alg and sig, "none" nothing.
base::Result<std::string> EncodeAttestationObject(const AttestationObject& a);
base::Result<AttestationObject> ParseAttestationObject(std::string_view bytes);

// The attestation object around an attestation statement that is already CBOR (as a security
// key gives it), so every format passes through unchanged.
base::Result<std::string> EncodeAttestationObjectRaw(std::string_view fmt,
                                                     std::string_view attStmtCbor,
                                                     std::string_view authData);

// The bytes inside one CBOR byte string.
base::Result<std::string> UnwrapByteString(std::string_view cbor);

}  // namespace orvane::signin::webauthn
