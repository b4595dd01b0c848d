// The demo's fleet org and the benchmark org: devices in every state and kind, made in code so
// their times follow the stand-in's start. Devices that "keep checking in" carry an age
// (seen_ago_ms) instead of a time, so an online device stays online however long it runs.
#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// Milliseconds per minute. Shape ages are in minutes and addDevice multiplies them by this to get
// millisecond offsets from nowMs.
constexpr std::int64_t kMin = 60'000;

// Formats a Unix-millisecond instant as RFC 3339 UTC text, the form the devices table holds for
// its time columns.
std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// How one seeded device looks. kind and status go into the row as given; a status of "forgotten"
// also sets was_status and archived_at. seenAgoMin and fixedSeen together choose between a rolling
// seen_ago_ms, a fixed last_seen, or neither.
struct Shape {
  std::string kind;    // endpoint, mobile, gateway, lighthouse, fedlighthouse, relay
  std::string status;  // pending, active, suspended, revoked, dormant, forgotten
  std::optional<std::int64_t> seenAgoMin;  // keeps checking in at this age; nullopt: never seen
  bool fixedSeen = false;                  // seen once, seenAgoMin before the start, then not
};

// Operating systems for endpoints, picked by device index in agentOf. Mobiles and the other kinds
// take their OS elsewhere in agentOf and don't use this table.
const char* kOS[] = {"windows", "macos", "linux", "ubuntu-server", "ios", "android"};
// Zones for ordinary devices. seedFleet and seedBench both pick one by an index modulo 4. The
// "infra" zone is only given by name to the infrastructure devices.
const char* kZones[] = {"default", "servers", "storage", "guests"};

// Builds the agent description from kind and index alone, so equal arguments always give an equal
// Value. addDevice calls it twice, once for the version column and once for the agent column, and
// relies on both agreeing. Example: an endpoint with i = 5 gets kOS[1] "macos", arch amd64 (5 % 3
// = 2), version "1.4.1" (5 % 5 = 0) and backend "cng-tpm".
Value agentOf(const std::string& kind, int i) {
  std::string os = kind == "mobile" ? (i % 2 ? "ios" : "android")
                   : kind == "endpoint" ? kOS[i % 4]
                                        : "linux";
  const char* backends[] = {"tpm2", "cng-tpm", "software", "tpm"};
  return Value{{"os", os},
               {"arch", i % 3 == 0 ? "arm64" : "amd64"},
               {"version", i % 5 == 0 ? "1.4.1" : "1.4.2"},
               {"nebula", "1.9.3"},
               {"identity_backend", backends[i % 4]}};
}

// The tunnel counts as up only for an active device that keeps checking in at 16 minutes or less.
// An active device at 2 minutes is up; one at 20 minutes, or any fixed, suspended or pending
// device, is down. The lighthouse still reports ok for even indices. last_apply cycles by i % 5,
// so one index in five is rolled_back and one is failed.
Value healthOf(const Shape& s, int i) {
  bool up = s.status == "active" && s.seenAgoMin && *s.seenAgoMin <= 16;
  const char* results[] = {"applied", "applied", "applied", "rolled_back", "failed"};
  return Value{{"tunnel_up", up},
               {"lighthouse_ok", up || i % 2 == 0},
               {"last_apply", {{"result", results[i % 5]}, {"at", ""}}}};
}

// Half the JSON columns travel as base64 of their JSON, as some control planes send them.
Value column(const Value& v, int i) {
  // An even index keeps the JSON value as it is. An odd index turns it into a string holding
  // base64 of the marshalled JSON. addDevice passes i for the agent and i + 1 for health, so each
  // device has exactly one of those two columns encoded.
  if (i % 2 == 0) return v;
  return Value(base::Base64Encode(base::json::Marshal(v)));
}

