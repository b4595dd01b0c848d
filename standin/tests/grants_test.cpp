// Grants between two orgs of the stand-in: an offer delivered through the receiver's intake (or
// refused by it, or pending for a partner it can't reach), accept, deny, revoke and use moving
// both sides, the history with no daily re-sign in it, tags' share counts, the refusals with
// their codes, and the demo's Northwind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// One hour in milliseconds, the unit skew_ is added to the clock in.
constexpr std::int64_t kHour = 3'600'000;

// Unlike the firewall helper, the org and the tag list are explicit; status is always active.
json::Value device(const std::string& org, const std::string& id, const std::string& name, const std::string& zone,
                   std::vector<std::string> groups) {
  return {{"id", id}, {"org", org}, {"name", name}, {"kind", "endpoint"}, {"status", "active"}, {"zone", zone},
          {"groups", groups}};
}

// Ann owns acme (the grantor) and beta (the grantee); acme's "web" devices sit in its shareable
// zone "dmz", its "mixed" tag has one device outside it; beta has its own tag "ops".
const json::Value kTwoOrgs = {
    {"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta Works"}}}},
    {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_beta", "owner"}}}}}},
    {"fwzones",
     {{{"org", "org_acme"}, {"name", "default"}, {"default", true}},
      {{"org", "org_acme"}, {"name", "dmz"}, {"shareable", true}},
      {{"org", "org_beta"}, {"name", "default"}, {"default", true}}}},
    {"groups",
     {{{"org", "org_acme"}, {"name", "web"}},
      {{"org", "org_acme"}, {"name", "mixed"}},
      {{"org", "org_beta"}, {"name", "ops"}}}},
    {"devices",
     {device("org_acme", "dev_w1", "web-1", "dmz", {"web", "mixed"}),
      device("org_acme", "dev_w2", "web-2", "dmz", {"web"}),
      device("org_acme", "dev_d1", "desk-1", "default", {"mixed"}),
      device("org_beta", "dev_o1", "ops-1", "default", {"ops"})}},
};

