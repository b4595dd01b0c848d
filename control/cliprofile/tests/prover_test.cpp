// The step-up prover of a profile (with the development authenticator and a provider stand-in
// for the SSO token), and the reading of sign-in answers: the org lookup and home providers.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/tests/test_util.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/webauthn_verify.h"

using namespace orvane;
using namespace orvane::cliprofile;
using cliprofile_test::TempDir;

namespace {

// Keeps the refresh token's key in memory, as the secret service would.
class MemKeys : public signin::KeyStore {
 public:
  // The first Key(true) makes a random 32-byte key and later calls return the same one; Key(false)
  // before that returns ErrNoProtectedStore instead of creating a key.
  base::Result<std::string> Key(bool create) override {
    if (key_.empty()) {
      if (!create) return signin::ErrNoProtectedStore;
      key_ = base::RandomBytes(32);
    }
    return key_;
  }

 private:
  std::string key_;
};

// Each test gets a passkey registered for rp localhost in a development authenticator store, plus
// a saved software profile at acme.json that pins that passkey and names an SSO provider.
class ProverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refresh token is kept with keys_ instead of a system key store; TearDown puts back
    // nullptr so later tests do not share this key.
    detail::SetRefreshKeysForTesting(keys_);
    store_ = dir_.path + "/passkeys";
    auto auth = signin::DevAuthenticator::Open(store_);
    ASSERT_TRUE(auth);
    auto reg = (*auth)->Register(rp_, signin::User{"u1", "ann", "Ann"}, std::string(32, 'r'));
    ASSERT_TRUE(reg) << reg.error().Message();
    auto parsed = signin::ParseRegistration(*reg);
    ASSERT_TRUE(parsed);
    // VerifyAssertion later checks the prover's signatures against this stored credential.
    cred_ = signin::StoredCredential{parsed->CredentialID, parsed->PublicKey, parsed->SignCount};

    path_ = dir_.path + "/acme.json";
    Profile p = cliprofile_test::softwareProfile();
    p.API = "https://localhost";
    p.Org = "org_acme";
    p.PasskeyID = cred_.ID;
    p.SSO = SSO{"https://login.example.com", "console", "api://console/.default"};
    ASSERT_TRUE(p.Save(path_));
  }
  void TearDown() override { detail::SetRefreshKeysForTesting(nullptr); }

  ProverOptions options() {
    ProverOptions o;
    // Platform reopens the same development store on every call, so the prover finds the
    // credential registered in SetUp.
    o.Platform = [this]() -> base::Result<std::unique_ptr<signin::Authenticator>> {
      ORVANE_TRY(auto a, signin::DevAuthenticator::Open(store_));
      return std::unique_ptr<signin::Authenticator>(std::move(a));
    };
    // Flow records the issuer it was built for and returns two callbacks: the first stands for a
    // browser sign-in and counts its calls, the second stands for a silent refresh and records the
    // refresh token it received.
    o.Flow = [this](const SSO& sso, const std::string& hint) {
      flowFor_ = sso.Issuer;
      (void)hint;
      return SSOSignIn{
          [this](const base::Context&, std::string_view) -> base::Result<signin::Tokens> {
            ++browserSignIns_;
            return signin::Tokens{"id", "browser-at", "rt-browser"};
          },
          [this](const base::Context&, std::string_view rt) -> base::Result<signin::Tokens> {
            refreshedWith_ = std::string(rt);
            return signin::Tokens{"", "silent-at", "rt-2"};
          }};
    };
    return o;
  }

  // Each ticket gets a fresh random challenge; the raw bytes stay in challenge_ for verification,
  // while the ticket carries the base64url form.
  adminclient::StepUpTicket ticket(bool sso) {
    challenge_ = base::RandomBytes(32);
    adminclient::StepUpTicket t;
    t.Ticket = "t1";
    t.Challenge = base::Base64URLEncode(challenge_);
    t.Org = "org_acme";
    t.Verb = "device suspend";
    t.SSO = sso;
    return t;
  }

  // The assertion must verify against rp localhost, its origin and this ticket's challenge, using
  // the credential from SetUp.
  void expectAssertionVerifies(const adminclient::ProverAnswer& a) {
    ASSERT_TRUE(a.Assertion);
    auto v = signin::VerifyAssertion(*a.Assertion, {"localhost", "https://localhost", challenge_},
                                     cred_);
    EXPECT_TRUE(v) << v.error().Message();
  }

  TempDir dir_;
  std::shared_ptr<MemKeys> keys_ = std::make_shared<MemKeys>();
  signin::RP rp_{"localhost", "https://localhost", "Orvane"};
  signin::StoredCredential cred_;
  std::string store_, path_, challenge_, flowFor_, refreshedWith_;
  int browserSignIns_ = 0;
  base::Context ctx_ = base::Context::Background();
};

