// The development OpenID provider's checks: who may get a code, the PKCE proof, one use per
// code, refresh rotation, and what an id token must carry to be accepted.
#include <gtest/gtest.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "standin/oidc.h"

using namespace orvane;
using namespace orvane::standin;

namespace {

const std::string kIss = "http://127.0.0.1:4711/oidc";

// Each test gets a provider configured with one client, console, and one user. Its clock is
// replaced by now_, so times are fixed and expiry is tried by passing a later time.
class OIDCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(idp_.Configure(*base::json::Parse(
        R"({"client_ids":["console"],"user":{"sub":"s1","email":"bob@sso.example"}})")));
    idp_.Now = [this] { return now_; };
  }

  // Builds a request that passes every check; tests change one key at a time. The challenge is the
  // base64url SHA-256 of the verifier, the S256 PKCE form, which Token later checks against
  // code_verifier.
  Params authorize(const std::string& verifier) {
    return {{"client_id", "console"},
            {"redirect_uri", "http://127.0.0.1:5000/callback"},
            {"response_type", "code"},
            {"code_challenge", base::Base64URLEncode(base::Sha256(verifier))},
            {"code_challenge_method", "S256"},
            {"state", "st/1"},
            {"nonce", "n-1"},
            {"scope", "openid profile offline_access"}};
  }

  // The code from a redirect location.
  static std::string codeOf(const std::string& location) {
    // Takes the text after "code=" up to the next '&'. When there is no '&', end is npos and the
    // length runs past the string's end, so substr takes the rest. A location with no code gives
    // "".
    auto at = location.find("code=");
    if (at == std::string::npos) return "";
    auto end = location.find('&', at);
    return location.substr(at + 5, end - at - 5);
  }

  Params exchange(const std::string& code, const std::string& verifier) {
    return {{"grant_type", "authorization_code"},
            {"code", code},
            {"redirect_uri", "http://127.0.0.1:5000/callback"},
            {"client_id", "console"},
            {"code_verifier", verifier}};
  }

  DevOIDC idp_;
  // A fixed clock keeps token times and expiry checks the same on every run.
  std::int64_t now_ = 1'800'000'000;
};

TEST_F(OIDCTest, AuthorizeRefusals) {
  struct Case {
    std::string name, key, value;
    int status;
    std::string inLocation;
  };
  // An unknown client or redirect answers 400 with no Location, because the redirect can't be
  // trusted. The other faults redirect back with an error and the state.
  std::vector<Case> cases = {
      {"unknown client", "client_id", "other", 400, ""},
      {"remote redirect", "redirect_uri", "https://evil.example/cb", 400, ""},
      {"no pkce", "code_challenge_method", "plain", 302, "error=invalid_request"},
      {"implicit flow", "response_type", "token", 302, "error=invalid_request"},
      {"no openid", "scope", "profile", 302, "error=invalid_request"},
      {"good", "", "", 302, "code="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params q = authorize("v");
    // The good case leaves the request as built.
    if (!c.key.empty()) q[c.key] = c.value;
    OIDCReply r = idp_.Authorize(kIss, q);
    EXPECT_EQ(r.Status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r.Location, "") << "never sent to an unchecked address";
    } else {
      EXPECT_TRUE(r.Location.starts_with("http://127.0.0.1:5000/callback?")) << r.Location;
      EXPECT_NE(r.Location.find(c.inLocation), std::string::npos) << r.Location;
      // The state "st/1" comes back with its slash percent-encoded.
      EXPECT_NE(r.Location.find("state=st%2F1"), std::string::npos) << r.Location;
    }
  }
}

TEST_F(OIDCTest, CodeExchangeAndIDToken) {
  const std::string verifier = "a-long-verifier-0123456789";
  std::string code = codeOf(idp_.Authorize(kIss, authorize(verifier)).Location);
  ASSERT_FALSE(code.empty());

  // A wrong verifier uses the code up too.
  EXPECT_EQ(idp_.Token(kIss, exchange(code, "wrong")).Status, 400);
  // The first exchange spent the code, so even the right verifier now fails.
  EXPECT_EQ(idp_.Token(kIss, exchange(code, verifier)).Status, 400);

  code = codeOf(idp_.Authorize(kIss, authorize(verifier)).Location);
  OIDCReply t = idp_.Token(kIss, exchange(code, verifier));
  ASSERT_EQ(t.Status, 200) << t.Body;
  auto doc = base::json::Parse(t.Body);
  ASSERT_TRUE(doc);
  const std::string idToken = (*doc)["id_token"], refresh = (*doc)["refresh_token"];
  EXPECT_FALSE((*doc)["access_token"].get<std::string>().empty());
  EXPECT_EQ(idp_.Token(kIss, exchange(code, verifier)).Status, 400) << "one use per code";

  // The token is checked against the issuer list, audience, nonce and the time given.
  auto ok = idp_.VerifyIDToken(idToken, {kIss}, "console", "n-1", now_);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Subject, "s1");
  EXPECT_EQ(ok->Email, "bob@sso.example");

  struct Case {
    std::string name;
    std::vector<std::string> issuers;
    std::string aud, nonce;
    std::int64_t at;
  };
  std::vector<Case> bad = {
      {"other issuer", {"http://127.0.0.1:9/oidc"}, "console", "n-1", now_},
      {"other client", {kIss}, "other", "n-1", now_},
      {"other nonce", {kIss}, "console", "n-2", now_},
      {"no nonce", {kIss}, "console", "", now_},
      {"expired", {kIss}, "console", "n-1", now_ + 3600},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(idp_.VerifyIDToken(idToken, c.issuers, c.aud, c.nonce, c.at));
  }
  // A changed claim breaks the signature.
  std::string forged = idToken;
  // Flips the low bit of the character five places after the first dot, inside the payload
  // segment, and leaves the signature unchanged.
  forged[forged.find('.') + 5] ^= 1;
  EXPECT_FALSE(idp_.VerifyIDToken(forged, {kIss}, "console", "n-1", now_));

  // Refresh: a new token each time; the old one ends.
  Params rf{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "console"}};
  OIDCReply r1 = idp_.Token(kIss, rf);
  ASSERT_EQ(r1.Status, 200) << r1.Body;
  EXPECT_NE((*base::json::Parse(r1.Body))["refresh_token"], refresh);
  EXPECT_EQ(idp_.Token(kIss, rf).Status, 400);
}

// A DER ECDSA signature is turned into the 64-byte JOSE form, 32 bytes each for r and s, and then
// back to DER. The round trip must still verify against the public key.
TEST(JoseSignatures, RoundTrip) {
  auto key = signin::ES256Key::Generate();
  ASSERT_TRUE(key);
  auto der = key->Sign("message");
  ASSERT_TRUE(der);
  auto jose = DerToJose(*der);
  ASSERT_TRUE(jose);
  EXPECT_EQ(jose->size(), 64u);
  auto back = JoseToDer(*jose);
  ASSERT_TRUE(back);
  EXPECT_TRUE(signin::VerifyES256(key->PublicRaw(), "message", *back));
  // Input of the wrong length is refused.
  EXPECT_FALSE(JoseToDer("short"));
}

}  // namespace
