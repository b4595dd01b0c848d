// Firewall zones, custom rules and port profiles on the stand-in: counts from the store, the
// checks of add and set, removal only with a move, rules in and out, profiles in use kept.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Builds an org_acme zone whose colour is zone.moss, then copies each key of extra over those
// defaults, so zone("lab", {{"colour", "zone.plum"}}) ends with colour zone.plum and any extra key
// such as takes_profiles is added.
json::Value zone(const std::string& name, json::Value extra = json::Value::object()) {
  json::Value z = {{"org", "org_acme"}, {"name", name}, {"colour", "zone.moss"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) z[it.key()] = it.value();
  return z;
}

// Seeds an org_acme endpoint named after its id; status is active unless given, and seedZones
// passes "forgotten" once to check that such a device drops out of the zone counts.
json::Value device(const std::string& id, const std::string& zone, json::Value profiles = json::Value::array(),
                   const std::string& status = "active") {
  return {{"id", id}, {"org", "org_acme"}, {"name", id}, {"kind", "endpoint"}, {"status", status},
          {"zone", zone}, {"profiles", profiles}};
}

// A NAT resource record with a fixed LAN address and site; only its id, zone and profiles vary
// between calls.
json::Value natIn(const std::string& id, const std::string& zone, json::Value profiles = json::Value::array()) {
  return {{"id", id}, {"org", "org_acme"}, {"name", id}, {"lan_ip", "10.0.0.5"}, {"site_id", "site_a"},
          {"zone", zone}, {"profiles", profiles}};
}

// The fixture reads state back through the list and show verbs, so each test checks what the store
// reports after a write, not what the write returned.
class Firewall : public Harness {
 protected:
  // Returns the listed zone with the matching name, or a null value when there is none; a failed
  // list is recorded as a test failure and falls back to an empty array, so callers then also get
  // null.
  json::Value zoneOf(const std::string& name) {
    auto r = Plain("fwzone list");
    EXPECT_TRUE(r.OK) << r.Error;
    for (const auto& z : r.Result.value_or(json::Value::array()))
      if (z.value("name", "") == name) return z;
    // The null result is what the remove and rename tests check with is_null() to show a zone is
    // gone.
    return {};
  }
  // On success this gives the device's zone name; on failure it gives the error code, so a
  // comparison with a zone name fails and shows the code.
  std::string zoneOfDevice(const std::string& id) {
    auto r = Plain("device show", {{"device", id}});
    return r.OK ? r.Result->value("zone", "") : r.Code;
  }
  // lab gets dev_a (carrying the ssh profile), dev_b, the forgotten dev_gone, nat_1 and rule_1;
  // bare and vault both refuse profile ports, and vault is also techs-only with ping off. The
  // counts and refusals below depend on exactly this layout.
  void seedZones() {
    Start({{"fwzones",
            {zone("default", {{"default", true}, {"default_nat", true}}), zone("lab", {{"colour", "zone.plum"}}),
             zone("bare", {{"takes_profiles", false}}), zone("vault", {{"techs_only", true}, {"ping", false},
                                                                       {"takes_profiles", false}})}},
           {"devices", {device("dev_a", "lab", {"ssh"}), device("dev_b", "lab"), device("dev_c", "default"),
                        device("dev_gone", "lab", json::Value::array(), "forgotten")}},
           {"nat", {natIn("nat_1", "lab")}},
           {"rules", {{{"id", "rule_1"}, {"org", "org_acme"}, {"to_zone", "lab"}, {"from_groups", {"build"}},
                       {"ports", {"22"}}, {"proto", "tcp"}, {"created_by", "user:usr_ann"}}}}});
  }
};

TEST_F(Firewall, ListCountsWhatEachZoneHolds) {
  seedZones();
  auto lab = zoneOf("lab");
  // Three devices are seeded in lab, but dev_gone is forgotten, so 2 are counted; the -1 defaults
  // make a missing field fail instead of passing as zero.
  EXPECT_EQ(lab.value("devices", -1), 2) << "a forgotten device isn't counted";
  EXPECT_EQ(lab.value("nat", -1), 1);
  EXPECT_EQ(lab.value("rules", -1), 1);
  // No codes are seeded, so the count must be present and zero.
  EXPECT_EQ(lab.value("codes", -1), 0);
  EXPECT_EQ(lab.value("colour", ""), "zone.plum");
  auto def = zoneOf("default");
  EXPECT_EQ(def.value("default", false), true);
  // default holds only dev_c.
  EXPECT_EQ(def.value("devices", -1), 1);
  EXPECT_EQ(zoneOf("vault").value("techs_only", false), true);
}

TEST_F(Firewall, AddAndSetKeepTheZoneRules) {
  seedZones();
  struct Case {
    const char* name;
    const char* verb;
    json::Value args;
    const char* code;  // "" = ok
  };
  // The cases run in order against one store, so "ping off" on lab comes after the refused
  // takes_profiles change. Per these cases, techs-only refuses ping and shareable both on add and
  // on set, and lab cannot stop taking profiles while dev_a carries ssh.
  const std::vector<Case> cases = {
      {"new zone", "fwzone add", {{"name", "office"}, {"colour", "zone.spruce"}, {"ping", true}}, ""},
      {"taken name", "fwzone add", {{"name", "lab"}, {"colour", "zone.moss"}}, "name_taken"},
      {"bad name", "fwzone add", {{"name", "Big Lab"}}, "invalid"},
      {"bad colour", "fwzone add", {{"name", "x1"}, {"colour", "#ff0000"}}, "invalid"},
      {"techs-only with ping", "fwzone add", {{"name", "x2"}, {"techs_only", true}, {"ping", true}}, "invalid"},
      {"techs-only alone", "fwzone add", {{"name", "x3"}, {"techs_only", true}}, ""},
      {"ping on in techs-only", "fwzone set", {{"name", "vault"}, {"ping", true}}, "invalid"},
      {"shareable on in techs-only", "fwzone set", {{"name", "vault"}, {"shareable", true}}, "invalid"},
      {"profiles off with a carrier", "fwzone set", {{"name", "lab"}, {"takes_profiles", false}}, "conflict"},
      {"unknown zone", "fwzone set", {{"name", "nope"}, {"ping", false}}, "not_found"},
      {"rename onto another", "fwzone set", {{"name", "lab"}, {"rename", "bare"}}, "name_taken"},
      {"ping off", "fwzone set", {{"name", "lab"}, {"ping", false}}, ""},
  };
  // EXPECT rather than ASSERT lets every case report, even after an earlier one fails.
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
  }
  EXPECT_EQ(zoneOf("office").value("ping", false), true);
  // office was added with only ping set, so takes_profiles must read false here.
  EXPECT_EQ(zoneOf("office").value("takes_profiles", true), false) << "a new zone's settings start off";
  EXPECT_EQ(zoneOf("lab").value("ping", true), false);
  // The refused takes_profiles write must leave lab as it was, while the later "ping off" case did
  // apply.
  EXPECT_EQ(zoneOf("lab").value("takes_profiles", false), true) << "a refused write changes nothing";
  // The count of 1 is dev_a: dev_b, dev_gone and nat_1 were all seeded with empty profile lists.
  EXPECT_EQ(Run("fwzone set", {{"name", "lab"}, {"takes_profiles", false}}).Error,
            "1 member(s) of zone lab carry profiles: the zone can't take ports while they do (clear them first)");

  // A rename carries the zone's devices, NAT resources and rules with it.
  auto r = Run("fwzone set", {{"name", "lab"}, {"rename", "lab2"}, {"colour", "zone.amber"}});
  // The remaining checks depend on the rename, so a failure stops the test here.
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_TRUE(zoneOf("lab").is_null());
  auto lab2 = zoneOf("lab2");
  // The same 2 devices, 1 NAT resource and 1 rule now count under lab2, and dev_a's own record
  // shows the new name.
  EXPECT_EQ(lab2.value("devices", -1), 2);
  EXPECT_EQ(lab2.value("nat", -1), 1);
  EXPECT_EQ(lab2.value("rules", -1), 1);
  EXPECT_EQ(lab2.value("colour", ""), "zone.amber");
  EXPECT_EQ(zoneOfDevice("dev_a"), "lab2");
}

