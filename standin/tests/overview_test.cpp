// The Overview's and Control plane's verbs on the stand-in: counts computed from the store,
// convergence from the nodes' verdicts, the fleet's demo filling every panel, the failing-verb
// switch, the IPv4 range, key revokes and the registry's two-step writes.
#include <gtest/gtest.h>

#include <map>

#include "standin/handlers.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Seeds a user who owns both acme and fleet; with the "demo" seed this lets the tests read the
// fleet org.
const json::Value kAnnInFleet = {
    {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "owner"}}}}}}};

// Builds a device of org acme in zone default. Passing nullptr for seenAgo leaves seen_ago out, as
// the pending devices below do.
json::Value edgeDevice(const std::string& id, const std::string& kind, const std::string& status = "active",
                       const char* seenAgo = "2m") {
  json::Value d = {{"id", id}, {"org", "org_acme"}, {"name", id}, {"kind", kind}, {"status", status}, {"zone", "default"}};
  if (seenAgo) d["seen_ago"] = seenAgo;
  return d;
}

class Overview : public Harness {
 protected:
  // Calls the verb in the given org without answering a passkey prompt, records a failure if the
  // verb is refused, and returns null when there is no Result.
  json::Value result(const std::string& verb, const std::string& org = "acme") {
    auto r = Plain(verb, {}, org);
    EXPECT_TRUE(r.OK) << verb << ": " << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  // Finds the approval row by id, takes the approval inside its subject, and parses the answer to
  // its challenge as the JSON that approval approve takes. challengeOf appears only in the failure
  // message.
  json::Value pendingApproval(const std::string& id, const std::string& challengeOf) {
    // The approval as listed, approved with the Owner's passkey over its challenge.
    for (const auto& row : result("approval list"))
      if (row.value("id", "") == id) {
        auto view = row["subject"];
        auto a = json::Parse(Assert(ApprovalChallengeOf(view["approval"])));
        EXPECT_TRUE(a);
        return a ? *a : json::Value();
      }
    ADD_FAILURE() << "no approval " << id << " (" << challengeOf << ")";
    return {};
  }
};

TEST_F(Overview, CountsComeFromTheStore) {
  // Seeds two pending devices, one active device and five approvals: one admin-device, two tech
  // kinds, and two anchor-use, one of them past its expires_at.
  Start({{"devices", {edgeDevice("dev_p1", "endpoint", "pending", nullptr), edgeDevice("dev_p2", "endpoint", "pending", nullptr),
                      edgeDevice("dev_ok", "endpoint")}},
         {"approvals",
          {{{"id", "apr_a1"}, {"org", "org_acme"}, {"kind", "admin-device"}, {"subject", json::Value::object()}},
           {{"id", "apr_t1"}, {"org", "org_acme"}, {"kind", "tech-device"}, {"subject", json::Value::object()}},
           {{"id", "apr_t2"}, {"org", "org_acme"}, {"kind", "tech-connection"}, {"subject", json::Value::object()}},
           {{"id", "apr_o1"}, {"org", "org_acme"}, {"kind", "anchor-use"}, {"subject", json::Value::object()},
            {"expires_at", "2099-01-01T00:00:00Z"}},
           {{"id", "apr_old"}, {"org", "org_acme"}, {"kind", "anchor-use"}, {"subject", json::Value::object()},
            {"expires_at", "2020-01-01T00:00:00Z"}}}}});
  auto needs = result("org overview")["needs"];
  EXPECT_EQ(needs["device_approvals"], 2);
  EXPECT_EQ(needs["admin_device_requests"], 1);
  // tech-device and tech-connection both count as tech requests, giving 2.
  EXPECT_EQ(needs["tech_requests"], 2);
  EXPECT_EQ(needs["owner_approvals"], 1) << "an expired approval waits for nobody";
  // Approving a device takes it off the count.
  ASSERT_TRUE(Run("device approve", {{"device", "dev_p1"}}).OK);
  EXPECT_EQ(result("org overview")["needs"]["device_approvals"], 1);
}

TEST_F(Overview, ConvergenceAndPlanFollowTheNodes) {
  Start(kAnnInFleet, "demo");
  auto conv = result("org overview", "fleet")["convergence"];
  // lighthouse-us (CONVERGED + DRIFT) and relay-eu (APPLY-FAILED + DRIFT) drift; hq-gw-2 has
  // reported nothing; relay-office was last seen 45 minutes ago.
  EXPECT_EQ(conv["drifting"], 2) << conv.dump();
  EXPECT_EQ(conv["unknown"], 1) << conv.dump();
  EXPECT_EQ(conv["stragglers"], 1) << conv.dump();
  EXPECT_EQ(conv["converged"], 3) << conv.dump();
  auto plan = result("edge plan", "fleet");
  EXPECT_EQ(plan["active"]["lighthouse"], 2);
  EXPECT_EQ(plan["active"]["fedlighthouse"], 1);
  EXPECT_EQ(plan["missing"], json::Value::array({"fedlighthouse"}));
  auto check = result("edge converge", "fleet");
  // Collects each document's state for dev_frl1, keyed by doc, so the check holds whatever order
  // the verdicts come in.
  std::map<std::string, std::string> relayEU;
  for (const auto& v : check["verdicts"])
    if (v.value("device", "") == "dev_frl1") relayEU[v.value("doc", "")] = v.value("state", "");
  EXPECT_EQ(relayEU, (std::map<std::string, std::string>{{"certs", "DRIFT"}, {"config", "APPLY-FAILED"}}));
  // The list holds the edge nodes only.
  auto nodes = result("edge list", "fleet");
  ASSERT_FALSE(nodes.empty());
  for (const auto& n : nodes) EXPECT_NE(n.value("kind", ""), "endpoint") << n.dump();
}

TEST_F(Overview, TheFleetFillsEveryPanel) {
  Start(kAnnInFleet, "demo");
  auto org = result("org show", "fleet");
  // The fleet's v6 prefix is shown with its /48 length, and no IPv4 range is set.
  EXPECT_EQ(org["v6_prefix"], "fd7a:115c:a1e1::/48");
  EXPECT_FALSE(org.contains("v4_prefix"));
  EXPECT_EQ(org["ring"], "default");
  auto rings = result("release rings", "fleet");
  ASSERT_EQ(rings["overrides"].size(), 1u);
  EXPECT_EQ(rings["overrides"][0]["component"], "agent");
  auto joins = result("user join list", "fleet");
  std::map<std::string, std::string> invitedBy;
  for (const auto& j : joins) invitedBy[j.value("name", "")] = j.value("invited_by", "");
  EXPECT_EQ(invitedBy["Rhea Quint"], "usr_demo");
  EXPECT_EQ(invitedBy["Omar Lind"], "usr_dana");
  EXPECT_EQ(joins.size(), 3u) << "a join older than 7 days isn't recent";
  int active = 0;
  // Each active flag adds 1, and a missing flag counts as false.
  for (const auto& c : result("code list", "fleet")) active += c.value("active", false);
  EXPECT_EQ(active, 2);
  EXPECT_EQ(result("grant pending", "fleet")["incoming_offers"].size(), 1u);
  EXPECT_GE(result("people list", "fleet")["people"].size(), 4u);
  // The fleet is registered, the demo org isn't.
  auto me = result("me show", "fleet");
  std::map<std::string, std::string> states;
  // Maps each open org's handle to its registry state.
  for (const auto& o : me["orgs"]) states[o.value("handle", "")] = o.value("registry_state", "");
  EXPECT_EQ(states["fleet"], "registered");
  EXPECT_EQ(states["acme"], "unregistered");
}

TEST_F(Overview, AFailingVerbAnswersItsRefusal) {
  // The failing entry makes only the named verb answer with the given code and message.
  Start({{"failing", {{{"verb", "edge plan"}, {"code", "unavailable"}, {"message", "the planner is down"}}}}});
  auto r = Plain("edge plan");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "unavailable");
  EXPECT_EQ(r.Error, "the planner is down");
  EXPECT_TRUE(Plain("org overview").OK) << "only the named verb fails";
}

