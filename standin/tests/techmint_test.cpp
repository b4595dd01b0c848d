// A tech device's agent asking the stand-in for a connection over HTTP: minted within the org's
// connects per day; over it, one waiting request an Admin approves (or denies), after which the
// agent's second ask with the request's id connects, once; and every request that isn't the
// device's own, fresh and whole is refused with its code.
#include <gtest/gtest.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/http.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

constexpr int kLimit = 10;  // the standard posture's connects per tech per day

class TechMint : public Harness {
 protected:
  // Cy is a Tech of acme on the computer "cy-laptop", which made `made` connections today; a
  // second computer of Cy's still waits for its approval as a tech device, a third is approved.
  void StartTech(int made) {
    json::Value s = {
        {"users", {{{"id", "usr_cy"}, {"name", "Cy Tech"}, {"roles", {{"org_acme", "tech"}}}}}},
        {"tech_keys",
         {{{"org", "org_acme"}, {"user", "usr_cy"}, {"name", "cy-laptop"}, {"raw", raw(laptop_)}, {"mints_today", made}},
          {{"org", "org_acme"}, {"user", "usr_cy"}, {"name", "cy-desk"}, {"raw", raw(desk_)}, {"status", "pending"}},
          {{"org", "org_acme"}, {"user", "usr_cy"}, {"name", "cy-spare"}, {"raw", raw(spare_)}}}}};
    Start(s);
  }

  static std::string raw(const protocol::Ed25519Signer& k) { return base::Base64URLEncode(k.Public().Raw); }
  static protocol::Ed25519Signer key(const std::string& name) { return *protocol::Ed25519Signer::FromSeed(base::Sha256(name)); }

  // The signed request as the agent sends it; `change` edits the body before it is sealed.
  std::string request(protocol::Ed25519Signer& k, json::Value fields, const std::function<void(json::Value&)>& change = nullptr) {
    json::Value b = {{"op", "tech-mint"}, {"aud", svc_->Opts().Aud},  {"ts", base::UnixMillis(base::Clock::now())},
                     {"nonce", base::Base64URLEncode(base::RandomBytes(16))}, {"org", "acme"}, {"user", "usr_cy"},
                     {"hours", 4}};
    for (auto it = fields.begin(); it != fields.end(); ++it) b[it.key()] = it.value();
    if (change) change(b);
    return protocol::Seal(k, "dev-req", json::Marshal(b), false)->Marshal();
  }
  struct Answer {
    long status = 0;
    json::Value body;
    std::string code() const { return body.value("code", ""); }
    std::string state() const { return body.contains("result") ? body["result"]["org"].value("state", "") : ""; }
    std::string approval() const { return body.contains("result") ? body["result"]["org"].value("approval", "") : ""; }
  };
  Answer post(const std::string& envelope) {
    base::http::Request req;
    req.Method = "POST";
    req.URL = url_ + "/v1/tech/mint";
    req.Body = envelope;
    req.Header = {{"Content-Type", "application/json"}};
    auto r = base::http::Do(base::Context::Background(), req);
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return {};
    auto v = json::Parse(r->Body);
    return {r->Status, v ? *v : json::Value()};
  }
  Answer mint(json::Value fields = json::Value::object()) { return post(request(laptop_, std::move(fields))); }

  protocol::Ed25519Signer laptop_ = key("cy-laptop tunnel key");
  protocol::Ed25519Signer desk_ = key("cy-desk tunnel key");
  protocol::Ed25519Signer spare_ = key("cy-spare tunnel key");
};

