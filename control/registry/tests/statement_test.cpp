#include "control/registry/statement.h"

#include <gtest/gtest.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"

namespace orvane::registry {
namespace {

const std::string kBody =
    R"({"pv":1,"type":"org-register","org":"org_1","oseq":4,"oprev":"aGFzaA","ts":1765756800000,"payload":{"handle":"acme", "n":[1,2]}})";

std::string envelopeFor(const std::string& body, const std::string& p = "registry", int tv = 1) {
  StatementEnvelope e;
  e.TV = tv;
  e.P = p;
  e.B = base::Base64URLEncode(body);
  e.Sigs = {{"kaaaaaaaaaaaaaaaaaaaaaaaaaa", "ed25519", "owner", "c2ln"}};
  return e.Marshal();
}

TEST(ParseStatementTest, ReadsEnvelopeAndStatement) {
  std::string raw = envelopeFor(kBody);
  EXPECT_EQ(raw, R"({"tv":1,"p":"registry","b":")" + base::Base64URLEncode(kBody) +
                     R"(","sigs":[{"kid":"kaaaaaaaaaaaaaaaaaaaaaaaaaa","alg":"ed25519","role":"owner","s":"c2ln"}]})");
  auto p = ParseStatement(raw);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Body, kBody);
  EXPECT_EQ(p->St.PV, 1);
  EXPECT_EQ(p->St.Type, "org-register");
  EXPECT_EQ(p->St.Org, "org_1");
  EXPECT_EQ(p->St.OSeq, 4);
  EXPECT_EQ(p->St.OPrev, std::optional<std::string>("aGFzaA"));
  EXPECT_EQ(p->St.Ts, 1765756800000);
  EXPECT_EQ(p->St.Payload, R"({"handle":"acme", "n":[1,2]})");  // as it stands in the body
  EXPECT_EQ(p->Hash, base::Base64URLEncode(base::Sha256(kBody)));
  EXPECT_EQ(p->Hash, Hash(kBody));
  EXPECT_EQ(p->Hash.size(), 43u);
  EXPECT_EQ(p->Env.Marshal(), raw);
}

TEST(ParseStatementTest, NullPrevAndNoPayload) {
  auto p = ParseStatement(envelopeFor(R"({"pv":1,"type":"t","org":"o","oseq":1,"oprev":null,"ts":5})"));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE(p->St.OPrev);
  EXPECT_EQ(p->St.Payload, "");
}

TEST(ParseStatementTest, Refusals) {
  struct Case {
    const char* what;
    std::string raw;
    std::string message;  // a prefix of the error
  };
  std::string envDup = R"({"tv":1,"tv":1,"p":"registry","b":"e30","sigs":[]})";
  const Case cases[] = {
      {"other purpose", envelopeFor(kBody, "trust"), "registry: not a registry statement envelope"},
      {"version 2", envelopeFor(kBody, "registry", 2), "registry: not a registry statement envelope"},
      {"padded body", R"({"tv":1,"p":"registry","b":"e30=","sigs":[]})", "registry: body isn't base64url"},
      {"duplicate key in the envelope", envDup, "protocol: not strict JSON: duplicate key"},
      {"duplicate key in the body", envelopeFor(R"({"pv":1,"pv":2})"),
       "protocol: not strict JSON: duplicate key"},
      {"body not an object", envelopeFor("[1]"), "protocol: not strict JSON"},
      {"wrong type", envelopeFor(R"({"oseq":"4"})"), "field \"oseq\""},
      {"not JSON", "registry", "protocol: not strict JSON"},
  };
  for (const auto& c : cases) {
    auto p = ParseStatement(c.raw);
    ASSERT_FALSE(p) << c.what;
    EXPECT_TRUE(p.error().Message().starts_with(c.message)) << c.what << ": " << p.error().Message();
  }
  EXPECT_TRUE(base::Is(ParseStatement(envelopeFor(kBody, "x")).error(), ErrNotStatement));
}

}  // namespace
}  // namespace orvane::registry
