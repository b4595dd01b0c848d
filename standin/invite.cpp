/*
 * Mints, lists, revokes and renews person invites, and redeems them at sign-up; the invites table
 * keeps only each code's hash. UserInvite and the renew handler draw a code with NewJoinCode,
 * store its hash with an expiry from lifetimeOf, and return the plain code once through linkFor,
 * which builds a link only after SetInviteURL has recorded an address for that service. Revoke and
 * renew both go through openInvite, which refuses unknown, closed or Owner-only invites.
 * InviteSignup finds a code by hash, hands it to JoinCodeSignup when no invite matches, checks the
 * passkey registration, then makes the user. InviteSchema must run first so the added columns
 * exist.
 */
#include "standin/invite.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/signin/webauthn_verify.h"
#include "standin/handlers.h"
#include "standin/verbs.h"

namespace orvane::standin {

namespace {

using Value = base::json::Value;

// Only the first columns; the kInviteColumns list is added afterwards by InviteSchema, so both old
// and fresh stores end up with the same shape.
constexpr const char* kInviteSchema = R"sql(
CREATE TABLE IF NOT EXISTS invites(id TEXT PRIMARY KEY, org TEXT NOT NULL, role TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '', approve INTEGER NOT NULL DEFAULT 0, code_hash BLOB NOT NULL,
  used INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL);
)sql";

// Columns later invites carry: what kind (a join, or another device for a person), who it
// names, who minted it, when it stops, whether it was revoked and who used it.
const std::vector<std::pair<const char*, const char*>> kInviteColumns = {
    {"kind", "TEXT NOT NULL DEFAULT 'join'"},   {"handle", "TEXT NOT NULL DEFAULT ''"},
    {"upn", "TEXT NOT NULL DEFAULT ''"},        {"person", "TEXT NOT NULL DEFAULT ''"},
    {"minted_by", "TEXT NOT NULL DEFAULT ''"},  {"expires_ms", "INTEGER NOT NULL DEFAULT 0"},
    {"revoked", "INTEGER NOT NULL DEFAULT 0"},  {"used_by", "TEXT NOT NULL DEFAULT ''"},
};

// One hour in milliseconds, the unit of every created_ms and expires_ms here.
constexpr std::int64_t kHourMs = 3'600'000;
// An invite that approves the computer without naming the work account is a stronger thing
// to lose: it stops sooner.
std::int64_t lifetimeOf(bool approve, const std::string& upn) {
  // Example: approve true with an empty upn gives 48 × 3,600,000 = 172,800,000 ms; approve false,
  // or any upn given, gives 7 × 24 × 3,600,000 = 604,800,000 ms.
  return approve && upn.empty() ? 48 * kHourMs : 7 * 24 * kHourMs;
}

// Guards the address map: SetInviteURL and InviteURL may run on different threads, so every read
// and write takes this lock.
std::mutex urlMu;
// A function-local static, so the map is built on first use whatever the order of static
// initialisation; entries are keyed by the Service's address.
std::map<const Service*, std::string>& urls() {
  static std::map<const Service*, std::string> m;
  return m;
}

// Gives "" when o isn't an object, the key is missing or the value isn't a string, so a caller
// can't tell absent from empty.
std::string text(const Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// False for a missing or non-boolean value, so an absent "approve" reads the same as false.
bool boolean(const Value& o, const char* k) {
  if (!o.is_object()) return false;
  auto it = o.find(k);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Each of 12 random bytes picks one of the 32 alphabet characters, and a dash goes before the 5th
// and 9th, giving XXXX-XXXX-XXXX, 14 characters in all.
std::string NewJoinCode() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string bytes = base::RandomBytes(12), code;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i is 4 or 8 here, so exactly two dashes are added and never one at either end.
    if (i > 0 && i % 4 == 0) code += '-';
    // 256 is a multiple of 32, so the modulo gives each character the same chance; a byte of 200
    // gives 200 % 32 = 8, the character '8'.
    code += kAlphabet[static_cast<unsigned char>(bytes[i]) % 32];
  }
  return code;
}

// Can run on every start: the CREATE does nothing when the table exists, and each column is added
// only when the table lacks it.
base::Status InviteSchema(Db& db) {
  ORVANE_CHECK(db.Script(kInviteSchema));
  ORVANE_TRY(auto cols, db.Query("SELECT name FROM pragma_table_info('invites')"));
  for (const auto& [col, type] : kInviteColumns) {
    bool has = false;
    for (const auto& r : cols) has = has || r.Text(0) == col;
    // Name and type come only from kInviteColumns, and each added column has a default, so
    // existing rows take that value; an old row reads back kind 'join' and expires_ms 0.
    if (!has) ORVANE_CHECK(db.Exec(fmt::format("ALTER TABLE invites ADD COLUMN {} {}", col, type)));
  }
  return {};
}

// Replaces any address set earlier for the same service.
void SetInviteURL(const Service* svc, std::string url) {
  std::lock_guard g(urlMu);
  urls()[svc] = std::move(url);
}

std::string InviteURL(const Service* svc) {
  std::lock_guard g(urlMu);
  auto it = urls().find(svc);
  // An empty string means no address yet; UserInvite then refuses with 501 and linkFor returns the
  // code with no link.
  return it == urls().end() ? std::string() : it->second;
}

namespace {

// Milliseconds since the Unix epoch to an RFC 3339 UTC timestamp.
std::string rfcOf(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// A work sign-in name as people sign in with it: one "@" with text on both sides, no spaces or
// control characters, at most 254 bytes.
bool workSignIn(const std::string& upn) {
  // 254 bytes is the upper bound; the empty name fails here as well.
  if (upn.empty() || upn.size() > 254) return false;
  auto at = upn.find('@');
  // Example: "a@b" passes; "@b", "a@" and "a@b@c" fail, since the single "@" needs text on both
  // sides.
  if (at == std::string::npos || at == 0 || at + 1 == upn.size() || upn.find('@', at + 1) != std::string::npos)
    return false;
  // Rejects space, every control byte and DEL; bytes above 0x7f pass, so non-ASCII names are
  // accepted.
  for (unsigned char ch : upn)
    if (ch <= 0x20 || ch == 0x7f) return false;
  return true;
}

// One invites row in memory; inviteOf fills it from a SELECT of kInviteCols.
struct Invite {
  std::string id, org, role, name, kind, handle, upn, person, mintedBy, usedBy;
  bool approve = false, used = false, revoked = false;
  std::int64_t createdMs = 0, expiresMs = 0;
  // The order matters: a revoked invite reads "revoked" even if it was used, and a used one reads
  // "used" even if past its time. expiresMs 0 never expires; with expiresMs 1000 and nowMs 1000
  // the invite is already "expired".
  std::string state(std::int64_t nowMs) const {
    if (revoked) return "revoked";
    if (used) return "used";
    if (expiresMs != 0 && expiresMs <= nowMs) return "expired";
    return "open";
  }
};

// The positions here are the indexes inviteOf reads, so both must change together.
constexpr const char* kInviteCols =
    "id, org, role, name, kind, handle, upn, person, minted_by, used_by, approve, used, revoked, created_ms, expires_ms";

Invite inviteOf(const Row& r) {
  // The ten strings fill id through usedBy in declaration order, matching columns 0 to 9.
  Invite i{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6), r.Text(7), r.Text(8), r.Text(9)};
  i.approve = r.Int(10) != 0;
  i.used = r.Int(11) != 0;
  i.revoked = r.Int(12) != 0;
  i.createdMs = r.Int(13);
  i.expiresMs = r.Int(14);
  return i;
}

// The link (and the code inside it) for a freshly minted code; shown once, never kept.
base::Result<Value> linkFor(const Service* svc, CallCtx& c, const Invite& inv, const std::string& code) {
  // Read once, so the same address decides both whether a link is built and what it names.
  const std::string api = InviteURL(svc);
  // The org's handle is optional in the answer: with no orgs row it is "".
  ORVANE_TRY(auto org, c.db.One("SELECT handle FROM orgs WHERE id = ?", {c.org}));
  // When the org has SSO set, its issuer and client id go into both link forms.
  ORVANE_TRY(auto sso, c.db.One("SELECT issuer, client_id FROM org_sso WHERE org = ?", {c.org}));
  Value out = {{"id", inv.id},
               {"org", c.org},
               {"handle", org ? org->Text(0) : std::string()},
               {"kind", inv.kind},
               {"role", inv.role},
               {"name", inv.name},
               {"ident_handle", inv.handle},
               {"upn", inv.upn},
               {"approve", inv.approve},
               {"code", code},
               {"expires_at", rfcOf(inv.expiresMs)}};
  // With no address known, the answer carries only the code, for typing in by hand.
  if (api.empty()) return out;  // the code alone: `orvane signup --invite`
  protocol::InviteLink link;
  link.API = api;
  link.Controller = svc->Opts().Aud;
  link.Org = c.org;
  link.Code = code;
  if (sso) {
    link.Issuer = sso->Text(0);
    link.ClientID = sso->Text(1);
  }
  // Copied before role, name and approve are set, so link_v1 is the first form (address,
  // controller, org, code, SSO) and link is the second, which also carries what the invitee is
  // shown.
  protocol::InviteLink first = link;
  link.Role = inv.role;
  link.Name = inv.name;
  link.Approve = inv.approve;
  out["link"] = link.String();
  out["link_v1"] = first.String();
  return out;
}

// An invite only an Owner may revoke or renew: an Owner's, or another device for someone who
// holds Owner or a role at or above the caller's own (the caller's own invite aside).
base::Result<bool> ownersInvite(CallCtx& c, const Invite& inv) {
  // An Owner invite always needs an Owner, whatever its kind.
  if (inv.role == "owner") return true;
  // Only an add-device invite for someone other than the caller can still need an Owner; a join
  // invite below Owner never does.
  if (inv.kind != "add-device" || inv.person.empty() || inv.person == c.user) return false;
  ORVANE_TRY(auto m, c.db.One("SELECT role FROM members WHERE org = ? AND user = ?", {c.org, inv.person}));
  // A person no longer in the org leaves the invite to any caller who passed the other checks.
  if (!m) return false;
  // Example: an Admin caller and an Admin person have equal ranks, so the result is true and the
  // Admin is refused; a person ranked below the caller gives false.
  return m->Text(0) == "owner" || RoleRank(m->Text(0)) >= RoleRank(c.role);
}

base::Result<std::optional<Invite>> findInvite(CallCtx& c, const std::string& id) {
  // Scoped to the caller's org, so an id from another org reads as not found.
  ORVANE_TRY(auto r, c.db.One(fmt::format("SELECT {} FROM invites WHERE org = ? AND id = ?", kInviteCols), {c.org, id}));
  if (!r) return std::optional<Invite>();
  return std::optional<Invite>(inviteOf(*r));
}

base::Result<std::string> nameOf(Db& db, const std::string& user) {
  ORVANE_TRY(auto r, db.One("SELECT name FROM users WHERE id = ?", {user}));
  // "" both for an unknown user and for an empty id, which is what join invites have as person.
  return r ? r->Text(0) : std::string();
}

base::Result<Outcome> inviteList(CallCtx& c) {
  // Without "all" the list shows only open invites.
  const bool all = c.args.Bool("all");
  // Newest first; invites made in the same millisecond are ordered by id so the list is stable.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM invites WHERE org = ? ORDER BY created_ms DESC, id",
                                               kInviteCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    Invite inv = inviteOf(r);
    std::string state = inv.state(c.nowMs);
    if (!all && state != "open") continue;
    // Two user lookups per listed invite; each falls back to "" when the id isn't a user.
    ORVANE_TRY(auto minter, nameOf(c.db, inv.mintedBy));
    ORVANE_TRY(auto person, nameOf(c.db, inv.person));
    // "handle" shows the upn when no handle was given; "user" is the person for add-device and
    // whoever used it for a join; "minted_by" keeps the raw id when its name is empty;
    // "expires_at" is "" when the invite never expires.
    list.push_back({{"id", inv.id},
                    {"kind", inv.kind},
                    {"name", inv.name},
                    {"handle", inv.handle.empty() ? inv.upn : inv.handle},
                    {"role", inv.role},
                    {"person", person},
                    {"user", inv.kind == "add-device" ? inv.person : inv.usedBy},
                    {"approves_device", inv.approve},
                    {"minted_by", minter.empty() ? inv.mintedBy : minter},
                    {"minted_at", rfcOf(inv.createdMs)},
                    {"expires_at", inv.expiresMs ? rfcOf(inv.expiresMs) : std::string()},
                    {"state", state}});
  }
  return Ok(list);
}

// The open invite an id names (into inv), or the refusal.
base::Result<std::optional<Outcome>> openInvite(CallCtx& c, const char* doing, Invite& inv) {
  // The caller's id arg; the Refuse messages quote it as given.
  const std::string id = c.args.Str("id");
  ORVANE_TRY(auto found, findInvite(c, id));
  if (!found) return std::optional<Outcome>(Refuse(404, "not_found", fmt::format("no invite {}", base::Quote(id))));
  // The state is taken at call time, so an invite past its expiry is refused as "expired" though
  // no column says so.
  if (auto st = found->state(c.nowMs); st != "open")
    return std::optional<Outcome>(Refuse(409, "conflict", fmt::format("invite {} is {}, not open", id, st)));
  ORVANE_TRY(bool owners, ownersInvite(c, *found));
  // doing fills the refusal, e.g. "only an Owner revokes an Owner invite"; an Owner caller always
  // passes.
  if (owners && c.role != "owner")
    return std::optional<Outcome>(Refuse(403, "refused", fmt::format("only an Owner {} an Owner invite", doing)));
  // inv is written only on success; on any refusal or error the caller's copy is left as it was.
  inv = *found;
  return std::optional<Outcome>();
}

base::Result<Outcome> inviteRevoke(CallCtx& c) {
  Invite inv;
  ORVANE_TRY(auto no, openInvite(c, "revokes", inv));
  if (no) return *no;
  // A dry run stops after every check and writes nothing.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "revoke invite " + inv.id}});
  // Only the flag is set; the hash stays, and InviteSignup refuses the row as revoked.
  ORVANE_CHECK(c.db.Exec("UPDATE invites SET revoked = 1 WHERE id = ?", {inv.id}));
  return Ok(Value{{"id", inv.id}, {"state", "revoked"}});
}

}  // namespace

