// A profile signs in to the stand-in control plane: Init with a software key, Login with the
// development authenticator (and, where the org asks for it, SSO through the stand-in's
// development OpenID provider, with this test playing the browser), the session kept in the
// profile file, the passkey pinned, and a later step-up answered by the profile's prover.
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/adminclient/client.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/cliprofile/login.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/refresh_store.h"
#include "control/signin/secret_file.h"
#include "control/signin/webauthn_verify.h"
#include "standin/service.h"
#include "tests/support/env.h"
#include "tests/support/standin.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::cliprofile;

namespace {

constexpr const char* kAud = "orvane-standin";
constexpr const char* kClient = "orvane-console";

// Plays the system browser: fetches the authorization URL, checks that the provider sends it
// back to the loopback callback, and follows that redirect. Each visit runs on its own thread,
// as a browser would, while the sign-in waits for its callback.
class Browser {
 public:
  // All visit threads are joined here. The Browser must outlive every sign-in that holds its
  // Opener, since the opener captures this pointer.
  ~Browser() {
    for (auto& t : threads_) t.join();
  }
  // The opener returns success at once and runs the visit on a new thread, so the sign-in can go
  // on to wait for its loopback callback. The lock guards threads_ against openers called at the
  // same time.
  signin::Opener Opener() {
    return [this](const std::string& url) -> base::Status {
      std::lock_guard g(mu_);
      threads_.emplace_back([this, url] { follow(url); });
      return {};
    };
  }
  // visits_ is atomic because the visit threads increment it while the test reads it.
  int Visits() const { return visits_; }
  // Empty means no visit failed. fail() keeps only the latest reason.
  std::string Failure() {
    std::lock_guard g(mu_);
    return failure_;
  }

