// Local networks and NAT resources on the stand-in: where a resource's address comes from, the
// LAN range and IPv4 NAT range rules, and what an edit changes.
#include <gtest/gtest.h>

#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Scans the reply's Result rows and returns the first row whose key, read as a string, equals
// value. A reply with no Result scans an empty array, and no match gives a null Value, which
// callers test with is_null.
json::Value findIn(const adminclient::Response& r, const std::string& key, const std::string& value) {
  for (const auto& row : r.Result.value_or(json::Value::array()))
    if (row.value(key, "") == value) return row;
  return {};
}

// Each test starts from the SetUp seed. nat() and site() read back through the list verbs, so
// checks see what the store kept rather than what a reply said.
class Nat : public Harness {
 protected:
  // Acme keeps the IPv4 range 100.100.1.0/24; hq holds 10.10.0.0/16 with an IPv4 NAT range,
  // lab 192.168.50.0/24 without one; the printer sits on hq, the camera takes hq's range.
  void SetUp() override {
    Start({{"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}, {"v4_prefix", "100.100.1.0/24"},
                      {"v6_prefix", "fd7a:115c:a1e1::"}}}},
           {"fwzones",
            {{{"org", "org_acme"}, {"name", "default"}, {"default", true}},
             {{"org", "org_acme"}, {"name", "servers"}, {"default_nat", true}},
             {{"org", "org_acme"}, {"name", "guests"}, {"takes_profiles", false}}}},
           {"sites",
            {{{"id", "site_hq"}, {"org", "org_acme"}, {"slug", "hq"}, {"lan_cidrs", {"10.10.0.0/16"}},
              {"nat_slice", "100.64.10.0/24"}, {"nat64_prefix", "fd7a:115c:a1e1:64:1::"}},
             {{"id", "site_lab"}, {"org", "org_acme"}, {"slug", "lab"}, {"lan_cidrs", {"192.168.50.0/24"}},
              {"nat64_prefix", "fd7a:115c:a1e1:64:2::"}}}},
           {"nat",
            {{{"id", "nat_printer"}, {"org", "org_acme"}, {"name", "printer"}, {"lan_ip", "10.10.1.20"},
              {"nat_ip", "fd7a:115c:a1e1:64:1::a0a:114"}, {"site_id", "site_hq"}, {"zone", "servers"}},
             {{"id", "nat_cam"}, {"org", "org_acme"}, {"lan_ip", "10.10.2.5"}, {"nat_ip", "100.64.10.1"},
              {"family", "v4"}, {"site_id", "site_hq"}, {"zone", "default"}}}}});
  }
  // Each lookup makes a fresh list call, and the result is null when the id is absent.
  json::Value nat(const std::string& id) { return findIn(Plain("nat list"), "id", id); }
  json::Value site(const std::string& slug) { return findIn(Plain("site list"), "slug", slug); }
};

TEST_F(Nat, AddTakesItsAddressFromTheBlockOrTheRange) {
  auto v6 = Run("nat add", {{"site", "hq"}, {"lan_ip", "192.168.1.10"}, {"name", "x"}});
  EXPECT_EQ(v6.Code, "conflict") << "outside hq's LAN ranges";

  v6 = Run("nat add", {{"site", "lab"}, {"lan_ip", "192.168.50.10"}, {"name", "nas"}});
  ASSERT_TRUE(v6.OK) << v6.Error;
  EXPECT_EQ(v6.Result->value("nat_ip", ""), "fd7a:115c:a1e1:64:2::c0a8:320a");
  EXPECT_EQ(v6.Result->value("zone", ""), "servers") << "no --zone: the org's NAT zone";
  EXPECT_EQ(nat(v6.Result->value("id", "")).value("family", ""), "v6");

  // ipv4 asks for an address from the site's IPv4 NAT range. Such a resource takes no name, and
  // the next test refuses a name given with ipv4.
  auto v4 = Run("nat add", {{"site", "hq"}, {"lan_ip", "10.10.3.3"}, {"ipv4", true}});
  ASSERT_TRUE(v4.OK) << v4.Error;
  EXPECT_EQ(v4.Result->value("nat_ip", ""), "100.64.10.2") << "the camera holds .1";
  EXPECT_EQ(v4.Result->value("family", ""), "v4");

  // lab was seeded without a nat_slice, so an IPv4 resource there has no range to draw from.
  auto lab4 = Run("nat add", {{"site", "lab"}, {"lan_ip", "192.168.50.11"}, {"ipv4", true}});
  EXPECT_EQ(lab4.Code, "conflict");
  EXPECT_NE(lab4.Error.find("lab has no IPv4 NAT range yet"), std::string::npos) << lab4.Error;
}

