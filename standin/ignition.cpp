// Edge ignition: the one-hour code that boots one gateway or site relay into the org. The code
// is shown once, in the answer that makes it; the store keeps only its hash, as it does for
// every join code. A gateway belongs to one of the org's local networks; images are pinned by
// digest; placeholders left in the command are refused rather than baked into a node.
#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// One hour in milliseconds (60 × 60 × 1000 = 3,600,000), added to the call's clock to give each
// code's expiry.
constexpr std::int64_t kIgnitionMs = 60 * 60 * 1000;

// Codes are keyed by their SHA-256 hash, so a code's text is never stored; cap and uses count how
// many boots one code allows, and revoked marks a code taken back.
constexpr const char* kCodeSchema = R"sql(
CREATE TABLE IF NOT EXISTS ignition_codes(hash BLOB PRIMARY KEY, org TEXT NOT NULL, kind TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '', site TEXT NOT NULL DEFAULT '', zone TEXT NOT NULL DEFAULT '',
  cap INTEGER NOT NULL DEFAULT 1, uses INTEGER NOT NULL DEFAULT 0, expires_ms INTEGER NOT NULL,
  made_by TEXT NOT NULL, made_ms INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
)sql";

// Every argument error in this file is a 400 "bad_request" refusal carrying its reason.
Outcome bad(std::string why) { return Refuse(400, "bad_request", std::move(why)); }

// A node name is 1 to 63 characters of lower-case letters, digits or dashes, and may not start
// with a dash.
bool nodeName(const std::string& s) {
  if (s.empty() || s.size() > 63 || s[0] == '-') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// "name@sha256:" and 64 lower-case hex digits.
bool pinned(const std::string& s) {
  // The string must end exactly with the digest: 8 characters of "@sha256:" plus 64 hex digits.
  // For example, "app@sha256:" followed by 64 digits has at = 3 and length 75. A non-empty name
  // must come before the "@".
  auto at = s.find("@sha256:");
  if (at == std::string::npos || at == 0 || s.size() != at + 8 + 64) return false;
  for (std::size_t i = 0; i < at; ++i) {
    if (s[i] == ' ' || s[i] == '@') return false;
  }
  for (std::size_t i = at + 8; i < s.size(); ++i) {
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

base::Result<Outcome> edgeIgnition(CallCtx& c) {
  const std::string kind = c.args.Str("kind");
  const std::string name = c.args.Str("name");
  const std::string site = c.args.Str("site");
  const std::string image = c.args.Str("image");
  const std::string controlURL = c.args.Str("control_url");
  const std::string nat64 = c.args.Str("nat64_image");
  // The placeholder check runs before the format checks, so a command copied with its <parts>
  // still in it gets that message and not a format error.
  if (kind != "gateway" && kind != "relay") return bad("--kind must be gateway or relay");
  for (const auto* v : {&name, &site, &image, &controlURL, &nat64}) {
    if (v->find('<') != std::string::npos || v->find('>') != std::string::npos)
      return bad("fill in the <parts> of the command first");
  }
  if (!nodeName(name))
    return bad("--name must be lower-case letters, digits and dashes (at most 63)");
  if (!pinned(image)) return bad("--image must be pinned by digest (name@sha256:...)");
  // A gateway must name an existing site of the caller's org, and may carry a pinned NAT64 image.
  // A relay must leave both empty.
  if (kind == "gateway") {
    if (site.empty()) return bad("a gateway needs --site: the local network it serves");
    if (!nat64.empty() && !pinned(nat64))
      return bad("--nat64_image must be pinned by digest (name@sha256:...)");
    ORVANE_TRY(auto s, c.db.One("SELECT id FROM sites WHERE org = ? AND slug = ?", {c.org, site}));
    if (!s) return Refuse(404, "not_found", fmt::format("no local network {} in this org", site));
  } else if (!site.empty() || !nat64.empty()) {
    return bad("a site relay takes no --site or --nat64_image");
  }
  if (!controlURL.starts_with("https://")) return bad("--control_url must be an https:// address");
  // The node becomes a device under this name, so an existing device in the org with that name
  // refuses the call with 409.
  ORVANE_TRY(auto taken, c.db.One("SELECT 1 FROM devices WHERE org = ? AND name = ?", {c.org, name}));
  if (taken) return Refuse(409, "name_taken", fmt::format("a device is already named {}", name));

  const std::int64_t expires = c.nowMs + kIgnitionMs;
  const std::string expiresAt = base::FormatRFC3339UTC(base::FromUnixMillis(expires));
  // A dry run returns only after every check, so it refuses exactly what a real call would, but it
  // makes no code and writes no row.
  if (c.dryRun) {
    return Ok(Value{{"dry_run", true},
                    {"would", fmt::format("make a one-hour Ignition code for {} {}", kind, name)}});
  }
  // 24 random bytes encode to 32 base64url characters after the "ign_" prefix.
  const std::string code = "ign_" + base::Base64URLEncode(base::RandomBytes(24));
  const std::string hash = base::Sha256(code);
  // The row allows one use (cap 1, uses 0) and always places the node in the "infra" zone. The
  // code's hash is stored as a blob.
  ORVANE_CHECK(c.db.Exec("INSERT INTO ignition_codes(hash, org, kind, name, site, zone, cap, uses, expires_ms, "
                         "made_by, made_ms) VALUES(?, ?, ?, ?, ?, 'infra', 1, 0, ?, ?, ?)",
                         {Blob{hash}, c.org, kind, name, site, expires, c.user, c.nowMs}));
  // This answer is the only place the plain code appears. The hash is returned in hex so it can be
  // matched with the stored row.
  return Ok(Value{{"code", code},
                  {"hash", base::HexEncode(hash)},
                  {"kind", kind},
                  {"name", name},
                  {"site", site},
                  {"zone", "infra"},
                  {"expires_at", expiresAt},
                  {"note", "shown once: Orvane keeps only its hash"}});
}

}  // namespace

base::Status IgnitionSchema(Db& db) { return db.Script(kCodeSchema); }

// The handler answers the "edge ignition" verb. IgnitionSchema must have created its table before
// any call.
void RegisterIgnitionHandlers(Service& svc) { svc.Handle("edge ignition", edgeIgnition); }

}  // namespace orvane::standin