class Grants : public Harness {
 protected:
  void SetUp() override {
    Start(kTwoOrgs, "empty", [this](Options& o) {
      // skew_ is read on each call, so a change affects the requests that follow it.
      o.Now = [this] { return base::Clock::now() + std::chrono::milliseconds(skew_.load()); };
      // 200 hours is longer than the largest skew used below (8 days, 192 hours), so sessions and
      // timestamps stay valid after the clock jumps.
      o.SessionTTL = o.IdleTTL = o.TsWindow = std::chrono::hours(200);
    });
  }
  json::Value ok(const std::string& verb, const json::Value& args, const std::string& org) {
    // Verbs ending in list, pending or show go through Plain and the rest through Run; a failure
    // is recorded with its verb, org and code, and the result falls back to a null value.
    auto r = verb.ends_with("list") || verb.ends_with("pending") || verb.ends_with("show") ? Plain(verb, args, org)
                                                                                           : Run(verb, args, org);
    EXPECT_TRUE(r.OK) << verb << " in " << org << ": " << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  json::Value listed(const std::string& org) { return ok("grant list", json::Value::object(), org); }
  // Returns null when the grant is not in the org's live list, which tests use to show that a
  // revoked, expired or denied grant has left that side.
  json::Value row(const std::string& org, const std::string& id) {
    for (const auto& g : listed(org))
      if (g.value("id", "") == id) return g;
    return {};
  }
  // The kinds of the history entries in order, or empty when there is no history.
  std::vector<std::string> steps(const json::Value& g) {
    std::vector<std::string> out;
    for (const auto& s : g.value("history", json::Value::array())) out.push_back(s.value("kind", ""));
    return out;
  }
  json::Value tag(const std::string& org, const std::string& name) {
    const auto list = ok("group list", json::Value::object(), org);
    // group list returns its tags under a "groups" key.
    for (const auto& t : list["groups"])
      if (t.value("name", "") == name) return t;
    return {};
  }
  json::Value offerWeb(const std::string& to = "beta") {
    // The port string mixes protocol suffixes with a bare port, so offers test both parsing paths;
    // see the ports check in the first test.
    return {{"grantee", to}, {"groups", json::Value::array({"web"})}, {"ports", "443/tcp, 8000-8010/udp, 22"}, {"ttl", "30d"}};
  }
  std::atomic<std::int64_t> skew_{0};
};

// beta allows acme before the offer, so it is delivered at once.
TEST_F(Grants, AnOfferDeliveredMovesBothSidesThroughAcceptUseAndRevoke) {
  ok("grant intake allow", {{"partner", "acme"}}, "beta");
  auto given = ok("grant offer", offerWeb(), "acme");
  const std::string id = given.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(given["delivery"], "delivered");
  EXPECT_EQ(given["role"], "grantor");
  // "22" had no suffix, so it comes back as tcp; the ports come back as objects in the order
  // given.
  EXPECT_EQ(given["ports"], *json::Parse(R"([{"port":"443","proto":"tcp"},{"port":"8000-8010","proto":"udp"},{"port":"22","proto":"tcp"}])"));
  EXPECT_NE(given.value("ends_at", ""), "");

  // The receiving side holds its own row, and Needs you counts it.
  auto got = row("beta", id);
  EXPECT_EQ(got["role"], "grantee");
  EXPECT_EQ(got["state"], "offered");
  EXPECT_EQ(got["peer"]["handle"], "acme");
  EXPECT_EQ(got["peer"]["display_name"], "Acme");
  EXPECT_EQ(got["peer"]["verified"], false) << "acme isn't in the registry";
  auto pending = ok("grant pending", json::Value::object(), "beta")["incoming_offers"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["id"], id);
  EXPECT_EQ(pending[0]["partner_name"], "Acme");
  // An offer not yet accepted adds nothing to the receiving tag's count.
  EXPECT_EQ(tag("beta", "ops")["grants_received"], 0) << "an offer reaches nothing until it is accepted";

  // The groups given to accept are beta's own tags that use the grant.
  auto accepted = ok("grant accept", {{"id", id}, {"groups", json::Value::array({"ops"})}}, "beta");
  EXPECT_EQ(accepted["state"], "active");
  EXPECT_EQ(accepted["use_groups"], json::Value::array({"ops"}));
  EXPECT_EQ(row("acme", id)["state"], "active");
  // Both sides keep the same history: offer, then accept.
  EXPECT_EQ(steps(row("acme", id)), (std::vector<std::string>{"offer", "accept"}));
  EXPECT_EQ(steps(row("beta", id)), (std::vector<std::string>{"offer", "accept"}));
  EXPECT_EQ(tag("acme", "web")["grants_served"], 1);
  EXPECT_EQ(tag("beta", "ops")["grants_received"], 1);
  auto shown = ok("group show", {{"name", "web"}}, "acme");
  ASSERT_EQ(shown["grant_list"].size(), 1u);
  EXPECT_EQ(shown["grant_list"][0]["role"], "serves");
  EXPECT_EQ(shown["grant_list"][0]["partner"], "Beta Works");
  // A tag a live share uses stays until the share goes, on either side.
  auto held = Dry("group delete", {{"name", "web"}}, "acme");
  EXPECT_EQ(held.Code, "in_use");
  EXPECT_NE(held.Error.find("share with Beta Works"), std::string::npos) << held.Error;
  auto heldThere = Dry("group delete", {{"name", "ops"}}, "beta");
  EXPECT_EQ(heldThere.Code, "in_use");
  EXPECT_NE(heldThere.Error.find("received share from Acme"), std::string::npos) << heldThere.Error;
  // Once accepted, the grant is no longer among beta's incoming offers.
  EXPECT_TRUE(ok("grant pending", json::Value::object(), "beta")["incoming_offers"].empty());

  // Who here uses it: given empty for nobody.
  auto none = Run("grant use", {{"id", id}, {"groups", json::Value::array()}}, "beta");
  ASSERT_TRUE(none.OK) << none.Error;
  EXPECT_EQ(row("beta", id)["use_groups"], json::Value::array());
  EXPECT_EQ(tag("beta", "ops")["grants_received"], 0);

  // The chain binds each step to the one before it.
  auto detail = ok("grant show", {{"id", id}}, "acme");
  ASSERT_EQ(detail["chain"].size(), 2u);
  // Each chain entry's prev holds the hash of the entry before it.
  EXPECT_EQ(detail["chain"][1]["prev"], detail["chain"][0]["hash"]);

  // Revoking on the grantor side takes the grant out of both live lists, yet grant show still
  // returns it as revoked, with a revoke step added.
  ok("grant revoke", {{"id", id}}, "acme");
  EXPECT_TRUE(row("acme", id).is_null()) << "a revoked grant isn't live";
  EXPECT_TRUE(row("beta", id).is_null()) << "the partner's side went with it";
  auto after = ok("grant show", {{"id", id}}, "beta")["grant"];
  EXPECT_EQ(after["state"], "revoked");
  EXPECT_EQ(steps(after), (std::vector<std::string>{"offer", "accept", "revoke"}));
  EXPECT_EQ(tag("acme", "web")["grants_served"], 0);
  auto free = Dry("group delete", {{"name", "web"}}, "acme");
  EXPECT_TRUE(free.OK) << "nothing holds the tag once its share is revoked: " << free.Code << " " << free.Error;
}

TEST_F(Grants, TheReceiversIntakeRefusesThenTakesItOnTheNextDailyTry) {
  // beta's posture takes offers only from the orgs it allows, and acme isn't one.
  auto r = Run("grant offer", offerWeb(), "acme");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "not_delivered");
  EXPECT_TRUE(r.Error.starts_with("offered here, but not delivered: Beta Works doesn't accept offers from you")) << r.Error;
  // The failed call still returns the recorded grant, so its id can be read.
  ASSERT_TRUE(r.Result.has_value());
  const std::string id = r.Result->value("id", "");
  auto mine = row("acme", id);
  EXPECT_EQ(mine["state"], "offered") << "recorded here all the same";
  EXPECT_TRUE(mine.value("delivery", "").starts_with("refused: ")) << mine.dump();
  EXPECT_TRUE(listed("beta").empty()) << "nothing reached beta";

