// Local networks and NAT resources: the writes behind the NAT and Local networks pages. The
// rules a control plane keeps: a NAT resource's LAN address is inside its network's LAN ranges;
// an IPv6 resource's address is the network's NAT64 block with the LAN address in its last two
// groups, an IPv4 1:1 resource's the next free address of the network's IPv4 NAT range; a LAN
// range can't drop while a resource is inside it; an IPv4 NAT range stays outside every LAN and
// the org's IPv4 range, and can't change while a resource takes its address from it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "standin/handlers.h"
#include "standin/nat.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// The NAT resource icons the console draws (its glyph set names them alike).
const std::set<std::string> kIcons = {"server",  "database", "web",    "printer", "camera", "storage",
                                      "desktop", "router",   "phone",  "ssh",     "scale",  "sensor"};

// Refusal helpers so every check answers in one of two shapes: 400 bad_request for malformed
// input, 409 conflict for well-formed input that clashes with what the store holds.
Outcome bad(std::string why) { return Refuse(400, "bad_request", std::move(why)); }
Outcome conflict(std::string why) { return Refuse(409, "conflict", std::move(why)); }

// ---- IPv4 addresses and ranges ------------------------------------------------------------------

// A dotted address: four decimal octets, none over 255 and none with a leading zero.
std::optional<std::uint32_t> parseV4(const std::string& s) {
  std::uint32_t out = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= s.size() || s[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t start = at;
    unsigned v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 4) v = v * 10 + unsigned(s[at++] - '0');
    std::size_t len = at - start;
    // Refuses an empty octet ("1..2.3"), more than three digits, a value over 255 and a leading
    // zero such as "01".
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out = (out << 8) | v;
  }
  if (at != s.size()) return std::nullopt;
  return out;
}

// The inverse of parseV4: octets are taken from the high byte down.
std::string v4Text(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

struct Range {
  std::uint32_t base = 0;
  int bits = 32;
  std::uint64_t size() const { return std::uint64_t{1} << (32 - bits); }
  std::uint64_t end() const { return std::uint64_t{base} + size(); }
  bool holds(std::uint32_t a) const { return a >= base && std::uint64_t{a} < end(); }
  bool overlaps(const Range& o) const { return std::uint64_t{base} < o.end() && std::uint64_t{o.base} < end(); }
  std::string text() const { return fmt::format("{}/{}", v4Text(base), bits); }
};

// "a.b.c.d/n" with no address bits past the prefix; the error in the console's words.
base::Result<Range> parseRange(const std::string& s) {
  // Without a slash bitsText is empty, digits is false, and a bare address is refused as a range.
  auto slash = s.find('/');
  auto bitsText = slash == std::string::npos ? std::string() : s.substr(slash + 1);
  auto addr = parseV4(slash == std::string::npos ? s : s.substr(0, slash));
  bool digits = !bitsText.empty() && bitsText.size() <= 2 &&
                std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; });
  // -1 marks a missing or non-numeric prefix; two digits at most keeps stoi in range, and 33..99
  // fall to the bits > 32 test.
  int bits = digits ? std::stoi(bitsText) : -1;
  if (!addr || bits < 0 || bits > 32) return base::Error(fmt::format("{} isn't an IPv4 range such as 10.1.0.0/16", base::Quote(s)));
  Range r{*addr, bits};
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  if ((*addr & ~mask) != 0)
    return base::Error(fmt::format("{} has address bits past its prefix: did you mean {}?", s,
                                   Range{*addr & mask, bits}.text()));
  return r;
}

// Non-strings and invalid entries are dropped without error, so a stored list with one bad entry
// still yields the rest; a non-array gives an empty list.
std::vector<Range> parseRanges(const Value& list) {
  std::vector<Range> out;
  if (!list.is_array()) return out;
  for (const auto& v : list)
    if (v.is_string())
      if (auto r = parseRange(v.get<std::string>())) out.push_back(*r);
  return out;
}

// A stored JSON column that is empty or doesn't parse yields def rather than an error.
Value jsonOr(const std::string& text, Value def) {
  if (text.empty()) return def;
  auto v = base::json::Parse(text);
  return v ? *v : def;
}

