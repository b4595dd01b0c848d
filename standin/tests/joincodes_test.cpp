// Join codes on the stand-in: a code is shown once and kept only as its hash; the checks of a
// new code; devices joining with it up to its cap; expiry by the clock; revocation with the
// Tech's limits; the fleet org's demo codes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "control/base/encoding.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/signin/dev_authenticator.h"
#include "standin/invite.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Ann is the Owner of acme and a Tech in beta.
const json::Value kTechInBeta = {
    {"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta"}}}},
    {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_beta", "tech"}}}}}},
    {"fwzones",
     {{{"org", "org_acme"}, {"name", "default"}, {"default", true}},
      {{"org", "org_acme"}, {"name", "guests"}, {"takes_profiles", false}},
      {{"org", "org_beta"}, {"name", "default"}, {"default", true}}}},
    {"join_codes",
     {{{"org", "org_beta"}, {"code", "FLEE-T000-BETA"}, {"kind", "fleet"}, {"cap", 20}, {"uses", 4},
       {"expires_at", "2026-12-20T00:00:00Z"}, {"created_by", "user:usr_rhea"}}}},
    // Each org's tags: one Techs may apply, one they may not, and the built-in one.
    {"groups",
     {{{"org", "org_acme"}, {"name", "kiosks"}, {"techs", true}},
      {{"org", "org_acme"}, {"name", "finance"}},
      {{"org", "org_beta"}, {"name", "kiosks"}, {"techs", true}},
      {{"org", "org_beta"}, {"name", "finance"}},
      {{"org", "org_beta"}, {"name", "all"}, {"built_in", true}}}},
};

class JoinCodes : public Harness {
 protected:
  void SetUp() override {
    // The tune callback sets DB, so storeBytes can read the file. It also reads Now from now_, so
    // adding milliseconds to now_ moves the service's time.
    Start(kTechInBeta, "empty", [this](Options& o) {
      o.DB = tmp_.Path() + "/store.db";
      o.Now = [this] { return base::FromUnixMillis(now_.load()); };
      // The test moves the clock by hours; requests keep their own time.
      o.TsWindow = std::chrono::hours(48);
    });
    SetInviteURL(svc_.get(), url_);
  }

