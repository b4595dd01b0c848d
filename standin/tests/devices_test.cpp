// Devices on the stand-in: status changes, overlay addresses, forgetting and restoring, names,
// device settings, the write window and the seeded fleets.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include <fmt/format.h>

#include "control/base/time.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// A seed device in org_acme. An empty addr leaves v6_addr out, as the pending cases do. A
// forgotten device gets was_status "revoked", the status restore brings it back to.
json::Value device(const std::string& id, const std::string& status, const std::string& addr = "",
                   const std::string& zone = "default") {
  json::Value d = {{"id", id}, {"org", "org_acme"}, {"name", id}, {"kind", "endpoint"},
                   {"status", status}, {"zone", zone}};
  if (!addr.empty()) d["v6_addr"] = addr;
  if (status == "forgotten") d["was_status"] = "revoked";
  return d;
}

// Finds a row by id in a list response. It returns null when the id is absent, which the tests use
// to check that a device isn't listed.
json::Value findIn(const adminclient::Response& r, const std::string& id) {
  for (const auto& row : r.Result.value_or(json::Value::array()))
    if (row.value("id", "") == id) return row;
  return {};
}

class Devices : public Harness {
 protected:
  // Returns the device's status, or the error code when show fails, so a device that no longer
  // exists compares as "not_found".
  std::string statusOf(const std::string& id) {
    auto r = Plain("device show", {{"device", id}});
    return r.OK ? r.Result->value("status", "") : r.Code;
  }
};

