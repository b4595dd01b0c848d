#include "control/approvalprompt/approvalprompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/envelope.h"

namespace orvane::approvalprompt {
namespace {

namespace json = base::json;

std::string b64(std::string_view s) { return base::Base64Encode(s); }

// A registry statement envelope (standard base64 of its JSON, as approvals carry it).
std::string statementEnvelope(const std::string& body) {
  json::Value env = {{"tv", 1}, {"p", "registry"}, {"b", base::Base64URLEncode(body)},
                     {"sigs", json::Value::array()}};
  return json::Marshal(env);
}

std::string caRetire(const std::string& org, int seq) {
  return json::Marshal(json::Value{{"pv", 1},
                                   {"type", "ca-retire"},
                                   {"org", org},
                                   {"oseq", seq},
                                   {"oprev", nullptr},
                                   {"ts", 1},
                                   {"payload", {{"ca_sha", "abc"}}}});
}

struct Approval {
  std::string id = "apr_1";
  std::string org = "org_A";
  std::string kind = "anchor-use";
  std::string state = "pending";
  std::string purpose = "owner-bind";
  std::string notAfter = "2030-01-01T00:00:00Z";
  json::Value detail;
  std::vector<std::string> bodies;  // what the hashes cover
  bool base64Subject = false;

  std::string List() const {
    json::Value hashes = json::Value::array();
    for (const auto& b : bodies) hashes.push_back(protocol::BodyHash(b));
    json::Value view = {{"purpose", purpose},
                        {"approval",
                         {{"id", id}, {"org", org}, {"kind", "anchor-use"}, {"hashes", hashes},
                          {"not_after", notAfter}}},
                        {"detail", detail}};
    json::Value subject = base64Subject ? json::Value(b64(json::Marshal(view))) : view;
    json::Value row = {{"id", id}, {"kind", kind}, {"state", state}, {"subject", subject}};
    return json::Marshal(json::Value::array({row}));
  }
};

Approval ownerBind(const std::string& body) {
  Approval a;
  a.detail = {{"body", b64(body)}};
  a.bodies = {body};
  return a;
}

base::TimePoint now() { return *base::ParseRFC3339("2029-06-01T00:00:00Z"); }

TEST(Challenge, KnownVectorAndExpiry) {
  OwnerApproval a;
  a.ID = "apr_1";
  a.Org = "org_A";
  a.Kind = "anchor-use";
  a.Hashes = {"hB", "hA"};
  a.NotAfter = "2027-01-15T10:00:00.123+01:00";
  EXPECT_EQ(base::HexEncode(ApprovalChallenge(a)),
            "b20aa65e752dffbda136b82436eb3a8bf5d6be07919aa70ee03c05bac1f8dac5");
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"2027-01-15T10:00:00.123+01:00", "2027-01-15T10:00:00+01:00"},
                                         {"2027-01-15T10:00:00+00:00", "2027-01-15T10:00:00Z"},
                                         {"2027-01-15T10:00:00.5Z", "2027-01-15T10:00:00Z"},
                                         {"2027-01-15T10:00:00-05:30", "2027-01-15T10:00:00-05:30"}}) {
    a.NotAfter = c.in;
    EXPECT_EQ(a.Expiry(), c.out);
  }
}

TEST(Pending, Refusals) {
  struct Case {
    std::string name;
    std::function<void(Approval&)> change;
    std::string org;
    std::string error;
  };
  std::vector<Case> cases = {
      {"ok", [](Approval&) {}, "org_A", ""},
      {"base64 subject", [](Approval& a) { a.base64Subject = true; }, "org_A", ""},
      {"missing", [](Approval& a) { a.id = "apr_2"; }, "org_A", "no pending approval apr_1"},
      {"kind", [](Approval& a) { a.kind = "member"; }, "org_A",
       "approval apr_1 is a member approval, not an Owner (anchor-use) one"},
      {"state", [](Approval& a) { a.state = "approved"; }, "org_A",
       "approval apr_1 is approved, not pending"},
      {"other org", [](Approval&) {}, "org_B",
       "approval apr_1 is for org org_A, not this profile's org org_B"},
      {"no org", [](Approval&) {}, "", "approval apr_1 is for org org_A, not this profile's org "},
      {"expired", [](Approval& a) { a.notAfter = "2029-05-31T23:59:59.9+00:00"; }, "org_A",
       "approval apr_1 expired at 2029-05-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Approval a = ownerBind(R"({"owner":"kid1"})");
    c.change(a);
    auto list = a.List();
    if (c.name == "missing") a.id = "apr_1";
    auto v = Pending(list, c.org, "apr_1", now());
    if (c.error.empty()) {
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ(v->Purpose, "owner-bind");
      EXPECT_EQ(v->Approval.Org, "org_A");
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), c.error);
    }
  }
  auto bad = Pending("{", "org_A", "apr_1", now());
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("approval list: "));
  EXPECT_EQ(Pending("null", "org_A", "apr_1", now()).error().Message(), "no pending approval apr_1");
}