  // Creates a code with passkey step-up, records a failure unless OK, and returns the Result or a
  // null Value.
  json::Value create(const json::Value& args, const std::string& org = "acme") {
    auto r = Run("code create", args, org);
    EXPECT_TRUE(r.OK) << args.dump() << ": " << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  // Finds a code row by its hex hash in "code list", or returns a null Value.
  json::Value listed(const std::string& hash, const std::string& org = "acme") {
    auto r = Plain("code list", {}, org);
    EXPECT_TRUE(r.OK) << r.Error;
    for (const auto& c : r.Result.value_or(json::Value::array()))
      if (c.value("hash", "") == hash) return c;
    return {};
  }
  // A device signing up with the code, as `orvane join --link` does on a first-form link.
  adminclient::Response join(const std::string& code, const std::string& name) {
    // Each device gets its own authenticator file named after it, so the names within one test
    // must differ.
    auto dev = signin::DevAuthenticator::Open(tmp_.Path() + "/dev-" + name + ".json");
    EXPECT_TRUE(dev);
    adminclient::Client c;
    c.BaseURL = url_ + "/";
    // A fresh device key with its counter at zero, so each join signs as a new device.
    c.Key = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
    c.Counter = std::make_shared<protocol::DeviceCounter>(0);
    c.Aud = testsupport::kAud;
    // The nonce, decoded from base64url, is the registration challenge, and the same nonce goes
    // with the signup, binding the passkey to this request.
    const std::string nonce = adminclient::NewNonce();
    auto reg = (*dev)->Register(kRP, signin::User{"h-" + name, name, name}, *base::Base64URLDecode(nonce));
    EXPECT_TRUE(reg) << reg.error().Message();
    auto r = c.Signup(base::Context::Background().WithTimeout(std::chrono::seconds(60)), nonce, code, name, *reg);
    EXPECT_TRUE(r) << r.error().Message();
    // On failure this returns a default Response, whose OK fails the caller's check.
    return r ? *r : adminclient::Response{};
  }
  // The raw bytes of the store file, searched later for any spelling of the code.
  std::string storeBytes() {
    std::ifstream in(tmp_.Path() + "/store.db", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Now, to the second.
  std::atomic<std::int64_t> now_{std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count() * 1000};
};

TEST_F(JoinCodes, TheCodeIsShownOnceAndOnlyItsHashIsKept) {
  auto made = create({{"kind", "device"}, {"ttl", "24h"}, {"zone", "default"}});
  const std::string code = made.value("code", "");
  // The check expects a 14-character code, the same length as the seeded spelling
  // "FLEE-T000-BETA".
  ASSERT_EQ(code.size(), 14u) << made.dump();
  // Both the code as shown and its canonical spelling are searched for later.
  auto canonical = protocol::NormalizeCode(code);
  ASSERT_TRUE(canonical) << code;
  auto digest = protocol::HashCode(code);
  ASSERT_TRUE(digest);
  // The shown hash is the hex of HashCode over the code.
  EXPECT_EQ(made.value("hash", ""), base::HexEncode(*digest));
  // The expiry is now_ plus 24 × 3600 × 1000 = 86,400,000 ms, formatted as RFC 3339 UTC.
  EXPECT_EQ(made.value("expires_at", ""),
            base::FormatRFC3339UTC(base::FromUnixMillis(now_.load() + 24LL * 3600 * 1000)));
  // The link reads back to this org and this code.
  auto link = protocol::ParseInviteLink(made.value("link", ""));
  ASSERT_TRUE(link) << made.value("link", "");
  EXPECT_EQ(link->Org, "org_acme");
  EXPECT_EQ(link->Code, code);
  EXPECT_FALSE(link->V2()) << "a join code's link names no person";
  // Listed by its hash; neither the list nor the store file holds the code in any spelling.
  auto row = listed(made.value("hash", ""));
  EXPECT_EQ(row.value("kind", ""), "device");
  // A device code starts unused with a cap of one.
  EXPECT_EQ(row.value("used", -1), 0);
  EXPECT_EQ(row.value("cap", 0), 1);
  EXPECT_EQ(row.value("created_by", ""), "user:usr_ann");
  EXPECT_TRUE(row.value("active", false));
  auto list = Plain("code list").Result.value_or(json::Value()).dump();
  auto store = storeBytes();
  // Neither spelling may appear in the list output or anywhere in the store file.
  for (const auto& spelling : {code, *canonical}) {
    EXPECT_EQ(list.find(spelling), std::string::npos) << spelling;
    EXPECT_EQ(store.find(spelling), std::string::npos) << spelling;
  }
}

TEST_F(JoinCodes, ANewCodeIsChecked) {
  struct Case {
    json::Value args;
    const char* code;  // "" for made
    const char* words;
  };
  // From the cases: a device code allows only cap 1 and a ttl of whole hours up to 7 days. A fleet
  // code needs a cap from 1 and accepts 720h. "1d" and "0h" fail the hours check, and kind infra
  // is refused.
  const Case cases[] = {
      {{{"kind", "device"}}, "", ""},
      {{{"kind", "device"}, {"cap", 1}}, "", ""},
      {{{"kind", "device"}, {"cap", 2}}, "invalid", "one device"},
      {{{"kind", "fleet"}}, "invalid", "a fleet code needs a device cap"},
      {{{"kind", "fleet"}, {"cap", 0}}, "invalid", "from 1"},
      {{{"kind", "fleet"}, {"cap", -3}}, "invalid", "from 1"},
      {{{"kind", "fleet"}, {"cap", 1}}, "", ""},
      {{{"kind", "fleet"}, {"cap", 50}, {"ttl", "720h"}}, "", ""},
      {{{"kind", "device"}, {"ttl", "720h"}}, "invalid", "at most 7 days"},
      {{{"kind", "device"}, {"ttl", "0h"}}, "invalid", "number of hours"},
      {{{"kind", "device"}, {"ttl", "1d"}}, "invalid", "number of hours"},
      {{{"kind", "infra"}}, "invalid", "edge ignition"},
      {{{"kind", "device"}, {"zone", "nowhere"}}, "not_found", "no zone nowhere"},
      {{{"kind", "device"}, {"profiles", {"nosuch"}}}, "not_found", "no port profile nosuch"},
      {{{"kind", "device"}, {"zone", "guests"}, {"profiles", {"ssh"}}}, "invalid", "takes no profile ports"},
      {{{"kind", "device"}, {"zone", "default"}, {"profiles", {"ssh"}}, {"require_approval", true}}, "", ""},
  };
  for (const auto& c : cases) {
    auto r = Run("code create", c.args);
    // An empty code marks a case expected to succeed. Otherwise both the Code and a fragment of
    // the Error must match.
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(r.OK) << c.args.dump() << ": " << r.Code << " " << r.Error;
    } else {
      EXPECT_EQ(r.Code, c.code) << c.args.dump() << ": " << r.Error;
      EXPECT_NE(r.Error.find(c.words), std::string::npos) << c.args.dump() << ": " << r.Error;
    }
  }
  // Without --zone the default zone; a Tech makes device codes but not fleet codes.
  EXPECT_EQ(create({{"kind", "device"}}).value("zone", ""), "default");
  // In beta Ann is a Tech: a device code is allowed there, but a fleet code is refused.
  EXPECT_TRUE(Run("code create", {{"kind", "device"}}, "beta").OK);
  auto fleet = Run("code create", {{"kind", "fleet"}, {"cap", 5}}, "beta");
  EXPECT_EQ(fleet.Code, "refused") << fleet.Error;
}

TEST_F(JoinCodes, TheTagsACodeGivesAreOnesTheCallerMayApply) {
  struct Case {
    const char* org;  // Ann is the Owner of acme and a Tech in beta
    json::Value groups;
    const char* code;  // "" for made
    const char* words;
  };
  const Case cases[] = {
      {"beta", {"kiosks"}, "", ""},
      {"beta", {"finance"}, "refused", "Techs may not apply tag \"finance\""},
      {"beta", {"kiosks", "finance"}, "refused", "\"finance\""},
      {"beta", {"all"}, "invalid", "built in"},
      {"beta", {"nosuch"}, "not_found", "no tag \"nosuch\""},
      {"acme", {"kiosks", "finance"}, "", ""},
      {"acme", {"nosuch"}, "not_found", "no tag \"nosuch\""},
  };
  for (const auto& c : cases) {
    // The list is counted before and after each call, so a refusal is shown to store nothing.
    const auto before = Plain("code list", {}, c.org).Result.value_or(json::Value::array()).size();
    auto r = Run("code create", {{"kind", "device"}, {"groups", c.groups}}, c.org);
    const auto after = Plain("code list", {}, c.org).Result.value_or(json::Value::array()).size();
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(r.OK) << c.org << " " << c.groups.dump() << ": " << r.Code << " " << r.Error;
      // A code that is made echoes back exactly the tags it was asked for.
      EXPECT_EQ((*r.Result)["groups"], c.groups);
      EXPECT_EQ(after, before + 1);
    } else {
      EXPECT_EQ(r.Code, c.code) << c.org << " " << c.groups.dump() << ": " << r.Error;
      EXPECT_NE(r.Error.find(c.words), std::string::npos) << r.Error;
      // A mixed request such as kiosks with finance is refused whole and leaves the list
      // unchanged.
      EXPECT_EQ(after, before) << "a refused code is never made";
    }
  }
  // A device that joins with a Tech's code carries the tag it gave.
  auto made = create({{"kind", "device"}, {"groups", {"kiosks"}}}, "beta");
  // The join uses the Tech-made beta code, and the new device must come out tagged kiosks.
  ASSERT_TRUE(join(made.value("code", ""), "kiosk-7").OK);
  json::Value dev;
  for (const auto& d : Plain("device list", {}, "beta").Result.value_or(json::Value::array()))
    if (d.value("name", "") == "kiosk-7") dev = d;
  ASSERT_TRUE(dev.is_object());
  EXPECT_EQ(dev["groups"], json::Value({"kiosks"}));
}

TEST_F(JoinCodes, ACodeOfAnOrgThatIsntDiscoverableComesWithAWarning) {
  // Off until it is set, on, then off again.
  struct Step {
    // A step with nullopt sends no "org set", so the first code is made while discoverable was
    // never set.
    std::optional<bool> discoverable;  // set before the code is made; nullopt: never set
    bool warned;
  };
  const Step steps[] = {{std::nullopt, true}, {true, false}, {false, true}};
  for (const auto& s : steps) {
    if (s.discoverable) {
      // "org set" is a write and goes through Run.
      ASSERT_TRUE(Run("org set", {{"key", "discoverable"}, {"value", *s.discoverable}}).OK);
    }
    auto made = create({{"kind", "device"}});
    EXPECT_FALSE(made.value("code", "").empty()) << "the code is made either way";
    if (s.warned) {
      EXPECT_NE(made.value("warning", "").find("isn't discoverable"), std::string::npos) << made.dump();
    } else {
      EXPECT_FALSE(made.contains("warning")) << made.dump();
    }
  }
}

TEST_F(JoinCodes, DevicesJoinUpToTheCap) {
  // A fleet code with cap 2 and the ssh profile, whose fields the joined device must inherit.
  auto made = create({{"kind", "fleet"}, {"cap", 2}, {"zone", "default"}, {"profiles", {"ssh"}}});
  const std::string code = made.value("code", ""), hash = made.value("hash", "");
  auto first = join(code, "scanner-1");
  ASSERT_TRUE(first.OK) << first.Code << " " << first.Error;
  EXPECT_EQ(listed(hash).value("used", -1), 1);
  // The device is in the org, in the code's zone with its profiles, and knows its code.
  auto devices = Plain("device list").Result.value_or(json::Value::array());
  json::Value dev;
  for (const auto& d : devices)
    if (d.value("name", "") == "scanner-1") dev = d;
  ASSERT_TRUE(dev.is_object()) << devices.dump();
  EXPECT_EQ(dev.value("status", ""), "active");
  EXPECT_EQ(dev.value("zone", ""), "default");
  EXPECT_EQ(dev["profiles"], json::Value({"ssh"}));
  EXPECT_FALSE(dev.value("v6_addr", "").empty());
  // join_code holds the code's hash in base64. Re-encoded as hex, it must equal the listed hash.
  EXPECT_EQ(base::HexEncode(*base::Base64Decode(dev.value("join_code", ""))), hash);
  // A spelling in lower case is the same code.
  std::string lower = code;
  // The cast to unsigned char keeps std::tolower's argument in range for every byte.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(join(lower, "scanner-2").OK);
  auto row = listed(hash);
  EXPECT_EQ(row.value("used", -1), 2);
  // The second join brings the code to 2 of 2, and a used-up code is no longer active.
  EXPECT_FALSE(row.value("active", true)) << "used 2 of 2";
  auto third = join(code, "scanner-3");
  EXPECT_EQ(third.Code, "refused") << third.Error;
  // The refused third join leaves the use count at two.
  EXPECT_EQ(listed(hash).value("used", -1), 2) << "a refused join uses nothing";
}

TEST_F(JoinCodes, AHeldCodeLeavesItsDeviceWaiting) {
  auto made = create({{"kind", "device"}, {"require_approval", true}});
  auto r = join(made.value("code", ""), "kiosk");
  ASSERT_TRUE(r.OK) << r.Code << " " << r.Error;
  // A held code's join answers with a pending object rather than a joined device.
  ASSERT_TRUE(r.Result && (*r.Result)["pending"].is_object()) << r.Result->dump();
  int found = 0;
  for (const auto& d : Plain("device list").Result.value_or(json::Value::array())) {
    if (d.value("name", "") != "kiosk") continue;
    ++found;
    EXPECT_EQ(d.value("status", ""), "pending");
    // The default "x" makes a missing field fail: v6_addr must be present and empty.
    EXPECT_EQ(d.value("v6_addr", "x"), "") << "an address comes with the approval";
  }
  EXPECT_EQ(found, 1);
}

TEST_F(JoinCodes, ACodeExpiresByTheClock) {
  auto made = create({{"kind", "device"}, {"ttl", "1h"}});
  const std::string hash = made.value("hash", "");
  // After 59 minutes, 3,540,000 ms, the 1h code is still inside its ttl.
  now_ += 59 * 60 * 1000;
  EXPECT_TRUE(listed(hash).value("active", false));
  // Two more minutes make 61, past the hour, so the code is inactive and refuses joins.
  now_ += 2 * 60 * 1000;
  EXPECT_FALSE(listed(hash).value("active", true));
  EXPECT_EQ(join(made.value("code", ""), "late").Code, "refused");
  auto rv = Run("code revoke", {{"hash", hash}});
  // Revoking an expired code is a conflict whose error says "expired", not a success.
  EXPECT_EQ(rv.Code, "conflict") << rv.Error;
  EXPECT_NE(rv.Error.find("expired"), std::string::npos) << rv.Error;
}

TEST_F(JoinCodes, RevokeKeepsTheTechsLimits) {
  auto device = create({{"kind", "device"}}, "beta");
  // In beta Ann is a Tech: she revokes a device code.
  auto r = Run("code revoke", {{"hash", device.value("hash", "")}}, "beta");
  ASSERT_TRUE(r.OK) << r.Code << " " << r.Error;
  EXPECT_TRUE(listed(device.value("hash", ""), "beta").value("revoked", false));
  EXPECT_EQ(join(device.value("code", ""), "after-revoke").Code, "refused");
  // A second revoke of the same code is a conflict, and an unknown hash such as "00" is not_found.
  auto again = Run("code revoke", {{"hash", device.value("hash", "")}}, "beta");
  EXPECT_EQ(again.Code, "conflict");
  EXPECT_EQ(Run("code revoke", {{"hash", "00"}}, "beta").Code, "not_found");
  // Beta's fleet code, made by an Admin, is out of a Tech's reach.
  const std::string betaFleet = base::HexEncode(*protocol::HashCode("FLEE-T000-BETA"));
  ASSERT_TRUE(listed(betaFleet, "beta").value("active", false));
  auto refused = Run("code revoke", {{"hash", betaFleet}}, "beta");
  EXPECT_EQ(refused.Code, "refused") << refused.Error;
  EXPECT_FALSE(listed(betaFleet, "beta").value("revoked", true));
  // Another org's code isn't found; an Owner revokes a fleet code of her own org.
  auto fleet = create({{"kind", "fleet"}, {"cap", 3}});
  // From beta, acme's code is not_found rather than refused.
  EXPECT_EQ(Run("code revoke", {{"hash", fleet.value("hash", "")}}, "beta").Code, "not_found");
  EXPECT_TRUE(Run("code revoke", {{"hash", fleet.value("hash", "")}}).OK);
}

class JoinCodeDemo : public Harness {};

TEST_F(JoinCodeDemo, TheFleetHoldsEveryKindOfCode) {
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "owner"}}}}}}},
        "demo");
  auto r = Plain("code list", {}, "fleet");
  ASSERT_TRUE(r.OK) << r.Error;
  // Each listed code is sorted by its fields. used means used ≥ cap, so a row with both at their
  // default 0 also counts as used up.
  int active = 0, usedUp = 0, revoked = 0, expired = 0, threeOfThree = 0;
  for (const auto& c : *r.Result) {
    EXPECT_EQ(c.value("hash", "").size(), 64u);
    const bool used = c.value("used", 0) >= c.value("cap", 0);
    active += c.value("active", false);
    usedUp += used;
    revoked += c.value("revoked", false);
    threeOfThree += c.value("cap", 0) == 3 && c.value("used", 0) == 3 && !c.value("revoked", false);
    // expired counts codes that are inactive, not used up and not revoked.
    expired += !c.value("active", false) && !used && !c.value("revoked", false);
  }
  // The demo fleet org must hold exactly these counts: two active, two used up, one at 3 of 3, one
  // revoked and one expired.
  EXPECT_EQ(active, 2);
  EXPECT_EQ(usedUp, 2);
  EXPECT_EQ(threeOfThree, 1);
  EXPECT_EQ(revoked, 1);
  EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace orvane::standin::testing