TEST_F(TechMint, OverTheLimitWaitsForAnAdminThenConnectsOnce) {
  StartTech(kLimit - 1);
  auto first = mint({{"reason", "router swap"}});
  ASSERT_EQ(first.status, 200) << json::Marshal(first.body);
  EXPECT_EQ(first.state(), "up");
  EXPECT_FALSE(first.body["result"]["org"].value("not_after", "").empty());

  // The next one is over the limit: a request waits, and asking again finds the same one.
  auto over = mint({{"reason", "second site visit"}});
  ASSERT_EQ(over.state(), "pending_approval") << json::Marshal(over.body);
  const std::string id = over.approval();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(mint().approval(), id);
  // The Admins see it with its count, the limit and the reason.
  auto list = Plain("approval list");
  ASSERT_TRUE(list.OK) << list.Error;
  int found = 0;
  for (const auto& row : list.Result.value_or(json::Value::array())) {
    if (row.value("id", "") != id) continue;
    ++found;
    EXPECT_EQ(row.value("kind", ""), "tech-mint-overlimit");
    auto subject = row["subject"].is_string() ? *json::Parse(row["subject"].get<std::string>()) : row["subject"];
    EXPECT_EQ(subject.value("count", 0), kLimit + 1);
    EXPECT_EQ(subject.value("limit", 0), kLimit);
    EXPECT_EQ(subject.value("reason", ""), "second site visit");
  }
  EXPECT_EQ(found, 1);

  // Until an Admin approves, the request's id only waits.
  auto waiting = mint({{"approval", id}});
  EXPECT_EQ(waiting.state(), "pending_approval");
  EXPECT_EQ(waiting.approval(), id);
  auto ok = Run("tech approve", {{"approval", id}});
  ASSERT_TRUE(ok.OK) << ok.Code << " " << ok.Error;
  auto up = mint({{"approval", id}});
  EXPECT_EQ(up.state(), "up") << json::Marshal(up.body);
  // Used once: asking with it again is refused, and the next connection asks anew.
  auto again = mint({{"approval", id}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.code(), "conflict");
  auto next = mint();
  EXPECT_EQ(next.state(), "pending_approval");
  EXPECT_NE(next.approval(), id);
}

TEST_F(TechMint, ADeniedRequestNeverConnects) {
  StartTech(kLimit);
  auto over = mint();
  ASSERT_EQ(over.state(), "pending_approval") << json::Marshal(over.body);
  ASSERT_TRUE(Run("approval deny", {{"id", over.approval()}}).OK);
  auto denied = mint({{"approval", over.approval()}});
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.code(), "denied");
  // An Admin can't approve it after.
  EXPECT_EQ(Run("tech approve", {{"approval", over.approval()}}).Code, "conflict");
}

TEST_F(TechMint, RefusesWhatIsntTheDevicesOwnFreshRequest) {
  StartTech(0);
  auto stranger = key("someone else's computer");
  const std::string once = request(laptop_, json::Value::object());
  ASSERT_EQ(post(once).state(), "up");
  const auto old = base::UnixMillis(base::Clock::now()) - 60 * 60 * 1000;

  struct Case {
    const char* what;
    std::string envelope;
    long status;
    const char* code;
  };
  const Case cases[] = {
      {"the same request again", once, 409, "replay"},
      {"a key that is no tech device", request(stranger, json::Value::object()), 401, "unauthenticated"},
      {"another audience", request(laptop_, {{"aud", "elsewhere"}}), 401, "unauthenticated"},
      {"an hour old", request(laptop_, {{"ts", old}}), 401, "unauthenticated"},
      {"no nonce", request(laptop_, json::Value::object(), [](json::Value& b) { b.erase("nonce"); }), 400, "bad_request"},
      {"hours 0", request(laptop_, {{"hours", 0}}), 400, "invalid"},
      {"hours 11", request(laptop_, {{"hours", 11}}), 400, "invalid"},
      {"another person on this computer", request(laptop_, {{"user", "usr_ann"}}), 404, "not_registered"},
      {"a computer still waiting for its approval", request(desk_, json::Value::object()), 403, "not_home_approved"},
      {"another org", request(laptop_, {{"org", "nowhere"}}), 404, "not_found"},
      {"an approval that is no such request", request(laptop_, {{"approval", "apr_nothing"}}), 404, "not_found"},
  };
  for (const auto& c : cases) {
    auto a = post(c.envelope);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << json::Marshal(a.body);
    EXPECT_EQ(a.code(), c.code) << c.what;
  }
  // A signature that doesn't match its body.
  auto env = *protocol::ParseEnvelope(request(laptop_, json::Value::object()), protocol::kEnvelopeLimit);
  env.B = base::Base64URLEncode(R"({"op":"tech-mint","hours":10})");
  EXPECT_EQ(post(env.Marshal()).code(), "unauthenticated");
}

TEST_F(TechMint, AnotherComputersRequestIsNotThisOnes) {
  StartTech(kLimit);
  auto over = mint();
  ASSERT_EQ(over.state(), "pending_approval");
  ASSERT_TRUE(Run("tech approve", {{"approval", over.approval()}}).OK);
  // Cy's spare computer, approved as a tech device too, can't ride the laptop's request.
  auto spare = post(request(spare_, {{"approval", over.approval()}}));
  EXPECT_EQ(spare.status, 403);
  EXPECT_EQ(spare.code(), "refused");
  EXPECT_EQ(mint({{"approval", over.approval()}}).state(), "up");
}

}  // namespace
}  // namespace orvane::standin::testing