TEST(Bodies, ByPurpose) {
  const std::string stmt = caRetire("org_A", 7);
  const std::string retire =
      R"({"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})";
  struct Case {
    std::string name;
    std::string purpose;
    json::Value detail;
    std::vector<std::string> whats;
    std::string error;
  };
  std::vector<Case> cases = {
      {"registry", "registry:ca-retire", {{"envelopes", {b64(statementEnvelope(stmt))}}},
       {"registry ca-retire statement #7 for org_A"}, ""},
      {"trust", "trust:rotate", {{"body", b64("{\"epoch\":2}")}, {"statements", {b64(statementEnvelope(stmt))}}},
       {"trust doc", "registry ca-retire statement #7 for org_A"}, ""},
      {"owner", "owner-unbind", {{"body", b64("x")}}, {"Owner binding change"}, ""},
      {"retire", "org-retire", {{"body", b64(retire)}, {"statements", {b64(statementEnvelope(stmt))}}},
       {"signer: retire this org's keys (destroyed after the signer's window)",
        "registry ca-retire statement #7 for org_A"},
       ""},
      {"unknown", "mystery", {}, {}, "approval apr_1: unknown purpose \"mystery\", so the CLI can't show what it signs"},
      {"bad statement", "registry:x", {{"envelopes", {b64("{\"tv\":2}")}}}, {},
       "a statement in the approval: registry: not a registry statement envelope"},
      {"bad detail", "owner-bind", {{"body", 5}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View v;
    v.Purpose = c.purpose;
    v.Approval.ID = "apr_1";
    v.Approval.Org = "org_A";
    v.Detail = json::Marshal(c.detail);
    auto bodies = Bodies(v);
    if (c.name == "bad detail") {
      ASSERT_FALSE(bodies);
      EXPECT_THAT(bodies.error().Message(), ::testing::StartsWith("approval detail: "));
      continue;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(bodies);
      EXPECT_EQ(bodies.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(bodies) << bodies.error().Message();
    std::vector<std::string> whats;
    for (const auto& b : *bodies) whats.push_back(b.What);
    EXPECT_EQ(whats, c.whats);
  }
}

TEST(Bodies, OrgRetireChecks) {
  const std::string good =
      R"({"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})";
  const std::string cancel =
      R"({"pv":1,"org":"org_A","op":"cancel","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"legal"})";
  const std::string pre = "approval apr_1: its org-retire body ";
  const std::string post = "; refusing to sign it";
  struct Case {
    std::string name, body;
    std::vector<std::string> stmts;
    std::string error;  // "" for ok
  };
  std::vector<Case> cases = {
      {"retire", good, {caRetire("org_A", 1)}, ""},
      {"cancel", cancel, {}, ""},
      {"duplicate key", R"({"pv":1,"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})",
       {}, "isn't strict JSON (a duplicate key, or over the size limit)"},
      {"too large", std::string(R"({"pv":1,"x":")") + std::string(70000, 'a') + "\"}", {},
       "isn't strict JSON (a duplicate key, or over the size limit)"},
      {"extra key", R"({"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner","x":1})",
       {}, "isn't a retire or cancel of org org_A"},
      {"other org", R"({"pv":1,"org":"org_B","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})",
       {}, "isn't a retire or cancel of org org_A"},
      {"pv 2", R"({"pv":2,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})",
       {}, "isn't a retire or cancel of org org_A"},
      {"op", R"({"pv":1,"org":"org_A","op":"delete","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"owner"})",
       {}, "isn't a retire or cancel of org org_A"},
      {"deletion id", R"({"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHIJKMNPQR","class":"owner"})",
       {}, "has a malformed deletion id or class"},
      {"class", R"({"pv":1,"org":"org_A","op":"retire","deletion":"odl_0123456789ABCDEFGHJKMNPQRS","class":"user"})",
       {}, "has a malformed deletion id or class"},
      {"other statement", good, {caRetire("org_B", 1)}, "covers a statement that isn't a ca-retire of org org_A"},
      {"cancel with statements", cancel, {caRetire("org_A", 1)},
       "covers a statement that isn't a ca-retire of org org_A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View v;
    v.Purpose = "org-retire";
    v.Approval.ID = "apr_1";
    v.Approval.Org = "org_A";
    json::Value stmts = json::Value::array();
    for (const auto& s : c.stmts) stmts.push_back(b64(statementEnvelope(s)));
    v.Detail = json::Marshal(json::Value{{"body", b64(c.body)}, {"statements", stmts}});
    auto bodies = Bodies(v);
    if (c.error.empty()) {
      ASSERT_TRUE(bodies) << bodies.error().Message();
      EXPECT_EQ((*bodies)[0].Bytes, c.body);
      EXPECT_EQ(KindOf("org-retire", (*bodies)[0].Bytes), c.name);
    } else {
      ASSERT_FALSE(bodies);
      EXPECT_EQ(bodies.error().Message(), pre + c.error + post);
    }
  }
}