Handler UserInvite(const Service* svc) {
  return [svc](CallCtx& c) -> base::Result<Outcome> {
    // Checked first: with no address no link could be made, so nothing else is looked at.
    if (InviteURL(svc).empty()) return Refuse(501, "not_enabled", "this stand-in doesn't know the address its links name");
    const std::string role = c.args.Str("role");
    // A rank of 0 marks a name RoleRank doesn't know.
    if (RoleRank(role) == 0) return Refuse(400, "invalid", fmt::format("unknown role {}", base::Quote(role)));
    // The caller may invite at their own rank or below; an Admin can invite an Admin but not an
    // Owner.
    if (RoleRank(role) > RoleRank(c.role))
      return Refuse(403, "refused", fmt::format("only an {} invites an {}", role, role));
    Invite inv;
    inv.role = role;
    inv.kind = "join";
    inv.name = c.args.Str("name");
    inv.upn = c.args.Str("upn");
    inv.handle = c.args.Str("handle");
    inv.approve = c.args.Bool("approve_device");
    // An Owner joins pending another Owner's approval, so approve_device with role owner is
    // refused outright.
    if (role == "owner" && inv.approve)
      return Refuse(400, "invalid", "an Owner's computer is never approved by the invite: another Owner approves it");
    // Checked only when the key is given; an upn given as "" fails workSignIn and is refused.
    if (c.args.Has("upn") && !workSignIn(inv.upn))
      return Refuse(400, "invalid", "a work sign-in name is name@domain, as the person signs in (their UPN)");
    if (!inv.upn.empty() && !inv.handle.empty())
      return Refuse(400, "invalid", "give a work sign-in or a handle, not both");
    if (c.args.Has("handle")) {
      if (inv.handle.empty()) return Refuse(400, "invalid", "a handle is required");
      // Taken when any user in any org holds the handle, or an invite in this org that is neither
      // used nor revoked names it; an expired one still holds it.
      ORVANE_TRY(auto taken, c.db.One("SELECT 1 FROM users WHERE handle = ? UNION SELECT 1 FROM invites WHERE org = ? "
                                      "AND handle = ? AND used = 0 AND revoked = 0",
                                      {inv.handle, c.org, inv.handle}));
      if (taken) return Refuse(409, "conflict", fmt::format("the handle {} is taken", base::Quote(inv.handle)));
    }
    // A dry run returns before a code is drawn or a row written.
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "invite a " + role}});
    const std::string code = NewJoinCode();
    // Only the hash is stored; the plain code leaves this handler once, in the answer from
    // linkFor.
    ORVANE_TRY(auto hash, protocol::HashCode(code));
    inv.id = detail::NewID("inv_");
    inv.mintedBy = c.user;
    inv.createdMs = c.nowMs;
    inv.expiresMs = c.nowMs + lifetimeOf(inv.approve, inv.upn);
    // kind is written as the literal 'join'; used, revoked, person and used_by take their column
    // defaults.
    ORVANE_CHECK(c.db.Exec("INSERT INTO invites(id, org, role, name, approve, code_hash, created_ms, kind, handle, upn, "
                           "minted_by, expires_ms) VALUES(?, ?, ?, ?, ?, ?, ?, 'join', ?, ?, ?, ?)",
                           {inv.id, c.org, role, inv.name, std::int64_t{inv.approve}, Blob{hash}, c.nowMs, inv.handle,
                            inv.upn, c.user, inv.expiresMs}));
    ORVANE_TRY(auto out, linkFor(svc, c, inv, code));
    return Ok(std::move(out));
  };
}