// ---- what the store holds -----------------------------------------------------------------------

struct Site {
  // Filled in column order except that cidrs comes from the lan_cidrs JSON array; slice and nat64
  // are empty text when the site has none.
  std::string id, slug, slice, nat64;
  std::vector<std::string> cidrs;
};

// The outer Result carries database errors; an empty optional means the org has no site with that
// slug.
base::Result<std::optional<Site>> siteBySlug(Db& db, const std::string& org, const std::string& slug) {
  ORVANE_TRY(auto r, db.One("SELECT id, slug, lan_cidrs, nat_slice, nat64_prefix FROM sites WHERE org = ? AND slug = ?",
                            {org, slug}));
  if (!r) return std::optional<Site>{};
  // Columns 3 and 4 fill slice and nat64; column 2 is the JSON list parsed into cidrs below.
  Site s{r->Text(0), r->Text(1), r->Text(3), r->Text(4), {}};
  for (const auto& v : jsonOr(r->Text(2), Value::array()))
    if (v.is_string()) s.cidrs.push_back(v.get<std::string>());
  return std::optional<Site>{s};
}

// Empty text when the org has no policy row or no IPv4 range; every caller reads empty as "no IPv4
// range".
base::Result<std::string> orgV4(Db& db, const std::string& org) {
  ORVANE_TRY(auto r, db.One("SELECT v4_prefix FROM org_policy WHERE org = ?", {org}));
  return r ? r->Text(0) : std::string();
}

struct Nat {
  // Text columns as stored: profiles and https hold JSON, family is "v4" or "v6", natIP is the
  // assigned outside address.
  std::string id, name, lanIP, natIP, family, siteID, zone, profiles, https, icon;
};

// where is pasted into the SQL text, so callers give fixed clauses with ? placeholders and pass
// every value in params.
base::Result<std::vector<Nat>> natRows(Db& db, const std::string& where, const std::vector<SqlValue>& params) {
  ORVANE_TRY(auto rows, db.Query("SELECT id, name, lan_ip, nat_ip, family, site_id, zone, profiles, https, icon "
                                 "FROM nat WHERE " + where,
                                 params));
  std::vector<Nat> out;
  for (const auto& r : rows)
    out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6), r.Text(7), r.Text(8),
                   r.Text(9)});
  return out;
}

// IPv4 1:1 resources carry no name, so messages refer to them by their LAN address.
std::string labelOf(const Nat& n) { return n.name.empty() ? n.lanIP : n.name; }

// Profiles go back out as a JSON array; the https key is left out entirely when no front is set.
Value natValue(const Nat& n, const std::string& slug) {
  Value v{{"id", n.id},         {"name", n.name},   {"lan_ip", n.lanIP},
          {"nat_ip", n.natIP},  {"family", n.family}, {"site", slug},
          {"site_id", n.siteID}, {"zone", n.zone},  {"profiles", jsonOr(n.profiles, Value::array())},
          {"icon", n.icon}};
  if (!n.https.empty()) v["https"] = jsonOr(n.https, Value());
  return v;
}

// ---- checks shared by add and set ----------------------------------------------------------------