TEST_F(Overview, AnIPv4RangeWaitsForTheOwner) {
  Start({});
  // Run answers the passkey prompt. The addition then waits as an Owner approval and returns the
  // approval's id.
  auto r = Run("org v4 add");
  EXPECT_EQ(r.Code, "pending") << r.Error;
  ASSERT_TRUE(r.Result.has_value());
  auto id = r.Result->value("approval_id", "");
  EXPECT_FALSE(id.empty());
  auto org = result("org show");
  // The range stays staged, not set, until the approval is given.
  EXPECT_EQ(org["v4_staged"], "100.100.1.0/24");
  EXPECT_FALSE(org.contains("v4_prefix"));
  bool staged = false;
  // Adding the range also stages a CA.
  for (const auto& ca : org["cas"]) staged = staged || ca.value("state", "") == "staged";
  EXPECT_TRUE(staged);
  bool listed = false;
  for (const auto& row : result("approval list")) listed = listed || row.value("id", "") == id;
  EXPECT_TRUE(listed);
  // A second addition while the CA is staged is refused.
  auto again = Run("org v4 add");
  EXPECT_EQ(again.Code, "conflict");
}

TEST_F(Overview, RevokingAJoinsKeys) {
  Start(kAnnInFleet, "demo");
  struct Case {
    const char* verb;
    json::Value args;
    const char* code;
  };
  // Cases run in order. The first revoke succeeds, so the same revoke again is a conflict, and a
  // different tunnel kid with the same user is also a conflict. An unknown kid is not_found.
  const std::vector<Case> cases = {
      {"tech revoke", {{"kid", "kid_rheatunnel001"}, {"user", "usr_rhea"}}, ""},
      {"tech revoke", {{"kid", "kid_rheatunnel001"}, {"user", "usr_rhea"}}, "conflict"},
      {"tech revoke", {{"kid", "kid_omartunnel001"}, {"user", "usr_rhea"}}, "conflict"},
      {"admin-device revoke", {{"kid", "kid_rheaconsole01"}}, ""},
      {"admin-device revoke", {{"kid", "kid_nothing"}}, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args, "fleet");
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.args.dump() << ": " << r.Error;
  }
  // Both keys of the join whose kids were revoked end as revoked.
  for (const auto& j : result("user join list", "fleet"))
    if (j.value("name", "") == "Rhea Quint") {
      EXPECT_EQ(j["admin_device"]["state"], "revoked");
      EXPECT_EQ(j["tech_device"]["state"], "revoked");
    }
}

