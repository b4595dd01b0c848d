// Tags on the stand-in: the name rule, the near-miss with its fold, tagging devices in one call
// with its dry run's rule effects, Techs and the tags they may apply, and deleting a tag.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "standin/handlers.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Builds a seeded device row in org_acme. Only id, groups and status vary, and the name follows
// the id, so "d1" becomes "host-d1".
json::Value device(const std::string& id, std::vector<std::string> groups, const std::string& status = "active") {
  return {{"id", id}, {"org", "org_acme"}, {"name", "host-" + id}, {"kind", "endpoint"},
          {"status", status}, {"zone", "default"}, {"groups", groups}};
}

// A seeded tag row. With techs true a Tech may apply it, as TechsApplyOnlyTheirTags relies on for
// "kiosk".
json::Value tag(const std::string& name, bool techs = false) {
  return {{"org", "org_acme"}, {"name", name}, {"techs", techs}};
}

// Reads a JSON array of strings in order. Any value that isn't an array gives an empty vector, so
// an absent list reads as empty.
std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v) out.push_back(x.get<std::string>());
  return out;
}

class Groups : public Harness {
 protected:
  // Reads a device's tags through an unprompted "device show". On failure it records a non-fatal
  // failure and returns an empty vector, so the comparison that follows fails too, instead of
  // dereferencing a missing Result.
  std::vector<std::string> groupsOf(const std::string& id) {
    auto r = Plain("device show", {{"device", id}});
    EXPECT_TRUE(r.OK) << r.Error;
    return r.OK ? strings(r.Result->value("groups", json::Value::array())) : std::vector<std::string>{};
  }
  // Finds a tag in "group list" by name, or returns a null Value. Callers use is_object() to mean
  // present and is_null() to mean gone.
  json::Value listed(const std::string& name) {
    auto r = Plain("group list");
    EXPECT_TRUE(r.OK) << r.Error;
    for (const auto& g : r.Result->value("groups", json::Value::array()))
      if (g.value("name", "") == name) return g;
    return {};
  }
};

// The cases fix the name rule: 1 to 32 characters, starting with a letter, of lower-case letters,
// digits and hyphens. So 33 a's, an upper-case letter, an underscore, a space, a leading digit or
// hyphen, and the empty string all fail.
TEST(TagNames, Rule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a", true},          {"1a", false},         {"A", false},           {std::string(33, 'a'), false},
      {std::string(32, 'a'), true}, {"web-srv", true}, {"web_srv", false}, {"", false},
      {"a-1", true},        {"-a", false},         {"web srv", false},
  };
  // Streaming the name into the message lets a failing case identify itself.
  for (const auto& c : cases) EXPECT_EQ(TagNameValid(c.name), c.valid) << c.name;
}

// NearMiss folds both sides and returns the listed name one edit away. It returns "" when they
// fold equal or differ by two or more edits. In the last case "db" is two edits from "web" but one
// from "dc", so "dc" is picked.
TEST(TagNames, NearMissFold) {
  struct Case {
    std::string typed;
    std::vector<std::string> listed;
    std::string near;
  };
  const std::vector<Case> cases = {
      {"web_srv", {"web-srv"}, ""},         // equal once folded: no near-miss
      {"web-srvs", {"web-srv"}, "web-srv"}, // one insertion
      {"web-sr", {"web-srv"}, "web-srv"},   // one deletion
      {"web-srx", {"web-srv"}, "web-srv"},  // one substitution
      {"WEB_SRVS", {"web-srv"}, "web-srv"}, // case and underscore folded first
      {"web-sx", {"web-srv"}, ""},          // two edits
      {"db", {"web", "dc"}, "dc"},
  };
  for (const auto& c : cases) EXPECT_EQ(NearMiss(c.typed, c.listed), c.near) << c.typed;
  // A worked distance: kitten to sitting is k→s, e→i and an inserted g, three edits.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  // Folding lowers case and turns underscores into hyphens, which is why "web_srv" matches
  // "web-srv" exactly and no near miss is reported.
  EXPECT_EQ(TagFold("Web_Srv"), "web-srv");
}