TEST(Words, HashesMustMatchAndLongStringsAreCut) {
  std::string longValue(100, 'x');
  std::string body = R"({"b":")" + longValue + R"(","a":[1,2.5]})";
  Approval a = ownerBind(body);
  a.notAfter = "2030-01-01T00:00:00.25+02:00";
  auto v = Pending(a.List(), "org_A", "apr_1", now());
  ASSERT_TRUE(v);
  auto bodies = Bodies(*v);
  ASSERT_TRUE(bodies);
  auto words = Words(*v, *bodies);
  ASSERT_TRUE(words) << words.error().Message();
  EXPECT_EQ(*words,
            "approve apr_1 for org org_A (until 2030-01-01T00:00:00+02:00), 1 bodies the anchor "
            "signs:\n  - Owner binding change: {\"a\":[1,2.5],\"b\":\"xxxxxxxxxxxxxxxxxxxxxxxx...(100 chars)\"}");
  // Another body than the hashes cover.
  (*bodies)[0].Bytes = "{}";
  EXPECT_EQ(Words(*v, *bodies).error().Message(),
            "approval apr_1: its bodies don't hash to the approval's hashes; refusing to sign "
            "what can't be shown");
  EXPECT_FALSE(Words(*v, {}));
  std::vector<Body> notJSON = {{"w", "\x01\x02"}};
  v->Approval.Hashes = {protocol::BodyHash("\x01\x02")};
  EXPECT_THAT(*Words(*v, notJSON), ::testing::EndsWith("\n  - w: (2 bytes, not JSON)"));
}

TEST(Fields, WalkAndCut) {
  struct Case {
    std::string name, body;
    std::vector<Field> fields;
  };
  const std::string hundred = std::string(99, 'y') + "\xc3\xa9";  // 100 code points
  std::vector<Case> cases = {
      {"nested", R"({"b":{"y":true,"x":null},"a":3})", {{"a", "3"}, {"b.x", "null"}, {"b.y", "true"}}},
      {"tags", R"({"tags":["web","db",{"k":1}]})", {{"tags", R"(web, db, {"k":1})"}}},
      {"empty array", R"({"tags":[]})", {{"tags", ""}}},
      {"empty object", R"({})", {}},
      {"top string", R"("hi")", {{"", "hi"}}},
      {"not JSON", "abc", {{"body", "3 bytes, not JSON"}}},
      {"cut", R"({"v":")" + hundred + R"("})",
       {{"v", std::string(24, 'y') + "\u2026(100 chars)"}}},
      {"statement payload", caRetire("org_A", 3), {{"ca_sha", "abc"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldsOf(c.body), c.fields);
  }
  EXPECT_EQ(KindOf("registry:x", caRetire("org_A", 3)), "ca-retire");
  EXPECT_EQ(KindOf("owner-bind", "{}"), "");
  EXPECT_EQ(Cut(std::string(96, 'z')), std::string(96, 'z'));
}

TEST(Assert, AsksTheProverWithOnlyChallengeAndWords) {
  Approval a = ownerBind(R"({"owner":"kid1"})");
  auto list = [&](const base::Context&) -> base::Result<adminclient::Response> {
    adminclient::Response r;
    r.OK = true;
    r.Result = json::Value::parse(a.List());
    return r;
  };
  adminclient::StepUpTicket seen;
  adminclient::Prover prover = [&](const base::Context&, const adminclient::StepUpTicket& t)
      -> base::Result<adminclient::ProverAnswer> {
    seen = t;
    return adminclient::ProverAnswer{std::string("{\"sig\":1}"), ""};
  };
  auto got = Assert(base::Context::Background(), prover, list, "org_A", "apr_1", now());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "{\"sig\":1}");
  EXPECT_TRUE(seen.Ticket.empty());
  EXPECT_TRUE(seen.Verb.empty());
  EXPECT_TRUE(seen.ArgsHash.empty());
  auto v = Pending(a.List(), "org_A", "apr_1", now());
  EXPECT_EQ(seen.Challenge, base::Base64URLEncode(ApprovalChallenge(v->Approval)));
  EXPECT_THAT(seen.Summary, ::testing::StartsWith("approve apr_1 for org org_A"));

  EXPECT_TRUE(base::Is(Assert(base::Context::Background(), {}, list, "org_A", "apr_1", now()).error(),
                       ErrNoProver));
  auto refused = [](const base::Context&) -> base::Result<adminclient::Response> {
    adminclient::Response r;
    r.Error = "not allowed";
    r.Code = "refused";
    return r;
  };
  EXPECT_EQ(Assert(base::Context::Background(), prover, refused, "org_A", "apr_1", now()).error().Message(),
            "approval list: not allowed");
}

}  // namespace
}  // namespace orvane::approvalprompt
