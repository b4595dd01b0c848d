// Sign-in trust rules written on the stand-in: added with every check (issuer, client id, claim,
// value, role; a rule granting Admin is an Owner's), listed where the Settings and People pages
// read them, removed with the role they gave (roles bound by hand stay). Beside them the org's
// name zone and the session's idle limit as `zone show` and `me show` give them.
#include <gtest/gtest.h>

#include <algorithm>

#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

constexpr const char* kIssuer = "https://login.acme.example/v2.0";

class SignInTrust : public Harness {
 protected:
  // Ann in the demo's fleet org with the given role; the fleet org trusts its partner Harbor's
  // sign-in with two rules: idp_harbor1 gives Admin (Ivo holds it, and Tech by hand), idp_harbor2
  // gives Tech.
  void StartFleet(const std::string& role) {
    Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", role}}}}}}},
          "demo");
  }
  json::Value result(const std::string& nounVerb, const std::string& org) {
    auto r = Plain(nounVerb, {}, org);
    EXPECT_TRUE(r.OK) << nounVerb << ": " << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  std::vector<std::string> ruleIDs(const std::string& org) {
    std::vector<std::string> ids;
    for (const auto& r : result("idp trust list", org)) ids.push_back(r.value("id", ""));
    return ids;
  }
  std::string roleOf(const std::string& user, const std::string& org) {
    const auto all = result("people list", org);
    for (const auto& p : all["people"])
      if (p.value("id", "") == user) return p.value("role", "");
    return "";
  }
  static json::Value rule(std::string role, std::string value = "acme-admins") {
    return {{"issuer", kIssuer}, {"client_id", "cl-acme"}, {"claim", "groups"}, {"value", value}, {"role", role}};
  }
};

TEST_F(SignInTrust, AnOwnerAddsARuleThatIsListedAndRemovesIt) {
  StartFleet("owner");
  ASSERT_TRUE(ruleIDs("acme").empty());
  auto args = rule("admin");
  args["auto_approve_devices"] = true;
  auto add = Run("idp trust add", args);
  ASSERT_TRUE(add.OK) << add.Code << " " << add.Error;
  EXPECT_EQ(prompts(), 1);
  const std::string id = add.Result->value("id", "");
  EXPECT_TRUE(id.starts_with("idp_")) << id;

  auto list = result("idp trust list", "acme");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["issuer"], kIssuer);
  EXPECT_EQ(list[0]["client_id"], "cl-acme");
  EXPECT_EQ(list[0]["claim"], "groups");
  EXPECT_EQ(list[0]["value"], "acme-admins");
  EXPECT_EQ(list[0]["role"], "admin");
  EXPECT_EQ(list[0]["auto_approve_devices"], true);
  // People lists the rule too, binding nobody from outside yet; the fleet org's rules are its own.
  auto rules = result("people list", "acme")["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["outside_people"], 0);
  EXPECT_EQ(ruleIDs("fleet").size(), 2u);

  // The same rule twice is one rule.
  EXPECT_EQ(Run("idp trust add", rule("admin")).Code, "conflict");
  // Another value is another rule.
  EXPECT_TRUE(Run("idp trust add", rule("tech", "acme-techs")).OK);
  EXPECT_EQ(ruleIDs("acme").size(), 2u);

  auto rm = Run("idp trust remove", {{"rule", id}});
  ASSERT_TRUE(rm.OK) << rm.Error;
  EXPECT_EQ(ruleIDs("acme").size(), 1u);
  EXPECT_EQ(Run("idp trust remove", {{"rule", id}}).Code, "not_found");
  // A rule of another org isn't this org's to remove.
  EXPECT_EQ(Run("idp trust remove", {{"rule", "idp_harbor2"}}).Code, "not_found");
  EXPECT_EQ(ruleIDs("fleet").size(), 2u);
}