// A resource's name: one DNS label, unique among the org's NAT resources and devices.
base::Result<std::optional<Outcome>> checkName(Db& db, const std::string& org, const std::string& name,
                                               const std::string& self) {
  // The shape of a DNS label: 1 to 63 of a-z, 0-9 and hyphen, neither first nor last a hyphen.
  bool ok = !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-' &&
            std::all_of(name.begin(), name.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  if (!ok) return std::optional<Outcome>{bad(fmt::format("{} isn't a name: lower-case letters, digits and hyphens", base::Quote(name)))};
  // self excludes the resource being renamed so keeping its own name isn't a clash; natAdd passes
  // an empty id for a new resource.
  ORVANE_TRY(auto n, db.One("SELECT 1 FROM nat WHERE org = ? AND name = ? AND id != ?", {org, name, self}));
  // Devices with status 'forgotten' no longer hold their names.
  ORVANE_TRY(auto d, db.One("SELECT 1 FROM devices WHERE org = ? AND name = ? AND status != 'forgotten'", {org, name}));
  // A set optional carries the refusal, an empty one means go on; database errors travel in the
  // outer Result.
  if (n || d) return std::optional<Outcome>{conflict(fmt::format("the name {} is taken in this org", base::Quote(name)))};
  return std::optional<Outcome>{};
}

// The zone exists and, when the resource carries profiles, takes profile ports; every profile
// is one the org or the catalog has.
base::Result<std::optional<Outcome>> checkZoneProfiles(Db& db, const std::string& org, const std::string& zone,
                                                       const std::vector<std::string>& profiles) {
  // takes_profiles is read as an integer flag below; a missing zone is a 404.
  ORVANE_TRY(auto z, db.One("SELECT takes_profiles FROM fwzones WHERE org = ? AND name = ?", {org, zone}));
  if (!z) return std::optional<Outcome>{Refuse(404, "not_found", fmt::format("no zone {}", base::Quote(zone)))};
  for (const auto& p : profiles) {
    // Catalog profiles are the rows with an empty org, so both the org's own and the shared ones
    // match.
    ORVANE_TRY(auto k, db.One("SELECT 1 FROM profiles WHERE name = ? AND (org = ? OR org = '')", {p, org}));
    if (!k) return std::optional<Outcome>{Refuse(404, "not_found", fmt::format("no port profile {}", base::Quote(p)))};
  }
  // Profiles are looked up first, so an unknown profile gives 404 even where the zone would refuse
  // profiles anyway.
  if (!profiles.empty() && z->Int(0) == 0)
    return std::optional<Outcome>{conflict(fmt::format(
        "zone {} takes no profile ports: clear the profiles or choose a zone that takes them", base::Quote(zone)))};
  return std::optional<Outcome>{};
}

// "<port>:<scheme>": the HTTPS front's LAN port and how the gateways talk to it.
base::Result<std::string> parseFront(const std::string& s) {
  // "8443" alone means upstream https; "8080:http" gives port 8080 and upstream http. With no
  // colon, substr(0, npos) is the whole text.
  auto colon = s.find(':');
  std::string port = s.substr(0, colon), scheme = colon == std::string::npos ? "https" : s.substr(colon + 1);
  // The leading-zero rule also refuses "0", which makes the range 1-65535; the five-digit cap
  // keeps stoi in range before the 65535 test.
  bool digits = !port.empty() && port.size() <= 5 && port[0] != '0' &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) > 65535) return base::Error("the HTTPS front needs its LAN port (1-65535)");
  if (scheme != "https" && scheme != "http") return base::Error("the HTTPS front passes on over https or http");
  // Stored as JSON such as {"lan_port":8443,"upstream":"https"}; natValue decodes it back for
  // replies.
  return base::json::Marshal(Value{{"lan_port", std::stoi(port)}, {"upstream", scheme}});
}

// Keeps the first occurrence of each entry in input order and drops empty strings.
std::vector<std::string> dedup(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in)
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

// The IPv6 address for a LAN address under a NAT64 block ending "::".
std::string natV6(const std::string& block, std::uint32_t lan) {
  return fmt::format("{}{:x}:{:x}", block, lan >> 16, lan & 0xffff);
}

// ---- nat add | set | remove -----------------------------------------------------------------------