 private:
  static std::pair<std::string, std::string> split(const std::string& url) {
    auto slash = url.find('/', url.find("://") + 3);
    return {url.substr(0, slash), url.substr(slash)};
  }
  void fail(const std::string& why) {
    std::lock_guard g(mu_);
    failure_ = why;
  }
  // The redirect is checked by hand: the provider must answer 302 with a Location on the loopback
  // callback, and only then is the callback fetched. fail() returns void, which lets each check
  // end the visit in one line.
  void follow(const std::string& url) {
    ++visits_;
    auto [origin, path] = split(url);
    httplib::Client idp(origin);
    auto r = idp.Get(path);
    if (!r || r->status != 302) return fail("the provider didn't redirect: " + url);
    std::string back = r->get_header_value("Location");
    if (!back.starts_with("http://127.0.0.1:")) return fail("redirected elsewhere: " + back);
    auto [cbOrigin, cbPath] = split(back);
    httplib::Client cb(cbOrigin);
    auto page = cb.Get(cbPath);
    if (!page || page->status != 200) return fail("the callback page didn't answer");
  }

  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::atomic<int> visits_{0};
  std::string failure_;
};

// Builds the SSO flow that Login calls: a signin::Flow with the profile's provider, the hint, and
// this Browser as the opener. Each lambda copies f. b is captured by reference, so the Browser
// must outlive the returned function and every call to it.
FlowFunc browserFlow(Browser& b) {
  return [&b](const SSO& sso, const std::string& hint) {
    signin::Flow f;
    f.SSO = ToSignin(sso);
    f.Hint = hint;
    f.Open = b.Opener();
    return SSOSignIn{
        [f](const base::Context& ctx, std::string_view nonce) { return f.SignIn(ctx, nonce); },
        [f](const base::Context& ctx, std::string_view rt) { return f.Refresh(ctx, rt); }};
  };
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME goes under the temp directory, so profiles and refresh files stay inside it.
    env_.HomeUnder(dir_);
    // Set by the tests that sign in with a development authenticator.
    env_.Unset(signin::kDevAuthenticatorEnv);

    auto started = testsupport::Standin::Seeded("empty");
    ASSERT_TRUE(started) << started.error().Message();
    standin_ = std::move(*started);
    svc_ = standin_->Service();
    issuer_ = standin_->URL() + "/oidc";
    api_ = standin_->API();

    // The roles decide the outcomes. usr_ann is admin of acme only, usr_bob is admin of both SSO
    // orgs, usr_carol is owner of own, and usr_dave has no role anywhere. ssoorg and ssoorg2
    // require SSO. own names a provider with an empty scope. acme and other name none.
    base::json::Value seed = {
        {"oidc", {{"client_ids", {kClient}},
                  {"user", {{"sub", "bob-sub"}, {"email", "bob@sso.example"}, {"name", "Bob"}}}}},
        {"orgs",
         {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}},
          {{"id", "org_sso"}, {"handle", "ssoorg"}, {"name", "SSO Org"},
           {"sso", {{"issuer", issuer_}, {"client_id", kClient},
                    {"api_scope", "api://orvane/.default"}, {"required", true}}}},
          {{"id", "org_own"}, {"handle", "own"}, {"name", "Own"},
           {"sso", {{"issuer", issuer_}, {"client_id", kClient}, {"api_scope", ""}}}},
          {{"id", "org_other"}, {"handle", "other"}, {"name", "Other"}},
          // The same development provider under another address is another issuer: a token
          // from the first doesn't count here.
          {{"id", "org_sso2"}, {"handle", "ssoorg2"}, {"name", "SSO Org 2"},
           {"sso", {{"issuer", otherIssuer()}, {"client_id", kClient},
                    {"api_scope", "api://orvane/.default"}, {"required", true}}}}}},
        {"users",
         {{{"id", "usr_ann"}, {"name", "Ann"}, {"upn", "ann@acme.example"},
           {"roles", {{"org_acme", "admin"}}}},
          {{"id", "usr_bob"}, {"name", "Bob"}, {"upn", "bob@sso.example"},
           {"roles", {{"org_sso", "admin"}, {"org_sso2", "admin"}}}},
          {{"id", "usr_carol"}, {"name", "Carol"}, {"upn", "carol@own.example"},
           {"roles", {{"org_own", "owner"}}}},
          {{"id", "usr_dave"}, {"name", "Dave"}, {"upn", "dave@nowhere.example"}}}},
        {"devices", {{{"id", "dev_x"}, {"org", "org_acme"}, {"name", "x"}, {"status", "active"}}}},
        {"passkeys", {enrol("ann"), enrol("bob"), enrol("carol"), enrol("dave")}},
    };
    auto st = svc_->SeedJSON(base::json::Marshal(seed));
    ASSERT_TRUE(st) << st.error().Message();
  }

  void TearDown() override { standin_.reset(); }

  std::string otherIssuer() const {
    return standin_->API() + "/oidc";
  }

  // Each person has their own authenticator file, so one person's passkeys never answer for
  // another.
  std::string store(const std::string& who) const { return dir_ + "/" + who + ".passkeys"; }

  // Registers a passkey for the user in that person's development authenticator and gives the
  // seed row that enrols it in the stand-in.
  base::json::Value enrol(const std::string& who) {
    // Every test enrols one passkey per person through the seed, under the same RP that options()
    // gives the profiles, so the stored passkey answers the profile's assertions.
    auto auth = signin::DevAuthenticator::Open(store(who));
    EXPECT_TRUE(auth) << auth.error().Message();
    auto reg = (*auth)->Register(signin::RP{"localhost", "https://localhost", "Orvane"},
                                 signin::User{"usr_" + who, who, who}, std::string(32, 'c'));
    EXPECT_TRUE(reg) << reg.error().Message();
    auto parsed = signin::ParseRegistration(*reg);
    EXPECT_TRUE(parsed) << parsed.error().Message();
    // creds_ keeps the raw credential id. Enrolling the same person again overwrites it, which
    // lets a test tell the new passkey from the pinned one.
    creds_[who] = parsed->CredentialID;
    return {{"user", "usr_" + who},
            {"credential_id", base::Base64URLEncode(parsed->CredentialID)},
            {"public_key", base::Base64URLEncode(parsed->PublicKey)}};
  }

  // A software device key and the RP of enrol(): the tests need neither a TPM nor a real
  // authenticator.
  InitOptions options(const std::string& org) const {
    InitOptions o;
    o.API = api_;
    o.Aud = kAud;
    o.Org = org;
    o.Key = "software";
    o.RPID = "localhost";
    o.RPOrigin = "https://localhost";
    return o;
  }

  // The path is returned even if InitWith failed. The failure is recorded, and later loads show
  // it.
  std::string initProfile(const std::string& name, const InitOptions& o) {
    std::string path = dir_ + "/" + name + ".json";
    auto r = InitWith(path, o, "");
    EXPECT_TRUE(r) << r.error().Message();
    return path;
  }

  // Each call opens that person's store afresh, so Login can open it as often as it needs. This is
  // used instead of the environment variable.
  PlatformFunc platformOf(const std::string& who) const {
    return [path = store(who)]() -> base::Result<std::unique_ptr<signin::Authenticator>> {
      ORVANE_TRY(auto a, signin::DevAuthenticator::Open(path));
      return std::unique_ptr<signin::Authenticator>(std::move(a));
    };
  }

  // A profile that fails to load comes back default-constructed, so the test goes on and its
  // expectations fail.
  static Profile load(const std::string& path) {
    auto p = Load(path);
    EXPECT_TRUE(p) << p.error().Message();
    return p ? std::move(*p) : Profile{};
  }

  // Every request in these tests gets a 60-second limit.
  base::Context ctx() const { return base::Context::Background().WithTimeout(std::chrono::seconds(60)); }

  testsupport::TempDir tmp_{"orvane-signin"};
  testsupport::EnvOverride env_;
  std::string dir_ = tmp_.Path(), issuer_, api_;
  std::unique_ptr<testsupport::Standin> standin_;
  std::shared_ptr<standin::Service> svc_;
  std::map<std::string, std::string> creds_;
};

