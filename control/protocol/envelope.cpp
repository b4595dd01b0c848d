/*
 * Seals, serializes, parses and verifies signed envelopes: JSON objects whose body and signature
 * are base64url, signed over an input tagged with the purpose. Seal signs and encodes;
 * ParseEnvelope decodes strictly, refusing unknown fields, wrong types, unsupported versions and
 * unknown purposes; Verify and VerifyAs then check algorithm, key id, purpose and signature
 * against a registered key before handing out the body. The file also holds hash, nonce and
 * request-field helpers and join-code normalization.
 */
#include "control/protocol/envelope.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/utf8.h"

namespace orvane::protocol {
namespace {

// Only these purposes can be sealed or parsed; since the purpose is part of the signed input, a
// signature for one purpose doesn't verify under another.
constexpr std::array<std::string_view, 15> kPurposes = {
    "dev-req",  "ctl-resp",      "doc",     "trust",    "disc",
    "registry", "registry-entry", "allocator-delegation", "root-rollover",
    "grant",    "fed-req",       "fed-resp", "home-approval", "dns-req", "bridge-req"};

// The fields Marshal writes; ParseEnvelope refuses any other key.
constexpr std::array<std::string_view, 7> kEnvelopeKeys = {"tv", "p", "kid", "alg",
                                                           "pub", "b", "s"};

base::Error notStrict(std::string_view detail) { return base::Detail(ErrNotStrict, detail); }

}  // namespace

bool ValidPurpose(std::string_view purpose) {
  for (auto p : kPurposes)
    if (p == purpose) return true;
  return false;
}

// Purpose "doc" with body "{}" gives "orvane/1/doc\n{}".
std::string SigningInput(std::string_view purpose, std::string_view body) {
  std::string out = "orvane/1/";
  out.append(purpose);
  out.push_back('\n');
  out.append(body);
  return out;
}

std::string Envelope::Marshal() const {
  base::json::Ordered o;
  o["tv"] = TV;
  o["p"] = P;
  o["kid"] = Kid;
  o["alg"] = Alg;
  // Omitted when empty, so an envelope sealed without its key names the key only by kid.
  if (!Pub.empty()) o["pub"] = Pub;
  o["b"] = B;
  o["s"] = S;
  return base::json::Marshal(o);
}

base::Result<std::string> Envelope::Body() const {
  auto body = base::Base64URLDecode(B);
  if (!body) return notStrict("body isn't base64url");
  return std::move(*body);
}

// The embedded key counts only if it decodes, validates and has the envelope's kid; every failure
// is ErrUnauthenticated.
base::Result<PublicKey> Envelope::EmbeddedKey() const {
  if (Pub.empty()) return ErrUnauthenticated;
  auto raw = base::Base64URLDecode(Pub);
  if (!raw) return ErrUnauthenticated;
  PublicKey k{Alg, std::move(*raw)};
  if (!k.Validate() || k.Kid() != Kid) return ErrUnauthenticated;
  return k;
}

base::Result<std::string> Envelope::Verify(const PublicKey& registered) const {
  // Algorithm and key id are compared before any decoding, so an envelope under another key fails
  // without a signature check.
  if (registered.Alg != Alg || registered.Kid() != Kid) return ErrUnauthenticated;
  auto body = base::Base64URLDecode(B);
  auto sig = base::Base64URLDecode(S);
  if (!body || !sig) return ErrUnauthenticated;
  if (!registered.VerifySig(SigningInput(P, *body), *sig)) return ErrUnauthenticated;
  return std::move(*body);
}

base::Result<std::string> Envelope::VerifyAs(std::string_view purpose,
                                             const PublicKey& registered) const {
  // Purpose is compared first, so a good envelope for another purpose gives ErrPurpose, not
  // ErrUnauthenticated.
  if (P != purpose) return ErrPurpose;
  return Verify(registered);
}

base::Result<Envelope> Seal(Signer& signer, std::string_view purpose, std::string_view body,
                            bool withPublicKey) {
  if (!ValidPurpose(purpose)) return ErrPurpose;
  // The signature covers the raw body, not its base64url form.
  ORVANE_TRY(std::string sig, signer.Sign(SigningInput(purpose, body)));
  PublicKey pub = signer.Public();
  Envelope e;
  e.TV = 1;
  e.P = std::string(purpose);
  e.Kid = pub.Kid();
  e.Alg = pub.Alg;
  if (withPublicKey) e.Pub = base::Base64URLEncode(pub.Raw);
  e.B = base::Base64URLEncode(body);
  e.S = base::Base64URLEncode(sig);
  return e;
}

base::Result<Envelope> ParseEnvelope(std::string_view raw, std::size_t limit) {
  ORVANE_TRY(base::json::Value v, base::json::DecodeStrict(raw, limit));
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = false;
    for (auto k : kEnvelopeKeys) known = known || k == it.key();
    if (!known) return notStrict("unknown envelope field " + base::Quote(it.key()));
  }
  Envelope e;
  // Zero stands for an absent or null tv, so such an envelope fails the version check below.
  e.TV = 0;
  try {
    auto str = [&](const char* key, std::string& out) {
      // Absent or null fields stay empty; a value that isn't a string throws and becomes
      // ErrNotStrict.
      if (!v.contains(key) || v[key].is_null()) return;
      out = v[key].get<std::string>();
    };
    if (v.contains("tv") && !v["tv"].is_null()) {
      const auto& tv = v["tv"];
      // An integer that doesn't fit the version's 64-bit signed field is as unreadable as
      // one of another type.
      if (!tv.is_number_integer() ||
          (tv.is_number_unsigned() &&
           tv.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return base::Error(ErrNotStrict);
      e.TV = tv.get<std::int64_t>();
    }
    str("p", e.P);
    str("kid", e.Kid);
    str("alg", e.Alg);
    str("pub", e.Pub);
    str("b", e.B);
    str("s", e.S);
  } catch (const std::exception&) {
    return base::Error(ErrNotStrict);
  }
  // Runs after decoding, so a wrongly typed tv is ErrNotStrict while a readable but different
  // number gets its own error.
  if (e.TV != 1) return base::Error(fmt::format("protocol: unsupported envelope version {}", e.TV));
  if (!ValidPurpose(e.P)) return ErrPurpose;
  // pub alone may be empty.
  if (e.Kid.empty() || e.Alg.empty() || e.B.empty() || e.S.empty())
    return notStrict("missing envelope field");
  return e;
}

std::string BodyHash(std::string_view body) { return base::Base64URLEncode(base::Sha256(body)); }
// Hashes the envelope bytes as received; BodyHash hashes a decoded body. Both are SHA-256 in
// base64url.
std::string EnvelopeHash(std::string_view rawEnvelope) {
  return base::Base64URLEncode(base::Sha256(rawEnvelope));
}

void ReqCommon::WriteTo(base::json::Ordered& obj) const {
  obj["op"] = Op;
  obj["pv"] = PV;
  obj["aud"] = Aud;
  obj["org"] = Org;
  obj["ts"] = Ts;
  obj["nonce"] = Nonce;
  obj["ctr"] = Ctr;
  // crit is written only when non-empty.
  if (!Crit.empty()) obj["crit"] = Crit;
}

std::string NewNonce() { return base::Base64URLEncode(base::RandomBytes(16)); }

// Case is folded, spaces and hyphens are skipped, and the result must be exactly 12 symbols of an
// alphabet without I, L, O or U: "abcd-efgh-jkmn" gives "ABCDEFGHJKMN".
base::Result<std::string> NormalizeCode(std::string_view code) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out;
  for (std::size_t i = 0; i < code.size();) {
    base::utf8::Rune r = base::utf8::Decode(code, i);
    if (!r.valid) return ErrMalformedJoinCode;
    i += r.width;
    // Each character on its own (simple case mapping), so one character never turns into two
    // (ß is not SS) and the length check below counts what was typed.
    char32_t c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(r.value)));
    if (c == U' ' || c == U'-') continue;
    // These letters aren't in the alphabet, so they are read as the digits they resemble.
    if (c == U'I' || c == U'L') c = U'1';
    if (c == U'O') c = U'0';
    // Any non-ASCII character, or U, is refused.
    if (c >= 0x80 || kAlphabet.find(static_cast<char>(c)) == std::string_view::npos)
      return ErrMalformedJoinCode;
    out.push_back(static_cast<char>(c));
  }
  if (out.size() != 12) return ErrMalformedJoinCode;
  return out;
}

base::Result<std::string> HashCode(std::string_view code) {
  ORVANE_TRY(std::string canon, NormalizeCode(code));
  // Hashes the normalized form, so different spellings of one code give the same raw SHA-256
  // digest.
  return base::Sha256(canon);
}

}  // namespace orvane::protocol