TEST_F(Overview, RegistrationAndZoneAreTwoStepsEach) {
  Start({});
  // The request needs the passkey; it leaves an Owner approval of purpose registry:register.
  EXPECT_EQ(Plain("org register").Code, "step_up");
  int before = prompts();
  auto req = Run("org register");
  EXPECT_EQ(req.Code, "pending") << req.Error;
  EXPECT_EQ(prompts() - before, 1);
  // The finishing call needs this approval id.
  auto id = req.Result->value("approval_id", "");
  EXPECT_EQ(result("me show")["registry_state"], "pending");
  EXPECT_EQ(Run("org register").Code, "conflict") << "the request is never sent twice";
  // The finish before the approval waits; after it, registered.
  EXPECT_EQ(Plain("org register", {{"approval", id}}).Code, "pending");
  auto assertion = pendingApproval(id, "register");
  // The assertion is sent with the id, so Plain needs no prompt here.
  ASSERT_TRUE(Plain("approval approve", {{"id", id}, {"assertion", assertion}}).OK);
  auto fin = Plain("org register", {{"approval", id}});
  ASSERT_TRUE(fin.OK) << fin.Error;
  EXPECT_EQ(result("me show")["registry_state"], "registered");
  // The zone: the same two steps.
  auto zreq = Run("org zone-ds");
  EXPECT_EQ(zreq.Code, "pending") << zreq.Error;
  auto zid = zreq.Result->value("approval_id", "");
  ASSERT_TRUE(Plain("approval approve", {{"id", zid}, {"assertion", pendingApproval(zid, "zone")}}).OK);
  auto zfin = Plain("org zone-ds", {{"approval", zid}});
  ASSERT_TRUE(zfin.OK) << zfin.Error;
  EXPECT_EQ(result("org show")["zone_state"], "published");
}

}  // namespace
}  // namespace orvane::standin::testing