// Writes one device row with INSERT OR REPLACE, so seeding the same id again overwrites the row.
// Every other derived column comes from the index i, so a given i always yields the same row apart
// from the times taken from nowMs.
base::Status addDevice(Db& db, const std::string& org, const std::string& id, const std::string& name,
                       const Shape& s, int i, std::int64_t nowMs, std::string addr, const std::string& zone,
                       const std::string& siteID = "") {
  // Endpoints get a numbered host, the rest name + ".lan". i = 7 gives "WKS-007" (7 % 3 != 0); i =
  // 9 gives "srv-009".
  std::string hostname = s.kind == "endpoint" ? fmt::format("{}-{:03}", i % 3 ? "WKS" : "srv", i)
                                              : name + ".lan";
  std::string lastSeen;
  std::optional<std::int64_t> ago;
  // There are three cases. With no age, both last_seen and seen_ago_ms stay empty (never seen). A
  // fixed device gets a last_seen that far before nowMs. Otherwise the age is stored as
  // seen_ago_ms. Example: an age of 2 minutes with i = 10 gives 2 * 60000 + (10 % 7) * 1000 =
  // 123000 ms.
  if (s.seenAgoMin) {
    if (s.fixedSeen) lastSeen = rfc(nowMs - *s.seenAgoMin * kMin);
    else ago = *s.seenAgoMin * kMin + (i % 7) * 1000;  // a few seconds apart, still in their band
  }
  // Only a forgotten device records a previous status ("revoked"). For every other status
  // was_status is written empty.
  std::string status = s.status, was;
  if (status == "forgotten") was = "revoked";
  // The status change falls 2 to 10 days back plus i minutes; i = 12 gives 5 days and 12 minutes
  // before nowMs. Creation falls 30 to 89 days back.
  std::string statusAt = rfc(nowMs - (2 + i % 9) * 86'400'000LL - i * kMin);
  std::string created = rfc(nowMs - (30 + i % 60) * 86'400'000LL);
  Value profiles = Value::array();
  // Only endpoints and mobiles take profiles, and a device in the guests zone never gets "http".
  if (s.kind == "endpoint" || s.kind == "mobile") {
    if (i % 3 == 0) profiles.push_back("ssh");
    if (i % 4 == 1 && zone != "guests") profiles.push_back("http");
  }
  Value groups = Value::array();
  // Groups come from divisibility of the index. i = 60 gets all three tags, while i = 7 gets none.
  if (i % 4 == 0) groups.push_back("finance");
  if (i % 5 == 0) groups.push_back("build");
  if (i % 6 == 0) groups.push_back("laptops");
  Value caps = s.kind == "gateway" ? Value::array({"nat64-v1"}) : Value::array();
  // The join code is derived from org and id (the first 16 bytes of SHA-256 of "join:org:id",
  // base64), so reseeding gives the same code. It is stored only for pending devices and for every
  // third index.
  std::string joinCode = base::Base64Encode(base::Sha256(fmt::format("join:{}:{}", org, id)).substr(0, 16));
  // Pending devices get no address. addr is a by-value copy, so the caller's string is untouched.
  if (status == "pending") addr.clear();
  // The 23 placeholders follow the column list in order. v4_addr is always empty. archived_at is
  // set only for forgotten devices, 0 to 2 days back; other statuses get an empty string.
  ORVANE_CHECK(db.Exec(
      "INSERT OR REPLACE INTO devices(id, org, name, hostname, kind, status, zone, profiles, version, "
      "last_seen, addr, status_at, created_at, groups, v4_addr, site_id, caps, join_code, agent, health, "
      "seen_ago_ms, archived_at, was_status) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?)",
      {id, org, name, hostname, s.kind, status, zone, base::json::Marshal(profiles),
       agentOf(s.kind, i)["version"].get<std::string>(), lastSeen, addr, statusAt, created,
       base::json::Marshal(groups), std::string(), siteID, base::json::Marshal(caps),
       status == "pending" || i % 3 == 0 ? joinCode : std::string(),
       base::json::Marshal(column(agentOf(s.kind, i), i)), base::json::Marshal(column(healthOf(s, i), i + 1)),
       ago ? SqlValue{*ago} : SqlValue{nullptr}, status == "forgotten" ? rfc(nowMs - (i % 3) * 86'400'000LL) : "",
       was}));
  return {};
}