  // Allowed now: the offer is sent again a day after its last try, not before.
  ok("grant intake allow", {{"partner", "acme"}}, "beta");
  // At 23 hours the retry is not yet due; at 25 hours, more than a day after the last try, acme's
  // row reads delivered and beta holds the offer with only its offer step.
  skew_ = 23 * kHour;
  EXPECT_TRUE(listed("beta").empty());
  skew_ = 25 * kHour;
  EXPECT_EQ(row("acme", id)["delivery"], "delivered");
  EXPECT_EQ(row("beta", id)["state"], "offered");
  EXPECT_EQ(steps(row("beta", id)), (std::vector<std::string>{"offer"}));
}

TEST_F(Grants, LiveGrantsAreResignedDailyWithoutAHistoryStepAndEndOnTime) {
  // Mode "anyone" lets the offer in without an allow entry for acme.
  ok("grant intake set", {{"mode", "anyone"}}, "beta");
  auto given = ok("grant offer", {{"grantee", "beta"}, {"groups", json::Value::array({"web"})}, {"ports", "443"}, {"ttl", "7d"}}, "acme");
  const std::string id = given.value("id", "");
  ok("grant accept", {{"id", id}}, "beta");
  const std::string signed0 = row("acme", id).value("signed_at", "");
  // Three days and an hour on, signed_at has changed while the history still has only offer and
  // accept.
  skew_ = 3 * 24 * kHour + kHour;
  auto later = row("acme", id);
  EXPECT_NE(later.value("signed_at", ""), signed0) << "signed again since";
  EXPECT_EQ(steps(later), (std::vector<std::string>{"offer", "accept"})) << "a re-sign is no step";
  // Eight days is past the 7d ttl, so the grant has left both sides.
  skew_ = 8 * 24 * kHour;
  EXPECT_TRUE(row("acme", id).is_null()) << "past its end";
  EXPECT_TRUE(row("beta", id).is_null());
  // An offer without --ttl has no end.
  auto open = ok("grant offer", {{"grantee", "beta"}, {"groups", json::Value::array({"web"})}, {"ports", "443"}}, "acme");
  EXPECT_EQ(open["ends_at"], "");
}