TEST_F(SignInTest, PasskeySignInKeepsTheSessionPinsThePasskeyAndStepsUp) {
  ::setenv(signin::kDevAuthenticatorEnv, store("ann").c_str(), 1);
  const std::string path = initProfile("acme", options("org_acme"));

  int passkeyPrompts = 0;
  std::vector<std::string> chosen;
  // The prompt's callbacks are the passkey prompt, the org choice (made only while no passkey is
  // pinned), and the browser opening, which must never happen for an org without SSO.
  LoginPrompt prompt{[&] { ++passkeyPrompts; }, [&](const std::string& org) { chosen.push_back(org); },
                     [](const std::string&) { ADD_FAILURE() << "no browser without SSO"; }};
  LoginOptions opts;
  opts.DeviceName = "test-host";
  auto resp = Login(ctx(), path, prompt, opts);
  ASSERT_TRUE(resp) << resp.error().Message();
  ASSERT_TRUE(resp->OK) << resp->Code << ": " << resp->Error;
  EXPECT_EQ(passkeyPrompts, 1);
  EXPECT_EQ(chosen, std::vector<std::string>{"org_acme"}) << "nothing pinned yet: the person picks";
  // The answer: the session, the person, the orgs it opens, none waiting for SSO, no home
  // provider (Acme names none), and the new admin device.
  const base::json::Value& result = *resp->Result;
  EXPECT_EQ(result["user"], "usr_ann");
  EXPECT_EQ(result["orgs"], base::json::Value::parse(
                                R"([{"org":"org_acme","handle":"acme","role":"admin"}])"));
  EXPECT_EQ(result["needs"], base::json::Value::array());
  EXPECT_EQ(result["home_sso"], base::json::Value::array());
  EXPECT_EQ(result["admin_device"], "approved");

  Profile p = load(path);
  const std::string session = ProfileAccess::Session(p);
  EXPECT_FALSE(session.empty());
  // The session kept in the file is the one the answer carried.
  EXPECT_EQ(session, (*resp->Result)["session"].get<std::string>());
  EXPECT_EQ(p.PasskeyID, creds_["ann"]) << "the passkey is pinned";
  // Each assertion uses a counter value, and the used value is written back to the profile.
  EXPECT_GE(p.Ctr, 1u);
  EXPECT_FALSE(p.SSO) << "Acme names no SSO provider";

  // A write that control wants confirmed: the prover answers with the pinned passkey.
  const auto ctrBefore = p.Ctr;
  auto client = Client(p);
  ASSERT_TRUE(client) << client.error().Message();
  std::vector<std::string> confirmed;
  Prompt stepUp;
  // Confirm sees the ticket before any passkey is asked. Its verb is the noun and verb joined with
  // a space.
  stepUp.Confirm = [&](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    confirmed.push_back(t.Verb);
    return {};
  };
  stepUp.Choose = [](const std::string&) { ADD_FAILURE() << "the pinned passkey is asked"; };
  adminclient::Request req;
  // Argument values are raw JSON text, which is why the device id is quoted.
  req.Args.Set("device", "\"dev_x\"");
  auto answer = (*client)->CallStepUp(ctx(), "device", "suspend", req, NewProver(path, stepUp));
  ASSERT_TRUE(answer) << answer.error().Message();
  ASSERT_TRUE(answer->Response.OK) << answer->Response.Code << ": " << answer->Response.Error;
  EXPECT_EQ((*answer->Response.Result)["status"], "suspended");
  EXPECT_EQ(confirmed, std::vector<std::string>{"device suspend"});
  // Keep writes the client's last counter and its session back to the file, so the stored counter
  // now exceeds its value before the step-up.
  ASSERT_TRUE(p.Keep(path, (*client)->Counter->Last(), (*client)->Session));
  EXPECT_GT(load(path).Ctr, ctrBefore);

  // A refused confirmation stops the step-up before any passkey is asked.
  stepUp.Confirm = [](const base::Context&, const adminclient::StepUpTicket&) -> base::Status {
    return base::Error("not this one");
  };
  adminclient::Request resume;
  resume.Args.Set("device", "\"dev_x\"");
  auto refused = (*client)->CallStepUp(ctx(), "device", "resume", resume, NewProver(path, stepUp));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "not this one");

  // Signing in again asks only the pinned passkey, and the new session replaces the old.
  chosen.clear();
  // This time the pinned passkey is asked without a choice, and the new session replaces the old
  // one in the file.
  auto again = Login(ctx(), path, prompt, opts);
  ASSERT_TRUE(again && again->OK);
  EXPECT_TRUE(chosen.empty());
  EXPECT_NE(ProfileAccess::Session(load(path)), session);
}