// Sets up what both seeded orgs share: the org row, owner membership for usr_dana, the write
// policy, five firewall zones, one port profile and two sites. Only the emptiness of window
// matters: any non-empty text gives a 15-minute window, and empty gives 0.
base::Status baseOrg(Db& db, const std::string& org, const std::string& handle, const std::string& name,
                     const std::string& window) {
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO orgs(id, handle, name) VALUES(?, ?, ?)", {org, handle, name}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO members(org, user, role) VALUES(?, 'usr_dana', 'owner')", {org}));
  std::int64_t ms = window.empty() ? 0 : 15 * kMin;
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_policy(org, write_window_ms, v6_prefix, v4_prefix) "
                       "VALUES(?, ?, 'fd7a:115c:a1e1::', '')",
                       {org, ms}));
  // The zone settings, in the order they are bound. The bools are bound as 0/1 integers.
  struct Z {
    const char* name;
    bool def, defNat, profiles, ping, techs, share;
    const char* colour;
  };
  // Only "default" is the default zone and only "servers" is shareable, so grantOffer can share
  // only fleet devices placed in servers.
  for (const auto& z : {Z{"default", true, false, true, true, false, false, "zone.moss"},
                        Z{"servers", false, true, true, true, false, true, "zone.spruce"},
                        Z{"storage", false, false, true, false, false, false, "zone.amber"},
                        Z{"guests", false, false, false, false, false, false, "zone.stone"},
                        Z{"infra", false, false, false, true, true, false, "zone.plum"}})
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fwzones(org, name, is_default, default_nat, colour, "
                         "takes_profiles, ping, techs_only, shareable) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {org, std::string(z.name), std::int64_t{z.def}, std::int64_t{z.defNat},
                          std::string(z.colour), std::int64_t{z.profiles}, std::int64_t{z.ping},
                          std::int64_t{z.techs}, std::int64_t{z.share}}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO profiles(org, name, ports) VALUES(?, 'scale-web', '[\"8080-8089\"]')",
                       {org}));
  // Site ids embed the handle, e.g. "site_hq_fleet". seedFleet, its NAT rows and seedBench name
  // these ids literally, so they must match the handles passed here.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO sites(id, org, slug, lan_cidrs, nat_slice, nat64_prefix) "
                       "VALUES(?, ?, 'hq', '[\"10.10.0.0/16\"]', '100.64.10.0/24', 'fd7a:115c:a1e1:64:1::')",
                       {"site_hq_" + handle, org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO sites(id, org, slug, lan_cidrs, nat_slice, nat64_prefix) "
                       "VALUES(?, ?, 'lab', '[\"192.168.50.0/24\"]', '', 'fd7a:115c:a1e1:64:2::')",
                       {"site_lab_" + handle, org}));
  return {};
}

// Hex device address from the running counter. n = 26 gives "fd7a:115c:a1e1::1a".
std::string addrOf(int n) { return fmt::format("fd7a:115c:a1e1::{:x}", n); }