TEST_F(SignInTrust, WhatARuleMustSay) {
  StartFleet("owner");
  auto with = [](const char* key, json::Value v) {
    auto r = rule("tech");
    if (v.is_null())
      r.erase(key);
    else
      r[key] = v;
    return r;
  };
  struct Case {
    const char* why;
    json::Value args;
  } cases[] = {
      {"no scheme", with("issuer", "login.acme.example")},
      {"plain http off this computer", with("issuer", "http://login.acme.example")},
      {"a query", with("issuer", "https://login.acme.example/?x=1")},
      {"user info", with("issuer", "https://ann@login.acme.example/")},
      {"a space", with("issuer", "https://login.acme.example/a b")},
      {"empty client id", with("client_id", "")},
      {"client id with a space", with("client_id", "cl acme")},
      {"empty claim", with("claim", "")},
      {"a claim that isn't a name", with("claim", "groups; drop")},
      {"empty value", with("value", "")},
      {"a value with a control character", with("value", "acme\nadmins")},
      {"an Owner by rule", with("role", "owner")},
      {"an unknown role", with("role", "root")},
  };
  for (const auto& c : cases) {
    auto r = Run("idp trust add", c.args);
    EXPECT_EQ(r.Code, "invalid") << c.why << ": " << r.Error;
  }
  EXPECT_TRUE(ruleIDs("acme").empty());
  // The development provider on this computer may be trusted over plain http.
  EXPECT_TRUE(Run("idp trust add", with("issuer", "http://127.0.0.1:8123/oidc")).OK);
}

TEST_F(SignInTrust, RemovingARuleTakesTheRoleItGaveAndKeepsRolesBoundByHand) {
  StartFleet("owner");
  EXPECT_EQ(roleOf("usr_ivo", "fleet"), "admin");
  auto rules = result("people list", "fleet")["rules"];
  ASSERT_EQ(rules.size(), 2u);
  auto rm = Run("idp trust remove", {{"rule", "idp_harbor1"}}, "fleet");
  ASSERT_TRUE(rm.OK) << rm.Error;
  EXPECT_EQ((*rm.Result)["people"], json::Value::array({"usr_ivo"}));
  // Ivo keeps the Tech role bound by hand; the Admin role came from the rule.
  EXPECT_EQ(roleOf("usr_ivo", "fleet"), "tech");
  for (const auto& u : result("user list", "fleet")) {
    if (u["id"] != "usr_ivo") continue;
    for (const auto& r : u["roles"]) EXPECT_EQ(r["source"], "direct");
  }
  EXPECT_EQ(ruleIDs("fleet"), std::vector<std::string>{"idp_harbor2"});
}

TEST_F(SignInTrust, AnAdminAddsAndRemovesRulesUpToTechOnly) {
  StartFleet("admin");
  struct Case {
    const char* verb;
    json::Value args;
    const char* code;
  } cases[] = {
      {"idp trust add", rule("admin"), "refused"},
      {"idp trust add", rule("viewer", "acme-readers"), ""},
      {"idp trust add", rule("tech", "acme-techs"), ""},
      {"idp trust remove", {{"rule", "idp_harbor1"}}, "refused"},  // grants Admin
      {"idp trust remove", {{"rule", "idp_harbor2"}}, ""},         // grants Tech
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args, "fleet");
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.args.dump() << ": " << r.Error;
  }
  auto ids = ruleIDs("fleet");
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "idp_harbor1"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "idp_harbor2"), ids.end());
  EXPECT_EQ(roleOf("usr_ivo", "fleet"), "admin");
}

TEST_F(SignInTrust, ZoneShowGivesTheNameZoneAndWhetherItIsPublished) {
  StartFleet("owner");
  // The fleet org is registered, its zone not published yet; acme isn't registered.
  auto fleet = result("zone show", "fleet");
  EXPECT_EQ(fleet["zone"], "fleet.orvane.net");
  EXPECT_EQ(fleet["state"], "unpublished");
  EXPECT_EQ(fleet["registry_state"], "registered");
  auto acme = result("zone show", "acme");
  EXPECT_EQ(acme["zone"], "acme.orvane.net");
  EXPECT_EQ(acme["state"], "unpublished");
  EXPECT_EQ(acme["registry_state"], "unregistered");
}

TEST_F(SignInTrust, MeShowGivesTheSessionsIdleLimit) {
  Start({}, "empty", [](Options& o) { o.IdleTTL = std::chrono::minutes(90); });
  auto me = Plain("me show");
  ASSERT_TRUE(me.OK) << me.Error;
  EXPECT_EQ((*me.Result)["session"]["idle_ms"], 90 * 60'000);
  EXPECT_TRUE((*me.Result)["session"].contains("expires_at"));
}

}  // namespace
}  // namespace orvane::standin::testing
