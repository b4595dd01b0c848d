// What the stand-in refuses of a step-up proof and of a call around it: assertions that aren't
// for this relying party, origin or challenge, without UP and UV, signed by another key or with a
// sign counter that didn't grow; tickets that expired or belong to another session or org;
// tickets that want an SSO token as well; a revoked admin device; a body whose op or pv is off.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/signin/es256.h"
#include "control/signin/passkey.h"
#include "control/signin/webauthn_data.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;
using adminclient::Request;
using adminclient::StepUpProof;

// One background context is passed to every client call in these tests.
const base::Context kCtx = base::Context::Background();

constexpr std::uint32_t kSeededCount = 5;

// A passkey whose every byte the test makes.
struct HandPasskey {
  // Base64url-encoded into the seed's passkey row, together with the raw public key of `key`.
  std::string credID = "hand-made-credential";
  signin::ES256Key key = *signin::ES256Key::Generate();

  struct Shape {
    std::string rpID = kRP.ID;
    std::string origin = kRP.Origin;
    std::uint8_t flags = signin::webauthn::kFlagUP | signin::webauthn::kFlagUV;
    std::uint32_t count = kSeededCount + 1;
    const signin::ES256Key* signer = nullptr;  // none: this passkey's own key
  };

  // Builds the authenticator data from the SHA-256 of rpID, the flags and the count. It then
  // builds client data for a "get" over the challenge and origin, and signs authData followed by
  // the SHA-256 of that client data. If signing fails, the test fails and an empty signature is
  // sent.
  std::string Assert(const std::string& challenge, const Shape& s) const {
    signin::webauthn::AuthData ad;
    ad.RPIDHash = base::Sha256(s.rpID);
    ad.Flags = s.flags;
    ad.SignCount = s.count;
    std::string authData = signin::webauthn::EncodeAuthData(ad);
    std::string cd = signin::ClientData(signin::kTypeGet, challenge, s.origin);
    // A null signer means this passkey's own key; any other key yields the "doesn't verify"
    // refusal.
    const signin::ES256Key& k = s.signer ? *s.signer : key;
    auto sig = k.Sign(authData + base::Sha256(cd));
    EXPECT_TRUE(sig);
    return signin::AssertionJSON(credID, cd, authData, sig ? *sig : "", "");
  }
};

// An active endpoint, in org_acme unless another org is given; its name is its id.
json::Value device(const std::string& id, const std::string& org = "org_acme") {
  return {{"id", id}, {"org", org}, {"name", id}, {"kind", "endpoint"}, {"status", "active"}};
}

class StepUpProofs : public Harness {
 protected:
  void SetUp() override {
    now_ = base::UnixMillis(base::Clock::now());
    // beta gives a second org for the ticket-bound-to-org case. ssoco demands an SSO token with
    // step-up and knows one token. Ann holds roles in all three orgs, and her hand-made passkey
    // starts at kSeededCount.
    json::Value extra = {
        {"orgs",
         {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta"}},
          {{"id", "org_ssoco"}, {"handle", "ssoco"}, {"name", "SSO Co"}, {"step_up_sso", true},
           {"sso_tokens", {"good-sso-token"}}, {"write_window", "15m"}}}},
        {"users",
         {{{"id", "usr_ann"},
           {"name", "Ann Owner"},
           {"roles", {{"org_acme", "owner"}, {"org_beta", "admin"}, {"org_ssoco", "admin"}}}}}},
        {"passkeys",
         {{{"user", "usr_ann"},
           {"credential_id", base::Base64URLEncode(hand_.credID)},
           {"public_key", base::Base64URLEncode(hand_.key.PublicRaw())},
           {"sign_count", kSeededCount}}}},
        {"devices",
         {device("dev_a1"), device("dev_a2"), device("dev_b1", "org_beta"),
          device("dev_s1", "org_ssoco")}},
    };
    Start(extra, "empty", [this](Options& o) {
      o.Now = [this] { return base::FromUnixMillis(now_.load()); };
    });
  }

