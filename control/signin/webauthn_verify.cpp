/*
 * Checks passkey answers as the relying party. readEnvelope pulls the credential id and the
 * response object out of the outer JSON, field base64url-decodes one response member, and the
 * binary records are parsed by webauthn_data. Registration goes through envelope, attestation
 * object, authenticator data and key checks in parseRegistration. VerifyRegistration then adds the
 * client data, rpIdHash, flag and attestation statement checks. VerifyAssertion takes a similar
 * path against a stored credential, then checks the signature and the sign counter.
 */
#include "control/signin/webauthn_verify.h"

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/signin/es256.h"
#include "control/signin/passkey.h"

namespace orvane::signin {
namespace {

constexpr std::size_t kJSONLimit = 1 << 20;

// Tags ErrMalformed with the part that failed to parse.
base::Error malformed(std::string_view what) { return base::Detail(webauthn::ErrMalformed, what); }

// What readEnvelope hands on: the decoded credential id bytes and the response object.
struct Envelope {
  std::string id;
  base::json::Value response;
};

// The common outer shape of both answers: {"id", "rawId", "response": {…}, "type": "public-key"}.
base::Result<Envelope> readEnvelope(std::string_view json) {
  auto doc = base::json::Parse(json);
  if (!doc || !doc->is_object()) return malformed("the answer isn't a JSON object");
  // A missing or non-string member reads as empty, so an absent type fails the check below and
  // absent ids fall through to the emptiness test.
  auto text = [&](const char* key) -> std::string {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("type") != "public-key") return malformed("the answer's type isn't \"public-key\"");
  std::string id = text("id"), raw = text("rawId");
  // Either of id and rawId may be missing, but when both are given they must be the same text;
  // rawId is the one decoded when present.
  if (!id.empty() && !raw.empty() && id != raw) return malformed("id and rawId differ");
  auto cred = base::Base64URLDecode(raw.empty() ? id : raw);
  // An id that isn't base64url, or decodes to no bytes, is refused, so every envelope carries a
  // non-empty credential id.
  if (!cred || cred->empty()) return malformed("the credential id");
  auto resp = doc->find("response");
  if (resp == doc->end() || !resp->is_object()) return malformed("the answer has no response");
  return Envelope{*cred, *resp};
}

// Base64url-decodes one response member. Absent or JSON null gives an error when required and an
// empty string otherwise, which VerifyAssertion uses for userHandle. A present value that isn't a
// string or isn't base64url is always an error.
base::Result<std::string> field(const base::json::Value& resp, const char* key, bool required) {
  auto it = resp.find(key);
  if (it == resp.end() || it->is_null()) {
    if (required) return malformed(std::string("the response has no ") + key);
    return std::string();
  }
  if (!it->is_string()) return malformed(std::string(key) + " isn't a text");
  auto b = base::Base64URLDecode(it->get<std::string>());
  if (!b) return malformed(std::string(key) + " isn't base64url");
  return *b;
}

// The client data checks shared by both ceremonies.
base::Status checkClientData(std::string_view clientData, std::string_view type,
                             const Expected& want) {
  auto doc = base::json::Parse(clientData);
  if (!doc || !doc->is_object()) return malformed("the client data isn't a JSON object");
  // Unlike readEnvelope's helper, a missing member stays apart from an empty one, so the error
  // messages quote what was really there.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto t = text("type");
  if (!t || *t != type) {
    return base::Detail(ErrWrongType, "got " + base::Quote(t.value_or("")) + ", want " +
                                          base::Quote(type));
  }
  auto ch = text("challenge");
  auto chBytes = base::Base64URLDecode(ch.value_or(""));
  // An empty expected challenge never matches, even against an empty decoded one. The byte
  // comparison is constant-time.
  if (!ch || !chBytes || !base::ConstantTimeEqual(*chBytes, want.Challenge) ||
      want.Challenge.empty()) {
    return ErrWrongChallenge;
  }
  auto origin = text("origin");
  if (!origin || *origin != want.Origin) {
    return base::Detail(ErrWrongOrigin, "got " + base::Quote(origin.value_or("")) + ", want " +
                                            base::Quote(want.Origin));
  }
  // crossOrigin may be absent or false; true, or any non-boolean value, is refused as a
  // cross-origin ceremony.
  auto cross = doc->find("crossOrigin");
  if (cross != doc->end() && !(cross->is_boolean() && !cross->get<bool>())) {
    return base::Detail(ErrWrongOrigin, "a cross-origin ceremony");
  }
  return {};
}

// The rpIdHash must be SHA-256 of the expected rpId. Both UP (0x01) and UV (0x04) are needed:
// flags 0x01 alone fail with "no user verification", 0x04 alone with "no user presence".
base::Status checkAuthData(const webauthn::AuthData& ad, const Expected& want) {
  if (!base::ConstantTimeEqual(ad.RPIDHash, base::Sha256(want.RPID))) {
    return base::Detail(ErrWrongRP, "want " + base::Quote(want.RPID));
  }
  const std::uint8_t need = webauthn::kFlagUP | webauthn::kFlagUV;
  if ((ad.Flags & need) != need) {
    return base::Detail(ErrNotVerified, (ad.Flags & webauthn::kFlagUP) ? "no user verification"
                                                                       : "no user presence");
  }
  return {};
}

}  // namespace

namespace {

// Keeps the attestation object and authenticator data next to the Registration, because
// VerifyRegistration needs the flags, rpIdHash, format and signature that Registration doesn't
// hold.
struct ParsedRegistration {
  Registration reg;
  webauthn::AttestationObject att;
  webauthn::AuthData ad;
};

// Structure only: the attested credential must exist, its id must equal the envelope's and its key
// must be a P-256 point. No challenge, origin or signature is looked at here.
base::Result<ParsedRegistration> parseRegistration(std::string_view json) {
  ORVANE_TRY(Envelope env, readEnvelope(json));
  ORVANE_TRY(std::string attObj, field(env.response, "attestationObject", true));
  ORVANE_TRY(std::string clientData, field(env.response, "clientDataJSON", true));
  ParsedRegistration p;
  ORVANE_TRY(p.att, webauthn::ParseAttestationObject(attObj));
  ORVANE_TRY(p.ad, webauthn::ParseAuthData(p.att.AuthData));
  if (!p.ad.Credential) return malformed("the registration has no attested credential");
  if (p.ad.Credential->CredentialID != env.id) {
    return malformed("the credential id differs from the attested one");
  }
  if (!ValidES256Point(p.ad.Credential->PublicKey)) {
    return malformed("the public key isn't a P-256 point");
  }
  Registration& r = p.reg;
  r.CredentialID = env.id;
  r.PublicKey = p.ad.Credential->PublicKey;
  r.SignCount = p.ad.SignCount;
  r.Format = p.att.Fmt;
  r.AAGUID = p.ad.Credential->AAGUID;
  r.ClientDataJSON = clientData;
  // transports is optional; a non-array value is ignored and non-string entries are skipped.
  auto tr = env.response.find("transports");
  if (tr != env.response.end() && tr->is_array()) {
    for (const auto& t : *tr) {
      if (t.is_string()) r.Transports.push_back(t.get<std::string>());
    }
  }
  return p;
}

}  // namespace

base::Result<Registration> ParseRegistration(std::string_view json) {
  ORVANE_TRY(ParsedRegistration p, parseRegistration(json));
  return p.reg;
}

base::Result<Registration> VerifyRegistration(std::string_view json, const Expected& want) {
  ORVANE_TRY(ParsedRegistration p, parseRegistration(json));
  ORVANE_CHECK(checkClientData(p.reg.ClientDataJSON, kTypeCreate, want));
  ORVANE_CHECK(checkAuthData(p.ad, want));
  // The packed statement signs the authenticator data followed by the raw SHA-256 of the client
  // data JSON.
  const std::string signedBytes = p.att.AuthData + base::Sha256(p.reg.ClientDataJSON);
  if (p.att.Fmt == "none") return p.reg;
  if (p.att.Fmt == "packed") {
    if (p.att.Alg != webauthn::kAlgES256) return malformed("packed attestation isn't ES256");
    // Without x5c the credential's own key must verify the signature; with x5c only the first
    // certificate is used.
    bool ok = p.att.X5C.empty() ? VerifyES256(p.reg.PublicKey, signedBytes, p.att.Sig)
                                : VerifyWithCertificate(p.att.X5C.front(), signedBytes, p.att.Sig);
    if (!ok) return base::Detail(ErrBadSignature, "the attestation statement");
    return p.reg;
  }
  // Formats other than "none" and "packed" parse but are refused here.
  return malformed("attestation format " + base::Quote(p.att.Fmt) + " isn't supported");
}

base::Result<VerifiedAssertion> VerifyAssertion(std::string_view json, const Expected& want,
                                                const StoredCredential& cred) {
  ORVANE_TRY(Envelope env, readEnvelope(json));
  // An empty stored id is refused before comparing, so it can never match.
  if (cred.ID.empty() || !base::ConstantTimeEqual(env.id, cred.ID)) return ErrUnknownCredential;
  ORVANE_TRY(std::string authData, field(env.response, "authenticatorData", true));
  ORVANE_TRY(std::string clientData, field(env.response, "clientDataJSON", true));
  ORVANE_TRY(std::string sig, field(env.response, "signature", true));
  ORVANE_TRY(std::string userHandle, field(env.response, "userHandle", false));
  ORVANE_CHECK(checkClientData(clientData, kTypeGet, want));
  ORVANE_TRY(auto ad, webauthn::ParseAuthData(authData));
  ORVANE_CHECK(checkAuthData(ad, want));
  // The stored key must verify the signature over authenticatorData followed by SHA-256 of the
  // client data.
  if (!VerifyES256(cred.PublicKey, authData + base::Sha256(clientData), sig)) {
    return ErrBadSignature;
  }
  // The counter must grow unless both sides are zero. Stored 5: answer 6 passes, 5 or 0 fail.
  // Stored 0: answer 0 or 3 passes.
  if (!(ad.SignCount == 0 && cred.SignCount == 0) && ad.SignCount <= cred.SignCount) {
    return base::Detail(ErrCounterNotGrowing, std::to_string(ad.SignCount) + " after " +
                                                  std::to_string(cred.SignCount));
  }
  return VerifiedAssertion{env.id, userHandle, ad.SignCount};
}

}  // namespace orvane::signin