void RegisterInviteHandlers(Service& svc) {
  // The renew lambda keeps this pointer, so svc must outlive its handlers.
  const Service* self = &svc;
  svc.Handle("user invite list", inviteList);
  svc.Handle("user invite revoke", inviteRevoke);
  // A new code for an open invite: the old one stops at once, the lifetime starts again.
  svc.Handle("user invite renew", [self](CallCtx& c) -> base::Result<Outcome> {
    Invite inv;
    ORVANE_TRY(auto no, openInvite(c, "renews", inv));
    if (no) return *no;
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "renew invite " + inv.id}});
    const std::string code = NewJoinCode();
    ORVANE_TRY(auto hash, protocol::HashCode(code));
    // The lifetime restarts from now, and a new approve-without-upn invite still gets the shorter
    // 48 hours.
    inv.expiresMs = c.nowMs + lifetimeOf(inv.approve, inv.upn);
    // Overwriting code_hash means the old code no longer matches any row, so it stops at once.
    ORVANE_CHECK(c.db.Exec("UPDATE invites SET code_hash = ?, expires_ms = ? WHERE id = ?",
                           {Blob{hash}, inv.expiresMs, inv.id}));
    ORVANE_TRY(auto out, linkFor(self, c, inv, code));
    // An add-device answer also names the person the invite is for.
    if (inv.kind == "add-device") {
      ORVANE_TRY(auto person, nameOf(c.db, inv.person));
      out["person"] = person;
    }
    out["renewed"] = true;
    return Ok(std::move(out));
  });
}