TEST_F(SignInTest, SSOThroughTheBrowserAndWithAGivenIDToken) {
  ::setenv(signin::kDevAuthenticatorEnv, store("bob").c_str(), 1);
  const std::string path = initProfile("ssoorg", options("org_sso"));

  // The first sign-in has no provider yet: the org needs its SSO, which is recorded.
  Browser browser;
  std::vector<std::string> opened;
  // Only the browser callback is set. The other two may stay null because this profile's passkey
  // is taken from the environment.
  LoginPrompt prompt{nullptr, nullptr, [&](const std::string& iss) { opened.push_back(iss); }};
  LoginOptions opts;
  opts.Flow = browserFlow(browser);
  auto first = Login(ctx(), path, prompt, opts);
  ASSERT_FALSE(first);
  // The first passkey sign-in learns that the org requires SSO. It records the provider but keeps
  // no session, while still keeping the counter.
  EXPECT_TRUE(base::Is(first.error(), ErrOrgNeedsSSO));
  EXPECT_EQ(first.error().Message(),
            "this org needs its SSO sign-in with your passkey (org_sso): sign in again with its "
            "SSO (orvane login --sso); nothing was kept");
  Profile p = load(path);
  EXPECT_EQ(ProfileAccess::Session(p), "");
  ASSERT_TRUE(p.SSO);
  // The recorded provider matches the org_sso seed row: issuer, client id and API scope.
  EXPECT_EQ(*p.SSO, (SSO{issuer_, kClient, "api://orvane/.default"}));
  const auto ctrAfterFirst = p.Ctr;
  EXPECT_GE(ctrAfterFirst, 1u) << "the counter is kept after a refusal";

  // Now the browser step runs: the provider signs Bob in and the id token counts.
  auto second = Login(ctx(), path, prompt, opts);
  ASSERT_TRUE(second) << second.error().Message();
  ASSERT_TRUE(second->OK) << second->Code << ": " << second->Error;
  EXPECT_EQ(browser.Visits(), 1);
  EXPECT_EQ(opened, std::vector<std::string>{issuer_});
  p = load(path);
  EXPECT_FALSE(ProfileAccess::Session(p).empty());
  EXPECT_GT(p.Ctr, ctrAfterFirst);
  EXPECT_EQ(p.PasskeyID, creds_["bob"]);
  ASSERT_TRUE(p.SSO);
  EXPECT_EQ(p.SSO->Issuer, issuer_);

  // --sso with an id token already in hand sends it and opens no browser.
  const std::string nonce = adminclient::NewNonce();
  signin::Flow direct;
  direct.SSO = ToSignin(*p.SSO);
  Browser other;
  direct.Open = other.Opener();
  auto tokens = direct.SignIn(ctx(), nonce);
  ASSERT_TRUE(tokens) << tokens.error().Message();
  LoginOptions withToken;
  withToken.SSO = true;
  withToken.Nonce = nonce;
  withToken.IDToken = tokens->IDToken;
  int flows = 0;
  // The flow counts its uses. It must stay unused because an id token is already given.
  withToken.Flow = [&](const SSO& s, const std::string& h) {
    ++flows;
    return DefaultFlow(s, h);
  };
  opened.clear();
  auto third = Login(ctx(), path, prompt, withToken);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_TRUE(third->OK) << third->Code << ": " << third->Error;
  EXPECT_EQ(flows, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(browser.Failure().empty()) << browser.Failure();
  EXPECT_TRUE(other.Failure().empty()) << other.Failure();

  // --sso and --no-sso together, and --sso without a provider.
  LoginOptions both;
  // The two flags are checked against each other before anything is sent.
  both.SSO = both.NoSSO = true;
  auto b = Login(ctx(), path, prompt, both);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "--sso and --no-sso: pick one");
}

