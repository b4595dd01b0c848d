/*
 * Exercises the file-backed development authenticator end to end against the relying party's
 * verifier, and the WebAuthn byte encodings both rely on. Most tests open a DevAuthenticator on
 * dev.json inside their own TempDir, register kUser for kRP, and pass the JSON answers to
 * VerifyRegistration or VerifyAssertion with an Expected built by want(). handAssertion signs
 * assertions directly with an ES256Key, so each of the verifier's refusals can be reached one
 * field at a time. The closing tests check COSE keys, authenticator data and attestation objects
 * down to their bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/es256.h"
#include "control/signin/webauthn_data.h"
#include "control/signin/webauthn_verify.h"
#include "test_util.h"

using namespace orvane;
using namespace orvane::signin;
using orvane::signin::testing::TempDir;

namespace {

const RP kRP{"example.com", "https://example.com", "Example"};
const User kUser{"user-handle-1", "ada@example.com", "Ada"};

// The store lives at dir/dev.json, so each TempDir starts with an empty authenticator. A failed
// Open is reported with EXPECT_TRUE, because a helper that returns a value cannot use ASSERT_TRUE.
std::unique_ptr<DevAuthenticator> openDev(const TempDir& dir,
                                          DevAuthenticator::Attestation a =
                                              DevAuthenticator::Attestation::kPacked) {
  auto dev = DevAuthenticator::Open(dir.File("dev.json"), {a});
  EXPECT_TRUE(dev) << dev.error().Message();
  return std::move(*dev);
}

// Every check in this file is made against kRP, so only the challenge varies between calls.
Expected want(std::string challenge) { return Expected{kRP.ID, kRP.Origin, std::move(challenge)}; }

// An assertion made by hand, to reach checks that the dev authenticator never fails.
std::string handAssertion(const ES256Key& key, std::string_view credId, std::string_view type,
                          std::string_view challenge, std::string_view origin,
                          std::string_view rpId, std::uint8_t flags, std::uint32_t count) {
  std::string cd = ClientData(type, challenge, origin);
  // An assertion's authenticator data carries the RP ID hash, flags and counter, with no attested
  // credential.
  webauthn::AuthData ad{base::Sha256(rpId), flags, count, std::nullopt};
  std::string authData = webauthn::EncodeAuthData(ad);
  // The signature covers authData followed by the SHA-256 of the client data, which is the message
  // the verifier checks. Because of this, a hand-made answer can carry a wrong type, flag, origin
  // or counter under a valid signature, and only the field under test is wrong.
  auto sig = key.Sign(authData + base::Sha256(cd));
  return AssertionJSON(credId, cd, authData, *sig, "");
}

}  // namespace

TEST(DevAuthenticator, RegisterThenAssertVerifies) {
  // Both attestation formats must give a credential the verifier accepts. Each run gets a fresh
  // TempDir, so no credential carries over from one run to the next.
  for (auto att : {DevAuthenticator::Attestation::kPacked, DevAuthenticator::Attestation::kNone}) {
    TempDir dir;
    auto dev = openDev(dir, att);
    auto reg = dev->Register(kRP, kUser, "reg-challenge");
    ASSERT_TRUE(reg) << reg.error().Message();
    auto r = VerifyRegistration(*reg, want("reg-challenge"));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Format, att == DevAuthenticator::Attestation::kPacked ? "packed" : "none");
    // 65 bytes is an uncompressed P-256 point: the 0x04 prefix, then 32 bytes of X and 32 bytes of
    // Y.
    EXPECT_EQ(r->PublicKey.size(), 65u);
    EXPECT_EQ(r->CredentialID, CredentialID(*reg));
    EXPECT_THAT(r->Transports, ::testing::ElementsAre("internal"));

    StoredCredential stored{r->CredentialID, r->PublicKey, r->SignCount};
    // Registration leaves the counter at 0, so assertions 1, 2 and 3 must carry 1, 2 and 3.
    for (int i = 1; i <= 3; ++i) {
      std::string ch = "assert-" + std::to_string(i);
      auto a = dev->Assert(kRP, ch, AllowList(r->CredentialID));
      ASSERT_TRUE(a) << a.error().Message();
      auto v = VerifyAssertion(*a, want(ch), stored);
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ(v->SignCount, static_cast<std::uint32_t>(i));
      EXPECT_EQ(v->UserHandle, kUser.ID);
      // The stored counter is kept as a relying party would keep it, so each later check compares
      // against the last value accepted.
      stored.SignCount = v->SignCount;
    }
  }
}

TEST(DevAuthenticator, RegistrationWireShape) {
  TempDir dir;
  auto dev = openDev(dir);
  auto reg = dev->Register(kRP, kUser, "c");
  ASSERT_TRUE(reg);
  auto doc = base::json::Parse(*reg);
  ASSERT_TRUE(doc);
  auto att = webauthn::ParseAttestationObject(
      *base::Base64URLDecode((*doc)["response"]["attestationObject"].get<std::string>()));
  ASSERT_TRUE(att);
  EXPECT_EQ(att->Fmt, "packed");
  EXPECT_EQ(att->Alg, -7);
  // Self attestation carries no certificate chain.
  EXPECT_TRUE(att->X5C.empty());
  auto ad = webauthn::ParseAuthData(att->AuthData);
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->RPIDHash, base::Sha256("example.com"));
  // AT is set because registration authenticator data includes the attested credential.
  EXPECT_EQ(ad->Flags, webauthn::kFlagUP | webauthn::kFlagUV | webauthn::kFlagAT);
  EXPECT_EQ(ad->SignCount, 0u);
  // The signature is DER (SEQUENCE), as WebAuthn carries it.
  EXPECT_EQ(static_cast<unsigned char>(att->Sig[0]), 0x30);
  // The clientDataJSON must be exactly the bytes ClientData builds for the create type, the
  // challenge and the origin.
  EXPECT_EQ(*base::Base64URLDecode((*doc)["response"]["clientDataJSON"].get<std::string>()),
            ClientData(kTypeCreate, "c", kRP.Origin));
}

TEST(DevAuthenticator, StoreIsOwnerOnlyAndExposedStoreRefused) {
  TempDir dir;
  auto dev = openDev(dir);
  ASSERT_TRUE(dev->Register(kRP, kUser, "c"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.File("dev.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto listed = dev->List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].UserName, "ada@example.com");

  ::chmod(dir.File("dev.json").c_str(), 0644);
  auto reopened = DevAuthenticator::Open(dir.File("dev.json"));
  ASSERT_FALSE(reopened);
  EXPECT_THAT(reopened.error().Message(), ::testing::HasSubstr("owner-only"));
  // Even the instance opened before the chmod now fails to assert.
  EXPECT_FALSE(dev->Assert(kRP, "c", {}));
}

TEST(DevAuthenticator, ResidentCredentialsAndAllowList) {
  TempDir dir;
  auto dev = openDev(dir);
  auto first = dev->Register(kRP, kUser, "c1");
  auto other = dev->Register(kRP, User{"user-2", "bob", "Bob"}, "c2");
  // With two accounts kept, the list holds 2 entries rather than 3.
  auto again = dev->Register(kRP, kUser, "c3");  // replaces the first for the same account
  ASSERT_TRUE(first && other && again);
  EXPECT_EQ(dev->List()->size(), 2u);

  // No allow list: a discoverable credential answers.
  auto any = dev->Assert(kRP, "x", {});
  ASSERT_TRUE(any);
  // The allow list limits the answer to the one given.
  auto pinned = dev->Assert(kRP, "x", AllowList(CredentialID(*other)));
  ASSERT_TRUE(pinned);
  EXPECT_EQ(CredentialID(*pinned), CredentialID(*other));
  // A replaced credential is gone.
  auto gone = dev->Assert(kRP, "x", AllowList(CredentialID(*first)));
  ASSERT_FALSE(gone);
  // Passing that refusal through Pinned makes it match ErrPinnedPasskey.
  EXPECT_TRUE(base::Is(Pinned("acme", gone.error()), ErrPinnedPasskey));
  // Another relying party has none.
  EXPECT_FALSE(dev->Assert(RP{"other.example", "https://other.example", ""}, "x", {}));
}

TEST(DevAuthenticator, CounterSurvivesReopening) {
  TempDir dir;
  std::string id;
  {
    // The inner scope destroys the first authenticator before the store is reopened.
    auto dev = openDev(dir);
    auto reg = dev->Register(kRP, kUser, "c");
    id = CredentialID(*reg);
    ASSERT_TRUE(dev->Assert(kRP, "a", {}));
    ASSERT_TRUE(dev->Assert(kRP, "b", {}));
  }
  // Registration left 0 and assertions a and b left 2. After the reopen, 3 shows the counter was
  // read back from dev.json rather than restarted.
  auto dev = openDev(dir);
  auto a = dev->Assert(kRP, "c", {});
  ASSERT_TRUE(a);
  auto doc = base::json::Parse(*a);
  // No verifier is involved here, so the counter is read straight from authenticatorData.
  auto ad = webauthn::ParseAuthData(
      *base::Base64URLDecode((*doc)["response"]["authenticatorData"].get<std::string>()));
  EXPECT_EQ(ad->SignCount, 3u);
}

TEST(DevAuthenticator, OnlyWhenTheEnvironmentNamesIt) {
  ::unsetenv(kDevAuthenticatorEnv);
  // An unset variable and an empty one both mean no development authenticator. Only a nonempty
  // value is taken as the path.
  EXPECT_FALSE(DevAuthenticatorPath());
  ::setenv(kDevAuthenticatorEnv, "", 1);
  EXPECT_FALSE(DevAuthenticatorPath());
  ::setenv(kDevAuthenticatorEnv, "/tmp/x.json", 1);
  EXPECT_EQ(DevAuthenticatorPath().value_or(""), "/tmp/x.json");
  ::unsetenv(kDevAuthenticatorEnv);
}

TEST(VerifyAssertion, Refusals) {
  TempDir dir;
  auto dev = openDev(dir);
  auto reg = dev->Register(kRP, kUser, "reg");
  auto r = VerifyRegistration(*reg, want("reg"));
  ASSERT_TRUE(r);
  StoredCredential stored{r->CredentialID, r->PublicKey, 0};

  auto good = dev->Assert(kRP, "chal", {});
  ASSERT_TRUE(good);
  auto other = ES256Key::Generate();
  const std::uint8_t upuv = webauthn::kFlagUP | webauthn::kFlagUV;

  // A second, real assertion moves the stored counter on; the first then replays.
  auto later = dev->Assert(kRP, "chal2", {});
  ASSERT_TRUE(later);
  // Registration left the counter at 0 and good carries 1, so later carries 2. The replay case
  // stores 2 and presents good's 1.
  auto laterV = VerifyAssertion(*later, want("chal2"), stored);
  ASSERT_TRUE(laterV);

  // A good answer with one signature bit flipped.
  auto doc = *base::json::Parse(*good);
  std::string sig = *base::Base64URLDecode(doc["response"]["signature"].get<std::string>());
  // Flipping the last bit of the DER signature leaves it well-formed, so the refusal comes from
  // the signature check and not from parsing.
  sig[sig.size() - 1] ^= 0x01;
  doc["response"]["signature"] = base::Base64URLEncode(sig);
  std::string badSig = base::json::Marshal(doc);

  // Each case changes one thing relative to the good answer or its expectation. An empty expected
  // challenge never matches. A registration answer given to the assertion verifier is refused as
  // malformed. The other-key answer has a valid shape and a high counter, so only its signature
  // can fail.
  struct Case {
    const char* name;
    std::string json;
    Expected want;
    StoredCredential cred;
    base::Error err;
  } cases[] = {
      {"other challenge", *good, want("not-chal"), stored, ErrWrongChallenge},
      {"empty expected challenge", *good, want(""), stored, ErrWrongChallenge},
      {"wrong origin", *good, Expected{kRP.ID, "https://evil.example", "chal"}, stored,
       ErrWrongOrigin},
      {"wrong rp", *good, Expected{"evil.example", kRP.Origin, "chal"}, stored, ErrWrongRP},
      {"type create", *reg, want("reg"), stored, webauthn::ErrMalformed},
      {"bad signature", badSig, want("chal"), stored, ErrBadSignature},
      {"other key", handAssertion(*other, stored.ID, kTypeGet, "chal", kRP.Origin, kRP.ID, upuv, 9),
       want("chal"), stored, ErrBadSignature},
      {"unknown credential", *good, want("chal"), StoredCredential{"zz", r->PublicKey, 0},
       ErrUnknownCredential},
      {"counter replayed", *good, want("chal"),
       StoredCredential{stored.ID, stored.PublicKey, laterV->SignCount}, ErrCounterNotGrowing},
  };
  for (const auto& c : cases) {
    auto v = VerifyAssertion(c.json, c.want, c.cred);
    ASSERT_FALSE(v) << c.name;
    // base::Is checks the error kind, so the wording of the message may change without breaking
    // these cases.
    EXPECT_TRUE(base::Is(v.error(), c.err)) << c.name << ": " << v.error().Message();
  }
}

TEST(VerifyAssertion, RefusalsOfHandMadeAnswers) {
  auto key = ES256Key::Generate();
  ASSERT_TRUE(key);
  // A stored counter of 5 means an answer must carry more than 5: 6 passes, while 5 and 1 are
  // refused.
  StoredCredential cred{"cred-1", key->PublicRaw(), 5};
  const std::uint8_t up = webauthn::kFlagUP, uv = webauthn::kFlagUV;
  struct Case {
    const char* name;
    std::string json;
    const base::Error* err;  // nullptr: accepted
  } cases[] = {
      {"ok", handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID, up | uv, 6), nullptr},
      {"no UV", handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID, up, 6),
       &ErrNotVerified},
      {"no UP", handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID, uv, 6),
       &ErrNotVerified},
      {"type create", handAssertion(*key, "cred-1", kTypeCreate, "c", kRP.Origin, kRP.ID, up | uv, 6),
       &ErrWrongType},
      {"counter equal", handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID, up | uv, 5),
       &ErrCounterNotGrowing},
      {"counter lower", handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID, up | uv, 1),
       &ErrCounterNotGrowing},
      {"origin with port", handAssertion(*key, "cred-1", kTypeGet, "c", "https://example.com:8443",
                                         kRP.ID, up | uv, 6),
       &ErrWrongOrigin},
  };
  for (const auto& c : cases) {
    auto v = VerifyAssertion(c.json, want("c"), cred);
    if (c.err == nullptr) {
      EXPECT_TRUE(v) << c.name << ": " << v.error().Message();
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_TRUE(base::Is(v.error(), *c.err)) << c.name << ": " << v.error().Message();
    }
  }
  // An authenticator without a counter (always zero) passes against zero.
  StoredCredential zero{"cred-1", key->PublicRaw(), 0};
  // Together with the counter-equal case at 5, this shows that equal counters are refused only
  // when the stored value is non-zero.
  EXPECT_TRUE(VerifyAssertion(handAssertion(*key, "cred-1", kTypeGet, "c", kRP.Origin, kRP.ID,
                                            up | uv, 0),
                              want("c"), zero));
}

TEST(VerifyRegistration, Refusals) {
  TempDir dir;
  auto dev = openDev(dir);
  auto reg = dev->Register(kRP, kUser, "reg");
  ASSERT_TRUE(reg);
  // The good registration must parse, so the refusals below come from verification and not from
  // parsing.
  EXPECT_TRUE(ParseRegistration(*reg));
  struct Case {
    const char* name;
    Expected want;
    base::Error err;
  } cases[] = {
      {"other challenge", want("nope"), ErrWrongChallenge},
      {"wrong origin", Expected{kRP.ID, "https://example.org", "reg"}, ErrWrongOrigin},
      {"wrong rp", Expected{"example.org", kRP.Origin, "reg"}, ErrWrongRP},
  };
  for (const auto& c : cases) {
    auto v = VerifyRegistration(*reg, c.want);
    ASSERT_FALSE(v) << c.name;
    EXPECT_TRUE(base::Is(v.error(), c.err)) << c.name << ": " << v.error().Message();
  }
  // A tampered self-attestation signature.
  auto doc = *base::json::Parse(*reg);
  auto att = *webauthn::ParseAttestationObject(
      *base::Base64URLDecode(doc["response"]["attestationObject"].get<std::string>()));
  // Only the attestation signature changes. The authenticator data and client data stay intact, so
  // the failure must be ErrBadSignature.
  att.Sig[att.Sig.size() - 1] ^= 1;
  doc["response"]["attestationObject"] = base::Base64URLEncode(*webauthn::EncodeAttestationObject(att));
  auto v = VerifyRegistration(base::json::Marshal(doc), want("reg"));
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrBadSignature));
  // Garbage is malformed, not a crash.
  for (std::string junk : {"", "{}", R"({"type":"public-key","id":"AQ","response":{"attestationObject":"oA","clientDataJSON":"e30"}})"}) {
    // All three inputs must come back as ErrMalformed rather than another error, including the one
    // with the expected outer fields.
    auto p = ParseRegistration(junk);
    ASSERT_FALSE(p);
    EXPECT_TRUE(base::Is(p.error(), webauthn::ErrMalformed)) << junk;
  }
}

TEST(WebAuthnData, CoseRoundTripAndTrailingBytes) {
  auto key = ES256Key::Generate();
  std::string cose = webauthn::EncodeCoseES256(key->PublicRaw());
  std::size_t used = 0;
  // The two trailing bytes test that the decoder stops at the end of the key and reports through
  // used how many bytes it read.
  auto back = webauthn::DecodeCoseES256(cose + "xx", &used);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, key->PublicRaw());
  EXPECT_EQ(used, cose.size());
  webauthn::AuthData ad{base::Sha256("a"), webauthn::kFlagUP, 7,
                        webauthn::AttestedCredential{std::string(16, 'g'), "id", key->PublicRaw()}};
  std::string bytes = webauthn::EncodeAuthData(ad);
  EXPECT_TRUE(webauthn::ParseAuthData(bytes));
  // Unlike the COSE decoder, the authData parser refuses any trailing byte.
  EXPECT_FALSE(webauthn::ParseAuthData(bytes + "x"));
  // Authenticator data is at least 37 bytes: the 32-byte RP ID hash, 1 flag byte and a 4-byte
  // counter. A length of 36 is one byte short.
  EXPECT_FALSE(webauthn::ParseAuthData(bytes.substr(0, 36)));
}

TEST(WebAuthnData, CanonicalIntegers) {
  // A COSE key in CTAP2's canonical form: every integer in its shortest encoding, so that
  // strict readers take "alg" as -7.
  auto key = ES256Key::Generate();
  const std::string raw = key->PublicRaw();
  // Decoded: a5 is a map of five pairs. 01 02 sets kty to EC2, 03 26 sets alg to -7, and 20 01
  // sets crv to P-256. 21 5820 and 22 5820 introduce 32-byte X and Y, taken from raw after its
  // 0x04 prefix.
  EXPECT_EQ(base::HexEncode(webauthn::EncodeCoseES256(raw)),
            "a5" "0102" "0326" "2001" "215820" + base::HexEncode(raw.substr(1, 32)) + "225820" +
                base::HexEncode(raw.substr(33, 32)));

  // The attestation statement's "alg" too.
  webauthn::AttestationObject att;
  att.Fmt = "packed";
  att.Alg = webauthn::kAlgES256;
  att.Sig = "s";
  att.AuthData = "a";
  auto obj = webauthn::EncodeAttestationObject(att);
  ASSERT_TRUE(obj);
  // 63616c67 is the three-letter text "alg", and 26 is -7 in a single byte. A longer encoding of
  // -7 would not match this search.
  EXPECT_NE(base::HexEncode(*obj).find("63616c6726"), std::string::npos)  // "alg": -7
      << base::HexEncode(*obj);
}