TEST_F(Groups, CreateKeepsTheRules) {
  // The seeded "web-srv" is what the near-miss and conflict cases collide with.
  Start({{"groups", {tag("web-srv")}}});
  struct Case {
    json::Value args;
    std::string code;  // "" = added
  };
  // The cases run in order against one store. The first refuses "web-srvs" as a near miss, and the
  // second creates it with confirm, which the later listed check finds. "Db" is invalid because a
  // new name is checked as typed, not folded.
  const std::vector<Case> cases = {
      {{{"name", "web-srvs"}}, "near_miss"},
      {{{"name", "web-srvs"}, {"confirm", true}}, ""},
      {{{"name", "web-srv"}}, "conflict"},
      {{{"name", "1a"}}, "invalid"},
      {{{"name", "Db"}}, "invalid"},
      {{{"name", "db"}, {"description", "Databases"}, {"techs", true}}, ""},
  };
  for (const auto& c : cases) {
    auto r = Run("group create", c.args);
    // OK must hold exactly when no code is expected. The Code is compared only for refusals.
    EXPECT_EQ(r.OK, c.code.empty()) << c.args.dump() << " " << r.Error;
    if (!c.code.empty()) {
      EXPECT_EQ(r.Code, c.code) << c.args.dump();
    }
  }
  EXPECT_TRUE(listed("web-srvs").is_object());
  auto db = listed("db");
  EXPECT_EQ(db.value("description", ""), "Databases");
  // A tag created with techs true is listed with techs_may_apply.
  EXPECT_TRUE(db.value("techs_may_apply", false));
  // Techs can apply, then not.
  ASSERT_TRUE(Run("group set", {{"name", "db"}, {"techs", false}}).OK);
  EXPECT_FALSE(listed("db").value("techs_may_apply", true));
}

TEST_F(Groups, TaggingIsOneCallWithTheRulesItChanges) {
  // r-1 takes web as a source toward zone servers, and r-2 takes ops as a source toward web. That
  // is why tagging d2, which already has ops, matters to both rules.
  Start({{"devices", {device("d1", {}), device("d2", {"ops"}), device("d3", {"web"}), device("d4", {})}},
         {"groups", {tag("web"), tag("ops")}},
         {"rules", {{{"org", "org_acme"}, {"id", "r-1"}, {"from_groups", {"web"}}, {"to_zone", "servers"}, {"ports", "443"}},
                    {{"org", "org_acme"}, {"id", "r-2"}, {"from_groups", {"ops"}}, {"to_groups", {"web"}}, {"ports", "22"}}}}});
  // The dry run: d3 has it already; r-1 opens for d1 and d2, r-2 reaches d2 already through ops.
  auto dry = Dry("group add", {{"name", "web"}, {"device", {"d1", "d2", "d3"}}});
  ASSERT_TRUE(dry.OK) << dry.Error;
  auto would = dry.Result->at("would");
  // The lists are compared in order, d1 before d2 and r-1 before r-2. d3 is left out because it
  // already carries web.
  EXPECT_EQ(strings(would["changed"]), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(strings(would["opens"]), (std::vector<std::string>{"r-1", "r-2"}));
  EXPECT_TRUE(strings(would["closes"]).empty());
  // groupsOf reads with Plain, so this sees the stored state right after the dry run.
  EXPECT_TRUE(groupsOf("d1").empty()) << "a dry run changes nothing";

  // One unknown device refuses the whole call.
  auto bad = Run("group add", {{"name", "web"}, {"device", {"d1", "nope"}}});
  // The unknown id refuses the call before any device is tagged, so d1, which does exist, stays
  // untagged.
  EXPECT_EQ(bad.Code, "not_found");
  EXPECT_TRUE(groupsOf("d1").empty());

  auto r = Run("group add", {{"name", "web"}, {"device", {"d1", "d2", "d3"}}});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(groupsOf("d1"), (std::vector<std::string>{"web"}));
  // d2 keeps its seeded ops, and web follows it in the compared order.
  EXPECT_EQ(groupsOf("d2"), (std::vector<std::string>{"ops", "web"}));
  // The count covers all three carriers, including d3, which was seeded with the tag.
  EXPECT_EQ(listed("web").value("devices", 0), 3);
  // The new tag waits for each device's next certificate; d3 carried it already.
  auto show = Plain("group show", {{"name", "web"}});
  ASSERT_TRUE(show.OK);
  // Counts device_list entries whose certificate already holds the tag. Only d3 does, while d1 and
  // d2 wait for a new one.
  int carries = 0;
  for (const auto& d : show.Result->at("device_list")) carries += d.value("cert_carries", false) ? 1 : 0;
  EXPECT_EQ(carries, 1);
  // Both rules name web, r-1 as a source and r-2 as a destination, so the tag's rule list has two
  // entries.
  EXPECT_EQ(show.Result->at("rule_list").size(), 2u);

  // Taking it off d2 closes r-1 for it; r-2 still reaches d2 through ops.
  auto off = Dry("group remove", {{"name", "web"}, {"device", {"d2", "d4"}}});
  ASSERT_TRUE(off.OK) << off.Error;
  // d4 never carried web, so only d2 changes.
  EXPECT_EQ(strings(off.Result->at("would")["changed"]), (std::vector<std::string>{"d2"}));
  EXPECT_EQ(strings(off.Result->at("would")["closes"]), (std::vector<std::string>{"r-1"}));
  // Nothing to take off: nothing changes.
  auto none = Dry("group remove", {{"name", "web"}, {"device", {"d4"}}});
  // A removal matching no tagged device still succeeds as a dry run, with an empty changed list.
  ASSERT_TRUE(none.OK);
  EXPECT_TRUE(strings(none.Result->at("would")["changed"]).empty());
}

TEST_F(Groups, TechsApplyOnlyTheirTags) {
  // The extra users row gives Ann the tech role in acme, and every check below expects her to act
  // as a Tech.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "tech"}}}}}},
         {"devices", {device("d1", {})}},
         {"groups", {tag("kiosk", true), tag("finance")}}});
  auto ok = Run("group add", {{"name", "kiosk"}, {"device", {"d1"}}});
  EXPECT_TRUE(ok.OK) << ok.Error;
  auto no = Run("group add", {{"name", "finance"}, {"device", {"d1"}}});
  // finance was seeded without techs, so a Tech's add is refused and d1 keeps only kiosk.
  EXPECT_EQ(no.Code, "refused");
  EXPECT_EQ(groupsOf("d1"), (std::vector<std::string>{"kiosk"}));
  // A Tech may not create tags at all.
  EXPECT_EQ(Run("group create", {{"name", "mine"}}).Code, "refused");
}