TEST_F(Nat, AddRefusesWhatIsWrong) {
  // Each case is an otherwise valid request with one fault, so the expected code is the one that
  // fault alone gives.
  struct Case {
    const char* what;
    json::Value args;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no such site", {{"site", "nowhere"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}}, "not_found"},
      {"an octet over 255", {{"site", "hq"}, {"lan_ip", "10.10.1.256"}, {"name", "a"}}, "bad_request"},
      {"a leading zero", {{"site", "hq"}, {"lan_ip", "10.10.01.1"}, {"name", "a"}}, "bad_request"},
      {"IPv6 without a name", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}}, "bad_request"},
      {"a name taken", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "printer"}}, "conflict"},
      {"the same LAN address twice", {{"site", "hq"}, {"lan_ip", "10.10.1.20"}, {"name", "again"}}, "conflict"},
      {"IPv4 1:1 with a name", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"ipv4", true}, {"name", "a"}}, "bad_request"},
      {"IPv4 1:1 with a front", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"ipv4", true}, {"https", "443:https"}}, "bad_request"},
      {"a front without a port", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}, {"https", ":https"}}, "bad_request"},
      {"a front on port 65536", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}, {"https", "65536:https"}}, "bad_request"},
      {"an unknown icon", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}, {"icon", "toaster"}}, "bad_request"},
      {"an unknown profile", {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}, {"profiles", {"nope"}}}, "not_found"},
      {"profiles in a zone without profile ports",
       {{"site", "hq"}, {"lan_ip", "10.10.1.1"}, {"name", "a"}, {"zone", "guests"}, {"profiles", {"ssh"}}}, "conflict"},
  };
  for (const auto& c : cases) {
    auto r = Run("nat add", c.args);
    EXPECT_EQ(r.Code, c.code) << c.what << ": " << r.Error;
  }
  // The seed holds two resources, the printer and the camera, so a count of two shows that every
  // refused add left the store as it was.
  EXPECT_EQ(Plain("nat list").Result->size(), 2u) << "nothing refused was added";
}

TEST_F(Nat, SetChangesOnlyWhatIsGiven) {
  // The front is given as port:scheme. The port part becomes https.lan_port, and the previous test
  // refuses a missing port or one above 65535.
  auto r = Run("nat set", {{"id", "nat_printer"}, {"https", "8443:https"}, {"profiles", {"printing"}}, {"icon", "printer"}});
  ASSERT_TRUE(r.OK) << r.Error;
  auto p = nat("nat_printer");
  EXPECT_EQ(p["https"]["lan_port"], 8443);
  EXPECT_EQ(p["profiles"], json::Value({"printing"}));
  // A field not named in the set keeps its value.
  EXPECT_EQ(p.value("name", ""), "printer");

  // no_https drops only the front.
  r = Run("nat set", {{"id", "nat_printer"}, {"no_https", true}});
  ASSERT_TRUE(r.OK) << r.Error;
  p = nat("nat_printer");
  EXPECT_FALSE(p.contains("https"));
  EXPECT_EQ(p["profiles"], json::Value({"printing"})) << "the profiles stay";
  EXPECT_EQ(p.value("icon", ""), "printer");

  // The last profile goes with the flag given empty; an empty icon is Auto again.
  r = Run("nat set", {{"id", "nat_printer"}, {"profiles", json::Value::array()}, {"icon", ""}});
  ASSERT_TRUE(r.OK) << r.Error;
  p = nat("nat_printer");
  // An empty array clears the profiles, whereas leaving the key out keeps them.
  EXPECT_EQ(p["profiles"], json::Value::array());
  // The default "x" makes this pass only if icon is stored as an empty string rather than removed.
  EXPECT_EQ(p.value("icon", "x"), "");

  // An id with nothing to change is refused rather than treated as a no-op.
  EXPECT_EQ(Run("nat set", {{"id", "nat_printer"}}).Code, "bad_request") << "nothing to change";
  // The camera is an IPv4 1:1 resource, which holds no name.
  EXPECT_EQ(Run("nat set", {{"id", "nat_cam"}, {"name", "cam"}}).Code, "bad_request") << "IPv4 1:1 keeps no name";
  EXPECT_EQ(Run("nat set", {{"id", "nat_printer"}, {"name", ""}}).Code, "bad_request");
  // The name is valid here, so the refusal comes from the unknown id.
  EXPECT_EQ(Run("nat set", {{"id", "nat_gone"}, {"name", "x"}}).Code, "not_found");
}