TEST_F(Devices, StatusChanges) {
  struct Case {
    const char* verb;
    const char* from;
    const char* code;  // "" = ok
    const char* to;    // the status after (or the refusal's code again)
  };
  // Each case runs on its own device dev_i, seeded in the from status. Denying a pending device
  // makes show answer not_found. A forgotten device is refused by suspend as not_found, yet show
  // still gives its status as forgotten.
  const std::vector<Case> cases = {
      {"approve", "pending", "", "active"},     {"approve", "active", "conflict", "active"},
      {"deny", "pending", "", "not_found"},     {"deny", "suspended", "conflict", "suspended"},
      {"suspend", "active", "", "suspended"},   {"suspend", "dormant", "", "suspended"},
      {"suspend", "pending", "conflict", "pending"}, {"suspend", "revoked", "conflict", "revoked"},
      {"resume", "suspended", "", "active"},    {"resume", "revoked", "conflict", "revoked"},
      {"resume", "active", "conflict", "active"}, {"revoke", "active", "", "revoked"},
      {"revoke", "suspended", "", "revoked"},   {"revoke", "pending", "conflict", "pending"},
      {"revoke", "revoked", "conflict", "revoked"}, {"forget", "revoked", "", "forgotten"},
      {"forget", "active", "conflict", "active"}, {"restore", "forgotten", "", "revoked"},
      {"restore", "active", "conflict", "active"}, {"suspend", "forgotten", "not_found", "forgotten"},
  };
  json::Value devices = json::Value::array();
  // Devices that aren't pending get distinct addresses built from 100 + i in hex (case 0 gets
  // ::64), so no two collide. Pending devices get none.
  for (std::size_t i = 0; i < cases.size(); ++i)
    devices.push_back(device(fmt::format("dev_{}", i), cases[i].from,
                             std::string(cases[i].from) == "pending" ? "" : fmt::format("fd7a:115c:a1e0::{:x}", 100 + i)));
  Start({{"devices", devices}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto id = fmt::format("dev_{}", i);
    auto r = Run(std::string("device ") + c.verb, {{"device", id}});
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.from << ": " << r.Error;
    EXPECT_EQ(r.OK, std::string(c.code).empty()) << c.verb << " " << c.from;
    EXPECT_EQ(statusOf(id), c.to) << c.verb << " " << c.from;
  }
  // dev_9 is case 9, resuming a revoked device; its message is checked word for word.
  auto r = Run("device resume", {{"device", "dev_9"}});
  EXPECT_EQ(r.Error, "device dev_9 is revoked: a revoked device can't resume");
  EXPECT_EQ(Run("device suspend", {{"device", "dev_nope"}}).Code, "not_found");
}

TEST_F(Devices, ApprovalGivesTheLowestFreeAddressAndReuseEndsRestore) {
  // ::1 and ::2 are taken and ::3 is held only by a forgotten device, so approvals take ::3 and
  // then ::4. Revoked dev_r keeps ::9.
  Start({{"devices",
          {device("dev_a", "active", "fd7a:115c:a1e0::1"), device("dev_b", "active", "fd7a:115c:a1e0::2"),
           device("dev_old", "forgotten", "fd7a:115c:a1e0::3"), device("dev_p1", "pending"),
           device("dev_p2", "pending"), device("dev_r", "revoked", "fd7a:115c:a1e0::9")}}});
  auto forgotten = Plain("device forgotten");
  ASSERT_TRUE(forgotten.OK) << forgotten.Error;
  // Before its address is reused, the forgotten device is restorable and is listed with the status
  // it had before it was forgotten.
  EXPECT_EQ(findIn(forgotten, "dev_old").value("restorable", false), true);
  EXPECT_EQ(findIn(forgotten, "dev_old").value("status", ""), "revoked");

  auto p1 = Run("device approve", {{"device", "dev_p1"}});
  ASSERT_TRUE(p1.OK) << p1.Error;
  EXPECT_EQ(p1.Result->value("v6_addr", ""), "fd7a:115c:a1e0::3");
  EXPECT_EQ(p1.Result->value("zone", ""), "default");
  auto p2 = Run("device approve", {{"device", "dev_p2"}});
  ASSERT_TRUE(p2.OK) << p2.Error;
  EXPECT_EQ(p2.Result->value("v6_addr", ""), "fd7a:115c:a1e0::4");

  // dev_old's address is now dev_p1's: it can't come back.
  EXPECT_EQ(findIn(Plain("device forgotten"), "dev_old").value("restorable", true), false);
  auto back = Run("device restore", {{"device", "dev_old"}});
  EXPECT_EQ(back.Code, "conflict");
  EXPECT_EQ(back.Error,
            "device dev_old can't be restored: its address fd7a:115c:a1e0::3 was given to another device");

  // Forgotten and restored before its address is reused: it comes back revoked, same address.
  ASSERT_TRUE(Run("device forget", {{"device", "dev_r"}}).OK);
  // Forgotten devices drop out of the device list.
  EXPECT_TRUE(findIn(Plain("device list"), "dev_r").is_null());
  auto r = Run("device restore", {{"device", "dev_r"}});
  ASSERT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Result->value("status", ""), "revoked");
  EXPECT_EQ(r.Result->value("v6_addr", ""), "fd7a:115c:a1e0::9");
}