base::Result<Outcome> natAdd(CallCtx& c) {
  // Order of checks: site, LAN address inside a LAN range, no duplicate, family-specific rules and
  // the outside address, zone and profiles, a new id, then the insert unless dry run.
  const auto slug = c.args.Str("site");
  ORVANE_TRY(auto site, siteBySlug(c.db, c.org, slug));
  if (!site) return Refuse(404, "not_found", fmt::format("no local network {}", base::Quote(slug)));
  const auto lanText = c.args.Str("lan_ip");
  auto lan = parseV4(lanText);
  if (!lan) return bad(fmt::format("{} isn't an IPv4 address", base::Quote(lanText)));
  // The stored cidrs go through parseRanges, so entries that no longer parse are skipped rather
  // than refused.
  auto ranges = parseRanges(Value(site->cidrs));
  if (ranges.empty())
    return conflict(fmt::format("{} has no LAN ranges yet: add one that holds {} first", site->slug, lanText));
  if (std::none_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.holds(*lan); }))
    return conflict(fmt::format("{} isn't inside {}'s LAN ranges ({})", lanText, site->slug, fmt::join(site->cidrs, ", ")));

  const bool v4 = c.args.Bool("ipv4");
  // lanIP is rendered back through v4Text so the duplicate lookup and the insert use one text
  // form; zone and profiles are filled in further down.
  Nat n{"", c.args.Str("name"), v4Text(*lan), "", v4 ? "v4" : "v6", site->id, "", "[]", "", c.args.Str("icon")};
  // Duplicates are per family, so one LAN host may have both an IPv6 resource and an IPv4 1:1
  // resource.
  ORVANE_TRY(auto same, natRows(c.db, "org = ? AND site_id = ? AND lan_ip = ? AND family = ?",
                                {c.org, site->id, n.lanIP, n.family}));
  if (!same.empty())
    return conflict(fmt::format("{} at {} is already a NAT resource ({})", n.lanIP, site->slug, labelOf(same.front())));
  // An empty icon is allowed; any other must be one of kIcons.
  if (!n.icon.empty() && !kIcons.contains(n.icon)) return bad(fmt::format("no NAT icon {}", base::Quote(n.icon)));

  if (v4) {
    if (!n.name.empty()) return bad("an IPv4 1:1 NAT resource has no name");
    if (c.args.Has("https")) return bad("an IPv4 1:1 NAT resource has no HTTPS front");
    ORVANE_TRY(auto orgRange, orgV4(c.db, c.org));
    if (orgRange.empty()) return conflict("this org has no IPv4 range, so IPv4 1:1 isn't available");
    if (site->slice.empty()) return conflict(fmt::format("{} has no IPv4 NAT range yet", site->slug));
    ORVANE_TRY(auto slice, parseRange(site->slice));
    // Taken addresses are gathered from every site in the org, not only this one.
    ORVANE_TRY(auto taken, natRows(c.db, "org = ? AND family = 'v4'", {c.org}));
    std::set<std::string> used;
    for (const auto& t : taken) used.insert(t.natIP);
    // The range's first and last addresses stay out when it has room for others.
    std::uint64_t from = slice.base, to = slice.end();
    if (slice.size() >= 4) ++from, --to;
    // The first address not in used wins and ends the loop.
    for (std::uint64_t a = from; a < to && n.natIP.empty(); ++a)
      if (!used.contains(v4Text(std::uint32_t(a)))) n.natIP = v4Text(std::uint32_t(a));
    if (n.natIP.empty()) return conflict(fmt::format("{}'s IPv4 NAT range {} has no free address left", site->slug, site->slice));
  } else {
    if (n.name.empty()) return bad("a name is required");
    ORVANE_TRY(auto nameBad, checkName(c.db, c.org, n.name, ""));
    if (nameBad) return *nameBad;
    if (site->nat64.empty()) return conflict(fmt::format("{} has no NAT addresses yet", site->slug));
    n.natIP = natV6(site->nat64, *lan);
    // In add, no_https overrides a given https, leaving the resource without a front.
    if (c.args.Has("https") && !c.args.Bool("no_https")) {
      auto front = parseFront(c.args.Str("https"));
      if (!front) return bad(front.error().Message());
      n.https = *front;
    }
  }

  // Without zone, the org's zone marked default_nat comes first, then one marked is_default, then
  // the first by name; an org with no zones gets "default", which checkZoneProfiles refuses unless
  // that zone exists.
  if (c.args.Has("zone")) {
    n.zone = c.args.Str("zone");
  } else {
    ORVANE_TRY(auto z, c.db.One("SELECT name FROM fwzones WHERE org = ? ORDER BY default_nat DESC, is_default DESC, name "
                                "LIMIT 1",
                                {c.org}));
    n.zone = z ? z->Text(0) : "default";
  }
  // Profiles are deduplicated before checking and stored as a JSON array.
  auto profiles = dedup(c.args.List("profiles"));
  ORVANE_TRY(auto zoneBad, checkZoneProfiles(c.db, c.org, n.zone, profiles));
  if (zoneBad) return *zoneBad;
  n.profiles = base::json::Marshal(Value(profiles));

  // Ids are probed upward from the total row count plus one, across every org: with 3 rows and
  // nat_4 already held, the new id is nat_5.
  ORVANE_TRY(auto count, c.db.One("SELECT COUNT(*) FROM nat", {}));
  for (std::int64_t k = (count ? count->Int(0) : 0) + 1;; ++k) {
    auto id = fmt::format("nat_{}", k);
    ORVANE_TRY(auto held, c.db.One("SELECT 1 FROM nat WHERE id = ?", {id}));
    if (!held) {
      n.id = id;
      break;
    }
  }
  // A dry run returns after every check has passed and writes nothing.
  if (c.dryRun)
    return Ok(Value{{"dry_run", true}, {"would", fmt::format("add {} at {} as {}", labelOf(n), site->slug, n.natIP)}});
  ORVANE_CHECK(c.db.Exec("INSERT INTO nat(id, org, name, lan_ip, nat_ip, family, site_id, zone, profiles, https, icon) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {n.id, c.org, n.name, n.lanIP, n.natIP, n.family, n.siteID, n.zone, n.profiles, n.https, n.icon}));
  return Ok(natValue(n, site->slug));
}

// Only name, https, icon, zone and profiles can change; the family, LAN and outside addresses and
// the site stay as stored.
base::Result<Outcome> natSet(CallCtx& c) {
  const auto id = c.args.Str("id");
  ORVANE_TRY(auto rows, natRows(c.db, "org = ? AND id = ?", {c.org, id}));
  if (rows.empty()) return Refuse(404, "not_found", fmt::format("no NAT resource {}", base::Quote(id)));
  Nat n = rows.front();
  const bool v4 = n.family == "v4";
  // any records whether a field to change was given; without one the call is refused below.
  bool any = false;
  if (c.args.Has("name")) {
    any = true;
    n.name = c.args.Str("name");
    if (v4 && !n.name.empty()) return bad("an IPv4 1:1 NAT resource has no name");
    if (!v4) {
      if (n.name.empty()) return bad("a name is required");
      ORVANE_TRY(auto nameBad, checkName(c.db, c.org, n.name, n.id));
      if (nameBad) return *nameBad;
    }
  }
  // Giving both is refused before either is applied.
  if (c.args.Has("https") && c.args.Bool("no_https")) return bad("give --https or --no_https, not both");
  if (c.args.Has("https")) {
    any = true;
    if (v4) return bad("an IPv4 1:1 NAT resource has no HTTPS front");
    auto front = parseFront(c.args.Str("https"));
    if (!front) return bad(front.error().Message());
    n.https = *front;
  }
  if (c.args.Bool("no_https")) {
    any = true;
    n.https.clear();
  }
  if (c.args.Has("icon")) {
    any = true;
    n.icon = c.args.Str("icon");
    if (!n.icon.empty() && !kIcons.contains(n.icon)) return bad(fmt::format("no NAT icon {}", base::Quote(n.icon)));
  }
  if (c.args.Has("zone")) {
    any = true;
    n.zone = c.args.Str("zone");
  }
  // The stored profiles are loaded first so a change of zone alone is still checked against them.
  std::vector<std::string> profiles;
  for (const auto& v : jsonOr(n.profiles, Value::array()))
    if (v.is_string()) profiles.push_back(v.get<std::string>());
  if (c.args.Has("profiles")) {
    any = true;
    profiles = dedup(c.args.List("profiles"));
  }
  if (!any) return bad("nothing to change: give what changes beside --id");
  // Zone and profiles are checked together even when only one of them changed.
  ORVANE_TRY(auto zoneBad, checkZoneProfiles(c.db, c.org, n.zone, profiles));
  if (zoneBad) return *zoneBad;
  n.profiles = base::json::Marshal(Value(profiles));
  // The slug is only for the reply; it is empty if the site row is gone.
  ORVANE_TRY(auto site, c.db.One("SELECT slug FROM sites WHERE id = ?", {n.siteID}));
  const std::string slug = site ? site->Text(0) : std::string();
  // Dry run stops here after all checks pass.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("change {}", labelOf(n))}});
  ORVANE_CHECK(c.db.Exec("UPDATE nat SET name = ?, zone = ?, profiles = ?, https = ?, icon = ? WHERE org = ? AND id = ?",
                         {n.name, n.zone, n.profiles, n.https, n.icon, c.org, n.id}));
  return Ok(natValue(n, slug));
}

// Removal checks only that the resource exists in this org; nothing else refers to it here.
base::Result<Outcome> natRemove(CallCtx& c) {
  const auto id = c.args.Str("id");
  ORVANE_TRY(auto rows, natRows(c.db, "org = ? AND id = ?", {c.org, id}));
  if (rows.empty()) return Refuse(404, "not_found", fmt::format("no NAT resource {}", base::Quote(id)));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("remove {}", labelOf(rows.front()))}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM nat WHERE org = ? AND id = ?", {c.org, id}));
  return Ok(Value{{"id", id}, {"removed", true}});
}