TEST_F(Nat, RemoveTakesItAway) {
  ASSERT_TRUE(Run("nat remove", {{"id", "nat_printer"}}).OK);
  EXPECT_TRUE(nat("nat_printer").is_null());
  // Removal is not repeatable: the second call finds nothing.
  EXPECT_EQ(Run("nat remove", {{"id", "nat_printer"}}).Code, "not_found");
}

TEST_F(Nat, ARangeCantDropWhileAResourceIsInsideIt) {
  auto r = Run("site set", {{"site", "hq"}, {"lan_cidrs", {"10.20.0.0/16"}}});
  EXPECT_EQ(r.Code, "conflict");
  EXPECT_NE(r.Error.find("10.10.0.0/16"), std::string::npos) << r.Error;
  // The refused set leaves the stored ranges as they were.
  EXPECT_EQ(site("hq")["lan_cidrs"], json::Value({"10.10.0.0/16"}));

  // Narrower ranges that still hold both resources are fine.
  r = Run("site set", {{"site", "hq"}, {"lan_cidrs", {"10.10.1.0/24", "10.10.2.0/24"}}});
  ASSERT_TRUE(r.OK) << r.Error;
  // The ranges come back in the order given.
  EXPECT_EQ(site("hq")["lan_cidrs"], json::Value({"10.10.1.0/24", "10.10.2.0/24"}));

  // lab holds nothing: its last range can go.
  r = Run("site set", {{"site", "lab"}, {"lan_cidrs", json::Value::array()}});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(site("lab")["lan_cidrs"], json::Value::array());
}