  adminclient::Client client(const std::string& org = "acme") {
    auto c = NewClient(org);
    c.Now = [this] { return base::FromUnixMillis(now_.load()); };
    return c;
  }

  // Fetches a ticket for "device suspend" of dev and sends the write with the assertion.
  adminclient::Response prove(const std::string& dev, const HandPasskey::Shape& shape,
                              const std::string& org = "acme") {
    // A ticket is fetched for "device suspend" with these exact args, and the proof is then sent
    // with the same args.
    auto c = client(org);
    auto args = adminclient::ArgsOf({{"device", dev}});
    auto t = c.StepUp(kCtx, "device", "suspend", args);
    EXPECT_TRUE(t) << t.error().Message();
    if (!t) return {};
    // The ticket carries its challenge base64url-encoded; the raw bytes are what the client data
    // holds.
    auto challenge = base::Base64URLDecode(t->Challenge);
    EXPECT_TRUE(challenge);
    // No SSO token here; only the SSO test fills that field.
    StepUpProof p{t->Ticket, hand_.Assert(*challenge, shape), "", 0};
    auto a = c.CallWithProof(kCtx, "device", "suspend", p, Request{args, "", false});
    EXPECT_TRUE(a) << a.error().Message();
    // On a transport failure, an empty Response is returned and last_status_ keeps its earlier
    // value.
    if (!a) return {};
    last_status_ = a->Status;
    return a->Response;
  }

  // Answers "?" when the read fails, so a refused or failed show never matches a real status.
  std::string statusOf(const std::string& dev, const std::string& org = "acme") {
    auto c = client(org);
    auto a = c.Call(kCtx, "device", "show", Request{adminclient::ArgsOf({{"device", dev}}), "", false});
    if (!a || !a->Response.OK) return "?";
    return a->Response.Result->value("status", "");
  }

  std::atomic<std::int64_t> now_{0};
  HandPasskey hand_;
  // The HTTP status of the last proof sent through prove.
  long last_status_ = 0;
};

// Every broken assertion must come back 403 "refused" with a message naming its fault, and it must
// leave dev_a1 active. The valid assertion then sends count 6 and succeeds, which stores 6.
TEST_F(StepUpProofs, AssertionsThatDontHoldAreRefused) {
  auto other = *signin::ES256Key::Generate();
  auto shape = [](auto f) {
    HandPasskey::Shape s;
    f(s);
    return s;
  };
  struct Case {
    const char* name;
    HandPasskey::Shape shape;
    const char* errorHas;
  };
  const Case cases[] = {
      {"another relying party's rpIdHash", shape([](auto& s) { s.rpID = "evil.example"; }),
       "another relying party"},
      {"another origin", shape([](auto& s) { s.origin = "https://evil.example"; }),
       "another origin"},
      {"user present, not verified", shape([](auto& s) { s.flags = signin::webauthn::kFlagUP; }),
       "lacks user presence or verification"},
      {"verified, not present", shape([](auto& s) { s.flags = signin::webauthn::kFlagUV; }),
       "lacks user presence or verification"},
      {"signed by another key", shape([&](auto& s) { s.signer = &other; }), "doesn't verify"},
      {"sign counter equal to the stored one", shape([](auto& s) { s.count = kSeededCount; }),
       "didn't grow"},
      {"sign counter below the stored one", shape([](auto& s) { s.count = 1; }), "didn't grow"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = prove("dev_a1", tc.shape);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Code, "refused");
    EXPECT_EQ(last_status_, 403);
    EXPECT_NE(r.Error.find(tc.errorHas), std::string::npos) << r.Error;
  }
  EXPECT_EQ(statusOf("dev_a1"), "active");

  // The same passkey, rightly made, runs the write; its counter is then remembered.
  auto ok = prove("dev_a1", HandPasskey::Shape{});
  EXPECT_TRUE(ok.OK) << ok.Code << ": " << ok.Error;
  EXPECT_EQ(statusOf("dev_a1"), "suspended");
  // Count 6 again, now equal to the stored count, so this write on dev_a2 is refused and dev_a2
  // stays active.
  auto again = prove("dev_a2", HandPasskey::Shape{});  // the same count once more
  EXPECT_EQ(again.Code, "refused");
  EXPECT_NE(again.Error.find("didn't grow"), std::string::npos) << again.Error;
  EXPECT_EQ(statusOf("dev_a2"), "active");
}