// ---- site add | set ------------------------------------------------------------------------------

// Every range the org already holds besides the site's own: the org's IPv4 range, every
// site's LAN ranges and IPv4 NAT range.
struct Held {
  // org is empty when the org has no IPv4 range or the stored one doesn't parse.
  std::optional<Range> org;
  std::vector<std::pair<std::string, Range>> lans, slices;  // (site slug, range)
};

// exceptSite names the site being changed so its own current ranges don't count; siteAdd passes ""
// to keep every site.
base::Result<Held> heldRanges(Db& db, const std::string& org, const std::string& exceptSite) {
  Held h;
  ORVANE_TRY(auto v4, orgV4(db, org));
  if (auto r = parseRange(v4)) h.org = *r;
  ORVANE_TRY(auto rows, db.Query("SELECT id, slug, lan_cidrs, nat_slice FROM sites WHERE org = ?", {org}));
  for (const auto& r : rows) {
    if (r.Text(0) == exceptSite) continue;
    for (const auto& l : parseRanges(jsonOr(r.Text(2), Value::array()))) h.lans.emplace_back(r.Text(1), l);
    // An empty or unparseable nat_slice adds no entry.
    if (auto s = parseRange(r.Text(3))) h.slices.emplace_back(r.Text(1), *s);
  }
  return h;
}