// The demo fleet: about 60 devices in every state and kind.
base::Status seedFleet(Db& db, std::int64_t nowMs) {
  const std::string org = "org_fleet";
  ORVANE_CHECK(baseOrg(db, org, "fleet", "Fleet Works", "15m"));
  // n counts every device added, infrastructure and bands alike. It is both the index handed to
  // addDevice and the address suffix, so reordering or inserting an add shifts the derived fields
  // and addresses of every later device.
  int n = 0;
  auto add = [&](const std::string& id, const std::string& name, const Shape& s, const std::string& zone,
                 const std::string& site = "") {
    ++n;
    return addDevice(db, org, id, name, s, n, nowMs, addrOf(n), zone, site);
  };
  // Infrastructure.
  ORVANE_CHECK(add("dev_fgw1", "hq-gw-1", {"gateway", "active", 2}, "infra", "site_hq_fleet"));
  ORVANE_CHECK(add("dev_fgw2", "hq-gw-2", {"gateway", "active", 20}, "infra", "site_hq_fleet"));
  ORVANE_CHECK(add("dev_fgw3", "lab-gw", {"gateway", "suspended", 300, true}, "infra", "site_lab_fleet"));
  ORVANE_CHECK(add("dev_flh1", "lighthouse-eu", {"lighthouse", "active", 1}, "infra"));
  ORVANE_CHECK(add("dev_flh2", "lighthouse-us", {"lighthouse", "active", 3}, "infra"));
  ORVANE_CHECK(add("dev_ffl1", "fed-lighthouse", {"fedlighthouse", "active", 5}, "infra"));
  ORVANE_CHECK(add("dev_frl1", "relay-eu", {"relay", "active", 4}, "infra"));
  ORVANE_CHECK(add("dev_frl2", "relay-office", {"relay", "active", 45, true}, "infra"));
  // Ordinary devices by state: (count, kind, status, minutes, fixed).
  struct Band {
    int count;
    const char* kind;
    const char* status;
    std::optional<std::int64_t> ago;
    bool fixed;
    const char* prefix;
  };
  // The bands add up to 53 devices; with the 8 above the fleet holds 61. Their order fixes each
  // device's index, so it must stay stable for the ids used below.
  const Band bands[] = {
      {5, "endpoint", "pending", std::nullopt, false, "new-laptop"},
      {1, "mobile", "pending", 1, false, "new-phone"},
      {18, "endpoint", "active", 2, false, "laptop"},
      {6, "mobile", "active", 8, false, "phone"},
      {3, "endpoint", "active", 20, false, "late-desk"},
      {2, "mobile", "active", 28, false, "late-phone"},
      {4, "endpoint", "active", 180, true, "away-desk"},
      {2, "mobile", "active", 3 * 1440, true, "old-phone"},
      {1, "endpoint", "active", std::nullopt, false, "never-seen"},
      {3, "endpoint", "suspended", 600, true, "held-desk"},
      {1, "mobile", "suspended", 40, true, "held-phone"},
      {3, "endpoint", "revoked", 5 * 1440, true, "stolen"},
      {1, "endpoint", "dormant", 40 * 1440, true, "dormant-desk"},
      {3, "endpoint", "forgotten", 20 * 1440, true, "gone"},
  };
  // A device's id uses the first six characters of its prefix and its number: "laptop" gives
  // dev_laptop_1..18, which the names rows target, and "gone" gives dev_gone_1..3. The zone
  // rotates with the counter and k.
  for (const auto& b : bands)
    for (int k = 1; k <= b.count; ++k) {
      auto name = fmt::format("{}-{}", b.prefix, k);
      ORVANE_CHECK(add(fmt::format("dev_{}_{}", std::string(b.prefix).substr(0, 6), k), name,
                       {b.kind, b.status, b.ago, b.fixed}, kZones[(n + k) % 4]));
    }
  // One forgotten device whose address was given out again: not restorable.
  ORVANE_CHECK(db.Exec("UPDATE devices SET addr = ? WHERE org = ? AND id = 'dev_gone_3'", {addrOf(1), org}));
  // Names, NAT resources and placements.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO names(org, label, target, state) VALUES(?, 'build', 'device:dev_laptop_1', 'internal'), "
                       "(?, 'wiki', 'device:dev_laptop_2', 'gated'), (?, 'ci', 'device:dev_laptop_1', 'internal'), "
                       "(?, 'www', 'device:dev_laptop_3', 'public')",
                       {org, org, org, org}));
  // The scale entry's https column holds a JSON string of base64-encoded JSON, the same encoding
  // column() uses. Its "scale-web" profile is the one baseOrg creates.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO nat(id, org, name, lan_ip, nat_ip, family, site_id, zone, profiles, https, icon) "
                       "VALUES('nat_fprinter', ?, 'printer', '10.10.1.20', 'fd7a:115c:a1e1:64:1::a0a:114', 'v6', 'site_hq_fleet', 'servers', '[\"printing\"]', '', 'printer'), "
                       "('nat_fscale', ?, 'scale', '10.10.1.30', 'fd7a:115c:a1e1:64:1::a0a:11e', 'v6', 'site_hq_fleet', 'servers', '[\"scale-web\"]', ?, ''), "
                       "('nat_fcam', ?, '', '10.10.2.5', '100.64.10.5', 'v4', 'site_hq_fleet', 'default', '[]', '', 'camera')",
                       {org, org, base::json::Marshal(Value(base::Base64Encode(R"({"lan_port":8443,"upstream":"https"})"))), org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO placements(org, device, host, region) VALUES(?, 'dev_flh1', 'orvane', 'eu-west'), "
                       "(?, 'dev_frl1', 'orvane', 'eu-west'), (?, 'dev_flh2', 'orvane', 'us-east')",
                       {org, org, org}));
  // Firewall seeding runs last, after the org, zones and devices rows are written.
  ORVANE_CHECK(SeedFirewall(db, org, nowMs));
  return {};
}

