// The signed envelope every request and signed document travels in. The signature covers
// "orvane/1/" ‖ purpose ‖ "\n" ‖ body; purposes form a closed set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/protocol/keys.h"

namespace orvane::protocol {

inline const base::Error& ErrNotStrict = base::json::ErrNotStrict;
inline const base::Error ErrPurpose =
    base::Error::Sentinel("protocol: purpose outside the closed set");

inline constexpr std::size_t kEnvelopeLimit = 4 * 1024 * 1024;

bool ValidPurpose(std::string_view purpose);
std::string SigningInput(std::string_view purpose, std::string_view body);

struct Envelope {
  std::int64_t TV = 1;
  std::string P;
  std::string Kid;
  std::string Alg;
  std::string Pub;  // base64url; empty when the key isn't carried
  std::string B;    // body, base64url
  std::string S;    // signature, base64url

  // Compact JSON, keys in the order tv, p, kid, alg, pub, b, s; "pub" left out when empty.
  std::string Marshal() const;
  // The decoded body ("protocol: not strict JSON: body isn't base64url" on failure).
  base::Result<std::string> Body() const;
  // The carried key, checked; any failure is "unauthenticated".
  base::Result<PublicKey> EmbeddedKey() const;
  // The verified body; every failure is "unauthenticated".
  base::Result<std::string> Verify(const PublicKey& registered) const;
  base::Result<std::string> VerifyAs(std::string_view purpose, const PublicKey& registered) const;
};

base::Result<Envelope> Seal(Signer& signer, std::string_view purpose, std::string_view body,
                            bool withPublicKey);
base::Result<Envelope> ParseEnvelope(std::string_view raw, std::size_t limit);

// SHA-256 in base64url (43 characters).
std::string BodyHash(std::string_view body);
std::string EnvelopeHash(std::string_view rawEnvelope);

// Strict JSON, re-exported where the protocol's callers look for it.
inline base::Status CheckStrict(std::string_view data, std::size_t limit) {
  return base::json::CheckStrict(data, limit);
}
inline base::Result<base::json::Value> DecodeStrict(std::string_view data, std::size_t limit) {
  return base::json::DecodeStrict(data, limit);
}

// The fields that open every signed request body.
struct ReqCommon {
  std::string Op;  // "admin", "admin-signin", "admin-signup", "admin-stepup"
  std::int64_t PV = 1;
  std::string Aud;
  std::string Org;
  std::int64_t Ts = 0;  // Unix milliseconds
  std::string Nonce;    // 16 random bytes in base64url unless given
  std::uint64_t Ctr = 0;
  std::vector<std::string> Crit;  // left out when empty

  const ReqCommon& Common() const { return *this; }
  // Writes op, pv, aud, org, ts, nonce, ctr (and crit) into an ordered object.
  void WriteTo(base::json::Ordered& obj) const;
};

// 16 random bytes in base64url.
std::string NewNonce();

inline const base::Error ErrMalformedJoinCode =
    base::Error::Sentinel("protocol: malformed join code");
// The 12-character canonical join code (Crockford base32: I/L→1, O→0, blanks and hyphens
// dropped).
base::Result<std::string> NormalizeCode(std::string_view code);
// SHA-256 of the canonical code (32 raw bytes).
base::Result<std::string> HashCode(std::string_view code);

}  // namespace orvane::protocol