// A site's LAN ranges: valid, not twice, apart from each other, from the org's IPv4 range and
// from every IPv4 NAT range (LANs of different sites may repeat: offices reuse 192.168.1.0/24).
base::Result<std::vector<Range>> checkLans(const std::vector<std::string>& list, const Held& h, const std::string& ownSlice) {
  // Entries are checked in order and the first clash is returned; each is compared only with the
  // ones before it.
  std::vector<Range> out;
  for (const auto& s : list) {
    ORVANE_TRY(auto r, parseRange(s));
    for (const auto& o : out)
      if (o.overlaps(r)) return base::Error(fmt::format("{} overlaps {}", r.text(), o.text()));
    if (h.org && h.org->overlaps(r)) return base::Error(fmt::format("{} overlaps the org's IPv4 range {}", r.text(), h.org->text()));
    for (const auto& [slug, sl] : h.slices)
      if (sl.overlaps(r)) return base::Error(fmt::format("{} overlaps {}'s IPv4 NAT range {}", r.text(), slug, sl.text()));
    // ownSlice may be empty or invalid, and then this test is skipped; checkSlice reports an
    // invalid range.
    if (auto own = parseRange(ownSlice); own && own->overlaps(r))
      return base::Error(fmt::format("{} overlaps this network's IPv4 NAT range {}", r.text(), own->text()));
    out.push_back(r);
  }
  return out;
}