TEST_F(SignInTest, NotInOrgKeepsTheOldSession) {
  const std::string path = initProfile("other", options("org_other"));
  Profile p = load(path);
  ProfileAccess::SetSession(p, "old-session");
  ASSERT_TRUE(p.Save(path));

  LoginOptions opts;
  opts.Platform = platformOf("ann");
  // An empty prompt is enough, because the platform is given directly.
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNotInOrg));
  EXPECT_EQ(r.error().Message(),
            "that passkey isn't for this org (org_other): sign in with your own passkey for it; "
            "nothing was kept");
  Profile after = load(path);
  EXPECT_EQ(ProfileAccess::Session(after), "old-session");
  EXPECT_EQ(after.PasskeyID, "") << "nothing is pinned";
  EXPECT_GT(after.Ctr, p.Ctr) << "the used counter value is kept";
}

TEST_F(SignInTest, NoHomeSSOClearsTheProfilesSSO) {
  InitOptions o = options("org_acme");
  // The profile starts with a provider, but acme lists no home provider, so a --no-sso sign-in
  // succeeds and clears the profile's SSO.
  o.SSOIssuer = issuer_;
  o.SSOClientID = kClient;
  const std::string path = initProfile("acme-sso", o);
  ASSERT_TRUE(load(path).SSO);

  LoginOptions opts;
  opts.Platform = platformOf("ann");
  opts.NoSSO = true;
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->OK) << r->Code << ": " << r->Error;
  Profile p = load(path);
  EXPECT_FALSE(p.SSO) << "control lists no home provider";
  EXPECT_FALSE(ProfileAccess::Session(p).empty());
}

TEST_F(SignInTest, AnOwnerNeverLinksSSO) {
  InitOptions o = options("org_own");
  o.SSOIssuer = issuer_;
  o.SSOClientID = kClient;
  const std::string path = initProfile("own", o);
  const auto before = load(path).Ctr;

  Browser browser;
  LoginOptions opts;
  opts.Platform = platformOf("carol");
  opts.Flow = browserFlow(browser);
  // The first login goes through the browser and is refused for an owner, which leaves the profile
  // with no SSO. Visits stays at 1 after the second login, so the retry used the passkey alone.
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrOwnerNoSSO)) << r.error().Message();
  Profile p = load(path);
  EXPECT_FALSE(p.SSO);
  EXPECT_EQ(ProfileAccess::Session(p), "");
  EXPECT_GT(p.Ctr, before);

  // Without SSO the Owner signs in with the passkey alone.
  auto again = Login(ctx(), path, {}, opts);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->OK) << again->Code << ": " << again->Error;
  EXPECT_EQ(browser.Visits(), 1);
}

TEST_F(SignInTest, AssertionOptionNeedsANonce) {
  const std::string path = initProfile("acme", options("org_acme"));
  LoginOptions opts;
  opts.Assertion = [](std::string_view) -> base::Result<std::string> { return std::string("{}"); };
  // An assertion supplied without a nonce is refused before any request, so the counter stays 0.
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNoNonce));
  EXPECT_EQ(load(path).Ctr, 0u) << "nothing was sent";
}