TEST_F(Devices, NamesAreUniquePerOrg) {
  // org_other already has a name labelled wiki, pointing at a device outside acme. acme can still
  // use the same label, which shows labels are unique per org.
  Start({{"devices", {device("dev_a", "active", "fd7a::1"), device("dev_b", "active", "fd7a::2")}},
         {"orgs", {{{"id", "org_other"}, {"handle", "other"}, {"name", "Other"}}}},
         {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_other", "admin"}}}}}},
         {"names", {{{"org", "org_other"}, {"label", "wiki"}, {"target", "device:dev_z"}, {"state", "internal"}}}}});
  struct Case {
    const char* name;
    json::Value args;
    const char* code;
  };
  // The cases run in order on one store. wiki is set, then updated on the same target, so a second
  // target for that label gets name_taken. An unknown device gives not_found, and an unknown state
  // gives invalid.
  const std::vector<Case> cases = {
      {"new", {{"label", "wiki"}, {"target", "device:dev_a"}, {"state", "internal"}}, ""},
      {"same target, new state", {{"label", "wiki"}, {"target", "device:dev_a"}, {"state", "gated"}}, ""},
      {"another device", {{"label", "wiki"}, {"target", "device:dev_b"}, {"state", "internal"}}, "name_taken"},
      {"unknown device", {{"label", "ci"}, {"target", "device:dev_nope"}}, "not_found"},
      {"unknown state", {{"label", "ci"}, {"target", "device:dev_b"}, {"state", "secret"}}, "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run("name set", c.args).Code, c.code) << c.name;
  auto names = Plain("name list");
  ASSERT_TRUE(names.OK);
  ASSERT_EQ(names.Result->size(), 1u);
  // Only acme's one name is listed, in the state from the last successful set and in the org's
  // zone.
  EXPECT_EQ((*names.Result)[0].value("state", ""), "gated");
  EXPECT_EQ((*names.Result)[0].value("zone", ""), "acme.orvane.net");
  // Removing a label that doesn't exist gives not_found. After wiki is removed the label is free
  // for dev_b, and a set with no state succeeds.
  EXPECT_EQ(Run("name remove", {{"label", "ci"}}).Code, "not_found");
  ASSERT_TRUE(Run("name remove", {{"label", "wiki"}}).OK);
  EXPECT_TRUE(Run("name set", {{"label", "wiki"}, {"target", "device:dev_b"}}).OK);
}

TEST_F(Devices, SetChecksZonesAndProfiles) {
  Start({{"devices", {device("dev_a", "active", "fd7a::1")}},
         {"fwzones",
          {{{"org", "org_acme"}, {"name", "default"}, {"default", true}},
           {{"org", "org_acme"}, {"name", "guests"}, {"takes_profiles", false}}}},
         {"profiles", {{{"org", "org_acme"}, {"name", "scale-web"}, {"ports", {"8080-8089"}}}}}});
  struct Case {
    const char* name;
    json::Value args;
    const char* code;
  };
  // Order matters here. Moving to guests, which takes no profile ports, fails while dev_a has
  // profiles and succeeds once they are cleared with null.
  const std::vector<Case> cases = {
      {"rename", {{"device", "dev_a"}, {"name", "renamed"}}, ""},
      {"empty name", {{"device", "dev_a"}, {"name", ""}}, "invalid"},
      {"catalog and own profiles", {{"device", "dev_a"}, {"profiles", {"ssh", "scale-web"}}}, ""},
      {"unknown profile", {{"device", "dev_a"}, {"profiles", {"telnet"}}}, "not_found"},
      {"unknown zone", {{"device", "dev_a"}, {"zone", "mars"}}, "not_found"},
      {"zone without profile ports", {{"device", "dev_a"}, {"zone", "guests"}}, "invalid"},
      {"profiles cleared (sent empty: null)", {{"device", "dev_a"}, {"profiles", nullptr}}, ""},
      {"then the move", {{"device", "dev_a"}, {"zone", "guests"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Run("device set", c.args).Code, c.code) << c.name;
  auto d = Plain("device show", {{"device", "dev_a"}});
  ASSERT_TRUE(d.OK);
  EXPECT_EQ(d.Result->value("name", ""), "renamed");
  EXPECT_EQ(d.Result->value("zone", ""), "guests");
  EXPECT_TRUE((*d.Result)["profiles"].empty());
  auto profiles = Plain("profile list");
  ASSERT_TRUE(profiles.OK);
  int own = 0;
  // Only org-owned profiles carry org_id, so scale-web is counted and catalog profiles such as ssh
  // are not.
  for (const auto& p : *profiles.Result) own += p.contains("org_id");
  EXPECT_EQ(own, 1);
}

TEST_F(Devices, TheWriteWindowCarriesWritesAfterAPasskey) {
  // Control's clock moves only when the test moves it: a slow machine can't close the window
  // early, and closing it costs no waiting.
  const std::int64_t start = base::UnixMillis(base::Clock::now());
  // The offset in milliseconds that the injected Now adds to start. It is shared so that the
  // lambdas, which capture it by value, see the values the test stores later.
  auto later = std::make_shared<std::atomic<std::int64_t>>(0);
  Start({{"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}, {"write_window", "3s"}}}},
         {"devices",
          {device("dev_a", "active", "fd7a::1"), device("dev_b", "active", "fd7a::2"),
           device("dev_c", "suspended", "fd7a::3"), device("dev_d", "active", "fd7a::4"),
           device("dev_e", "active", "fd7a::5")}}},
        "empty", [=](Options& o) { o.Now = [=] { return base::FromUnixMillis(start + later->load()); }; });
  // No window yet: a write without a passkey is asked to step up.
  EXPECT_EQ(Plain("device suspend", {{"device", "dev_a"}}).Code, "step_up");
  EXPECT_FALSE(Plain("me show").Result->contains("write_window_until"));
  // Run supplies the passkey, which counts one prompt and opens the org's three-second window.
  ASSERT_TRUE(Run("device suspend", {{"device", "dev_a"}}).OK);
  EXPECT_EQ(prompts(), 1);
  // Open: the next write needs no passkey, me show says until when.
  auto me = Plain("me show");
  ASSERT_TRUE(me.Result->contains("write_window_until"));
  EXPECT_TRUE(Plain("device suspend", {{"device", "dev_b"}}).OK);
  // Still open a moment before its end, closed again at its length.
  *later = 2999;
  EXPECT_TRUE(Plain("device suspend", {{"device", "dev_d"}}).OK);
  *later = 3000;
  // At exactly 3000 ms the window is closed, so its end is exclusive. The prompt count is still 1,
  // because no write inside the window asked for a passkey.
  EXPECT_EQ(Plain("device suspend", {{"device", "dev_e"}}).Code, "step_up");
  EXPECT_EQ(prompts(), 1);
}

TEST_F(Devices, TheWriteWindowCarriesEveryWriteButRevokingAnInvite) {
  Start({{"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}, {"write_window", "10m"}}}},
         {"devices",
          {device("dev_a", "active", "fd7a::1"), device("dev_s", "suspended", "fd7a::2"),
           device("dev_f", "forgotten", "fd7a::3"), device("dev_r", "active", "fd7a::4")}}});
  ASSERT_TRUE(Run("device suspend", {{"device", "dev_a"}}).OK);
  ASSERT_EQ(prompts(), 1);
  struct Case {
    const char* verb;
    json::Value args;
    const char* code;  // without a passkey, under the open window
  };
  // Under an open ten-minute window, resume, restore, revoke and set all pass without a passkey.
  // Only revoking an invite still asks for a step up.
  const std::vector<Case> cases = {
      {"device resume", {{"device", "dev_s"}}, ""},
      {"device restore", {{"device", "dev_f"}}, ""},
      {"device revoke", {{"device", "dev_r"}}, ""},
      {"device set", {{"device", "dev_a"}, {"name", "renamed"}}, ""},
      {"user invite revoke", {{"id", "inv_1"}}, "step_up"},
  };
  for (const auto& c : cases) {
    auto r = Plain(c.verb, c.args);
    EXPECT_EQ(r.Code, c.code) << c.verb << ": " << r.Error;
  }
  // The writes made under the window took effect; they didn't just pass the passkey check.
  EXPECT_EQ(statusOf("dev_s"), "active");
  EXPECT_EQ(statusOf("dev_f"), "revoked");
  EXPECT_EQ(prompts(), 1);
}

TEST_F(Devices, ADeviceWindowIsTheOrgsOwn) {
  // The default seed's org has no write_window.
  Start({{"devices", {device("dev_a", "active", "fd7a::1"), device("dev_b", "active", "fd7a::2")}}});
  ASSERT_TRUE(Run("device suspend", {{"device", "dev_a"}}).OK);
  // The org keeps no write window: every write asks.
  EXPECT_EQ(Plain("device suspend", {{"device", "dev_b"}}).Code, "step_up");
}

TEST_F(Devices, TheDemoFleetHasEveryStateAndKind) {
  // The demo seed adds a fleet org, in which Ann is given a viewer role.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "viewer"}}}}}}},
        "demo");
  auto list = Plain("device list", {}, "fleet");
  ASSERT_TRUE(list.OK) << list.Error;
  // The fleet holds at least 55 devices.
  EXPECT_GE(list.Result->size(), 55u);
  auto now = base::UnixMillis(base::Clock::now());
  std::map<std::string, int> states, kinds;
  int agentPlain = 0, agentBase64 = 0, gatewaysOnSites = 0;
  for (const auto& d : *list.Result) {
    auto status = d.value("status", "");
    ++kinds[d.value("kind", "")];
    std::string state = status;
    if (status == "active") {
      auto seen = d.value("last_seen", "");
      // A starting value of 1e9 minutes makes a missing or unparseable last_seen count as offline.
      double mins = 1e9;
      if (auto t = base::ParseRFC3339(seen)) mins = static_cast<double>(now - base::UnixMillis(*t)) / 60000.0;
      // Active devices are split by how long ago they were last seen: 16 minutes or less is
      // online, 31 or less is late, and anything more is offline. A device seen 20 minutes ago
      // counts as late.
      state = mins <= 16 ? "online" : mins <= 31 ? "late" : "offline";
    }
    ++states[state];
    // The agent column comes either as an object or in another form counted as base64, and the
    // fleet must include both.
    if (d.contains("agent")) (d["agent"].is_object() ? agentPlain : agentBase64)++;
    if (d.value("kind", "") == "gateway" && d.contains("site_id")) ++gatewaysOnSites;
  }
  for (const char* s : {"pending", "online", "late", "offline", "suspended", "revoked", "dormant"})
    EXPECT_GT(states[s], 0) << s;
  for (const char* k : {"endpoint", "mobile", "gateway", "lighthouse", "relay"}) EXPECT_GT(kinds[k], 0) << k;
  EXPECT_GT(agentPlain, 0);
  EXPECT_GT(agentBase64, 0);
  EXPECT_GT(gatewaysOnSites, 0);
  auto forgotten = Plain("device forgotten", {}, "fleet");
  ASSERT_TRUE(forgotten.OK);
  int restorable = 0;
  for (const auto& f : *forgotten.Result) restorable += f.value("restorable", false);
  // Of the fleet's three forgotten devices, two can still be restored.
  EXPECT_EQ(forgotten.Result->size(), 3u);
  EXPECT_EQ(restorable, 2);
  for (const char* read : {"site list", "nat list", "fwzone list", "profile list", "edge placements", "name list"}) {
    auto r = Plain(read, {}, "fleet");
    EXPECT_TRUE(r.OK && !r.Result->empty()) << read << ": " << r.Error;
  }
}

// The list is written row by row straight from the store; each row must be the very record
// `device show` gives for that device (every state, kind, JSON and base64 column of the fleet).
TEST_F(Devices, ListRowsAreWhatShowGives) {
  // The ids hold markup characters, a quote and a non-ASCII letter, so the row-by-row writing must
  // encode them exactly as show does.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_fleet", "viewer"}}}}}},
         {"devices", {device("dev_<&>", "pending"), device("dev_q\"\u00e9", "active", "fd7a::9")}}},
        "demo");
  for (const char* org : {"fleet", "acme"}) {
    auto list = Plain("device list", {}, org);
    ASSERT_TRUE(list.OK) << list.Error;
    ASSERT_TRUE(list.Result->is_array());
    EXPECT_FALSE(list.Result->empty()) << org;
    for (const auto& row : *list.Result) {
      auto id = row.value("id", "");
      auto show = Plain("device show", {{"device", id}}, org);
      ASSERT_TRUE(show.OK) << id << ": " << show.Error;
      // last_seen moves with the clock for a device that keeps checking in
      auto a = row, b = *show.Result;
      a.erase("last_seen");
      b.erase("last_seen");
      EXPECT_EQ(a, b) << id;
      // The two last_seen values may differ, but either both records have the field or neither
      // does.
      EXPECT_EQ(row.contains("last_seen"), show.Result->contains("last_seen")) << id;
    }
  }
}

TEST_F(Devices, EveryZoneADeviceIsInExists) {
  // dev_a is placed in "storage", a zone that isn't seeded, and fwzone list must still report it.
  Start({{"devices", {device("dev_a", "active", "fd7a::1", "storage"), device("dev_b", "active", "fd7a::2")}}});
  auto zones = Plain("fwzone list");
  ASSERT_TRUE(zones.OK) << zones.Error;
  std::map<std::string, json::Value> byName;
  for (const auto& z : *zones.Result) byName[z.value("name", "")] = z;
  // Exactly two zones: default, flagged as the default, and storage, which isn't; each holds one
  // device. Moving dev_b into storage then succeeds.
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["default"].value("default", false), true);
  EXPECT_EQ(byName["default"].value("devices", 0), 1);
  EXPECT_EQ(byName["storage"].value("default", true), false);
  EXPECT_EQ(byName["storage"].value("devices", 0), 1);
  EXPECT_TRUE(Run("device set", {{"device", "dev_b"}, {"zone", "storage"}}).OK);
}

TEST_F(Devices, TheBenchSeedHoldsFiveThousand) {
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_bench", "viewer"}}}}}}},
        "bench5000");
  auto list = Plain("device list", {}, "bench");
  ASSERT_TRUE(list.OK) << list.Error;
  // The seed holds 5000 devices, and with no limit the answer is read as a list of 5000 rows.
  EXPECT_EQ(list.Result->size(), 5000u);
}

std::vector<std::string> idsOf(const json::Value& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value("id", ""));
  return out;
}

// With --limit the list comes in pages in the list's own order; --after with a page's "next"
// reads on. The cursor carries the last row's name and id, so a page read after that row was
// removed still starts at the right place.
TEST_F(Devices, TheListReadsInPages) {
  json::Value devs = json::Value::array();
  // names that tie, so the order falls back to the id
  for (const char* id : {"dev_g", "dev_a", "dev_e", "dev_c", "dev_f", "dev_b", "dev_d"}) {
    auto d = device(id, std::string(id) == "dev_c" ? "pending" : "active", "");
    // dev_a, dev_b and dev_c share the name "alike" and so sort by id; the others sort by their
    // own names. The full order comes out dev_a to dev_g.
    d["name"] = std::string(id) < "dev_d" ? "alike" : id;
    devs.push_back(d);
  }
  // A forgotten device is left out of the list and of its total of 7.
  devs.push_back(device("dev_gone", "forgotten", "fd7a::77"));
  Start({{"devices", devs}});
  auto whole = Plain("device list");
  ASSERT_TRUE(whole.OK) << whole.Error;
  ASSERT_TRUE(whole.Result->is_array());
  const std::vector<std::string> order = {"dev_a", "dev_b", "dev_c", "dev_d", "dev_e", "dev_f", "dev_g"};
  ASSERT_EQ(idsOf(*whole.Result), order);

  std::vector<std::string> seen;
  std::vector<std::size_t> sizes;
  // A limit of 3 gives pages of 3, 3 and 1. The loop stops at the first page without next; the
  // five-page cap ends a cursor that never runs out.
  json::Value args = {{"limit", 3}};
  for (int page = 0; page < 5; ++page) {
    auto r = Plain("device list", args);
    ASSERT_TRUE(r.OK) << r.Error;
    ASSERT_TRUE(r.Result->is_object());
    // total counts every listed device, not just those on the page.
    EXPECT_EQ(r.Result->value("total", 0), 7);
    auto ids = idsOf((*r.Result)["devices"]);
    sizes.push_back(ids.size());
    seen.insert(seen.end(), ids.begin(), ids.end());
    // rows are the same records as the whole list's
    for (const auto& row : (*r.Result)["devices"]) EXPECT_EQ(row, findIn(whole, row.value("id", ""))) << row;
    if (!r.Result->contains("next")) break;
    args["after"] = (*r.Result)["next"];
  }
  EXPECT_EQ(seen, order);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));

  // The first page ends on dev_c (pending); it is denied before the next page is read.
  auto first = Plain("device list", {{"limit", 3}});
  ASSERT_TRUE(first.OK) << first.Error;
  auto next = (*first.Result)["next"].get<std::string>();
  ASSERT_TRUE(Run("device deny", {{"device", "dev_c"}}).OK);
  // The cursor from the first page still starts after dev_c even though dev_c is gone. The last
  // page has no next, and the total is now six.
  auto rest = Plain("device list", {{"limit", 10}, {"after", next}});
  ASSERT_TRUE(rest.OK) << rest.Error;
  EXPECT_EQ(idsOf((*rest.Result)["devices"]), (std::vector<std::string>{"dev_d", "dev_e", "dev_f", "dev_g"}));
  EXPECT_FALSE(rest.Result->contains("next"));
  EXPECT_EQ(rest.Result->value("total", 0), 6);

  struct Bad {
    json::Value args;
    const char* error;
  };
  // limit must be 1 to 10000, inclusive at both ends. An after with no limit is refused. Both
  // plain text and a well-formed value the list didn't produce are rejected as cursors.
  const std::vector<Bad> bad = {
      {{{"limit", 0}}, "--limit must be 1 to 10000"},
      {{{"limit", 10001}}, "--limit must be 1 to 10000"},
      {{{"after", next}}, "--after reads on from a page: give --limit with it"},
      {{{"limit", 3}, {"after", "not a cursor"}}, "--after isn't a cursor this list gave"},
      {{{"limit", 3}, {"after", "WyJhIl0"}}, "--after isn't a cursor this list gave"},  // ["a"]
  };
  for (const auto& b : bad) {
    auto r = Plain("device list", b.args);
    EXPECT_FALSE(r.OK) << b.args;
    EXPECT_EQ(r.Code, "invalid") << b.args;
    EXPECT_EQ(r.Error, b.error) << b.args;
  }
}