TEST_F(Grants, RefusalsCarryTheirCodes) {
  ok("grant intake set", {{"mode", "anyone"}}, "beta");
  // One offer is left offered and the other is accepted, so the cases can test refusals in each
  // state.
  auto offered = ok("grant offer", offerWeb(), "acme").value("id", "");
  auto accepted = ok("grant offer", offerWeb(), "acme").value("id", "");
  ok("grant accept", {{"id", accepted}}, "beta");
  struct Case {
    const char* what;
    std::string verb;
    json::Value args;
    std::string org;
    std::string code;
    std::string words;
  };
  // The mixed tag is refused because desk-1 sits in acme's default zone, which is not shareable.
  // Tags belong to one org, so beta accepting with acme's web tag is not_found. grant show is sent
  // through Plain in the loop.
  const std::vector<Case> cases = {
      {"unknown partner", "grant offer", offerWeb("nowhere"), "acme", "not_found", "no partner org"},
      {"itself", "grant offer", offerWeb("acme"), "acme", "invalid", "itself"},
      {"a device outside a shareable zone", "grant offer",
       {{"grantee", "beta"}, {"groups", json::Value::array({"mixed"})}, {"ports", "443"}}, "acme", "not_shareable",
       "desk-1 isn't in a shareable zone"},
      {"unknown tag", "grant offer", {{"grantee", "beta"}, {"groups", json::Value::array({"nope"})}, {"ports", "443"}},
       "acme", "not_found", "no tag"},
      {"bad port", "grant offer", {{"grantee", "beta"}, {"groups", json::Value::array({"web"})}, {"ports", "080"}}, "acme",
       "invalid", "1-65535"},
      {"bad ttl", "grant offer",
       {{"grantee", "beta"}, {"groups", json::Value::array({"web"})}, {"ports", "443"}, {"ttl", "forever"}}, "acme",
       "invalid", "--ttl"},
      {"accept on the giving side", "grant accept", {{"id", offered}}, "acme", "refused", "given by this org"},
      {"revoke on the receiving side", "grant revoke", {{"id", accepted}}, "beta", "refused", "given to this org"},
      {"deny what was accepted", "grant deny", {{"id", accepted}}, "beta", "conflict", "already accepted"},
      {"use of an offer", "grant use", {{"id", offered}, {"groups", json::Value::array({"ops"})}}, "beta", "conflict",
       "accept it first"},
      {"someone else's tag", "grant accept", {{"id", offered}, {"groups", json::Value::array({"web"})}}, "beta",
       "not_found", "no tag"},
      {"no such grant", "grant show", {{"id", "grt_none"}}, "beta", "not_found", "no grant"},
  };
  for (const auto& c : cases) {
    auto r = c.verb == "grant show" ? Plain(c.verb, c.args, c.org) : Run(c.verb, c.args, c.org);
    EXPECT_FALSE(r.OK) << c.what;
    EXPECT_EQ(r.Code, c.code) << c.what << ": " << r.Error;
    // Each case must fail with its code, and its error must contain the given words.
    EXPECT_NE(r.Error.find(c.words), std::string::npos) << c.what << ": " << r.Error;
  }
  // Denied: gone on the receiving side only; the grantor isn't told.
  ok("grant deny", {{"id", offered}}, "beta");
  EXPECT_TRUE(row("beta", offered).is_null());
  EXPECT_EQ(row("acme", offered)["state"], "offered");
  // Revoked: no longer live for anything.
  ok("grant revoke", {{"id", accepted}}, "acme");
  // A second revoke is a conflict, and so is setting the use of a revoked grant.
  auto again = Run("grant revoke", {{"id", accepted}}, "acme");
  EXPECT_EQ(again.Code, "conflict") << again.Error;
  EXPECT_EQ(Run("grant use", {{"id", accepted}, {"groups", json::Value::array()}}, "beta").Code, "conflict");
}

// No SetUp override: each test calls Start itself, and the clock has no skew.
class GrantsDemo : public Harness {};

// The demo seed with Ann in the fleet org, whose "web" tag sits in its shareable zone.
TEST_F(GrantsDemo, NorthwindSharesWithTheFleetAndAnOfferToAnOrgElsewhereWaits) {
  // The "demo" seed is extended with Ann as owner of org_fleet, a fleet web tag, and one device in
  // the servers zone.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "owner"}}}}}},
         {"groups", {{{"org", "org_fleet"}, {"name", "web"}}}},
         {"devices", {device("org_fleet", "dev_fweb", "web-9", "servers", {"web"})}}},
        "demo");
  auto list = Plain("grant list", {}, "fleet");
  ASSERT_TRUE(list.OK) << list.Error;
  json::Value active, offer;
  // Each grant goes to active or offer by its state; if there were several of one kind, the last
  // one listed would win.
  for (const auto& g : *list.Result) (g["state"] == "active" ? active : offer) = g;
  EXPECT_EQ(active["role"], "grantee");
  EXPECT_EQ(active["use_groups"], json::Value::array({"laptops"}));
  EXPECT_EQ(active["peer"]["fqdn"], "northwind.orvane.net");
  EXPECT_EQ(active["peer"]["verified"], true);
  EXPECT_EQ(active["peer"]["named_by_owner"], true) << "the display name is Northwind's own";
  EXPECT_EQ(offer["state"], "offered");
  auto pending = Plain("grant pending", {}, "fleet");
  ASSERT_TRUE(pending.OK);
  ASSERT_EQ((*pending.Result)["incoming_offers"].size(), 1u);
  EXPECT_EQ((*pending.Result)["incoming_offers"][0]["partner_name"], "Northwind Traders");
  auto tags = Plain("group list", {}, "fleet");
  bool seen = false;
  for (const auto& t : (*tags.Result)["groups"])
    if (t["name"] == "laptops") {
      // The laptops tag's received count comes from the active grant that uses it.
      EXPECT_EQ(t["grants_received"], 1);
      seen = true;
    }
  EXPECT_TRUE(seen);

  // Harbor is a partner this control plane only knows of: the offer is kept here, pending.
  auto r = Run("grant offer", {{"grantee", "org_harbor"}, {"groups", json::Value::array({"web"})}, {"ports", "443"}}, "fleet");
  EXPECT_EQ(r.Code, "not_delivered");
  EXPECT_TRUE(r.Error.starts_with("offered, but delivery")) << r.Error;
  ASSERT_TRUE(r.Result.has_value());
  EXPECT_EQ((*r.Result)["delivery"], "pending");
  EXPECT_EQ((*r.Result)["peer"]["display_name"], "Harbor Freight Co");
}

}  // namespace
}  // namespace orvane::standin::testing