namespace {

// An authenticator whose prompt the person closes; it notes the allow list it was given.
class CancelledPrompt : public signin::Authenticator {
 public:
  // seen is shared, so the test can still read it after Login has taken ownership of the
  // authenticator.
  explicit CancelledPrompt(std::shared_ptr<std::vector<std::string>> seen = nullptr)
      : seen_(std::move(seen)) {}
  base::Result<std::string> Register(const signin::RP&, const signin::User&,
                                     std::string_view) override {
    return signin::ErrCancelled;
  }
  base::Result<std::string> Assert(const signin::RP&, std::string_view,
                                   const std::vector<std::string>& allow) override {
    // The allow list is recorded before cancelling. Pinned sign-ins pass the pinned id here, and
    // --any-passkey passes an empty list.
    if (seen_) *seen_ = allow;
    return signin::ErrCancelled;
  }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
};

// Keeps the refresh token's key in memory, or fails as a locked store would.
class TestKeys : public signin::KeyStore {
 public:
  explicit TestKeys(bool broken) : broken_(broken) {}
  // A broken store always fails. Otherwise a 32-byte key is made on the first create request and
  // returned unchanged after that. With no key yet and create false, the answer is
  // ErrNoProtectedStore.
  base::Result<std::string> Key(bool create) override {
    if (broken_) return base::Error("the keyring refused");
    if (key_.empty()) {
      if (!create) return signin::ErrNoProtectedStore;
      key_ = base::RandomBytes(32);
    }
    return key_;
  }

 private:
  bool broken_;
  std::string key_;
};

// A file that can't be read gives an empty string, so comparisons still work.
std::string fileText(const std::string& path) {
  auto t = signin::ReadFile(path);
  return t ? *t : std::string();
}

}  // namespace

TEST_F(SignInTest, PinnedPasskeyThatDoesNotAnswer) {
  const std::string path = initProfile("acme", options("org_acme"));
  LoginOptions opts;
  opts.Platform = platformOf("ann");
  auto first = Login(ctx(), path, {}, opts);
  ASSERT_TRUE(first && first->OK);
  const std::string pinned = load(path).PasskeyID;
  ASSERT_EQ(pinned, creds_["ann"]);

  // Ann's passkey is replaced in her authenticator: the pinned one no longer answers.
  base::json::Value replaced = enrol("ann");
  ASSERT_NE(creds_["ann"], pinned);
  ASSERT_TRUE(svc_->SeedJSON(base::json::Marshal(base::json::Value{{"passkeys", {replaced}}})));
  // This snapshot of the file proves the failed login leaves it byte for byte unchanged.
  const std::string before = fileText(path);
  std::vector<std::string> chosen;
  LoginPrompt prompt{nullptr, [&](const std::string& org) { chosen.push_back(org); }, nullptr};
  auto r = Login(ctx(), path, prompt, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), signin::ErrPinnedPasskey)) << r.error().Message();
  EXPECT_EQ(r.error().Message(),
            "the passkey this profile signs in with didn't answer for org_acme (signin: the "
            "development authenticator holds no passkey for \"localhost\" among the allowed "
            "ones): if you removed or replaced it, sign in with `orvane login --any-passkey` to "
            "pick another and keep it");
  EXPECT_TRUE(chosen.empty()) << "a pinned passkey is asked, not picked";
  EXPECT_EQ(fileText(path), before) << "a failure before the request leaves the file alone";

  // A closed prompt stays a cancellation, pinned or not.
  LoginOptions cancelled;
  // A closed prompt stays a plain cancellation and is not reported as a pinned passkey that failed
  // to answer.
  cancelled.Platform = []() -> base::Result<std::unique_ptr<signin::Authenticator>> {
    return std::unique_ptr<signin::Authenticator>(new CancelledPrompt());
  };
  auto c = Login(ctx(), path, {}, cancelled);
  ASSERT_FALSE(c);
  EXPECT_TRUE(base::Is(c.error(), signin::ErrCancelled));
  EXPECT_FALSE(base::Is(c.error(), signin::ErrPinnedPasskey));
  EXPECT_EQ(c.error().Message(), "signin: the passkey prompt was cancelled or timed out");

  // --any-passkey: the person picks, no allow list limits the prompt, and the passkey that
  // signed is pinned from now on.
  LoginOptions any = opts;
  any.AnyPasskey = true;
  auto a = Login(ctx(), path, prompt, any);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(a->OK) << a->Code << ": " << a->Error;
  EXPECT_EQ(chosen, std::vector<std::string>{"org_acme"});
  EXPECT_EQ(load(path).PasskeyID, creds_["ann"]);
}

