// What the stand-in refuses: envelopes that don't hold, and step-up proofs that don't.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/base/http.h"
#include "control/protocol/envelope.h"
#include "tests/integration_adminclient/fixture.h"

namespace orvane::testing {
namespace {

using adminclient::Request;

const base::Context kCtx = base::Context::Background();

// Pairs the raw HTTP status with the parsed admin Response, so the tests can check both.
struct Posted {
  long status = 0;
  adminclient::Response resp;
};

// Sends a hand-made envelope without the admin client. On a transport failure it returns status 0
// and an empty Response; parse problems are recorded as test failures.
Posted post(const std::string& url, const std::string& envelope) {
  base::http::Request hr;
  hr.Method = "POST";
  hr.URL = url;
  hr.Body = envelope;
  auto r = base::http::Do(kCtx, hr);
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) return {};
  auto v = base::json::Parse(r->Body);
  EXPECT_TRUE(v) << r->Body;
  auto resp = adminclient::Response::FromJSON(*v);
  EXPECT_TRUE(resp);
  return {r->Status, resp ? *resp : adminclient::Response{}};
}

class EnvelopeTest : public StandinTest {
 protected:
  // Builds the signed JSON by hand with its keys in sorted order. extra is spliced in just before
  // "nonce", which is how a second "dry_run" key gets in. skewMs shifts ts; for example, -3600000
  // puts it one hour in the past.
  std::string body(std::uint64_t ctr, const std::string& extra = "", std::int64_t skewMs = 0) {
    return fmt::format(
        R"({{"args":{{}},"aud":"{}","ctr":{},"dry_run":false,"idempotency_key":"",{}"nonce":"{}","op":"admin","org":"demo","pv":1,"session":"{}","ts":{},"verb":"device list"}})",
        kAud, ctr, extra, adminclient::NewNonce(), kSession, base::NowMillis() + skewMs);
  }
  // The path names the same verb as the body, "device list".
  std::string url() { return url_ + "/v1/admin/device/list"; }
};

TEST_F(EnvelopeTest, AWellFormedEnvelopeIsAccepted) {
  // Sealed with the device purpose and counter 1, the envelope is the baseline the refusal cases
  // depart from.
  auto env = protocol::Seal(*key_, "dev-req", body(1), false);
  ASSERT_TRUE(env);
  auto p = post(url(), env->Marshal());
  EXPECT_EQ(p.status, 200);
  EXPECT_TRUE(p.resp.OK) << p.resp.Error;
}

TEST_F(EnvelopeTest, RefusedEnvelopes) {
  auto stranger = protocol::NewEd25519Signer();
  struct Case {
    const char* name;
    std::function<std::string()> make;
    int status;
    const char* code;
    const char* errorHas;
  };
  // Every case pre-increments the counter, so the seven cases use 11 through 17 and the final
  // honest envelope uses 18.
  std::uint64_t ctr = 10;
  const Case cases[] = {
      {"tampered body",
       [&] {
         // The body is edited after sealing, so the signature no longer covers it; "device list"
         // and "device show" are both 11 characters long.
         auto env = *protocol::Seal(*key_, "dev-req", body(++ctr), false);
         auto b = *env.Body();
         b.replace(b.find("device list"), 11, "device show");
         env.B = base::Base64URLEncode(b);
         return env.Marshal();
       },
       401, "unauthenticated", "unauthenticated"},
      {"wrong purpose",
       [&] { return protocol::Seal(*key_, "doc", body(++ctr), false)->Marshal(); }, 401,
       "unauthenticated", "purpose"},
      {"unknown kid",
       [&] { return protocol::Seal(stranger, "dev-req", body(++ctr), false)->Marshal(); }, 401,
       "unauthenticated", "unknown device key"},
      {"duplicate key in the envelope",
       [&] {
         auto raw = protocol::Seal(*key_, "dev-req", body(++ctr), false)->Marshal();
         // Inserting at position 1 puts a second "p" key right after the opening brace of the
         // outer envelope.
         return raw.insert(1, R"("p":"dev-req",)");
       },
       400, "bad_request", "duplicate key"},
      {"duplicate key in the signed body",
       [&] {
         // The signature is valid here, but the signed body holds "dry_run" twice.
         return protocol::Seal(*key_, "dev-req", body(++ctr, R"("dry_run":true,)"), false)
             ->Marshal();
       },
       400, "bad_request", "duplicate key"},
      {"another audience",
       [&] {
         auto b = body(++ctr);
         // The audience is swapped before sealing, so only the audience check can refuse it, and
         // the error names the stranger audience.
         b.replace(b.find(kAud), std::string(kAud).size(), "someone-else");
         return protocol::Seal(*key_, "dev-req", b, false)->Marshal();
       },
       401, "unauthenticated", "someone-else"},
      {"a time an hour away",
       [&] {
         return protocol::Seal(*key_, "dev-req", body(++ctr, "", -3600000), false)->Marshal();
       },
       401, "unauthenticated", "window"},
  };
  // SCOPED_TRACE tags every failure with the case name, since all cases share the same checks.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto p = post(url(), tc.make());
    EXPECT_EQ(p.status, tc.status);
    EXPECT_FALSE(p.resp.OK);
    EXPECT_EQ(p.resp.Code, tc.code);
    EXPECT_NE(p.resp.Error.find(tc.errorHas), std::string::npos) << p.resp.Error;
  }
  // None of them was run: the next honest counter is still accepted.
  auto ok = post(url(), protocol::Seal(*key_, "dev-req", body(++ctr), false)->Marshal());
  EXPECT_TRUE(ok.resp.OK) << ok.resp.Error;
}