// Fifty thousand devices, a quarter in each of the four zones. The whole list (about 30 MB) is
// over what the client reads of one answer (16 MiB, kept for every signed call), so past 10,000
// devices `device list` answers its first page, and the pages after it arrive with --after.
TEST_F(Devices, TheLargeBenchSeedHoldsFiftyThousand) {
  // The bench50000 seed fills the bench org, in which Ann is given a viewer role.
  Start({{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_bench", "viewer"}}}}}}},
        "bench50000");
  auto zones = Plain("fwzone list", {}, "bench");
  ASSERT_TRUE(zones.OK) << zones.Error;
  int total = 0;
  std::map<std::string, int> byZone;
  for (const auto& z : *zones.Result) {
    byZone[z.value("name", "")] = z.value("devices", 0);
    total += z.value("devices", 0);
  }
  EXPECT_EQ(total, 50000);
  // Each of the four zones holds 12,500 devices.
  for (const char* zone : {"default", "servers", "storage", "guests"}) EXPECT_EQ(byZone[zone], 12500) << zone;

  std::set<std::string> ids;
  int pages = 0;
  // The first call sends no limit, yet it still gets a 10,000-row page and a next cursor. Later
  // calls send limit 10000 with that cursor.
  json::Value args = json::Value::object();
  for (;;) {
    auto r = Plain("device list", args, "bench");
    ASSERT_TRUE(r.OK) << r.Error;
    ++pages;
    EXPECT_EQ(r.Result->value("total", 0), 50000);
    for (const auto& d : (*r.Result)["devices"]) ids.insert(d.value("id", ""));
    EXPECT_EQ((*r.Result)["devices"].size(), 10000u);
    // 50,000 devices at 10,000 a page make five pages, the last one without next. The page count
    // check stops a loop that would otherwise keep going.
    if (!r.Result->contains("next") || pages > 6) break;
    args = {{"limit", 10000}, {"after", (*r.Result)["next"]}};
  }
  EXPECT_EQ(pages, 5);
  // Collecting ids into a set checks that no device appeared on two pages.
  EXPECT_EQ(ids.size(), 50000u);
}

}  // namespace
}  // namespace orvane::standin::testing