// The benchmark org: n devices, mostly online endpoints, every state represented.
base::Status seedBench(Db& db, int n, std::int64_t nowMs) {
  const std::string org = "org_bench";
  // The empty window gives the bench org a write window of 0.
  ORVANE_CHECK(baseOrg(db, org, "bench", "Bench Fleet", ""));
  // Indexed by i % 10, so seven devices in ten are active and one each is pending, suspended or
  // revoked.
  const char* statuses[] = {"active", "active", "active", "active", "active", "active", "pending",
                            "suspended", "revoked", "active"};
  // All bench devices go in one transaction. The first failed insert rolls it back and that error
  // is returned; otherwise COMMIT's status is returned.
  ORVANE_CHECK(db.Exec("BEGIN"));
  for (int i = 1; i <= n; ++i) {
    // The mobile test comes first, so i % 10 == 3 wins over the gateway test. i = 873 (9 * 97) is
    // a mobile. Every 13th device is 25 minutes old and every other device 1 to 15 minutes. Every
    // 17th is fixed. i = 26 is a pending endpoint aged 25 minutes.
    Shape s{i % 10 == 3 ? "mobile" : i % 97 == 0 ? "gateway" : "endpoint", statuses[i % 10],
           i % 13 == 0 ? std::optional<std::int64_t>(25) : std::optional<std::int64_t>(1 + i % 15), i % 17 == 0};
    // Bench ids are zero-padded, as in dev_b00042. Addresses use a prefix of their own, apart from
    // the fleet's, and only gateways get the bench HQ site.
    auto st = addDevice(db, org, fmt::format("dev_b{:05}", i), fmt::format("host-{:05}", i), s, i, nowMs,
                        fmt::format("fd7a:115c:a1e2::{:x}", i), kZones[i % 4],
                        s.kind == "gateway" ? "site_hq_bench" : "");
    if (!st) {
      (void)db.Exec("ROLLBACK");
      return st;
    }
  }
  return db.Exec("COMMIT");
}

}  // namespace

// "demo" seeds the fleet org alone. "bench5000" and "bench50000" seed the fleet org and then a
// bench org of that size. Any other seed writes nothing.
base::Status SeedFleets(Db& db, const std::string& seed, std::int64_t nowMs) {
  const int bench = seed == "bench5000" ? 5000 : seed == "bench50000" ? 50000 : 0;
  if (seed == "demo" || bench > 0) ORVANE_CHECK(seedFleet(db, nowMs));
  if (bench > 0) ORVANE_CHECK(seedBench(db, bench, nowMs));
  return {};
}

}  // namespace orvane::standin