TEST_F(StandinTest, AnAssertionOverAnotherChallengeIsRefused) {
  auto c = NewClient();
  // The call itself succeeds at the transport level; the refusal arrives in the Response. A
  // prompts_ count of 1 shows the client did not retry.
  auto a = c.CallStepUp(kCtx, "device", "suspend", Request{adminclient::ArgsOf({{"device", "dev_lap1"}}), "", false},
                        WrongChallengeProver());
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_FALSE(a->Response.OK);
  EXPECT_EQ(a->Response.Code, "refused");
  EXPECT_NE(a->Response.Error.find("another challenge"), std::string::npos) << a->Response.Error;
  EXPECT_EQ(prompts_, 1);
}

TEST_F(StandinTest, ATicketIsUsedOnce) {
  auto c = NewClient();
  Request r{adminclient::ArgsOf({{"device", "dev_lap1"}}), "", false};
  // The ticket is requested and proven by hand so that the same proof can be replayed.
  auto t = c.StepUp(kCtx, "device", "suspend", r.Args);
  ASSERT_TRUE(t) << t.error().Message();
  auto pa = Prover()(kCtx, *t);
  ASSERT_TRUE(pa);
  // The last field is 0 for this single-operation ticket; the batch test passes 1 and 2 for its
  // items.
  adminclient::StepUpProof proof{t->Ticket, pa->Assertion, "", 0};
  auto first = c.CallWithProof(kCtx, "device", "suspend", proof, r);
  ASSERT_TRUE(first && first->Response.OK) << first->Response.Error;
  // Once the proof has been used, it is refused both for a different verb and for the same verb
  // again, the latter with "already used".
  auto again = c.CallWithProof(kCtx, "device", "resume", proof, r);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Response.Code, "refused");
  auto same = c.CallWithProof(kCtx, "device", "suspend", proof, r);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Response.Code, "refused");
  EXPECT_NE(same->Response.Error.find("already used"), std::string::npos) << same->Response.Error;
}

TEST_F(StandinTest, ATicketIsBoundToItsVerbAndArguments) {
  auto c = NewClient();
  auto t = c.StepUp(kCtx, "device", "suspend", adminclient::ArgsOf({{"device", "dev_lap1"}}));
  ASSERT_TRUE(t);
  auto pa = Prover()(kCtx, *t);
  ASSERT_TRUE(pa);
  adminclient::StepUpProof proof{t->Ticket, pa->Assertion, "", 0};
  // A proof made for the first device is refused when the arguments name another device.
  auto other = c.CallWithProof(kCtx, "device", "suspend", proof,
                               Request{adminclient::ArgsOf({{"device", "dev_nas1"}}), "", false});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Response.Code, "refused");
  EXPECT_NE(other->Response.Error.find("other arguments"), std::string::npos);
}

TEST_F(StandinTest, ABatchTicketsLaterItemsNeedTheFirst) {
  auto c = NewClient();
  std::vector<adminclient::BatchItem> items = {
      {"device suspend", adminclient::ArgsOf({{"device", "dev_nas1"}})},
      {"device suspend", adminclient::ArgsOf({{"device", "dev_lap1"}})},
  };
  auto t = c.StepUpBatch(kCtx, items);
  ASSERT_TRUE(t) << t.error().Message();
  // The second item's proof carries no assertion of its own.
  adminclient::StepUpProof second{t->Ticket, std::nullopt, "", 2};
  // Before the first item has been proven, the second item is refused.
  auto early = c.CallWithProof(kCtx, "device", "suspend", second, Request{items[1].Args, "", false});
  ASSERT_TRUE(early);
  EXPECT_EQ(early->Response.Code, "refused");
  auto pa = Prover()(kCtx, *t);
  ASSERT_TRUE(pa);
  adminclient::StepUpProof first{t->Ticket, pa->Assertion, "", 1};
  // The first item is proven with the assertion. After that the second item goes through without
  // one, and a second use of it is refused.
  auto one = c.CallWithProof(kCtx, "device", "suspend", first, Request{items[0].Args, "", false});
  ASSERT_TRUE(one && one->Response.OK) << one->Response.Error;
  auto two = c.CallWithProof(kCtx, "device", "suspend", second, Request{items[1].Args, "", false});
  ASSERT_TRUE(two && two->Response.OK) << two->Response.Error;
  auto twice = c.CallWithProof(kCtx, "device", "suspend", second, Request{items[1].Args, "", false});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Response.Code, "refused");
}

TEST_F(StandinTest, SessionCodes) {
  struct Case {
    const char* name;
    const char* seed;
    const char* code;
  };
  // Using the client's own key id means each seeded session differs from a good one only in the
  // field under test.
  auto kid = key_->Public().Kid();
  const Case cases[] = {
      {"expired", R"("expires_at":"2020-01-01T00:00:00Z")", "session_expired"},
      {"idle", R"("last_used":"2020-01-01T00:00:00Z")", "session_idle"},
      {"revoked", R"("revoked":true)", "session_revoked"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case gets its own token, so the seeds made in the loop do not collide.
    std::string token = std::string("sess-") + tc.name;
    ASSERT_TRUE(svc_->SeedJSON(fmt::format(R"({{"sessions":[{{"token":"{}","user":"usr_ann","kid":"{}",{}}}]}})",
                                           token, kid, tc.seed)));
    auto c = NewClient();
    c.Session = token;
    auto a = c.Call(kCtx, "device", "list", Request{});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Response.Code, tc.code);
    // The test pins all three session codes to exit code 2.
    EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 2);
  }
}

}  // namespace
}  // namespace orvane::testing
