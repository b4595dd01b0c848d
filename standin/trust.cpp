// Each org's trust chain and the controller's discovery document. The keys are made when an
// org first needs them (at seed time, or for an org made later) and kept in the store: every
// instance has its own, nothing is built in. Each org's chain has two documents, the first
// naming the anchor that takes over, so clients follow a rotation from the start.
#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/trust_issue.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

namespace {

// There are three tables. trust_keys holds each signing key by id, with its org and its role
// ("controller" or "anchor"). trust_docs holds each org's signed documents keyed by org and epoch.
// trust_meta holds the controller id and URL list taken from the seed. IF NOT EXISTS lets
// TrustSchema run on a store that already has them.
constexpr const char* kTrustSchema = R"sql(
CREATE TABLE IF NOT EXISTS trust_keys(id TEXT PRIMARY KEY, org TEXT NOT NULL, role TEXT NOT NULL,
  key BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS trust_docs(org TEXT NOT NULL, epoch INTEGER NOT NULL, raw BLOB NOT NULL,
  PRIMARY KEY(org, epoch));
CREATE TABLE IF NOT EXISTS trust_meta(k TEXT PRIMARY KEY, v TEXT NOT NULL);
)sql";

// The signer is rebuilt from the stored key bytes. An id with no row is an error; it does not make
// a fresh key.
base::Result<protocol::Ed25519Signer> storedKey(Db& db, const std::string& id) {
  ORVANE_TRY(auto row, db.One("SELECT key FROM trust_keys WHERE id = ?", {id}));
  if (!row) return base::Error(fmt::format("standin: no trust key {}", id));
  return protocol::Ed25519Signer(row->Text(0));
}

// A fresh Ed25519 key is made and stored under id. INSERT OR REPLACE overwrites any key already
// kept under that id.
base::Result<protocol::Ed25519Signer> newKey(Db& db, const std::string& id, const std::string& org,
                                             const std::string& role) {
  auto k = protocol::NewEd25519Signer();
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO trust_keys(id, org, role, key) VALUES(?, ?, ?, ?)",
                       {id, org, role, Blob{k.Key()}}));
  return k;
}

// The result is the trust_meta value for k, or def when there is no row. Only a failed query is an
// error.
base::Result<std::string> meta(Db& db, const std::string& k, const std::string& def) {
  ORVANE_TRY(auto row, db.One("SELECT v FROM trust_meta WHERE k = ?", {k}));
  return row ? row->Text(0) : def;
}

// The controller's key, made once per store.
base::Result<protocol::Ed25519Signer> controllerKey(Db& db) {
  // The first controller row is reused whatever id it was stored under. So the key stays the same
  // across calls, and only a store with no controller key makes one.
  ORVANE_TRY(auto row, db.One("SELECT id FROM trust_keys WHERE role = 'controller' LIMIT 1"));
  if (row) return storedKey(db, row->Text(0));
  return newKey(db, "controller", "", "controller");
}

// A chain for one org: epoch 1 signed by the first anchor and naming the next, epoch 2 signed
// by the next anchor.
base::Status makeChain(Db& db, const std::string& org, const std::string& handle,
                       const std::string& name, std::int64_t nowMs) {
  // Each call makes two new anchors under org/anchor/1 and org/anchor/2, replacing any keys
  // already there. EnsureTrust calls this only for orgs that have no documents.
  ORVANE_TRY(auto ctl, controllerKey(db));
  ORVANE_TRY(auto ctlID, meta(db, "controller_id", kStandinControllerID));
  ORVANE_TRY(auto urlsText, meta(db, "controller_urls", "[]"));
  ORVANE_TRY(auto first, newKey(db, org + "/anchor/1", org, "anchor"));
  ORVANE_TRY(auto next, newKey(db, org + "/anchor/2", org, "anchor"));

  protocol::TrustDoc d;
  d.PV = 1;
  d.Org = org;
  d.Handle = handle;
  d.DisplayName = name;
  d.Epoch = 1;
  d.Anchor = protocol::TrustKeyFor(first.Public());
  d.AnchorNext = protocol::TrustKeyFor(next.Public());
  d.Controller.ID = ctlID;
  // The URL list comes back from trust_meta as JSON text. Entries that aren't strings, or text
  // that isn't an array, are dropped rather than failing the chain.
  if (auto urls = base::json::Parse(urlsText); urls && urls->is_array())
    for (const auto& u : *urls)
      if (u.is_string()) d.Controller.URLs.push_back(u.get<std::string>());
  d.Controller.Keys = {protocol::TrustKeyFor(ctl.Public())};
  d.CAs = {{base::HexEncode(base::Sha256("ca:" + org + ":" + base::RandomBytes(16))), "active"}};
  // A minute back, so a client whose clock is a little behind still takes it.
  d.NotBefore = base::FormatRFC3339UTC(base::FromUnixMillis((nowMs / 1000) * 1000 - 60'000));
  ORVANE_TRY(auto raw1, protocol::SignTrustDoc(first, d));
  // Epoch 2 is built from epoch 1 and its signed bytes. It is signed by the anchor that epoch 1
  // names as next, so a client holding epoch 1 can check the handover.
  auto d2 = protocol::NextTrustDoc(d, raw1);
  ORVANE_TRY(auto raw2, protocol::SignTrustDoc(next, d2));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO trust_docs(org, epoch, raw) VALUES(?, 1, ?)", {org, Blob{raw1}}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO trust_docs(org, epoch, raw) VALUES(?, 2, ?)", {org, Blob{raw2}}));
  return {};
}