// An IPv4 NAT range: valid, in an org with an IPv4 range, outside it, every LAN and every
// other IPv4 NAT range.
base::Result<Range> checkSlice(const std::string& s, const Held& h, const std::vector<Range>& ownLans) {
  // Without an org IPv4 range there are no IPv4 1:1 resources, so a NAT range is refused outright.
  if (!h.org) return base::Error("this org has no IPv4 range: an IPv4 NAT range serves IPv4 1:1 resources only");
  ORVANE_TRY(auto r, parseRange(s));
  if (h.org->overlaps(r)) return base::Error(fmt::format("{} overlaps the org's IPv4 range {}", r.text(), h.org->text()));
  for (const auto& l : ownLans)
    if (l.overlaps(r)) return base::Error(fmt::format("{} overlaps this network's LAN range {}", r.text(), l.text()));
  for (const auto& [slug, l] : h.lans)
    if (l.overlaps(r)) return base::Error(fmt::format("{} overlaps {}'s LAN range {}", r.text(), slug, l.text()));
  for (const auto& [slug, sl] : h.slices)
    if (sl.overlaps(r)) return base::Error(fmt::format("{} overlaps {}'s IPv4 NAT range {}", r.text(), slug, sl.text()));
  return r;
}

// Empty text means the slug is valid; otherwise the message to refuse with. Same character rules
// as checkName, but up to 40 characters.
std::string slugOk(const std::string& s) {
  bool ok = !s.empty() && s.size() <= 40 && s.front() != '-' && s.back() != '-' &&
            std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  return ok ? std::string() : fmt::format("{} isn't a local network's name: lower-case letters, digits and hyphens", base::Quote(s));
}

// The org's next NAT64 block: its IPv6 prefix's first three groups, "64" and the lowest number
// no site of the org has, as "<prefix>:64:<n>::".
base::Result<std::string> nextBlock(Db& db, const std::string& org) {
  // An org without a v6_prefix falls back to the built-in prefix.
  ORVANE_TRY(auto pol, db.One("SELECT v6_prefix FROM org_policy WHERE org = ?", {org}));
  std::string v6 = pol && !pol->Text(0).empty() ? pol->Text(0) : "fd7a:115c:a1e0::";
  if (auto slash = v6.find('/'); slash != std::string::npos) v6 = v6.substr(0, slash);
  while (!v6.empty() && v6.back() == ':') v6.pop_back();
  ORVANE_TRY(auto rows, db.Query("SELECT nat64_prefix FROM sites WHERE org = ?", {org}));
  std::set<std::string> used;
  // Blocks are compared as exact text against every site's stored nat64_prefix.
  for (const auto& r : rows) used.insert(r.Text(0));
  for (int k = 1;; ++k)
    if (auto b = fmt::format("{}:64:{:x}::", v6, k); !used.contains(b)) return b;
}

// The reply for site add and set, with the columns as written.
Value siteValue(const std::string& id, const std::string& slug, const std::vector<std::string>& cidrs,
                const std::string& slice, const std::string& block) {
  return Value{{"id", id}, {"slug", slug}, {"lan_cidrs", Value(cidrs)}, {"nat_slice", slice}, {"nat64_prefix", block}};
}

base::Result<Outcome> siteAdd(CallCtx& c) {
  const auto slug = c.args.Str("name");
  if (auto why = slugOk(slug); !why.empty()) return bad(why);
  ORVANE_TRY(auto have, siteBySlug(c.db, c.org, slug));
  if (have) return conflict(fmt::format("the org already has a local network {}", slug));
  ORVANE_TRY(auto held, heldRanges(c.db, c.org, ""));
  // Duplicate LAN ranges and empty entries are dropped before checking and storing.
  auto cidrs = dedup(c.args.List("lan_cidrs"));
  std::string slice = c.args.Str("nat_slice");
  // LANs are checked against the proposed NAT range before that range is validated itself.
  auto lans = checkLans(cidrs, held, slice);
  if (!lans) return conflict(lans.error().Message());
  if (!slice.empty()) {
    auto r = checkSlice(slice, held, *lans);
    if (!r) return conflict(r.error().Message());
  }
  ORVANE_TRY(auto block, nextBlock(c.db, c.org));
  // The id joins slug and org, and the slug was checked unused in this org above.
  const std::string id = "site_" + slug + "_" + c.org;
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("add the local network {}", slug)}});
  ORVANE_CHECK(c.db.Exec("INSERT INTO sites(id, org, slug, lan_cidrs, nat_slice, nat64_prefix) VALUES(?, ?, ?, ?, ?, ?)",
                         {id, c.org, slug, base::json::Marshal(Value(cidrs)), slice, block}));
  return Ok(siteValue(id, slug, cidrs, slice, block));
}

