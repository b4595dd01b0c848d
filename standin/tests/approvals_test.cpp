// Owner approvals on the stand-in: the list's states, approve with the Owner's passkey over the
// approval challenge, and deny.
#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/envelope.h"
#include "standin/handlers.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// The request body that every anchor-use approval in this file covers. Its hash goes into the
// approval and its base64 text into the row's detail, so both must be built from this one string.
const std::string kBody = R"({"owner":"kid_owner_new","reason":"new laptop"})";

// Builds the approval object that ApprovalChallengeOf reads. rightAssertion rebuilds it with the
// same far-future expiry, so a stored row and a challenge match only while both use the same id
// and notAfter.
json::Value approvalOf(const std::string& id, const std::string& notAfter) {
  return {{"id", id},
          {"org", "org_acme"},
          {"kind", "anchor-use"},
          {"hashes", {protocol::BodyHash(kBody)}},
          {"not_after", notAfter}};
}

// Builds a stored approval row. With base64Subject set, the subject is the base64 of the
// marshalled view rather than the JSON object itself, which lets a test check that approving keeps
// that encoding.
json::Value rowOf(const std::string& id, const std::string& notAfter, bool base64Subject = false) {
  json::Value view = {{"purpose", "owner-bind"},
                      {"approval", approvalOf(id, notAfter)},
                      {"detail", {{"body", base::Base64Encode(kBody)}}}};
  json::Value subject = view;
  if (base64Subject) subject = base::Base64Encode(json::Marshal(view));
  return {{"id", id},
          {"org", "org_acme"},
          {"kind", "anchor-use"},
          {"subject", subject},
          {"created_at", "2026-12-15T06:00:00Z"},
          {"expires_at", notAfter}};
}

class Approvals : public Harness {
 protected:
  void SetUp() override {
    // Four rows: two pending anchor-use approvals that differ only in how the subject is encoded,
    // one whose expiry has passed, and a tech-device row with no expiry or purpose, used to reach
    // the kind check.
    json::Value approvals = {
        rowOf("apr_ok", "2099-01-01T00:00:00Z"),
        rowOf("apr_b64", "2099-01-01T00:00:00Z", true),
        rowOf("apr_old", "2020-01-01T00:00:00Z"),
        {{"id", "apr_tech"}, {"org", "org_acme"}, {"kind", "tech-device"}, {"subject", {{"device", "dev_x"}}}},
    };
    Start({{"approvals", approvals}});
  }

  // Signs the challenge through the harness and parses the result. If parsing fails, the test is
  // marked failed and an empty value is returned so the calling case still runs.
  json::Value assertionFor(const std::string& challenge) {
    auto a = json::Parse(Assert(challenge));
    EXPECT_TRUE(a);
    return a ? *a : json::Value();
  }
  // The assertion approve should accept: one made over the challenge of the approval exactly as
  // rowOf stored it for this id.
  json::Value rightAssertion(const std::string& id) {
    return assertionFor(ApprovalChallengeOf(approvalOf(id, "2099-01-01T00:00:00Z")));
  }
  // Returns an empty value when the id isn't listed, so a following .value("state", "") yields ""
  // and the comparison simply fails.
  json::Value listed(const std::string& id) {
    auto r = Plain("approval list");
    EXPECT_TRUE(r.OK) << r.Error;
    for (const auto& row : r.Result.value_or(json::Value::array()))
      if (row.value("id", "") == id) return row;
    return {};
  }
};

// apr_old is listed as expired from its past expiry alone. apr_tech has no expiry and stays
// pending.
TEST_F(Approvals, ListGivesEachRowItsState) {
  EXPECT_EQ(listed("apr_ok").value("state", ""), "pending");
  EXPECT_EQ(listed("apr_old").value("state", ""), "expired");
  EXPECT_EQ(listed("apr_tech").value("state", ""), "pending");
}