// Documents come back in epoch order, so back() is the newest. An org with no documents gives an
// empty list.
base::Result<std::vector<std::string>> chainOf(Db& db, const std::string& org) {
  ORVANE_TRY(auto rows, db.Query("SELECT raw FROM trust_docs WHERE org = ? ORDER BY epoch", {org}));
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Text(0));
  return out;
}

// One path segment is percent-decoded, so "acme%20co" becomes "acme co". A "%" without two
// characters after it, or followed by two characters that aren't one hex byte, is kept as it is.
std::string pathUnescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto h = base::HexDecode(s.substr(i + 1, 2));
      if (h && h->size() == 1) {
        out += (*h)[0];
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Error replies use the admin response shape: ok is false, with a code and a message.
Reply jsonReply(int status, const std::string& code, const std::string& message) {
  adminclient::Response r;
  r.OK = false;
  r.Code = code;
  r.Error = message;
  return {status, base::json::Marshal(r.ToJSON())};
}

}  // namespace

base::Status TrustSchema(Db& db) { return db.Script(kTrustSchema); }

// Only a "controller" object is read; without one, the seed changes nothing here. Its string "id"
// and array "urls" are kept in trust_meta for chains made later, and values of other types are
// ignored. Chains already made keep what they signed.
base::Status TrustSeed(Db& db, const base::json::Value& seed) {
  auto c = seed.find("controller");
  if (c == seed.end() || !c->is_object()) return {};
  if (auto id = c->find("id"); id != c->end() && id->is_string())
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO trust_meta(k, v) VALUES('controller_id', ?)",
                         {id->get<std::string>()}));
  if (auto urls = c->find("urls"); urls != c->end() && urls->is_array())
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO trust_meta(k, v) VALUES('controller_urls', ?)",
                         {base::json::Marshal(*urls)}));
  return {};
}

// Chains are made only for orgs that have no document yet, in id order, so calling this again does
// nothing for orgs that have one. The first failure stops the loop, and the orgs after it stay
// without a chain.
base::Status EnsureTrust(Db& db, std::int64_t nowMs) {
  ORVANE_TRY(auto orgs, db.Query("SELECT o.id, o.handle, o.name FROM orgs o WHERE NOT EXISTS "
                                 "(SELECT 1 FROM trust_docs t WHERE t.org = o.id) ORDER BY o.id"));
  for (const auto& o : orgs) ORVANE_CHECK(makeChain(db, o.Text(0), o.Text(1), o.Text(2), nowMs));
  return {};
}

// This serves the discovery document and each org's trust documents; std::nullopt means the path
// is neither route. Both routes first make chains for any org that lacks one, so an org added
// after seeding is served too.
std::optional<Reply> TrustGet(Db& db, const std::string& path, std::int64_t nowMs) {
  auto fail = [](const base::Error& e) { return jsonReply(500, "error", e.Message()); };
  if (path == "/.well-known/orvane") {
    if (auto st = EnsureTrust(db, nowMs); !st) return fail(st.error());
    auto ctl = controllerKey(db);
    if (!ctl) return fail(ctl.error());
    auto ctlID = meta(db, "controller_id", kStandinControllerID);
    if (!ctlID) return fail(ctlID.error());
    auto orgs = db.Query("SELECT id FROM orgs ORDER BY id");
    if (!orgs) return fail(orgs.error());
    protocol::Discovery disc;
    disc.PV = {1};
    disc.Controller.ID = *ctlID;
    disc.Controller.Keys = {protocol::TrustKeyFor(ctl->Public())};
    disc.Build = "standin";
    disc.ServerTs = nowMs;
    // Every org's chain goes into the discovery document, with orgs in id order and each chain in
    // epoch order.
    for (const auto& o : *orgs) {
      auto chain = chainOf(db, o.Text(0));
      if (!chain) return fail(chain.error());
      for (auto& raw : *chain) disc.Trust.push_back(std::move(raw));
    }
    auto raw = protocol::SignDiscovery(*ctl, disc, base::FromUnixMillis(nowMs));
    if (!raw) return fail(raw.error());
    return Reply{200, *raw};
  }
  const std::string prefix = "/v1/admin/trust/";
  if (path.starts_with(prefix)) {
    if (auto st = EnsureTrust(db, nowMs); !st) return fail(st.error());
    std::string rest = path.substr(prefix.size());
    std::string epoch;
    // "/v1/admin/trust/acme/1" splits into ref "acme" and epoch "1". With no slash, the epoch
    // stays empty and the newest document is served.
    if (auto slash = rest.find('/'); slash != std::string::npos) {
      epoch = rest.substr(slash + 1);
      rest = rest.substr(0, slash);
    }
    std::string ref = pathUnescape(rest);
    // ?1 binds the same value twice, so ref matches either the org id or its handle.
    auto org = db.One("SELECT id FROM orgs WHERE id = ?1 OR handle = ?1", {ref});
    if (!org) return fail(org.error());
    if (!*org) return jsonReply(404, "not_found", fmt::format("no org {}", base::Quote(ref)));
    auto chain = chainOf(db, (*org)->Text(0));
    if (!chain) return fail(chain.error());
    if (chain->empty()) return jsonReply(404, "not_found", "no trust document yet");
    if (epoch.empty()) return Reply{200, chain->back()};  // the current document
    for (const auto& raw : *chain) {
      auto p = protocol::ParseTrustDoc(raw);
      // Epochs are compared as decimal text, so "01" matches no document. A document that fails to
      // parse is skipped.
      if (p && std::to_string(p->Doc.Epoch) == epoch) return Reply{200, raw};
    }
    return jsonReply(404, "not_found", fmt::format("no trust document of epoch {}", base::Quote(epoch)));
  }
  return std::nullopt;
}

}  // namespace orvane::standin