// A ticket lasts five minutes. 299,999 ms after it is issued the proof still runs; at 300,000 ms
// it is expired.
TEST_F(StepUpProofs, ATicketExpires) {
  struct Case {
    const char* name;
    std::int64_t waitMs;
    bool ok;
  };
  const Case cases[] = {
      {"just inside its five minutes", 5 * 60 * 1000 - 1, true},
      {"at its end", 5 * 60 * 1000, false},
  };
  // Each case raises the count (6, then 7), so only the ticket's age can refuse the second case.
  std::uint32_t count = kSeededCount;
  // The first case suspends its device, so the second case works on another.
  const char* devs[] = {"dev_a1", "dev_a2"};
  int i = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = client();
    auto args = adminclient::ArgsOf({{"device", devs[i++]}});
    auto t = c.StepUp(kCtx, "device", "suspend", args);
    ASSERT_TRUE(t) << t.error().Message();
    // Time moves between fetching the ticket and proving it.
    now_ += tc.waitMs;
    HandPasskey::Shape s;
    s.count = ++count;
    StepUpProof p{t->Ticket, hand_.Assert(*base::Base64URLDecode(t->Challenge), s), "", 0};
    auto a = c.CallWithProof(kCtx, "device", "suspend", p, Request{args, "", false});
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_EQ(a->Response.OK, tc.ok) << a->Response.Error;
    if (!tc.ok) { EXPECT_NE(a->Response.Error.find("expired"), std::string::npos); }
  }
}

// A second session for Ann is seeded with the harness key's kid, so it differs from the first only
// in its token.
TEST_F(StepUpProofs, ATicketBelongsToItsSessionAndOrg) {
  auto kid = key_->Public().Kid();
  ASSERT_TRUE(svc_->SeedJSON(fmt::format(
      R"({{"sessions":[{{"token":"second-session","user":"usr_ann","kid":"{}"}}]}})", kid)));
  auto c = client();
  auto args = adminclient::ArgsOf({{"device", "dev_a1"}});
  auto t = c.StepUp(kCtx, "device", "suspend", args);
  ASSERT_TRUE(t) << t.error().Message();
  // An empty Shape is the default, valid assertion, so any refusal below comes from where the
  // ticket is used.
  StepUpProof p{t->Ticket, hand_.Assert(*base::Base64URLDecode(t->Challenge), {}), "", 0};

  auto second = client();
  second.Session = "second-session";
  auto a = second.CallWithProof(kCtx, "device", "suspend", p, Request{args, "", false});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Response.Code, "refused");
  EXPECT_NE(a->Response.Error.find("another session"), std::string::npos) << a->Response.Error;

  // The beta client sends acme's ticket for a beta device; this is refused as another org's, and
  // both devices stay active.
  auto beta = client("beta");
  auto b = beta.CallWithProof(kCtx, "device", "suspend", p,
                              Request{adminclient::ArgsOf({{"device", "dev_b1"}}), "", false});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Response.Code, "refused");
  EXPECT_NE(b->Response.Error.find("another org"), std::string::npos) << b->Response.Error;
  EXPECT_EQ(statusOf("dev_a1"), "active");
  EXPECT_EQ(statusOf("dev_b1", "beta"), "active");
}