TEST_F(Approvals, ApproveWithTheOwnersPasskeyRecordsIt) {
  auto r = Plain("approval approve", {{"id", "apr_ok"}, {"assertion", rightAssertion("apr_ok")}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  auto row = listed("apr_ok");
  EXPECT_EQ(row.value("state", ""), "approved");
  // decided_by names the signed-in user, with the "user:" prefix.
  EXPECT_EQ(row.value("decided_by", ""), "user:usr_ann");
  // The accepted assertion is written into the approval object inside the row's subject.
  EXPECT_FALSE(row["subject"]["approval"].value("assertion", "").empty());
  // Once only.
  auto again = Plain("approval approve", {{"id", "apr_ok"}, {"assertion", rightAssertion("apr_ok")}});
  // The same valid assertion is refused as a conflict the second time, because the row is no
  // longer pending; the message names its current state.
  EXPECT_EQ(again.Code, "conflict");
  EXPECT_EQ(again.Error, "approval apr_ok is approved, not pending");
}

TEST_F(Approvals, ABase64SubjectApprovesAndStaysBase64) {
  auto r = Plain("approval approve", {{"id", "apr_b64"}, {"assertion", rightAssertion("apr_b64")}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  auto row = listed("apr_b64");
  EXPECT_EQ(row.value("state", ""), "approved");
  ASSERT_TRUE(row["subject"].is_string());
  // The stored subject is still a string, so it is decoded and parsed to reach the assertion
  // written inside the view.
  auto inner = json::Parse(*base::Base64Decode(row["subject"].get<std::string>()));
  ASSERT_TRUE(inner);
  EXPECT_FALSE((*inner)["approval"].value("assertion", "").empty());
}

TEST_F(Approvals, RefusalsLeaveTheApprovalPending) {
  // A copy of apr_ok's approval with a different body hash. A passkey over its challenge signs
  // something the stored row doesn't say, so approve must refuse it.
  auto changed = approvalOf("apr_ok", "2099-01-01T00:00:00Z");
  changed["hashes"] = {protocol::BodyHash(R"({"owner":"someone_else"})")};
  struct Case {
    const char* name;
    json::Value args;
    const char* code;
    std::string error;  // "" = any text
  };
  // Each case stops at a different check: unknown id, wrong kind, expiry, missing assertion, then
  // three assertions over challenges that aren't apr_ok's own. Those last three expect "refused"
  // with any message.
  std::vector<Case> cases = {
      {"unknown id", {{"id", "apr_none"}, {"assertion", rightAssertion("apr_ok")}}, "not_found",
       "no approval \"apr_none\""},
      {"not an Owner approval", {{"id", "apr_tech"}, {"assertion", rightAssertion("apr_ok")}},
       "invalid", "approval apr_tech is a tech-device approval, not an Owner (anchor-use) one"},
      {"expired", {{"id", "apr_old"}, {"assertion", rightAssertion("apr_old")}}, "conflict",
       "approval apr_old expired at 2020-01-01T00:00:00Z"},
      {"no assertion", {{"id", "apr_ok"}}, "invalid", ""},
      {"over a changed approval", {{"id", "apr_ok"}, {"assertion", assertionFor(ApprovalChallengeOf(changed))}},
       "refused", ""},
      {"over another approval's challenge", {{"id", "apr_ok"}, {"assertion", rightAssertion("apr_b64")}},
       "refused", ""},
      {"over a step-up style random challenge", {{"id", "apr_ok"}, {"assertion", assertionFor("0123456789abcdef0123456789abcdef")}},
       "refused", ""},
  };
  for (const auto& c : cases) {
    auto r = Plain("approval approve", c.args);
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
    if (!c.error.empty()) {
      EXPECT_EQ(r.Error, c.error) << c.name;
    }
  }
  // After every refusal apr_ok is still pending, so no failed attempt recorded a decision.
  EXPECT_EQ(listed("apr_ok").value("state", ""), "pending");
}

TEST_F(Approvals, DenyClosesAPendingApprovalOnce) {
  // Denying the pending tech-device row succeeds. A second deny of that row, and a deny of the
  // expired apr_old, both give a conflict because neither is pending.
  auto r = Run("approval deny", {{"id", "apr_tech"}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  EXPECT_EQ(listed("apr_tech").value("state", ""), "denied");
  auto again = Run("approval deny", {{"id", "apr_tech"}});
  EXPECT_EQ(again.Code, "conflict");
  EXPECT_EQ(Run("approval deny", {{"id", "apr_old"}}).Code, "conflict");
}

// Listing the hashes in a different order, or writing the same second with 250 ms and an explicit
// +00:00 offset, must not change the challenge. Changing any one field, or dropping a hash, must
// change it.
TEST(ApprovalChallenge, ExpiryOffsetAndHashOrderDontChangeIt) {
  json::Value a = {{"id", "apr_1"}, {"org", "org_acme"}, {"kind", "anchor-use"},
                   {"hashes", {"bbb", "aaa"}}, {"not_after", "2099-01-01T00:00:00Z"}};
  json::Value b = a;
  b["hashes"] = {"aaa", "bbb"};
  b["not_after"] = "2099-01-01T00:00:00.250+00:00";
  EXPECT_EQ(ApprovalChallengeOf(a), ApprovalChallengeOf(b));
  // The challenge is 32 characters long.
  EXPECT_EQ(ApprovalChallengeOf(a).size(), 32u);
  for (const char* key : {"id", "org", "kind", "not_after"}) {
    json::Value c = a;
    // not_after is moved by one whole second, because the sub-second difference in b leaves the
    // challenge unchanged.
    c[key] = key == std::string("not_after") ? "2099-01-01T00:00:01Z" : "other";
    EXPECT_NE(ApprovalChallengeOf(a), ApprovalChallengeOf(c)) << key;
  }
  json::Value d = a;
  d["hashes"] = {"aaa"};
  EXPECT_NE(ApprovalChallengeOf(a), ApprovalChallengeOf(d));
}

}  // namespace
}  // namespace orvane::standin::testing