TEST_F(Groups, DeleteAfterItsDryRun) {
  // "ruled" is named by rule r-9, and "all" is built in. Both stand in the way of a delete, for
  // different reasons.
  Start({{"devices", {device("d1", {"old", "keep"}), device("d2", {"old"}), device("d3", {"ruled"})}},
         {"groups", {tag("old"), tag("keep"), tag("ruled"), {{"org", "org_acme"}, {"name", "all"}, {"built_in", true}}}},
         {"rules", {{{"org", "org_acme"}, {"id", "r-9"}, {"from_groups", {"ruled"}}, {"to_zone", "servers"}, {"ports", "22"}}}}});
  auto used = Dry("group delete", {{"name", "ruled"}});
  // A tag a rule still names refuses deletion even in a dry run, and the error names the rule as
  // "rule r-9".
  EXPECT_EQ(used.Code, "in_use");
  EXPECT_NE(used.Error.find("rule r-9"), std::string::npos) << used.Error;
  // A built-in tag is refused as invalid rather than in_use.
  EXPECT_EQ(Dry("group delete", {{"name", "all"}}).Code, "invalid");
  auto dry = Dry("group delete", {{"name", "old"}});
  ASSERT_TRUE(dry.OK) << dry.Error;
  // The dry run lists each device that carries the tag, d1 and d2.
  EXPECT_EQ(strings(dry.Result->at("would")["devices"]), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_TRUE(listed("old").is_object()) << "a dry run deletes nothing";
  ASSERT_TRUE(Run("group delete", {{"name", "old"}}).OK);
  EXPECT_TRUE(listed("old").is_null());
  // The delete takes the tag off every device: d1 is left with "keep" and d2 with nothing.
  EXPECT_EQ(groupsOf("d1"), (std::vector<std::string>{"keep"}));
  EXPECT_TRUE(groupsOf("d2").empty());
  // Once the tag is gone, deleting it again is not_found rather than a silent success.
  EXPECT_EQ(Run("group delete", {{"name", "old"}}).Code, "not_found");
}

TEST_F(Groups, FleetDemoHasTagsWithUses) {
  // The demo seed supplies org fleet, and Ann is only a viewer there, which is enough for this
  // read through Plain.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "viewer"}}}}}}}, "demo");
  auto r = Plain("group list", {}, "fleet");
  ASSERT_TRUE(r.OK) << r.Error;
  std::map<std::string, json::Value> by;
  // Indexes the listed tags by name. Only finance, build and all are asserted present before they
  // are read.
  for (const auto& g : r.Result->at("groups")) by[g.value("name", "")] = g;
  ASSERT_TRUE(by.contains("finance") && by.contains("build") && by.contains("all"));
  EXPECT_GT(by["finance"].value("devices", 0), 0);
  // r-101 and the firewall's own finance rule both come from it.
  EXPECT_EQ(by["finance"].value("rules_from", 0), 2);
  EXPECT_TRUE(by["build"].value("techs_may_apply", false));
  EXPECT_TRUE(by["all"].value("built_in", false));
  // printers is expected in the list with orphan set.
  EXPECT_TRUE(by["printers"].value("orphan", false));
}

}  // namespace
}  // namespace orvane::standin::testing