// With a stored refresh token the prover refreshes silently: the access token comes from the
// refresh callback, the browser is neither announced nor used, and the rotated token rt-2 replaces
// rt-1 in the refresh file.
TEST_F(ProverTest, SilentTokenOpensNoBrowser) {
  ASSERT_TRUE(KeepRefresh(path_, "rt-1"));
  std::vector<std::string> browsers;
  Prompt prompt;
  prompt.Browser = [&](const std::string& iss) { browsers.push_back(iss); };
  auto a = NewProver(path_, prompt, options())(ctx_, ticket(true));
  ASSERT_TRUE(a) << a.error().Message();
  expectAssertionVerifies(*a);
  EXPECT_EQ(a->SSOToken, "silent-at");
  EXPECT_EQ(refreshedWith_, "rt-1");
  EXPECT_TRUE(browsers.empty());
  EXPECT_EQ(browserSignIns_, 0);
  auto stored = signin::LoadRefreshWith(*keys_, RefreshFile(path_));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "rt-2") << "a rotated refresh token is kept";
}

// With no stored token, the prompt is told the issuer, the browser sign-in supplies the access
// token, and its refresh token is kept for next time.
TEST_F(ProverTest, WithoutARefreshTokenTheBrowserSignsIn) {
  std::vector<std::string> browsers;
  Prompt prompt;
  prompt.Browser = [&](const std::string& iss) { browsers.push_back(iss); };
  auto a = NewProver(path_, prompt, options())(ctx_, ticket(true));
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->SSOToken, "browser-at");
  EXPECT_EQ(browsers, std::vector<std::string>{"https://login.example.com"});
  EXPECT_EQ(browserSignIns_, 1);
  auto stored = signin::LoadRefreshWith(*keys_, RefreshFile(path_));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "rt-browser");
}

// A ticket that asks for no SSO still gets a verifiable passkey assertion, but no token, and
// neither flow callback runs.
TEST_F(ProverTest, NoSSOAskedNoToken) {
  auto a = NewProver(path_, {}, options())(ctx_, ticket(false));
  ASSERT_TRUE(a) << a.error().Message();
  expectAssertionVerifies(*a);
  EXPECT_EQ(a->SSOToken, "");
  EXPECT_EQ(browserSignIns_, 0);
  EXPECT_EQ(refreshedWith_, "");
}

TEST_F(ProverTest, Refusals) {
  // The confirmation comes first and stops everything.
  Prompt refuse;
  refuse.Confirm = [](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    return base::Error("not for " + t.Verb);
  };
  auto c = NewProver(path_, refuse, options())(ctx_, ticket(true));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "not for device suspend");

  // SSO asked of a profile that knows no provider.
  auto p = Load(path_);
  ASSERT_TRUE(p);
  // The prover reads the profile from the file, so the change only counts once it is saved.
  p->SSO.reset();
  ASSERT_TRUE(p->Save(path_));
  auto n = NewProver(path_, {}, options())(ctx_, ticket(true));
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), ErrNoSSO));

  // A pinned passkey the authenticator doesn't hold.
  p->PasskeyID = "not-this-one";
  ASSERT_TRUE(p->Save(path_));
  auto pinned = NewProver(path_, {}, options())(ctx_, ticket(false));
  ASSERT_FALSE(pinned);
  EXPECT_TRUE(base::Is(pinned.error(), signin::ErrPinnedPasskey)) << pinned.error().Message();

  // Nothing pinned: the person is told to pick, for this org.
  p->PasskeyID.clear();
  ASSERT_TRUE(p->Save(path_));
  std::vector<std::string> chosen;
  Prompt choose;
  choose.Choose = [&](const std::string& org) { chosen.push_back(org); };
  // With no pinned passkey the prover still succeeds, after telling the person through Choose
  // which org the passkey is for.
  auto any = NewProver(path_, choose, options())(ctx_, ticket(false));
  ASSERT_TRUE(any) << any.error().Message();
  EXPECT_EQ(chosen, std::vector<std::string>{"org_acme"});
}