TEST_F(SignInTest, AnyPasskeySendsNoAllowList) {
  const std::string path = initProfile("acme", options("org_acme"));
  Profile p = load(path);
  p.PasskeyID = "pinned-id";
  ASSERT_TRUE(p.Save(path));
  for (bool anyPasskey : {false, true}) {
    // seen starts with "not asked", so an empty allow list can be told apart from an authenticator
    // that was never reached.
    auto seen = std::make_shared<std::vector<std::string>>(1, "not asked");
    LoginOptions o;
    o.AnyPasskey = anyPasskey;
    o.Platform = [seen]() -> base::Result<std::unique_ptr<signin::Authenticator>> {
      return std::unique_ptr<signin::Authenticator>(new CancelledPrompt(seen));
    };
    auto r = Login(ctx(), path, {}, o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), signin::ErrCancelled));
    EXPECT_EQ(*seen, anyPasskey ? std::vector<std::string>{}
                                        : std::vector<std::string>{"pinned-id"});
  }
}

TEST_F(SignInTest, SSOAskedOfAProfileWithoutAProvider) {
  const std::string path = initProfile("acme", options("org_acme"));
  const std::string before = fileText(path);
  LoginOptions opts;
  opts.Platform = platformOf("ann");
  opts.SSO = true;
  // Asking for SSO of a profile with no provider fails before any request, and the file stays
  // unchanged.
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNoSSOYet));
  EXPECT_EQ(r.error().Message(),
            "no SSO provider in the profile yet: sign in once with your passkey (orvane login), "
            "which records your org's, or profile init --sso-issuer/--sso-client-id");
  EXPECT_EQ(fileText(path), before);
}

TEST_F(SignInTest, AnSSOTokenForAnotherOrgDoesntCount) {
  // Bob's token from the first provider counts for org_sso, not for org_sso2.
  const std::string path = initProfile("ssoorg2", options("org_sso2"));
  const std::string nonce = adminclient::NewNonce();
  signin::Flow flow;
  // The empty scope still gives an id token from the first issuer, which org_sso2 doesn't accept.
  flow.SSO = signin::SSO{issuer_, kClient, ""};
  Browser browser;
  flow.Open = browser.Opener();
  auto tokens = flow.SignIn(ctx(), nonce);
  ASSERT_TRUE(tokens) << tokens.error().Message();

  LoginOptions opts;
  opts.Platform = platformOf("bob");
  opts.Nonce = nonce;
  opts.IDToken = tokens->IDToken;
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrOrgNeedsSSO));
  EXPECT_EQ(r.error().Message(),
            "this org needs its SSO sign-in with your passkey (org_sso2): the SSO sign-in sent "
            "didn't count for it; nothing was kept");
  Profile p = load(path);
  EXPECT_EQ(ProfileAccess::Session(p), "");
  // The refusal still records the home provider: the first one in the answer's list.
  ASSERT_TRUE(p.SSO) << "the home provider is recorded";
  EXPECT_EQ(p.SSO->Issuer, issuer_) << "the first of the answer's list";
  EXPECT_EQ(p.PasskeyID, "");
  EXPECT_GE(p.Ctr, 1u);
  EXPECT_TRUE(browser.Failure().empty()) << browser.Failure();
}