base::Result<Outcome> InviteSignup(Db& db, const SignupCall& call) {
  const Value& body = *call.Body;
  // A string HashCode rejects, including a missing "invite", ends here with 400 before any lookup.
  auto hash = protocol::HashCode(text(body, "invite"));
  if (!hash) return Refuse(400, "invalid", "the invite code isn't a code");
  // Looked up by hash alone; the org comes from the row found.
  ORVANE_TRY(auto inv, db.One("SELECT id, org, role, name, approve, used, revoked, expires_ms, handle, upn FROM invites "
                              "WHERE code_hash = ?",
                              {Blob{*hash}}));
  // No invite has this hash: a join code may; a nullopt from JoinCodeSignup falls through to the
  // refusal below.
  if (!inv) {
    ORVANE_TRY(auto joined, JoinCodeSignup(db, call, *hash));
    if (joined) return *joined;
  }
  if (!inv || inv->Int(5) != 0 || inv->Int(6) != 0)
    return Refuse(403, "refused", "this invite isn't valid (used, revoked or unknown)");
  // expires_ms 0 never expires, matching Invite::state.
  if (inv->Int(7) != 0 && inv->Int(7) <= call.NowMs)
    return Refuse(403, "refused", "this invite has expired: ask for a new link");
  const std::string org = inv->Text(1), role = inv->Text(2), invName = inv->Text(3);
  const bool approve = inv->Int(4) != 0;
  const std::string nonce = text(body, "nonce");
  auto nonceBytes = base::Base64URLDecode(nonce);
  if (!nonceBytes || nonceBytes->empty())
    return Refuse(400, "bad_request", "the nonce must be base64url: it is the passkey challenge");

  // First form: the passkey was made over the nonce bytes themselves.
  std::string challenge = *nonceBytes;
  std::string techKid;
  // Only an integer 2 in "v" selects the second form; any other value, or none, keeps the first.
  const bool v2 = body.contains("v") && body["v"].is_number_integer() && body["v"].get<int>() == 2;
  if (v2) {
    const Value& shown = body.contains("shown") ? body["shown"] : Value();
    // The body must echo the invite's role, name and approve as shown to the person; any
    // difference is refused, and a missing "shown" matches only when all three read "", "" and
    // false.
    if (text(shown, "role") != role || text(shown, "name") != invName || boolean(shown, "approve") != approve)
      return Refuse(403, "refused", "what was shown isn't this invite");
    protocol::JoinParams p;
    p.Nonce = nonce;
    p.InviteHash = *hash;
    p.Org = org;
    p.Controller = call.Aud;
    p.Shown = protocol::JoinShown{role, invName, approve};
    // Binds the challenge to the device key that signs this call.
    p.Kid1 = call.Key.Kid();
    // The tunnel key is optional; once given it must fully check out.
    if (auto t = body.find("tech"); t != body.end() && t->is_object()) {
      auto raw = base::Base64URLDecode(text(*t, "pub"));
      auto sig = base::Base64URLDecode(text(*t, "sig"));
      protocol::PublicKey tk{text(*t, "alg"), raw ? *raw : std::string()};
      // All of these must hold: both fields decode, the key is valid, its kid matches the one
      // sent, and its signature covers JoinProofStatement for this org, call key and nonce.
      if (!raw || !sig || !tk.Validate() || tk.Kid() != text(*t, "kid") ||
          !tk.VerifySig(protocol::JoinProofStatement(org, call.Key, nonce), *sig))
        return Refuse(403, "refused", "the tunnel key's proof doesn't check out");
      techKid = tk.Kid();
      p.Kid2 = techKid;
    }
    // Replaces the raw nonce: the passkey must now have been made over the join challenge derived
    // from everything above.
    challenge = protocol::JoinChallenge(p);
  }
  auto r = body.find("registration");
  if (r == body.end() || !r->is_object())
    return Refuse(400, "bad_request", "registration must be the passkey registration");
  // Checks the registration against the RP ID, the origin and the challenge chosen above.
  auto reg = signin::VerifyRegistration(base::json::Marshal(*r), {call.RPID, call.Origin, challenge});
  if (!reg) return Refuse(400, "refused", "the passkey registration doesn't check out: " + reg.error().Message());

  // In the second form a non-empty invite name wins over the body's display_name, since that is
  // what was shown.
  std::string name = v2 && !invName.empty() ? invName : text(body, "display_name");
  if (name.empty()) return Refuse(400, "invalid", "the seat needs a display name");
  const std::string user = detail::NewID("usr_");
  // The new user takes the invite's upn (column 9) and handle (column 8).
  ORVANE_CHECK(db.Exec("INSERT INTO users(id, name, upn, handle) VALUES(?, ?, ?, ?)",
                       {user, name, inv->Text(9), inv->Text(8)}));
  // Marked used with the new user's id, so the same code can't sign up twice.
  ORVANE_CHECK(db.Exec("UPDATE invites SET used = 1, used_by = ? WHERE id = ?", {user, inv->Text(0)}));
  // An Owner gets no members row and no session: the device key is pending and the passkey kept
  // until another Owner approves.
  if (role == "owner") {
    // A new Owner waits for an Owner's approval; the passkey binding is what they compare.
    ORVANE_CHECK(db.Exec("INSERT INTO device_keys(kid, user, alg, raw, name, status, last_ctr) "
                         "VALUES(?, ?, ?, ?, ?, 'pending', ?)",
                         {call.Key.Kid(), user, call.Key.Alg, Blob{call.Key.Raw},
                          text(body, "device_name"), static_cast<std::int64_t>(call.Ctr)}));
    ORVANE_CHECK(db.Exec("INSERT INTO passkeys(cred_id, user, public_key, sign_count) VALUES(?, ?, ?, ?)",
                         {Blob{reg->CredentialID}, user, Blob{reg->PublicKey}, std::int64_t{reg->SignCount}}));
    return Ok(Value{{"pending", Value{{"reason", "an Owner approves every new Owner"}}},
                    {"user", user},
                    {"org", org},
                    {"role", "owner"}});
  }
  // Any other role becomes a member at once, and Enrol signs the device in as approved, filling
  // token.
  ORVANE_CHECK(db.Exec("INSERT INTO members(org, user, role) VALUES(?, ?, ?)", {org, user, role}));
  std::string token;
  ORVANE_CHECK(detail::Enrol(db, call, user, reg->CredentialID, reg->PublicKey, reg->SignCount,
                             "approved", token));
  Value result = {{"session", token}, {"user", user}, {"org", org}, {"role", role},
                  {"admin_device_state", "approved"}};
  if (v2) {
    // The tunnel device is approved at once only when the invite approved it and its key was
    // proven.
    if (!techKid.empty()) {
      result["tech_device_state"] = approve ? "approved" : "pending";
    } else if (approve) {
      // The invite would have approved the computer, but with no proven tunnel key nothing is
      // approved.
      result["fallback"] = "no tunnel key was proven, so this computer waits for an approval";
    }
  }
  return Ok(std::move(result));
}

}  // namespace orvane::standin