TEST_F(Nat, RangeRules) {
  struct Case {
    const char* what;
    const char* verb;
    json::Value args;
    const char* code;  // "" = ok
  };
  const std::vector<Case> cases = {
      {"address bits past the prefix", "site set", {{"site", "lab"}, {"lan_cidrs", {"192.168.50.1/24"}}}, "conflict"},
      {"two ranges that overlap", "site set", {{"site", "lab"}, {"lan_cidrs", {"192.168.0.0/16", "192.168.50.0/24"}}}, "conflict"},
      {"a LAN inside the org's range", "site set", {{"site", "lab"}, {"lan_cidrs", {"100.100.1.0/25"}}}, "conflict"},
      {"a LAN over hq's NAT range", "site set", {{"site", "lab"}, {"lan_cidrs", {"100.64.10.0/26"}}}, "conflict"},
      {"a NAT range over a LAN", "site set", {{"site", "lab"}, {"nat_slice", "10.10.5.0/26"}}, "conflict"},
      {"a NAT range over its own LAN", "site set", {{"site", "lab"}, {"nat_slice", "192.168.50.64/26"}}, "conflict"},
      {"a NAT range over the org's", "site set", {{"site", "lab"}, {"nat_slice", "100.100.0.0/16"}}, "conflict"},
      {"a NAT range over hq's", "site set", {{"site", "lab"}, {"nat_slice", "100.64.10.128/25"}}, "conflict"},
      {"hq's NAT range while the camera uses it", "site set", {{"site", "hq"}, {"nat_slice", "100.64.11.0/24"}}, "conflict"},
      {"hq's NAT range removed while the camera uses it", "site set", {{"site", "hq"}, {"nat_slice", ""}}, "conflict"},
      {"a free NAT range", "site set", {{"site", "lab"}, {"nat_slice", "100.64.11.0/26"}}, ""},
      {"nothing to change", "site set", {{"site", "lab"}}, "bad_request"},
      {"no such site", "site set", {{"site", "nowhere"}, {"nat_slice", "100.64.12.0/26"}}, "not_found"},
      {"a name twice", "site add", {{"name", "hq"}}, "conflict"},
      {"a name with capitals", "site add", {{"name", "Plant"}}, "bad_request"},
      {"a new site's range over hq's NAT range", "site add", {{"name", "plant"}, {"nat_slice", "100.64.10.0/26"}}, "conflict"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args);
    // An empty expected code means the call must succeed.
    if (std::string(c.code).empty())
      EXPECT_TRUE(r.OK) << c.what << ": " << r.Error;
    else
      EXPECT_EQ(r.Code, c.code) << c.what << ": " << r.Error;
  }
  // Both refused changes to hq's NAT range left the range where it was.
  EXPECT_EQ(site("hq").value("nat_slice", ""), "100.64.10.0/24");
  EXPECT_EQ(site("lab").value("nat_slice", ""), "100.64.11.0/26");
}

TEST_F(Nat, AddedSitesGetTheirOwnBlock) {
  auto a = Run("site add", {{"name", "plant"}, {"lan_cidrs", {"192.168.1.0/24"}}});
  ASSERT_TRUE(a.OK) << a.Error;
  // The seeded sites hold the nat64 blocks ending :1:: and :2::, so this site gets :3:: and the
  // next one :4::.
  EXPECT_EQ(a.Result->value("nat64_prefix", ""), "fd7a:115c:a1e1:64:3::");
  // depot reuses plant's LAN range, which is allowed; its nat_slice must still be free.
  auto b = Run("site add", {{"name", "depot"}, {"lan_cidrs", {"192.168.1.0/24"}}, {"nat_slice", "100.64.20.0/26"}});
  ASSERT_TRUE(b.OK) << b.Error << " (two offices may share a LAN range)";
  EXPECT_EQ(b.Result->value("nat64_prefix", ""), "fd7a:115c:a1e1:64:4::");
  EXPECT_EQ(site("depot").value("nat_slice", ""), "100.64.20.0/26");
  EXPECT_EQ(site("plant")["lan_cidrs"], json::Value({"192.168.1.0/24"}));
}

// This fixture has no SetUp, so each test seeds its own store. The seed below lists no orgs, so no
// IPv4 range is set.
class NatNoV4 : public Harness {};

TEST_F(NatNoV4, IPv4NeedsTheOrgsRange) {
  Start({{"sites",
          {{{"id", "site_x"}, {"org", "org_acme"}, {"slug", "x"}, {"lan_cidrs", {"10.0.0.0/24"}},
            {"nat_slice", "100.64.1.0/24"}, {"nat64_prefix", "fd7a::64:1::"}}}}});
  // The site has a nat_slice, yet IPv4 NAT is refused because the org has no IPv4 range.
  auto r = Run("nat add", {{"site", "x"}, {"lan_ip", "10.0.0.5"}, {"ipv4", true}});
  EXPECT_EQ(r.Code, "conflict");
  EXPECT_NE(r.Error.find("no IPv4 range"), std::string::npos) << r.Error;
  // A new site asking for a nat_slice is refused for the same reason.
  EXPECT_EQ(Run("site add", {{"name", "y"}, {"nat_slice", "100.64.2.0/24"}}).Code, "conflict");
}

}  // namespace
}  // namespace orvane::standin::testing