// Wraps a result in a successful response, in the shape a sign-in answer arrives.
adminclient::Response answer(base::json::Value result) {
  adminclient::Response r;
  r.OK = true;
  r.Result = std::move(result);
  return r;
}

TEST(SignInAnswer, OrgLookup) {
  struct Case {
    std::string name;
    base::json::Value result;
    std::string org, want;
  };
  std::vector<Case> cases = {
      {"by id", {{"orgs", {{{"org", "org_a"}, {"handle", "a"}}}}}, "org_a", "yes"},
      {"by handle", {{"orgs", {{{"org", "org_a"}, {"handle", "a"}}}}}, "a", "yes"},
      {"empty handle never matches", {{"orgs", {{{"org", "org_a"}, {"handle", ""}}}}}, "", ""},
      {"needs sso", {{"orgs", base::json::Value::array()},
                     {"needs", {{{"org", "org_a"}, {"handle", "a"}, {"need", "sso"}}}}},
       "a", "sso"},
      {"needs something else", {{"needs", {{{"org", "org_a"}, {"need", "mfa"}}}}}, "org_a", ""},
      {"orgs win over needs", {{"orgs", {{{"org", "org_a"}}}},
                               {"needs", {{{"org", "org_a"}, {"need", "sso"}}}}},
       "org_a", "yes"},
      {"another org", {{"orgs", {{{"org", "org_b"}}}}}, "org_a", ""},
      {"not an object", base::json::Value::array(), "org_a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens gives "yes" when the org matches an orgs entry by id or by non-empty handle. It gives
    // "sso" when the org appears only in needs with need "sso". Otherwise, including for a result
    // that is not an object, it gives an empty string. orgs is checked before needs.
    EXPECT_EQ(Opens(answer(c.result), c.org), c.want);
  }
}

// SyncHomeSSO keeps the current provider when an entry matches its issuer and client ID, even with
// another scope. Otherwise it takes the first entry with every field set, and clears the provider
// when the list is empty or missing. RecordHomeSSO leaves a provider already held alone, and
// otherwise sets one only when the first entry is usable.
TEST(SignInAnswer, HomeProviders) {
  const SSO mine{"https://idp.example", "c1", "s1"};
  const SSO other{"https://other.example", "c2", "s2"};
  auto home = [](std::vector<SSO> list) {
    base::json::Value v = base::json::Value::array();
    for (const auto& s : list)
      v.push_back({{"issuer", s.Issuer}, {"client_id", s.ClientID}, {"api_scope", s.APIScope}});
    return answer({{"home_sso", v}});
  };
  struct Case {
    std::string name;
    std::optional<SSO> had;
    adminclient::Response resp;
    std::optional<SSO> wantSync, wantRecord;
  };
  const SSO incomplete{"https://x.example", "", "s"};
  std::vector<Case> cases = {
      {"keeps the current one", mine, home({other, SSO{mine.Issuer, mine.ClientID, "new"}}), mine, mine},
      {"takes the first usable", std::nullopt, home({incomplete, other, mine}), other, std::nullopt},
      {"clears with none", mine, home({}), std::nullopt, mine},
      {"clears without the key", mine, answer(base::json::Value::object()), std::nullopt, mine},
      {"records the first when usable", std::nullopt, home({mine, other}), mine, mine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    p.SSO = c.had;
    SyncHomeSSO(p, c.resp);
    EXPECT_EQ(p.SSO, c.wantSync);
    Profile q;
    q.SSO = c.had;
    RecordHomeSSO(q, c.resp);
    EXPECT_EQ(q.SSO, c.wantRecord);
  }
}

// DeviceOS is "linux/" followed by more text; DeviceName is the host name; KeyNameFor puts the org
// after the prefix, then the first eight characters of the key ID.
TEST(DeviceFields, NameAndSystem) {
  EXPECT_TRUE(DeviceOS().starts_with("linux/"));
  EXPECT_GT(DeviceOS().size(), std::string("linux/").size());
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(DeviceName(), host);
  EXPECT_EQ(KeyNameFor("org_acme", "abcdefghijkl"), "Orvane admin org_acme abcdefgh");
}

}  // namespace