TEST_F(SignInTest, ControlsRefusalsAreAnswersNotErrors) {
  // Dave's passkey opens no org at all.
  const std::string path = initProfile("acme", options("org_acme"));
  Profile p = load(path);
  ProfileAccess::SetSession(p, "old-session");
  ASSERT_TRUE(p.Save(path));
  LoginOptions opts;
  opts.Platform = platformOf("dave");
  // usr_dave belongs to no org, so control answers not_in_org. Login returns that as an answer,
  // not an error, and the old session stays.
  auto r = Login(ctx(), path, {}, opts);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Code, "not_in_org");
  Profile after = load(path);
  EXPECT_EQ(ProfileAccess::Session(after), "old-session");
  EXPECT_EQ(after.PasskeyID, "");
  EXPECT_GT(after.Ctr, p.Ctr) << "the counter is kept after the request";

  // An id token bound to another sign-in's nonce isn't accepted.
  signin::Flow flow;
  flow.SSO = signin::SSO{issuer_, kClient, ""};
  Browser browser;
  flow.Open = browser.Opener();
  // The token is bound to a fresh nonce that Login never receives, so control answers
  // unauthenticated and no session is kept.
  auto tokens = flow.SignIn(ctx(), adminclient::NewNonce());
  ASSERT_TRUE(tokens) << tokens.error().Message();
  const std::string bobPath = initProfile("ssoorg", options("org_sso"));
  LoginOptions stale;
  stale.Platform = platformOf("bob");
  stale.IDToken = tokens->IDToken;
  auto s = Login(ctx(), bobPath, {}, stale);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_FALSE(s->OK);
  EXPECT_EQ(s->Code, "unauthenticated");
  EXPECT_EQ(ProfileAccess::Session(load(bobPath)), "");
}

TEST_F(SignInTest, RefreshTokenKeptBesideTheProfileOrTheSignInPutBack) {
  const std::string path = initProfile("ssoorg", options("org_sso"));
  Browser browser;
  LoginOptions opts;
  opts.Platform = platformOf("bob");
  opts.Flow = browserFlow(browser);
  // The first login only records the org's provider, so the logins that follow go through the
  // browser.
  auto first = Login(ctx(), path, {}, opts);  // records the org's provider
  ASSERT_FALSE(first);
  ASSERT_TRUE(base::Is(first.error(), ErrOrgNeedsSSO));
  const Profile recorded = load(path);
  ASSERT_TRUE(recorded.SSO);

  // A store that fails: the sign-in is put back, the counter stays.
  auto broken = std::make_shared<TestKeys>(true);
  detail::SetRefreshKeysForTesting(broken);
  auto r = Login(ctx(), path, {}, opts);
  // The key store is reset before the ASSERTs, so a failed check can't leave the broken store set
  // for later code.
  detail::SetRefreshKeysForTesting(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "signin: protect: the keyring refused");
  Profile back = load(path);
  EXPECT_EQ(ProfileAccess::Session(back), "");
  EXPECT_EQ(back.PasskeyID, "");
  EXPECT_EQ(back.SSO, recorded.SSO);
  // The sign-in is put back to how it was, except that the used counter value stays, and no
  // refresh file is left.
  EXPECT_GT(back.Ctr, recorded.Ctr);
  EXPECT_FALSE(fs::exists(RefreshFile(path)));

  // A working store keeps the token, and later access tokens come without a browser.
  auto keys = std::make_shared<TestKeys>(false);
  detail::SetRefreshKeysForTesting(keys);
  auto ok = Login(ctx(), path, {}, opts);
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_TRUE(ok->OK) << ok->Code << ": " << ok->Error;
  Profile p = load(path);
  EXPECT_FALSE(ProfileAccess::Session(p).empty());
  // The refresh token is read with the same in-memory key that protected it.
  auto stored = signin::LoadRefreshWith(*keys, RefreshFile(path));
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_FALSE(stored->empty());
  const int visits = browser.Visits();
  // The silent token comes from the stored refresh token without a browser visit, and the
  // provider's new refresh token takes its place in the file.
  std::string at = SilentAccessToken(p, ctx(), path, browserFlow(browser));
  EXPECT_FALSE(at.empty());
  EXPECT_EQ(browser.Visits(), visits) << "no browser for a silent token";
  auto rotated = signin::LoadRefreshWith(*keys, RefreshFile(path));
  ASSERT_TRUE(rotated);
  EXPECT_NE(*rotated, *stored) << "the provider's new refresh token replaces the old";
  // The old token is spent: with it back in the file, no silent token comes.
  ASSERT_TRUE(signin::SaveRefreshWith(*keys, RefreshFile(path), *stored));
  EXPECT_EQ(SilentAccessToken(p, ctx(), path, browserFlow(browser)), "");
  detail::SetRefreshKeysForTesting(nullptr);
  EXPECT_TRUE(browser.Failure().empty()) << browser.Failure();
}

}  // namespace