base::Result<Outcome> siteSet(CallCtx& c) {
  const auto slug = c.args.Str("site");
  ORVANE_TRY(auto site, siteBySlug(c.db, c.org, slug));
  if (!site) return Refuse(404, "not_found", fmt::format("no local network {}", base::Quote(slug)));
  if (!c.args.Has("lan_cidrs") && !c.args.Has("nat_slice")) return bad("nothing to change: give --lan_cidrs or --nat_slice");
  // The site's own ranges are left out of held so its current LANs and NAT range don't clash with
  // their replacements.
  ORVANE_TRY(auto held, heldRanges(c.db, c.org, site->id));
  ORVANE_TRY(auto resources, natRows(c.db, "org = ? AND site_id = ? ORDER BY name, lan_ip", {c.org, site->id}));
  // A given lan_cidrs replaces the whole list; an empty nat_slice clears the NAT range.
  auto cidrs = c.args.Has("lan_cidrs") ? dedup(c.args.List("lan_cidrs")) : site->cidrs;
  auto slice = c.args.Has("nat_slice") ? c.args.Str("nat_slice") : site->slice;

  auto lans = checkLans(cidrs, held, slice);
  if (!lans) return conflict(lans.error().Message());
  // A range can't drop while a NAT resource is inside it.
  for (const auto& n : resources) {
    auto a = parseV4(n.lanIP);
    // Resources still inside a new range, or whose LAN address doesn't parse, pass.
    if (!a || std::any_of(lans->begin(), lans->end(), [&](const Range& r) { return r.holds(*a); })) continue;
    std::string was;
    // The old range holding the resource is found only to name it in the refusal.
    for (const auto& r : parseRanges(Value(site->cidrs)))
      if (r.holds(*a)) was = r.text();
    return conflict(fmt::format("{} ({}) is inside {}: a range can't drop while a NAT resource is inside it",
                                labelOf(n), n.lanIP, was.empty() ? std::string("a dropped range") : was));
  }
  // Any IPv4 1:1 resource at this site blocks a change to its NAT range, since each took its
  // outside address from the current range.
  if (slice != site->slice) {
    for (const auto& n : resources)
      if (n.family == "v4")
        return conflict(fmt::format("{} uses this range: remove {}'s IPv4 1:1 NAT resources first", labelOf(n), site->slug));
    // Clearing the range needs no check; a new one is checked against the new LANs and every other
    // site's ranges.
    if (!slice.empty()) {
      auto r = checkSlice(slice, held, *lans);
      if (!r) return conflict(r.error().Message());
    }
  }
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("change the local network {}", slug)}});
  ORVANE_CHECK(c.db.Exec("UPDATE sites SET lan_cidrs = ?, nat_slice = ? WHERE org = ? AND id = ?",
                         {base::json::Marshal(Value(cidrs)), slice, c.org, site->id}));
  return Ok(siteValue(site->id, site->slug, cidrs, slice, site->nat64));
}

}  // namespace

// Binds each command name to its handler; all handlers here run with the caller's org, arguments,
// store and dry-run flag from CallCtx.
void RegisterNatHandlers(Service& svc) {
  svc.Handle("site add", siteAdd);
  svc.Handle("site set", siteSet);
  svc.Handle("nat add", natAdd);
  svc.Handle("nat set", natSet);
  svc.Handle("nat remove", natRemove);
}

}  // namespace orvane::standin