// Every case fetches a fresh ticket and raises the count (6, 7, 8), so only the SSO token decides
// the result. The last case suspends dev_s1.
TEST_F(StepUpProofs, ATicketThatWantsSSOTakesTheTokenToo) {
  struct Case {
    const char* name;
    std::string token;
    bool ok;
  };
  const Case cases[] = {
      {"passkey alone", "", false},
      {"a token the org doesn't know", "forged-token", false},
      {"passkey and the org's token", "good-sso-token", true},
  };
  std::uint32_t count = kSeededCount;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = client("ssoco");
    auto args = adminclient::ArgsOf({{"device", "dev_s1"}});
    auto t = c.StepUp(kCtx, "device", "suspend", args);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_TRUE(t->SSO);
    HandPasskey::Shape s;
    s.count = ++count;
    StepUpProof p{t->Ticket, hand_.Assert(*base::Base64URLDecode(t->Challenge), s), tc.token, 0};
    auto a = c.CallWithProof(kCtx, "device", "suspend", p, Request{args, "", false});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Response.OK, tc.ok) << a->Response.Error;
    if (!tc.ok) {
      EXPECT_EQ(a->Response.Code, "refused");
      // A refused proof opens no write window: the plain write still needs a step-up.
      auto plain = c.Call(kCtx, "device", "suspend", Request{args, "", false});
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->Response.Code, "step_up");
    }
  }
  EXPECT_EQ(statusOf("dev_s1", "ssoco"), "suspended");
}

// Step-up tickets exist only for writes. A read verb is answered bad_request with this exact
// message, and an unknown verb is answered not_found.
TEST_F(StepUpProofs, AReadTakesNoTicketAndAnUnknownCommandIsNotFound) {
  auto c = client();
  auto read = c.StepUp(kCtx, "device", "list", {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(),
            "step-up ticket: orvane device list is a read: it needs no step-up (bad_request)");
  auto unknown = c.StepUp(kCtx, "device", "explode", {});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("(not_found)"), std::string::npos);
}

// A device key is seeded as revoked, together with a session on its kid. The client then signs
// with that key from counter 0, and even a read gets 403 "device_revoked", which the client maps
// to exit code 2.
TEST_F(StepUpProofs, ARevokedAdminDeviceIsRefused) {
  auto revoked = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  auto pub = revoked->Public();
  ASSERT_TRUE(svc_->SeedJSON(fmt::format(
      R"({{"device_keys":[{{"user":"usr_ann","alg":"{}","raw":"{}","status":"revoked"}}],)"
      R"("sessions":[{{"token":"revoked-session","user":"usr_ann","kid":"{}"}}]}})",
      pub.Alg, base::Base64URLEncode(pub.Raw), pub.Kid())));
  auto c = client();
  c.Key = revoked;
  c.Counter = std::make_shared<protocol::DeviceCounter>(0);
  c.Session = "revoked-session";
  auto a = c.Call(kCtx, "device", "list", Request{});
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Response.Code, "device_revoked");
  EXPECT_EQ(a->Status, 403);
  EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 2);
}

// The body is written by hand and sealed with the harness key, bypassing the client, so op and pv
// can be set to anything.
TEST_F(StepUpProofs, ABodyWithAnotherOpOrVersionIsRefused) {
  struct Case {
    const char* name;
    const char* op;
    const char* pv;
    const char* errorHas;
  };
  const Case cases[] = {
      {"a step-up op on a command path", "admin-stepup", "1", "op"},
      {"a sign-in op on a command path", "admin-signin", "1", "op"},
      {"protocol version 2", "admin", "2", "pv must be 1"},
  };
  std::uint64_t ctr = 100;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string body = fmt::format(
        R"({{"args":{{}},"aud":"orvane-standin","ctr":{},"dry_run":false,"idempotency_key":"","nonce":"n-{}","op":"{}","org":"acme","pv":{},"session":"sess-harness-1","ts":{},"verb":"device list"}})",
        ++ctr, ctr, tc.op, tc.pv, now_.load());
    auto env = protocol::Seal(*key_, "dev-req", body, false);
    ASSERT_TRUE(env);
    auto r = svc_->Post("/v1/admin/device/list", env->Marshal());
    EXPECT_EQ(r.Status, 400) << r.Body;
    auto v = json::Parse(r.Body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["code"], "bad_request");
    EXPECT_NE((*v)["error"].get<std::string>().find(tc.errorHas), std::string::npos) << r.Body;
  }
}

}  // namespace
}  // namespace orvane::standin::testing