TEST_F(Firewall, RemoveNeedsAMoveWhileTheZoneHoldsAnything) {
  seedZones();
  // The extra zone gives the last case a zone that holds nothing and can be removed without
  // move_to.
  ASSERT_TRUE(Run("fwzone add", {{"name", "empty"}, {"colour", "zone.stone"}}).OK);
  struct Case {
    const char* name;
    json::Value args;
    const char* code;
  };
  // The default zone is refused even with a valid target. Moving lab into bare is a conflict
  // because dev_a carries a profile and bare takes no profile ports. Only "empty" is actually
  // removed.
  const std::vector<Case> cases = {
      {"default zone", {{"name", "default"}, {"move_to", "lab"}}, "conflict"},
      {"holds things, no move", {{"name", "lab"}}, "conflict"},
      {"move to itself", {{"name", "lab"}, {"move_to", "lab"}}, "invalid"},
      {"move to nowhere", {{"name", "lab"}, {"move_to", "nope"}}, "not_found"},
      {"carriers into a zone without profile ports", {{"name", "lab"}, {"move_to", "bare"}}, "conflict"},
      {"unknown zone", {{"name", "nope"}}, "not_found"},
      {"empty zone", {{"name", "empty"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = Run("fwzone remove", c.args);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
  }
  // The message counts lab's members the same way as list: 2 devices (dev_gone left out), 1 NAT
  // resource and 1 rule.
  EXPECT_EQ(Run("fwzone remove", {{"name", "lab"}}).Error,
            "zone lab holds 2 devices, 1 NAT resource and 1 rule: remove it with --move_to and another zone");
  EXPECT_TRUE(zoneOf("empty").is_null());
  ASSERT_FALSE(zoneOf("lab").is_null()) << "a refused remove keeps the zone";

  // Moving into default adds dev_a and dev_b to dev_c, giving 3 devices; default had no NAT
  // resource or rule before, so the moved ones make 1 each.
  auto r = Run("fwzone remove", {{"name", "lab"}, {"move_to", "default"}});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_TRUE(zoneOf("lab").is_null());
  auto def = zoneOf("default");
  EXPECT_EQ(def.value("devices", -1), 3);
  EXPECT_EQ(def.value("nat", -1), 1);
  EXPECT_EQ(def.value("rules", -1), 1);
  EXPECT_EQ(zoneOfDevice("dev_a"), "default");
  EXPECT_EQ(zoneOfDevice("dev_b"), "default");
}

TEST_F(Firewall, CustomRulesAreAddedAndRemoved) {
  seedZones();
  struct Case {
    const char* name;
    json::Value args;
    const char* code;
  };
  // From these cases, ports are a comma list with optional spaces. A range needs lo < hi, so 80-80
  // is refused, and 0, 65536 and a leading zero are refused too. proto is only tcp or udp,
  // to_groups and to_kinds cannot be combined, and a techs-only zone refuses rules as a conflict.
  const std::vector<Case> cases = {
      {"ports and range", {{"to_zone", "lab"}, {"from_groups", {"finance"}}, {"ports", "443, 8000-8010"}}, ""},
      {"narrowed by kind", {{"to_zone", "lab"}, {"ports", "53"}, {"proto", "udp"}, {"to_kinds", {"server"}}}, ""},
      {"no ports", {{"to_zone", "lab"}, {"ports", ""}}, "invalid"},
      {"0-80", {{"to_zone", "lab"}, {"ports", "0-80"}}, "invalid"},
      {"80-80", {{"to_zone", "lab"}, {"ports", "80-80"}}, "invalid"},
      {"65536", {{"to_zone", "lab"}, {"ports", "65536"}}, "invalid"},
      {"080", {{"to_zone", "lab"}, {"ports", "080"}}, "invalid"},
      {"bad proto", {{"to_zone", "lab"}, {"ports", "22"}, {"proto", "sctp"}}, "invalid"},
      {"both narrowings", {{"to_zone", "lab"}, {"ports", "22"}, {"to_groups", {"a"}}, {"to_kinds", {"server"}}},
       "invalid"},
      {"unknown zone", {{"to_zone", "nope"}, {"ports", "22"}}, "not_found"},
      {"techs-only zone", {{"to_zone", "vault"}, {"ports", "22"}}, "conflict"},
  };
  for (const auto& c : cases) {
    auto r = Run("rule add", c.args);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
  }
  EXPECT_EQ(Run("rule add", {{"to_zone", "lab"}, {"ports", "080"}}).Error, "port 080: use 1-65535 or lo-hi");
  auto list = Plain("rule list");
  ASSERT_TRUE(list.OK) << list.Error;
  // The seeded rule_1 plus the two accepted cases make 3.
  ASSERT_EQ(list.Result->size(), 3u);
  json::Value added;
  for (const auto& r : *list.Result)
    if (r.value("ports", json::Value()) == json::Value({"443", "8000-8010"})) added = r;
  ASSERT_FALSE(added.is_null());
  EXPECT_EQ(added.value("source", ""), "admin");
  EXPECT_EQ(added.value("proto", ""), "tcp");
  EXPECT_EQ(added.value("from_groups", json::Value()), json::Value({"finance"}));
  EXPECT_EQ(added.value("created_by", ""), "user:usr_ann");
  EXPECT_EQ(zoneOf("lab").value("rules", -1), 3);

  // Removing the same id a second time gives not_found rather than succeeding again.
  ASSERT_TRUE(Run("rule remove", {{"id", added.value("id", "")}}).OK);
  EXPECT_EQ(Run("rule remove", {{"id", added.value("id", "")}}).Code, "not_found");
  // lab's count falls from 3 back to 2, the seeded rule plus the udp rule.
  EXPECT_EQ(zoneOf("lab").value("rules", -1), 2);
}

TEST_F(Firewall, ProfilesInUseStay) {
  seedZones();
  struct Case {
    const char* name;
    const char* verb;
    json::Value args;
    const char* code;
  };
  // Ports here are an array, and an entry with commas is split: "25, 587" becomes "25" and "587".
  // The full range 1-65535 is accepted. The shipped rdp profile is refused, not not_found. The
  // name "bad" is reused safely because none of those cases store anything.
  const std::vector<Case> cases = {
      {"new profile", "profile set", {{"name", "web-alt"}, {"ports", {"8080", "8443-8444"}}}, ""},
      {"comma-separated", "profile set", {{"name", "mail"}, {"ports", {"25, 587"}}}, ""},
      {"1-65535", "profile set", {{"name", "all"}, {"ports", {"1-65535"}}}, ""},
      {"0-80", "profile set", {{"name", "bad"}, {"ports", {"0-80"}}}, "invalid"},
      {"65536", "profile set", {{"name", "bad"}, {"ports", {"65536"}}}, "invalid"},
      {"no ports", "profile set", {{"name", "bad"}, {"ports", json::Value::array()}}, "invalid"},
      {"no name", "profile set", {{"name", ""}, {"ports", {"22"}}}, "invalid"},
      {"shipped", "profile remove", {{"name", "rdp"}}, "refused"},
      {"unknown", "profile remove", {{"name", "nope"}}, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args);
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
  }
  auto list = Plain("profile list");
  ASSERT_TRUE(list.OK);
  json::Value mail;
  for (const auto& p : *list.Result)
    if (p.value("name", "") == "mail") mail = p;
  EXPECT_EQ(mail.value("ports", json::Value()), json::Value({"25", "587"}));
  // A new profile is stamped with the acting org's id.
  EXPECT_EQ(mail.value("org_id", ""), "org_acme");

  // In use by a device: refused with its code, and the profile stays.
  ASSERT_TRUE(Run("device set", {{"device", "dev_b"}, {"profiles", {"web-alt"}}}).OK);
  auto used = Run("profile remove", {{"name", "web-alt"}});
  EXPECT_EQ(used.Code, "conflict");
  EXPECT_EQ(used.Error, "profile web-alt is in use by 1 device or NAT resource: clear it from them first");
  // Once dev_b's profiles are cleared, removal succeeds; a second removal then finds nothing.
  ASSERT_TRUE(Run("device set", {{"device", "dev_b"}, {"profiles", json::Value::array()}}).OK);
  EXPECT_TRUE(Run("profile remove", {{"name", "web-alt"}}).OK);
  EXPECT_EQ(Run("profile remove", {{"name", "web-alt"}}).Code, "not_found");
}

}  // namespace
}  // namespace orvane::standin::testing
