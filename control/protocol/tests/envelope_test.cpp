/*
 * Tests the protocol's keys, signed envelopes, hashes, join codes and device counter. Envelopes
 * are sealed with an Ed25519 signer and with a P-256 signer defined here, then marshalled, parsed
 * back and verified. They are then changed field by field and byte by byte, and parsing or
 * verification must refuse each change. Key ids and Ed25519 signatures are checked against fixed
 * test vectors and against signatures made by OpenSSL directly. The counter tests cover reserve
 * callbacks, recovery from the clock and concurrent takes.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "control/base/encoding.h"
#include "control/protocol/counter.h"
#include "control/protocol/envelope.h"

using namespace orvane;
using namespace orvane::protocol;

namespace {

// An es256 signer made with OpenSSL that converts its DER signatures to raw r‖s.
class P256Signer : public Signer {
 public:
  // EVP_EC_gen makes a fresh P-256 key for each object; the destructor frees it.
  P256Signer() { key_ = EVP_EC_gen("P-256"); }
  ~P256Signer() override { EVP_PKEY_free(key_); }
  // The 65-byte buffer fits an uncompressed P-256 point: a 0x04 prefix and two 32-byte
  // coordinates. The off-curve case in VerifySigIsFalseNeverAnError builds that same shape by
  // hand.
  PublicKey Public() const override {
    unsigned char buf[65];
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(key_, "encoded-pub-key", buf, sizeof buf, &len);
    return PublicKey{"es256", std::string(reinterpret_cast<char*>(buf), len)};
  }
  // The protocol's es256 signatures are raw r‖s, 64 bytes, so the DER that OpenSSL makes is
  // converted. SignDer stays public so a test can show that DER is refused.
  base::Result<std::string> Sign(std::string_view msg) override {
    auto der = SignDer(msg);
    return ECDSADerToRaw(der);
  }
  std::string SignDer(std::string_view msg) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
    // The first EVP_DigestSign call, with a null buffer, only reports the maximum length; the
    // second one signs. The resize trims the output to the actual DER length, which varies with
    // the sizes of r and s.
    std::size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                   msg.size());
    std::string out(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    out.resize(len);
    EVP_MD_CTX_free(ctx);
    return out;
  }

 private:
  EVP_PKEY* key_;
};

}  // namespace

// A key id is 'k' followed by 26 lower-case base32 characters. It is stable for equal input and
// changes when only the algorithm name differs.
TEST(Keys, KidShapeAndAlgorithmMatters) {
  std::string raw(32, '\x07');
  std::string a = Kid("ed25519", raw);
  EXPECT_EQ(a, Kid("ed25519", raw));
  EXPECT_NE(a, Kid("es256", raw));
  EXPECT_EQ(a.size(), 27u);
  EXPECT_EQ(a[0], 'k');
  for (char c : a.substr(1)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << a;
}

// Validate refuses an es256 point moved off the curve and an ed25519 key that is not 32 bytes,
// both with ErrInvalidPublicKey. An unknown algorithm is named in the message.
TEST(Keys, Validate) {
  P256Signer p;
  EXPECT_TRUE(p.Public().Validate());
  PublicKey bad = p.Public();
  bad.Raw[40] ^= 1;  // off the curve
  EXPECT_TRUE(base::Is(bad.Validate().error(), ErrInvalidPublicKey));
  EXPECT_TRUE(base::Is(PublicKey{"ed25519", std::string(31, 'a')}.Validate().error(),
                       ErrInvalidPublicKey));
  EXPECT_EQ((PublicKey{"rsa", "x"}.Validate().error().Message()),
            "protocol: unknown algorithm \"rsa\"");
}

// Only the raw 64-byte form verifies. The same signature as DER is refused, and so is a valid
// signature checked against a message with one letter's case changed.
TEST(Keys, Es256RawVerifiesDerNever) {
  P256Signer p;
  std::string msg = "hello";
  auto raw = p.Sign(msg);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 64u);
  EXPECT_TRUE(p.Public().VerifySig(msg, *raw));
  EXPECT_FALSE(p.Public().VerifySig("hellO", *raw));
  EXPECT_FALSE(p.Public().VerifySig(msg, p.SignDer(msg)));
}

// Key() is the 64-byte seed-then-public form, as KnownAnswers shows; a seed that isn't 32 bytes
// gives no signer.
TEST(Keys, Ed25519FromSeedIsDeterministic) {
  std::string seed(32, '\x01');
  auto a = Ed25519Signer::FromSeed(seed);
  auto b = Ed25519Signer::FromSeed(seed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Public(), b->Public());
  EXPECT_EQ(a->Key().size(), 64u);
  auto sig = a->Sign("m");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(b->Public().VerifySig("m", *sig));
  EXPECT_FALSE(Ed25519Signer::FromSeed(std::string(31, 'x')));
}

// Each round seals with one algorithm and checks Verify and VerifyAs on the parsed copy. Every
// tweaked copy must fail with the plain "unauthenticated" message, which does not reveal which
// field was wrong.
TEST(Envelope, SealedVerifiesAndEveryByteMatters) {
  for (int alg = 0; alg < 2; ++alg) {
    Ed25519Signer ed = NewEd25519Signer();
    P256Signer p;
    Signer& s = alg == 0 ? static_cast<Signer&>(ed) : static_cast<Signer&>(p);
    std::string body = R"({"op":"admin","x":1})";
    auto env = Seal(s, "dev-req", body, false);
    ASSERT_TRUE(env);
    auto raw = env->Marshal();
    auto parsed = ParseEnvelope(raw, kEnvelopeLimit);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->Verify(s.Public()), body);
    EXPECT_EQ(*parsed->VerifyAs("dev-req", s.Public()), body);

    // One changed byte in purpose, body, signature or kid never verifies.
    auto tweak = [&](Envelope e, int field) {
      // Decodes, flips the low bit of the middle byte and re-encodes, so the field stays valid
      // base64url and the failure comes from the signature check.
      auto flip = [](std::string& b64) {
        auto bytes = *base::Base64URLDecode(b64);
        bytes[bytes.size() / 2] ^= 0x01;
        b64 = base::Base64URLEncode(bytes);
      };
      switch (field) {
        case 0: e.P = "doc"; break;
        case 1: flip(e.B); break;
        case 2: flip(e.S); break;
        // The kid's sixth character switches between 'a' and 'b', so it always changes.
        case 3: e.Kid[5] = e.Kid[5] == 'a' ? 'b' : 'a'; break;
      }
      return e;
    };
    for (int f = 0; f < 4; ++f) {
      auto t = tweak(*parsed, f);
      auto got = t.Verify(s.Public());
      ASSERT_FALSE(got) << "field " << f;
      EXPECT_TRUE(base::Is(got.error(), ErrUnauthenticated));
      EXPECT_EQ(got.error().Message(), "unauthenticated");
    }
    // A wrong expected purpose is reported as ErrPurpose, apart from a bad signature.
    EXPECT_TRUE(base::Is(parsed->VerifyAs("trust", s.Public()).error(), ErrPurpose));
  }
}

TEST(Envelope, MarshalOrderAndEmbeddedKey) {
  Ed25519Signer s = Ed25519Signer(*Ed25519Signer::FromSeed(std::string(32, '\0')));
  auto env = Seal(s, "dev-req", "{}", true);
  ASSERT_TRUE(env);
  std::string raw = env->Marshal();
  // rfind from position 0 only matches at the start, so this pins the marshalled order as tv, p,
  // kid. With the key embedded, alg is followed by pub.
  EXPECT_EQ(raw.rfind("{\"tv\":1,\"p\":\"dev-req\",\"kid\":\"", 0), 0u) << raw;
  EXPECT_NE(raw.find("\"alg\":\"ed25519\",\"pub\":"), std::string::npos);
  auto key = env->EmbeddedKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, s.Public());
  // An embedded key is accepted only when pub is present and its key id equals the envelope's kid.
  Envelope noPub = *env;
  noPub.Pub.clear();
  EXPECT_TRUE(base::Is(noPub.EmbeddedKey().error(), ErrUnauthenticated));
  Envelope otherKid = *env;
  otherKid.Kid = Kid("ed25519", std::string(32, 'z'));
  EXPECT_TRUE(base::Is(otherKid.EmbeddedKey().error(), ErrUnauthenticated));
}

TEST(Envelope, SealRefusesUnknownPurposeBeforeSigning) {
  // Counts Sign calls; a count of 0 shows the purpose is checked before any signing.
  struct Counting : Signer {
    int calls = 0;
    PublicKey Public() const override { return {"ed25519", std::string(32, 'a')}; }
    base::Result<std::string> Sign(std::string_view) override {
      ++calls;
      return std::string(64, 'x');
    }
  } s;
  auto env = Seal(s, "nope", "{}", false);
  ASSERT_FALSE(env);
  EXPECT_TRUE(base::Is(env.error(), ErrPurpose));
  EXPECT_EQ(s.calls, 0);
}

TEST(Envelope, ParseRefusals) {
  // Parsing checks shape only. Rows with a one-byte signature or an alg of "a" still parse,
  // because signatures and algorithms are judged when verifying.
  const std::string b = base::Base64URLEncode("{}");
  auto msg = [](std::string_view raw) {
    auto e = ParseEnvelope(raw, kEnvelopeLimit);
    return e ? std::string("ok") : e.error().Message();
  };
  struct Case {
    std::string raw, want;
  };
  // A missing or null tv reads as version 0, and a missing p as a refused purpose, not as missing
  // fields. An empty kid counts as missing. A string, fractional or out-of-range tv, or a
  // non-string p, is not strict JSON, while -1 parses and is refused as a version. White space
  // after the object is allowed; a second object is not.
  std::vector<Case> cases = {
      {R"({"tv":1,"p":"dev-req","kid":"k","alg":"ed25519","b":")" + b + R"(","s":"AA"})", "ok"},
      {R"({"tv":1,"p":"dev-req","kid":"k","alg":"ed25519","b":"e30","s":"AA","x":1})",
       "protocol: not strict JSON: unknown envelope field \"x\""},
      {R"({"tv":2,"p":"dev-req","kid":"k","alg":"ed25519","b":"e30","s":"AA"})",
       "protocol: unsupported envelope version 2"},
      {R"({"tv":1,"p":"hello","kid":"k","alg":"ed25519","b":"e30","s":"AA"})",
       "protocol: purpose outside the closed set"},
      {R"({"tv":1,"p":"dev-req","kid":"","alg":"ed25519","b":"e30","s":"AA"})",
       "protocol: not strict JSON: missing envelope field"},
      {R"({"tv":1,"p":"dev-req","p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: not strict JSON: duplicate key \"p\""},
      {R"({"tv":"1","p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: not strict JSON"},
      {R"({"tv":1,"p":7,"kid":"k","alg":"a","b":"e30","s":"AA"})", "protocol: not strict JSON"},
      {R"({"tv":1.0,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: not strict JSON"},
      {R"({"tv":18446744073709551615,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: not strict JSON"},
      {R"({"tv":-1,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: unsupported envelope version -1"},
      {R"({"tv":null,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: unsupported envelope version 0"},
      {R"({"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: unsupported envelope version 0"},
      {R"({"tv":1,"kid":"k","alg":"a","b":"e30","s":"AA"})",
       "protocol: purpose outside the closed set"},
      {R"({"tv":1,"p":"dev-req","kid":"k","alg":"a","b":"e30"})",
       "protocol: not strict JSON: missing envelope field"},
      {R"({"tv":1,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"} )", "ok"},
      {R"({"tv":1,"p":"dev-req","kid":"k","alg":"a","b":"e30","s":"AA"}{})",
       "protocol: not strict JSON: trailing data after the object"},
  };
  for (const auto& c : cases) EXPECT_EQ(msg(c.raw), c.want) << c.raw;
}

// Body accepts only unpadded URL-safe base64, and the padded standard form has its own message.
// The loop turns the URL form's '-' and '_' into '+' and '/', so the same bytes written in the
// standard alphabet are refused too.
TEST(Envelope, BodyMustBeStrictBase64URL) {
  Envelope e;
  e.B = base::Base64URLEncode("{\"a\":1}");
  EXPECT_TRUE(e.Body());
  e.B = base::Base64Encode("{\"a\":1}");  // padded standard form
  auto body = e.Body();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "protocol: not strict JSON: body isn't base64url");
  e.B = base::Base64URLEncode("\xfb\xff\xfe");
  for (char& c : e.B) c = c == '-' ? '+' : c == '_' ? '/' : c;
  EXPECT_FALSE(e.Body());
}

TEST(Hashes, BodyAndEnvelopeHash) {
  // EnvelopeHash of some bytes equals BodyHash of the same bytes; each new nonce is 22 characters
  // long.
  EXPECT_EQ(BodyHash("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(EnvelopeHash("abc"), BodyHash("abc"));
  EXPECT_EQ(NewNonce().size(), 22u);
}

TEST(JoinCode, Normalize) {
  struct Case {
    std::string in, want;  // want empty: malformed
  };
  std::vector<Case> cases = {
      {"abcd-efgh-jkmn", "ABCDEFGHJKMN"},
      {"ABCD EFGH JKMN", "ABCDEFGHJKMN"},
      {"oooo-iiii-llll", "000011111111"},
      {"abcd-efgh-jkmu", ""},
      {"abcd-efgh-jkm", ""},
      {"abcd-efgh-jkmnp", ""},
      {"abcd-efgh-jkmé", ""},
      {"abcd-efgh-jkmı", "ABCDEFGHJKM1"},  // dotless i upper-cases to I, read as 1
      {"abcd-efgh-jkß", ""},  // ß stays one character (never SS): not in the alphabet
      {"abcd-efgh-jk\xff", ""},
      {"  abcd efgh-jkmn  ", "ABCDEFGHJKMN"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeCode(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_TRUE(base::Is(got.error(), ErrMalformedJoinCode));
    } else {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  // HashCode normalizes first, so different spellings of one code hash alike.
  EXPECT_EQ(*HashCode("abcd-efgh-jkmn"), *HashCode("ABCDEFGHJKMN"));
  EXPECT_EQ(*HashCode("0000-1111-1111"), *HashCode("oooo-iiii-llll"));
}

TEST(DeviceCounter, InMemoryCounts) {
  // Take returns the last value plus one. ResumeFromHWM only raises the last value: 10 is ignored
  // after 44, while 100 makes the next take 101.
  DeviceCounter c(41);
  EXPECT_EQ(*c.Take(), 42u);
  EXPECT_EQ(*c.Take(), 43u);
  EXPECT_EQ(*c.Take(), 44u);
  c.ResumeFromHWM(10);
  EXPECT_EQ(c.Last(), 44u);
  c.ResumeFromHWM(100);
  EXPECT_EQ(*c.Take(), 101u);
}

TEST(DeviceCounter, ReserveMustMoveForward) {
  // The reserve callback receives the last value and must return a larger one, which Take then
  // hands out. Returning 7 after 7 is refused, and a callback error is passed through; in both
  // cases Last stays 7. Returning 12 yields 12, skipping 8 to 11.
  DeviceCounter same(7, [](std::uint64_t last) -> base::Result<std::uint64_t> { return last; });
  auto r = same.Take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "protocol: counter reserved 7, not above 7");
  EXPECT_EQ(same.Last(), 7u);
  DeviceCounter failing(7, [](std::uint64_t) -> base::Result<std::uint64_t> {
    return base::Error("profile: other key");
  });
  EXPECT_EQ(failing.Take().error().Message(), "profile: other key");
  EXPECT_EQ(failing.Last(), 7u);
  DeviceCounter jump(7, [](std::uint64_t last) -> base::Result<std::uint64_t> { return last + 5; });
  EXPECT_EQ(*jump.Take(), 12u);
}

TEST(DeviceCounter, RecoverFromLoss) {
  // When recovering, the next value is the clock's Unix milliseconds times 1000. A last known
  // counter above that wins instead, and the next value is one past it.
  DeviceCounter c(0);
  auto t = base::FromUnixMillis(1'700'000'000'000);
  c.RecoverFromLoss(5, t);
  EXPECT_EQ(*c.Take(), 1'700'000'000'000ull * 1000);
  DeviceCounter future(0);
  std::uint64_t far = 1'700'000'000'000ull * 1000 * 10;
  future.RecoverFromLoss(far, t);
  EXPECT_EQ(*future.Take(), far + 1);
}

// Each of 8 threads takes 10000 values. The jthreads join when the inner block ends, before any
// check runs.
TEST(DeviceCounter, ConcurrentTakesAreDistinct) {
  DeviceCounter c(0, [](std::uint64_t last) -> base::Result<std::uint64_t> { return last + 1; });
  constexpr int kThreads = 8, kEach = 10000;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) got[t].push_back(*c.Take());
      });
  }
  std::set<std::uint64_t> all;
  for (auto& g : got) {
    // Within one thread the values rise strictly, and across threads none repeats. Since each
    // reserve adds one, Last ends at exactly 80000.
    for (std::size_t i = 1; i < g.size(); ++i) EXPECT_LT(g[i - 1], g[i]);
    all.insert(g.begin(), g.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(c.Last(), static_cast<std::uint64_t>(kThreads * kEach));
}

namespace {

// Decodes the hex constants below once, when the namespace-scope strings are initialized.
std::string unhex(std::string_view h) { return *base::HexDecode(h); }

// RFC 8032, section 7.1, test 1.
const std::string kRfcSeed =
    unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string kRfcPublic =
    unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kRfcSignature = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b");

// A plain Ed25519 signature by OpenSSL, outside the signer under test.
std::string opensslSign(const std::string& seed, std::string_view msg) {
  // Makes an Ed25519 signature outside the signer under test. The 32-byte seed becomes an OpenSSL
  // key, and no digest is passed because Ed25519 signs the message itself.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = 64;
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

}  // namespace

// The signer from the seed must give the seed-then-public 64-byte key, the listed public key and
// the listed signature of the empty message. One built from that 64-byte key must match it.
TEST(Keys, KnownAnswers) {
  // Key ids computed independently: "k" + lower(base32(SHA-256(alg ‖ 0x00 ‖ raw)))[:26].
  EXPECT_EQ(Kid("ed25519", kRfcPublic), "kiaycgkped46mozoei3gdsaxmo4");
  EXPECT_EQ(Kid("es256", kRfcPublic), "k7qzdobz5q5lurxizjiw7pqlukz");
  EXPECT_EQ((PublicKey{"ed25519", kRfcPublic}.Kid()), "kiaycgkped46mozoei3gdsaxmo4");

  auto s = Ed25519Signer::FromSeed(kRfcSeed);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Key(), kRfcSeed + kRfcPublic);
  EXPECT_EQ(s->Public(), (PublicKey{"ed25519", kRfcPublic}));
  EXPECT_EQ(*s->Sign(""), kRfcSignature);
  EXPECT_TRUE(s->Public().VerifySig("", kRfcSignature));
  // A signer made from the 64-byte key gives the same key and signatures.
  Ed25519Signer fromKey(kRfcSeed + kRfcPublic);
  EXPECT_EQ(fromKey.Public().Raw, kRfcPublic);
  EXPECT_EQ(*fromKey.Sign(""), kRfcSignature);
}

// Each bad case returns false rather than an error: wrong or differently-cased algorithm, wrong
// key or signature length, other message, off-curve or mismatched key, zero-filled signature. The
// final check shows the es256 signature itself is good, so the false results come from the listed
// faults.
TEST(Keys, VerifySigIsFalseNeverAnError) {
  PublicKey ed{"ed25519", kRfcPublic};
  P256Signer p;
  std::string es = *p.Sign("m");
  struct Case {
    const char* what;
    PublicKey key;
    std::string msg, sig;
  };
  std::vector<Case> cases = {
      {"unknown algorithm", PublicKey{"ed448", kRfcPublic}, "", kRfcSignature},
      {"algorithm names are exact", PublicKey{"Ed25519", kRfcPublic}, "", kRfcSignature},
      {"63-byte signature", ed, "", kRfcSignature.substr(0, 63)},
      {"65-byte signature", ed, "", kRfcSignature + "x"},
      {"31-byte ed25519 key", PublicKey{"ed25519", kRfcPublic.substr(0, 31)}, "", kRfcSignature},
      {"other message", ed, "x", kRfcSignature},
      {"es256 key off the curve", PublicKey{"es256", std::string(1, '\x04') + std::string(64, 'a')},
       "m", es},
      {"es256 key as ed25519", PublicKey{"ed25519", p.Public().Raw}, "m", es},
      {"es256 zero signature", p.Public(), "m", std::string(64, '\0')},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.key.VerifySig(c.msg, c.sig)) << c.what;
  EXPECT_TRUE(p.Public().VerifySig("m", es));
}

TEST(Envelope, ClosedPurposeSet) {
  // Each of the 15 purposes seals, parses and verifies under VerifyAs. Each near miss is refused
  // by ValidPurpose, by Seal with ErrPurpose, and by ParseEnvelope with the same message.
  const std::vector<std::string> purposes = {
      "dev-req", "ctl-resp",  "doc",      "trust",         "disc",
      "registry", "registry-entry", "allocator-delegation", "root-rollover",
      "grant",   "fed-req",   "fed-resp", "home-approval", "dns-req", "bridge-req"};
  Ed25519Signer s = *Ed25519Signer::FromSeed(kRfcSeed);
  for (const auto& p : purposes) {
    EXPECT_TRUE(ValidPurpose(p)) << p;
    auto env = Seal(s, p, "{}", false);
    ASSERT_TRUE(env) << p;
    auto parsed = ParseEnvelope(env->Marshal(), kEnvelopeLimit);
    ASSERT_TRUE(parsed) << p;
    EXPECT_EQ(*parsed->VerifyAs(p, s.Public()), "{}") << p;
  }
  for (std::string p : {"", "Dev-req", "dev-req ", "orvane/1/dev-req", "dev_req", "resp"}) {
    EXPECT_FALSE(ValidPurpose(p)) << p;
    EXPECT_TRUE(base::Is(Seal(s, p, "{}", false).error(), ErrPurpose)) << p;
    std::string raw = R"({"tv":1,"p":)" + base::json::String(p) +
                      R"(,"kid":"k","alg":"ed25519","b":"e30","s":"AA"})";
    EXPECT_EQ(ParseEnvelope(raw, kEnvelopeLimit).error().Message(),
              "protocol: purpose outside the closed set")
        << p;
  }
}

TEST(Envelope, SignatureCoversTheFramedInput) {
  // The signed bytes are "orvane/1/", the purpose, a newline, then the body. A signature made by
  // OpenSSL verifies only over exactly that framing; without the newline or slash, or with another
  // version, it fails.
  EXPECT_EQ(SigningInput("dev-req", "{\"a\":1}"), "orvane/1/dev-req\n{\"a\":1}");
  // An envelope signed over the framing by OpenSSL directly verifies; one signed over the bare
  // body, or over another framing, does not.
  Ed25519Signer s = *Ed25519Signer::FromSeed(kRfcSeed);
  std::string body = R"({"op":"admin"})";
  Envelope e = *Seal(s, "dev-req", body, false);
  e.S = base::Base64URLEncode(opensslSign(kRfcSeed, "orvane/1/dev-req\n" + body));
  EXPECT_EQ(*e.Verify(s.Public()), body);
  for (std::string other : {body, "orvane/1/dev-req" + body, "orvane/1dev-req\n" + body,
                            "orvane/2/dev-req\n" + body}) {
    e.S = base::Base64URLEncode(opensslSign(kRfcSeed, other));
    EXPECT_TRUE(base::Is(e.Verify(s.Public()).error(), ErrUnauthenticated)) << other;
  }
}

TEST(Envelope, VerifyChecksAlgorithmAndKeyId) {
  // Verify needs the key whose id is the envelope's kid and the alg it names. A padded body is
  // refused by Verify as unauthenticated, not with Body's parse message.
  Ed25519Signer s = *Ed25519Signer::FromSeed(kRfcSeed);
  Ed25519Signer other = NewEd25519Signer();
  Envelope e = *Seal(s, "dev-req", "{}", false);
  EXPECT_TRUE(base::Is(e.Verify(other.Public()).error(), ErrUnauthenticated));
  Envelope wrongAlg = e;
  wrongAlg.Alg = "es256";
  EXPECT_TRUE(base::Is(wrongAlg.Verify(s.Public()).error(), ErrUnauthenticated));
  Envelope padded = e;
  padded.B += "=";
  EXPECT_TRUE(base::Is(padded.Verify(s.Public()).error(), ErrUnauthenticated));
  // The carried key must be valid for "alg" as well as match "kid".
  Envelope carried = *Seal(s, "dev-req", "{}", true);
  ASSERT_TRUE(carried.EmbeddedKey());
  carried.Alg = "es256";
  EXPECT_TRUE(base::Is(carried.EmbeddedKey().error(), ErrUnauthenticated));
}

TEST(ReqCommon, FieldsInOrderCritOnlyWhenSet) {
  // The common fields marshal in a fixed order, and the largest 64-bit ctr is written exactly. The
  // crit list is written last and only when set.
  ReqCommon c{"admin", 1, "https://c.example", "o_1", 1765782431123, "AAAAAAAAAAAAAAAAAAAAAA",
              18446744073709551615ull, {}};
  base::json::Ordered o;
  c.Common().WriteTo(o);
  EXPECT_EQ(base::json::Marshal(o),
            R"({"op":"admin","pv":1,"aud":"https://c.example","org":"o_1","ts":1765782431123,)"
            R"("nonce":"AAAAAAAAAAAAAAAAAAAAAA","ctr":18446744073709551615})");
  c.Crit = {"x"};
  base::json::Ordered withCrit;
  c.WriteTo(withCrit);
  EXPECT_EQ(withCrit.back(), base::json::Ordered::array({"x"}));
}

// Every single-byte change of a sealed envelope's bytes, wherever it falls (a key, the version,
// the purpose, the key id, the algorithm, the body, the signature), is refused when parsing or
// when verifying; so is every byte of the decoded body and signature.
TEST(Envelope, NoOneByteChangeAnywhereVerifies) {
  Ed25519Signer ed = *Ed25519Signer::FromSeed(kRfcSeed);
  P256Signer p;
  for (Signer* s : {static_cast<Signer*>(&ed), static_cast<Signer*>(&p)}) {
    const std::string body = R"({"op":"admin","ctr":7})";
    const Envelope env = *Seal(*s, "dev-req", body, false);
    const std::string raw = env.Marshal();
    ASSERT_EQ(*ParseEnvelope(raw, kEnvelopeLimit)->Verify(s->Public()), body);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // XOR with 0x01 flips the lowest bit and 0x20 swaps ASCII letter case, so each byte gets two
      // different changes.
      for (unsigned char bit : {0x01, 0x20}) {
        std::string changed = raw;
        changed[i] = static_cast<char>(changed[i] ^ bit);
        auto e = ParseEnvelope(changed, kEnvelopeLimit);
        // Refusal by either parsing or verifying counts.
        EXPECT_FALSE(e && e->Verify(s->Public())) << s->Public().Alg << " byte " << i << " in "
                                                  << changed;
      }
    }
    // This pass edits decoded body and signature bytes and re-encodes them, so every change parses
    // and reaches the signature check.
    const std::string sig = *base::Base64URLDecode(env.S);
    for (std::size_t i = 0; i < body.size() + sig.size(); ++i) {
      Envelope e = env;
      std::string b = body, sg = sig;
      if (i < body.size()) {
        b[i] = static_cast<char>(b[i] ^ 0x01);
      } else {
        sg[i - body.size()] = static_cast<char>(sg[i - body.size()] ^ 0x01);
      }
      e.B = base::Base64URLEncode(b);
      e.S = base::Base64URLEncode(sg);
      EXPECT_FALSE(e.Verify(s->Public())) << s->Public().Alg << " decoded byte " << i;
    }
  }
}

TEST(DeviceCounter, NextAbortsOnAReserveError) {
  // Next returns the value itself and ends the process when the reserve fails. EXPECT_DEATH runs
  // that in a child process, so the parent's counter still reads 9.
  DeviceCounter ok(9);
  EXPECT_EQ(ok.Next(), 10u);
  DeviceCounter failing(9, [](std::uint64_t) -> base::Result<std::uint64_t> {
    return base::Error("profile: other key");
  });
  EXPECT_DEATH((void)failing.Next(), "");
  EXPECT_EQ(failing.Last(), 9u);
}

TEST(DeviceCounter, RecoverFromLossKeepsTheClockGrid) {
  // The clock reads 1,700,000,000,123 ms, so the recovered Last is that times 1000 minus one, and
  // the next take lands exactly on the clock value.
  auto t = base::FromUnixMillis(1'700'000'000'123);
  DeviceCounter c(5);
  c.RecoverFromLoss(5, t);
  EXPECT_EQ(c.Last(), 1'700'000'000'123ull * 1000 - 1);
  // A last known counter at the very top wraps (compared unsigned) and the clock wins.
  DeviceCounter top(0);
  top.RecoverFromLoss(UINT64_MAX, t);
  EXPECT_EQ(*top.Take(), 1'700'000'000'123ull * 1000);
  // Recovery may lower the counter: it replaces state that was lost.
  DeviceCounter high(UINT64_MAX - 10);
  high.RecoverFromLoss(0, t);
  EXPECT_EQ(high.Last(), 1'700'000'000'123ull * 1000 - 1);
}
