// Who may act in an org: people and their roles (each bound directly or by an identity-provider
// trust rule), the Owner rules (only an Owner touches an Owner's roles; removing an Owner role
// waits for another Owner; the last Owner stays), removing a person from every org the caller
// administers, admin devices (the org's own and a partner's from outside), tech devices with
// their partners, blocks and mints, and the trust rules themselves.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

// A trust rule as it is listed, from a row of kTrustRuleColumns (also signintrust.cpp).
const char* const kTrustRuleColumns = "id, issuer, client_id, claim, value, role, auto_approve, partner, created_at";
// Reads the row by position, so the order of kTrustRuleColumns is the contract: id at 0 through
// created_at at 8. The stored auto_approve integer becomes the boolean auto_approve_devices, true
// for any non-zero value.
Value TrustRuleJSON(const Row& r) {
  return {{"id", r.Text(0)},     {"issuer", r.Text(1)}, {"client_id", r.Text(2)},
          {"claim", r.Text(3)},  {"value", r.Text(4)},  {"role", r.Text(5)},
          {"auto_approve_devices", r.Int(6) != 0},      {"partner", r.Text(7)},
          {"created_at", r.Text(8)}};
}

namespace {

// Every statement is CREATE TABLE IF NOT EXISTS, so running the script against an existing
// database changes nothing. role_binds holds one row per org, user and role; source is 'direct' or
// the id of the trust rule that granted it. tech_devices and tech_outside are keyed by org, kid
// and user, so several people can share one computer's key. outside_devices and tech_blocked are
// keyed by org and kid alone. tech_mints has no key and keeps every issue.
constexpr const char* kPeopleSchema = R"sql(
CREATE TABLE IF NOT EXISTS role_binds(org TEXT NOT NULL, user TEXT NOT NULL, role TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'direct', PRIMARY KEY(org, user, role));
CREATE TABLE IF NOT EXISTS idp_trust(id TEXT PRIMARY KEY, org TEXT NOT NULL, issuer TEXT NOT NULL,
  client_id TEXT NOT NULL, claim TEXT NOT NULL DEFAULT '', value TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL, auto_approve INTEGER NOT NULL DEFAULT 0, partner TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS partner_people(org TEXT NOT NULL, user TEXT NOT NULL, rule TEXT NOT NULL,
  PRIMARY KEY(org, user, rule));
CREATE TABLE IF NOT EXISTS partner_orgs(id TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS outside_devices(org TEXT NOT NULL, kid TEXT NOT NULL, user TEXT NOT NULL,
  home_org TEXT NOT NULL, first_seen TEXT NOT NULL, blocked INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(org, kid));
CREATE TABLE IF NOT EXISTS tech_devices(org TEXT NOT NULL, kid TEXT NOT NULL, user TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '', status TEXT NOT NULL, last_mint_at TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, kid, user));
CREATE TABLE IF NOT EXISTS tech_outside(org TEXT NOT NULL, kid TEXT NOT NULL, user TEXT NOT NULL,
  home_org TEXT NOT NULL, first_seen TEXT NOT NULL, blocked INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(org, kid, user));
CREATE TABLE IF NOT EXISTS tech_blocked(org TEXT NOT NULL, kid TEXT NOT NULL, blocked_by TEXT NOT NULL,
  created_at TEXT NOT NULL, PRIMARY KEY(org, kid));
CREATE TABLE IF NOT EXISTS tech_mints(org TEXT NOT NULL, kid TEXT NOT NULL, user TEXT NOT NULL,
  issued_at TEXT NOT NULL);
)sql";

// Columns this domain adds to the shared tables.
const std::vector<std::tuple<const char*, const char*, const char*>> kColumns = {
    {"users", "handle", "TEXT NOT NULL DEFAULT ''"},
    {"users", "home_org", "TEXT NOT NULL DEFAULT ''"},
    {"device_keys", "created_at", "TEXT NOT NULL DEFAULT ''"},
    {"device_keys", "att_fmt", "TEXT NOT NULL DEFAULT ''"},
};

// Times here are Unix milliseconds, so an hour is 3,600,000 and kDay is 86,400,000.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// Every timestamp written or compared in this file goes through this, so stored times share one
// RFC 3339 UTC text form. Expiry tests compare these strings directly.
std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// Picks the English article for a role name, "an admin" or "an owner", and "a" for every other
// role.
const char* article(const std::string& role) { return role == "admin" || role == "owner" ? "an" : "a"; }

// Upper-cases the first letter by ASCII offset, which assumes it is a lowercase letter: "admin"
// becomes "Admin". An empty role comes back unchanged.
std::string titled(std::string role) {
  if (!role.empty()) role[0] = static_cast<char>(role[0] - 'a' + 'A');
  return role;
}

// Members whose roles were given before bindings were kept (seeds, sign-ups) hold their
// member role directly.
base::Status syncBinds(Db& db, const std::string& org) {
  // Only members with no binding at all get one, copied from members.role with source 'direct'. A
  // member who already has any binding is left alone even if members.role differs. INSERT OR
  // IGNORE lets every read and write call this repeatedly without duplicating rows.
  return db.Exec("INSERT OR IGNORE INTO role_binds(org, user, role, source) SELECT m.org, m.user, m.role, 'direct' "
                 "FROM members m WHERE m.org = ? AND NOT EXISTS(SELECT 1 FROM role_binds b WHERE b.org = m.org "
                 "AND b.user = m.user)",
                 {org});
}

// One role binding: the role name and where it came from, either 'direct' or a trust rule id.
struct Bind {
  std::string role, source;
};

// Returns the person's bindings in this org, highest RoleRank first, so front() is their top role.
// An empty vector means they hold no role here.
base::Result<std::vector<Bind>> bindsOf(Db& db, const std::string& org, const std::string& user) {
  ORVANE_TRY(auto rows, db.Query("SELECT role, source FROM role_binds WHERE org = ? AND user = ?", {org, user}));
  std::vector<Bind> out;
  for (const auto& r : rows) out.push_back({r.Text(0), r.Text(1)});
  // Sorting by descending rank is what highest() relies on.
  std::sort(out.begin(), out.end(), [](const Bind& a, const Bind& b) { return RoleRank(a.role) > RoleRank(b.role); });
  return out;
}

// The top role after bindsOf's sort, or an empty string when the person holds no binding.
std::string highest(const std::vector<Bind>& binds) { return binds.empty() ? std::string() : binds.front().role; }

// True if any binding names exactly this role, whatever its source.
bool holds(const std::vector<Bind>& binds, const std::string& role) {
  return std::any_of(binds.begin(), binds.end(), [&](const Bind& b) { return b.role == role; });
}

// The member's role is the highest they hold; none left means they are no member.
base::Status settle(Db& db, const std::string& org, const std::string& user) {
  // Recomputes the members row from role_binds after a binding is added or removed. This keeps
  // members.role equal to the highest bound role.
  ORVANE_TRY(auto binds, bindsOf(db, org, user));
  // With no binding left, the person stops being a member of this org.
  if (binds.empty()) return db.Exec("DELETE FROM members WHERE org = ? AND user = ?", {org, user});
  // Upserts on (org, user), so a new member is inserted and an existing one only has its role
  // replaced. For example, bindings admin (direct) and tech (from a rule) give members.role =
  // admin.
  return db.Exec("INSERT INTO members(org, user, role) VALUES(?, ?, ?) ON CONFLICT(org, user) DO UPDATE SET "
                 "role = excluded.role",
                 {org, user, highest(binds)});
}

// A member as shown to callers. ident is the UPN or handle, and homeOrg is the org they belong to.
struct Person {
  std::string id, name, ident, homeOrg;
};

// Looks the person up only through members, so a user row with no membership here reads as no
// person.
base::Result<std::optional<Person>> member(Db& db, const std::string& org, const std::string& user) {
  // The identifier falls back from a non-empty UPN to the handle.
  ORVANE_TRY(auto r, db.One("SELECT u.id, u.name, CASE WHEN u.upn != '' THEN u.upn ELSE u.handle END, u.home_org "
                            "FROM members m JOIN users u ON u.id = m.user WHERE m.org = ? AND m.user = ?",
                            {org, user}));
  // An empty optional means not a member. Errors from the query come back through ORVANE_TRY
  // instead.
  if (!r) return std::optional<Person>();
  // An empty home_org means the person belongs to this org, so the org itself is reported.
  return std::optional<Person>(Person{r->Text(0), r->Text(1), r->Text(2), r->Text(3).empty() ? org : r->Text(3)});
}

// The org's display name, or its id when no orgs row exists, so messages always have something to
// show.
base::Result<std::string> orgName(Db& db, const std::string& org) {
  ORVANE_TRY(auto r, db.One("SELECT name FROM orgs WHERE id = ?", {org}));
  return r ? r->Text(0) : org;
}

// Counts Owner bindings rather than members rows. The (org, user, role) key means each Owner
// counts once. Returns 0 when the query yields no row.
base::Result<std::int64_t> owners(Db& db, const std::string& org) {
  ORVANE_TRY(auto r, db.One("SELECT COUNT(*) FROM role_binds WHERE org = ? AND role = 'owner'", {org}));
  return r ? r->Int(0) : 0;
}

// The shared 404 for a user id that isn't a member of the caller's org.
Outcome noPerson(const std::string& user) {
  return Refuse(404, "not_found", fmt::format("no person {} in this org", base::Quote(user)));
}

// ---- reads ------------------------------------------------------------------------------------

Value rolesJSON(const std::vector<Bind>& binds) {
  // Each binding with its source, in bindsOf's order, so the first entry matches "role".
  Value roles = Value::array();
  for (const auto& b : binds) roles.push_back({{"role", b.role}, {"source", b.source}});
  return roles;
}

// Every member with what identifies them; an Admin's read.
base::Result<Outcome> userList(CallCtx& c) {
  // Syncs first so members with no bindings still show a role instead of an empty one.
  ORVANE_CHECK(syncBinds(c.db, c.org));
  ORVANE_TRY(auto rows, c.db.Query("SELECT u.id FROM members m JOIN users u ON u.id = m.user WHERE m.org = ? "
                                   "ORDER BY u.name, u.id",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    // member() is asked again per id to get the ident and home org, with the same fallbacks used
    // everywhere else.
    ORVANE_TRY(auto p, member(c.db, c.org, r.Text(0)));
    ORVANE_TRY(auto binds, bindsOf(c.db, c.org, r.Text(0)));
    list.push_back({{"id", p->id},
                    {"name", p->name},
                    {"ident", p->ident},
                    {"home_org", p->homeOrg},
                    {"role", highest(binds)},
                    {"roles", rolesJSON(binds)}});
  }
  // Members come out ordered by name, with id breaking ties between people who share a name.
  return Ok(list);
}

// Names and roles for everyone in the org, and the trust rules with how many of a partner's
// people each binds now.
base::Result<Outcome> peopleList(CallCtx& c) {
  // Same sync as userList, for the same reason.
  ORVANE_CHECK(syncBinds(c.db, c.org));
  ORVANE_TRY(auto rows, c.db.Query("SELECT u.id, u.name FROM members m JOIN users u ON u.id = m.user "
                                   "WHERE m.org = ? ORDER BY u.name, u.id",
                                   {c.org}));
  Value people = Value::array();
  for (const auto& r : rows) {
    ORVANE_TRY(auto binds, bindsOf(c.db, c.org, r.Text(0)));
    people.push_back({{"id", r.Text(0)}, {"name", r.Text(1)}, {"role", highest(binds)}, {"roles", rolesJSON(binds)}});
  }
  // The correlated subquery counts partner_people rows per rule. That is how many outside people
  // the rule binds now, and it is 0 for a rule with none.
  ORVANE_TRY(auto rules, c.db.Query("SELECT t.id, t.issuer, t.client_id, t.role, (SELECT COUNT(*) FROM partner_people p "
                                    "WHERE p.org = t.org AND p.rule = t.id) FROM idp_trust t WHERE t.org = ? "
                                    "ORDER BY t.issuer, t.id",
                                    {c.org}));
  // Only a summary of each rule goes here. trustList returns the full columns.
  Value rl = Value::array();
  for (const auto& r : rules)
    rl.push_back({{"id", r.Text(0)}, {"issuer", r.Text(1)}, {"client_id", r.Text(2)}, {"role", r.Text(3)},
                  {"outside_people", r.Int(4)}});
  // People and rules come back together so one read shows who is here and which rules bring people
  // in.
  return Ok(Value{{"people", people}, {"rules", rl}});
}

// Lists every trust rule of the caller's org in full, through TrustRuleJSON.
base::Result<Outcome> trustList(CallCtx& c) {
  // The column list is spliced into the SQL text. The org is still bound as a parameter.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM idp_trust WHERE org = ? ORDER BY issuer, id",
                                               kTrustRuleColumns),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) list.push_back(TrustRuleJSON(r));
  return Ok(list);
}

// Lists the console keys of people who are members of this org. The join on members limits it to
// them even though device_keys itself carries no org.
base::Result<Outcome> adminDeviceList(CallCtx& c) {
  // Columns 4 and 5 give the person's name and ident, with the same UPN-or-handle fallback used by
  // member().
  ORVANE_TRY(auto rows, c.db.Query("SELECT k.kid, k.name, k.user, k.status, u.name, CASE WHEN u.upn != '' THEN u.upn "
                                   "ELSE u.handle END, k.att_fmt, k.created_at FROM device_keys k JOIN members m ON "
                                   "m.user = k.user AND m.org = ? JOIN users u ON u.id = k.user ORDER BY u.name, k.kid",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    // passkey is an empty object unless an attestation format was recorded, and then it carries
    // att_fmt.
    Value passkey = Value::object();
    if (!r.Text(6).empty()) passkey["att_fmt"] = r.Text(6);
    list.push_back({{"kid", r.Text(0)},         {"name", r.Text(1)},         {"user_id", r.Text(2)},
                    {"status", r.Text(3)},      {"person_name", r.Text(4)},  {"person_ident", r.Text(5)},
                    {"passkey", passkey},       {"created_at", r.Text(7)}});
  }
  return Ok(list);
}

// Console keys of people from other orgs who have written here. Keys blocked in this org are left
// out, newest first.
base::Result<Outcome> adminDeviceOutside(CallCtx& c) {
  ORVANE_TRY(auto rows, c.db.Query("SELECT user, home_org, kid, first_seen FROM outside_devices WHERE org = ? AND "
                                   "blocked = 0 ORDER BY first_seen DESC, kid",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows)
    list.push_back({{"user_id", r.Text(0)}, {"home_org", r.Text(1)}, {"kid", r.Text(2)}, {"first_seen", r.Text(3)}});
  return Ok(list);
}

// Gathers this org's tech state in one response: own devices, partners' devices, blanket blocks,
// the mint history, and a map of partner user id to home org name.
base::Result<Outcome> techList(CallCtx& c) {
  Value devices = Value::array(), outside = Value::array(), blocked = Value::array(), mints = Value::array();
  Value homes = Value::object();
  ORVANE_TRY(auto ds, c.db.Query("SELECT kid, user, name, status, last_mint_at FROM tech_devices WHERE org = ? "
                                 "ORDER BY name, kid, user",
                                 {c.org}));
  // A device shared by several people appears once per person, because tech_devices is keyed by
  // kid and user.
  for (const auto& r : ds)
    devices.push_back({{"kid", r.Text(0)}, {"user_id", r.Text(1)}, {"name", r.Text(2)}, {"status", r.Text(3)},
                       {"last_mint_at", r.Text(4)}});
  // The LEFT JOIN keeps partner devices whose home org isn't in partner_orgs. Their name column
  // comes back empty.
  ORVANE_TRY(auto os, c.db.Query("SELECT t.kid, t.user, t.home_org, t.first_seen, t.blocked, p.name FROM tech_outside t "
                                 "LEFT JOIN partner_orgs p ON p.id = t.home_org WHERE t.org = ? ORDER BY t.home_org, t.user",
                                 {c.org}));
  for (const auto& r : os) {
    outside.push_back({{"kid", r.Text(0)}, {"user_id", r.Text(1)}, {"home_org", r.Text(2)}, {"first_seen", r.Text(3)},
                       {"blocked", r.Int(4) != 0}});
    // homes gets an entry only when the home org's name is known. A later row for the same user
    // overwrites an earlier one.
    if (!r.Text(5).empty()) homes[r.Text(1)] = r.Text(5);
  }
  // Keys in tech_blocked are blocked for everyone in this org, whoever uses them.
  ORVANE_TRY(auto bs, c.db.Query("SELECT kid, blocked_by, created_at FROM tech_blocked WHERE org = ? ORDER BY kid", {c.org}));
  for (const auto& r : bs) blocked.push_back({{"kid", r.Text(0)}, {"blocked_by", r.Text(1)}, {"created_at", r.Text(2)}});
  // Mints come newest first.
  ORVANE_TRY(auto ms, c.db.Query("SELECT kid, user, issued_at FROM tech_mints WHERE org = ? ORDER BY issued_at DESC",
                                 {c.org}));
  for (const auto& r : ms) mints.push_back({{"kid", r.Text(0)}, {"user_id", r.Text(1)}, {"issued_at", r.Text(2)}});
  // home_orgs is keyed by user id, not by org.
  return Ok(Value{{"devices", devices}, {"outside", outside}, {"blocked", blocked}, {"mints", mints}, {"home_orgs", homes}});
}

// ---- roles ------------------------------------------------------------------------------------

// What may be changed on someone here: a member, and an Owner's roles only by an Owner.
base::Result<std::optional<Outcome>> mayTouch(CallCtx& c, const std::string& user, std::vector<Bind>& binds) {
  // Syncs before reading so a member with no bindings still counts as holding their member role.
  // Without it the Owner check below could miss an Owner.
  ORVANE_CHECK(syncBinds(c.db, c.org));
  // The target must be a member of the caller's org.
  ORVANE_TRY(auto p, member(c.db, c.org, user));
  // A returned Outcome is a refusal to send back. An empty optional means the change may go ahead.
  if (!p) return std::optional<Outcome>(noPerson(user));
  // Fills the caller's binds only on this path. After a refusal the vector is left as it was.
  ORVANE_TRY(binds, bindsOf(c.db, c.org, user));
  // An Owner's roles are off limits to anyone whose own role here isn't owner, whichever role is
  // being changed.
  if (holds(binds, "owner") && c.role != "owner")
    return std::optional<Outcome>(Refuse(403, "refused", "only an Owner changes an Owner's roles"));
  // binds now holds the target's bindings, sorted, for the caller's further checks.
  return std::optional<Outcome>();
}

// Adds a direct role binding. The checks run in order: unknown role, the owner role itself, rank
// above the caller's, membership and Owner protection, then a duplicate.
base::Result<Outcome> roleBind(CallCtx& c) {
  // Str is read for both arguments, so a missing argument arrives as an empty string and fails the
  // RoleRank check below.
  const std::string user = c.args.Str("user"), role = c.args.Str("role");
  // RoleRank returning 0 is treated as "not a role".
  if (RoleRank(role) == 0) return Refuse(400, "invalid", fmt::format("unknown role {}", base::Quote(role)));
  // The Owner role is never granted through a binding, whatever the caller's rank.
  if (role == "owner")
    return Refuse(403, "refused", "an Owner joins only by invite, and another Owner signs it");
  // A caller can't hand out a role ranked above their own. The message reads, for example, "only
  // an Admin gives the admin role".
  if (RoleRank(role) > RoleRank(c.role))
    return Refuse(403, "refused", fmt::format("only {} {} gives the {} role", article(role), titled(role), role));
  std::vector<Bind> binds;
  ORVANE_TRY(auto no, mayTouch(c, user, binds));
  if (no) return *no;
  // A second direct binding of the same role would collide with the (org, user, role) key, so it
  // is refused as a conflict.
  if (holds(binds, role)) return Refuse(409, "conflict", fmt::format("{} already holds the {} role", user, role));
  // The dry run stops after every check has passed and before anything is written.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("give {} the {} role", user, role)}});
  ORVANE_CHECK(c.db.Exec("INSERT INTO role_binds(org, user, role, source) VALUES(?, ?, ?, 'direct')", {c.org, user, role}));
  // settle raises members.role if the new binding outranks the person's current role.
  ORVANE_CHECK(settle(c.db, c.org, user));
  // The response is read back after the write, so it shows the stored bindings.
  ORVANE_TRY(auto after, bindsOf(c.db, c.org, user));
  return Ok(Value{{"user", user}, {"role", highest(after)}, {"roles", rolesJSON(after)}});
}

// The purpose tag placed in an Owner-removal approval. roleUnbind, FinishOwnerRemoval and
// IsOwnerRemoval all recognise that approval by this string.
constexpr const char* kOwnerRemoval = "role:owner-remove";

// Takes one role from a person. Bindings from a trust rule, the person's only role and the last
// Owner are refused. An Owner role isn't removed here at all: it goes to another Owner for
// approval.
base::Result<Outcome> roleUnbind(CallCtx& c) {
  const std::string user = c.args.Str("user"), role = c.args.Str("role");
  if (RoleRank(role) == 0) return Refuse(400, "invalid", fmt::format("unknown role {}", base::Quote(role)));
  std::vector<Bind> binds;
  ORVANE_TRY(auto no, mayTouch(c, user, binds));
  if (no) return *no;
  // mayTouch only guards targets who are Owners. This also refuses a non-Owner trying to remove
  // the owner role, with a clearer message.
  if (role == "owner" && c.role != "owner") return Refuse(403, "refused", "only an Owner removes an Owner role");
  if (RoleRank(role) > RoleRank(c.role))
    return Refuse(403, "refused", fmt::format("only {} {} takes the {} role", article(role), titled(role), role));
  // Looks for the exact role among the bindings mayTouch filled.
  auto it = std::find_if(binds.begin(), binds.end(), [&](const Bind& b) { return b.role == role; });
  if (it == binds.end()) return Refuse(404, "not_found", fmt::format("{} doesn't hold the {} role", user, role));
  // source holds the trust rule's id for a rule-granted role. Deleting that row here would not
  // stick against the rule, so the change is sent to the rule.
  if (it->source != "direct")
    return Refuse(409, "conflict", fmt::format("{}'s {} role comes from the trust rule {}: change the rule in Settings",
                                               user, role, it->source));
  // The owner role is never deleted directly here. The path ends either in a refusal or in an
  // approval request.
  if (role == "owner") {
    // Counted from role_binds, so with two Owners n is 2 and the request may proceed.
    ORVANE_TRY(auto n, owners(c.db, c.org));
    ORVANE_TRY(auto name, orgName(c.db, c.org));
    // One Owner, or none counted, keeps the role.
    if (n <= 1)
      return Refuse(409, "conflict", fmt::format("{} is the last Owner of {}: the role stays; invite another Owner first",
                                                 user, name));
    // Waiting approvals are anchor-use ones that are undecided, meaning the state is empty or
    // 'pending', and not yet expired by string comparison with now.
    ORVANE_TRY(auto waiting, c.db.Query("SELECT subject FROM approvals WHERE org = ? AND kind = 'anchor-use' AND "
                                        "(state = '' OR state = 'pending') AND expires_at > ?",
                                        {c.org, rfc(c.nowMs)}));
    // Each subject is parsed as JSON. Unparsable subjects or subjects of another purpose are
    // skipped, so only an Owner removal for this same user blocks a second request.
    for (const auto& w : waiting) {
      auto v = base::json::Parse(w.Text(0));
      if (v && v->is_object() && v->value("purpose", "") == kOwnerRemoval && v->contains("detail") &&
          (*v)["detail"].value("user", "") == user)
        return Refuse(409, "conflict", fmt::format("removing {}'s Owner role already waits for another Owner", user));
    }
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("ask another Owner to remove {}'s Owner role", user)}});
    // The request lasts kHour, one hour, and names the person and role. Its returned id is what
    // the caller is told to have approved.
    ORVANE_TRY(auto id, RequestOwnerApproval(c.db, c.org, c.user, kOwnerRemoval, "role.unbind",
                                             Value{{"user", user}, {"role", "owner"}}, c.nowMs, kHour,
                                             Value{{"user", user}}));
    // The outcome is a refusal with code "pending" because nothing has changed yet. It still
    // carries a result giving the approval id, both nested and flat.
    Outcome o = Refuse(409, "pending", fmt::format("removing {}'s Owner role waits for another Owner (approval {})", user, id));
    o.Resp.Result = Value{{"approval", Value{{"id", id}}}, {"approval_id", id}};
    return o;
  }
  // Removing someone's only binding would make settle drop their membership, so whole removal is
  // left to `user remove`.
  if (binds.size() == 1)
    return Refuse(409, "conflict",
                  fmt::format("the {} role is {}'s only role here: remove them instead (orvane user remove)", role, user));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("take the {} role from {}", role, user)}});
  // Only this role's binding goes. settle then moves members.role to the next highest role.
  ORVANE_CHECK(c.db.Exec("DELETE FROM role_binds WHERE org = ? AND user = ? AND role = ?", {c.org, user, role}));
  ORVANE_CHECK(settle(c.db, c.org, user));
  ORVANE_TRY(auto after, bindsOf(c.db, c.org, user));
  return Ok(Value{{"user", user}, {"role", highest(after)}, {"roles", rolesJSON(after)}});
}

// Out of every org where the caller is an Admin or Owner; their own devices stay.
base::Result<Outcome> userRemove(CallCtx& c) {
  const std::string user = c.args.Str("user");
  // Nobody removes themselves.
  if (user == c.user) return Refuse(403, "refused", "you can't remove yourself: another Admin removes you");
  // The person must at least be a member of the org the call is made in.
  ORVANE_TRY(auto here, member(c.db, c.org, user));
  if (!here) return noPerson(user);
  // The caller's admin orgs come from members.role, ordered by org id.
  ORVANE_TRY(auto mine, c.db.Query("SELECT org FROM members WHERE user = ? AND (role = 'admin' OR role = 'owner') "
                                   "ORDER BY org",
                                   {c.user}));
  std::vector<std::string> orgs;
  // The first pass only checks. An Owner in any of the orgs refuses the whole removal before
  // anything is deleted.
  for (const auto& r : mine) {
    const std::string org = r.Text(0);
    // Each org is synced so a member there without bindings is still found and has an Owner role
    // noticed.
    ORVANE_CHECK(syncBinds(c.db, org));
    ORVANE_TRY(auto binds, bindsOf(c.db, org, user));
    // Orgs where the person holds no role are skipped.
    if (binds.empty()) continue;
    if (holds(binds, "owner")) {
      ORVANE_TRY(auto name, orgName(c.db, org));
      return Refuse(403, "refused",
                    fmt::format("{} is an Owner of {}: remove the Owner role first (another Owner approves)", user, name));
    }
    orgs.push_back(org);
  }
  // The dry run reports how many orgs would change, and only those where the person holds a role.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("remove {} from {} orgs", user, orgs.size())}});
  Value out = Value::array();
  // The second pass removes the bindings and the membership, and marks their join as removed.
  // device_keys is not touched, so the person's devices stay.
  for (const auto& org : orgs) {
    ORVANE_CHECK(c.db.Exec("DELETE FROM role_binds WHERE org = ? AND user = ?", {org, user}));
    ORVANE_CHECK(c.db.Exec("DELETE FROM members WHERE org = ? AND user = ?", {org, user}));
    ORVANE_CHECK(c.db.Exec("UPDATE joins SET removed = 1 WHERE org = ? AND user = ?", {org, user}));
    out.push_back(org);
  }
  return Ok(Value{{"user", user}, {"orgs", out}});
}

// ---- admin devices --------------------------------------------------------------------------

// The pending admin-device approval naming kid closes with the device's decision.
base::Status closeAdminRequest(CallCtx& c, const std::string& kid, const std::string& state) {
  // Closes any undecided admin-device approval whose JSON subject names this kid. decided_by
  // records the caller as "user:<id>". Rows whose subject isn't valid JSON are skipped by
  // json_valid.
  return c.db.Exec("UPDATE approvals SET state = ?, decided_by = ?, decided_at = ? WHERE org = ? AND "
                   "kind = 'admin-device' AND (state = '' OR state = 'pending') AND json_valid(subject) AND "
                   "json_extract(subject, '$.kid') = ?",
                   {state, "user:" + c.user, rfc(c.nowMs), c.org, kid});
}

// Approves a pending console key of a member of this org, then mirrors the decision into the join
// and closes the matching approval.
base::Result<Outcome> adminDeviceApprove(CallCtx& c) {
  const std::string kid = c.args.Str("kid");
  // Finding the key through members means a kid belonging to someone outside this org reads as not
  // found.
  ORVANE_TRY(auto key, c.db.One("SELECT k.status, k.user FROM device_keys k JOIN members m ON m.user = k.user "
                                "WHERE k.kid = ? AND m.org = ?",
                                {kid, c.org}));
  if (!key) return Refuse(404, "not_found", fmt::format("no admin device {} in this org", kid));
  // Only a pending key can be approved. An approved or revoked one is a conflict.
  if (key->Text(0) != "pending")
    return Refuse(409, "conflict", fmt::format("admin device {} is {}, not pending", kid, key->Text(0)));
  // The key owner's bindings decide whether an Owner must approve.
  ORVANE_TRY(auto binds, bindsOf(c.db, c.org, key->Text(1)));
  if (holds(binds, "owner") && c.role != "owner")
    return Refuse(403, "refused", "only an Owner approves an Owner's admin device");
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "approve admin device " + kid}});
  ORVANE_CHECK(c.db.Exec("UPDATE device_keys SET status = 'approved' WHERE kid = ?", {kid}));
  // The join that brought this key in, if any, is marked approved as well.
  ORVANE_CHECK(c.db.Exec("UPDATE joins SET admin_state = 'approved' WHERE org = ? AND admin_kid = ?", {c.org, kid}));
  // The approval request is closed last, with the same decision.
  ORVANE_CHECK(closeAdminRequest(c, kid, "approved"));
  return Ok(Value{{"kid", kid}, {"status", "approved"}});
}

// A member's admin device stops (a waiting one is denied); a partner's is blocked here.
base::Result<Outcome> adminDeviceRevoke(CallCtx& c) {
  const std::string kid = c.args.Str("kid");
  // An empty kid is refused before any lookup.
  if (kid.empty()) return Refuse(400, "invalid", "--kid names the key");
  // outside_devices rows are keyed by org and kid, so at most one row matches.
  ORVANE_TRY(auto outside, c.db.One("SELECT blocked FROM outside_devices WHERE org = ? AND kid = ?", {c.org, kid}));
  if (outside) {
    if (outside->Int(0) != 0) return Refuse(409, "conflict", fmt::format("key {} is already blocked here", kid));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("block key {} here", kid)}});
    ORVANE_CHECK(c.db.Exec("UPDATE outside_devices SET blocked = 1 WHERE org = ? AND kid = ?", {c.org, kid}));
    return Ok(Value{{"kid", kid}, {"state", "blocked"}});
  }
  // The key can be known from a join, from device_keys, or both. Only when neither has it is the
  // key unknown.
  ORVANE_TRY(auto join, c.db.One("SELECT id, admin_state FROM joins WHERE org = ? AND admin_kid = ?", {c.org, kid}));
  ORVANE_TRY(auto key, c.db.One("SELECT k.status, k.user FROM device_keys k JOIN members m ON m.user = k.user "
                                "WHERE k.kid = ? AND m.org = ?",
                                {kid, c.org}));
  if (!join && !key) return Refuse(404, "not_found", fmt::format("no console key {}", kid));
  if (key) {
    ORVANE_TRY(auto binds, bindsOf(c.db, c.org, key->Text(1)));
    // A non-Owner can't revoke an Owner's key, except that the key's own user may revoke it.
    if (holds(binds, "owner") && c.role != "owner" && key->Text(1) != c.user)
      return Refuse(403, "refused", "only an Owner revokes an Owner's admin device");
  }
  // The device_keys status wins when both sources exist. Otherwise the join's admin_state is used.
  std::string state = key ? key->Text(0) : join->Text(1);
  if (state == "revoked") return Refuse(409, "conflict", fmt::format("key {} is already revoked", kid));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("revoke key {}", kid)}});
  // Each source that exists is marked revoked.
  if (join) ORVANE_CHECK(c.db.Exec("UPDATE joins SET admin_state = 'revoked' WHERE id = ?", {join->Text(0)}));
  if (key) ORVANE_CHECK(c.db.Exec("UPDATE device_keys SET status = 'revoked' WHERE kid = ?", {kid}));
  // An approval still waiting for this key is closed as denied.
  ORVANE_CHECK(closeAdminRequest(c, kid, "denied"));
  return Ok(Value{{"kid", kid}, {"state", "revoked"}});
}

// ---- tech devices -----------------------------------------------------------------------------

base::Status setJoinTech(CallCtx& c, const std::string& kid, const std::string& user, const std::string& state) {
  // Mirrors a tech device decision onto the join row for the same org, kid and user. If there is
  // no such join, nothing changes.
  return c.db.Exec("UPDATE joins SET tech_state = ? WHERE org = ? AND tech_kid = ? AND user = ?", {state, c.org, kid, user});
}

// With --user: that person's use of the computer ends (a partner's is blocked here). Without:
// the computer is blocked for everyone.
base::Result<Outcome> techRevoke(CallCtx& c) {
  // With --user the action covers that person's use only. Has() decides the mode, so an empty
  // --user still counts as given.
  const std::string kid = c.args.Str("kid"), user = c.args.Str("user");
  if (kid.empty()) return Refuse(400, "invalid", "--kid names the computer's key");
  // The numbered parameters ?1 and ?2 are reused across the three subqueries. The sum is non-zero
  // if the kid appears anywhere in this org.
  ORVANE_TRY(auto any, c.db.One("SELECT (SELECT COUNT(*) FROM tech_devices WHERE org = ?1 AND kid = ?2) + "
                                "(SELECT COUNT(*) FROM tech_outside WHERE org = ?1 AND kid = ?2) + "
                                "(SELECT COUNT(*) FROM joins WHERE org = ?1 AND tech_kid = ?2)",
                                {c.org, kid}));
  // A kid this org has never seen is not found, whatever the mode.
  if (!any || any->Int(0) == 0) return Refuse(404, "not_found", fmt::format("no tunnel key {}", kid));
  if (!c.args.Has("user")) {
    // A blanket block is one tech_blocked row per org and kid, so a second block is a conflict.
    ORVANE_TRY(auto b, c.db.One("SELECT 1 FROM tech_blocked WHERE org = ? AND kid = ?", {c.org, kid}));
    if (b) return Refuse(409, "conflict", fmt::format("key {} is already blocked for everyone", kid));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("block key {} for everyone", kid)}});
    // The blocker and time are recorded. techUnblock deletes this row to lift the block.
    ORVANE_CHECK(c.db.Exec("INSERT INTO tech_blocked(org, kid, blocked_by, created_at) VALUES(?, ?, ?, ?)",
                           {c.org, kid, c.user, rfc(c.nowMs)}));
    return Ok(Value{{"kid", kid}, {"state", "blocked"}});
  }
  // The person's use can be recorded as their own device, a join, or a partner's device here. Each
  // is looked up by org, kid and user.
  ORVANE_TRY(auto own, c.db.One("SELECT status FROM tech_devices WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
  ORVANE_TRY(auto join, c.db.One("SELECT tech_state FROM joins WHERE org = ? AND tech_kid = ? AND user = ?", {c.org, kid, user}));
  ORVANE_TRY(auto out, c.db.One("SELECT blocked FROM tech_outside WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
  if (!own && !join && !out) return Refuse(409, "conflict", fmt::format("key {} isn't {}'s", kid, user));
  // A partner's device is blocked here rather than revoked, and the block can be lifted.
  if (out) {
    if (out->Int(0) != 0) return Refuse(409, "conflict", fmt::format("key {} is already blocked here for {}", kid, user));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("block key {} here for {}", kid, user)}});
    ORVANE_CHECK(c.db.Exec("UPDATE tech_outside SET blocked = 1 WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
    return Ok(Value{{"kid", kid}, {"user", user}, {"state", "blocked"}});
  }
  // tech_devices status wins over the join's tech_state, as in adminDeviceRevoke.
  std::string state = own ? own->Text(0) : join->Text(0);
  if (state == "revoked") return Refuse(409, "conflict", fmt::format("key {} is already revoked", kid));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("revoke key {}", kid)}});
  // Both the device row and the join are marked revoked. Either update matching nothing is not an
  // error.
  ORVANE_CHECK(c.db.Exec("UPDATE tech_devices SET status = 'revoked' WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
  ORVANE_CHECK(setJoinTech(c, kid, user, "revoked"));
  return Ok(Value{{"kid", kid}, {"user", user}, {"state", "revoked"}});
}

// Deletes a person's revoked tech device row. This frees the kid and user pair for a fresh
// request, and only revoked rows qualify.
base::Result<Outcome> techRelease(CallCtx& c) {
  const std::string kid = c.args.Str("kid"), user = c.args.Str("user");
  ORVANE_TRY(auto own, c.db.One("SELECT status FROM tech_devices WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
  if (!own) return Refuse(404, "not_found", fmt::format("{} has no tech device {}", user, kid));
  // Approved, pending or dormant devices must be revoked first.
  if (own->Text(0) != "revoked")
    return Refuse(409, "conflict", fmt::format("key {} is {} for {}: only a revoked one is released", kid, own->Text(0), user));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("release key {} for {}", kid, user)}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM tech_devices WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
  return Ok(Value{{"kid", kid}, {"user", user}, {"state", "released"}});
}

// With --user it lifts a partner's block for that person. Without --user it lifts the blanket
// block on the key.
base::Result<Outcome> techUnblock(CallCtx& c) {
  const std::string kid = c.args.Str("kid"), user = c.args.Str("user");
  if (c.args.Has("user")) {
    ORVANE_TRY(auto out, c.db.One("SELECT blocked FROM tech_outside WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
    // A missing row and an unblocked row get the same refusal.
    if (!out || out->Int(0) == 0) return Refuse(409, "conflict", fmt::format("key {} isn't blocked here for {}", kid, user));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("unblock key {} for {}", kid, user)}});
    ORVANE_CHECK(c.db.Exec("UPDATE tech_outside SET blocked = 0 WHERE org = ? AND kid = ? AND user = ?", {c.org, kid, user}));
    return Ok(Value{{"kid", kid}, {"user", user}, {"state", "unblocked"}});
  }
  ORVANE_TRY(auto b, c.db.One("SELECT 1 FROM tech_blocked WHERE org = ? AND kid = ?", {c.org, kid}));
  if (!b) return Refuse(409, "conflict", fmt::format("key {} isn't blocked", kid));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("unblock key {}", kid)}});
  // Deleting the tech_blocked row is the whole unblock.
  ORVANE_CHECK(c.db.Exec("DELETE FROM tech_blocked WHERE org = ? AND kid = ?", {c.org, kid}));
  return Ok(Value{{"kid", kid}, {"state", "unblocked"}});
}

// An approval subject is stored either as a JSON object or as a JSON string holding base64-encoded
// JSON. Both forms yield the object. Any parse or decode failure gives nullopt.
std::optional<Value> subjectOf(const std::string& stored) {
  auto v = base::json::Parse(stored);
  if (!v) return std::nullopt;
  // The string form is decoded and parsed again. Its inner value is returned whatever JSON type it
  // is, and techApprove checks that it is an object.
  if (v->is_string()) {
    auto raw = base::Base64Decode(v->get<std::string>());
    if (!raw) return std::nullopt;
    auto inner = base::json::Parse(*raw);
    if (!inner) return std::nullopt;
    return *inner;
  }
  return *v;
}

// A tech device's request or an over-limit connection, approved in the approval's own org.
base::Result<Outcome> techApprove(CallCtx& c) {
  const std::string id = c.args.Str("approval");
  // An --org naming another org is refused. It may be given as an id or a handle and must resolve
  // to the caller's current org.
  if (c.args.Has("org") && c.args.Str("org") != c.org) {
    ORVANE_TRY(auto o, c.db.One("SELECT id FROM orgs WHERE id = ? OR handle = ?", {c.args.Str("org"), c.args.Str("org")}));
    if (!o || o->Text(0) != c.org)
      return Refuse(403, "refused", fmt::format("approval {} isn't in {}: approve it in its own org", id, c.args.Str("org")));
  }
  ORVANE_TRY(auto a, c.db.One("SELECT kind, subject, state, expires_at FROM approvals WHERE org = ? AND id = ?", {c.org, id}));
  if (!a) return Refuse(404, "not_found", fmt::format("no approval {}", base::Quote(id)));
  if (a->Text(0) != "tech-device" && a->Text(0) != "tech-mint-overlimit")
    return Refuse(400, "invalid", fmt::format("approval {} is a {} approval, not a tech one", id, a->Text(0)));
  // An empty state means pending. A pending approval whose expires_at is at or before now,
  // compared as text, reads as expired.
  std::string state = a->Text(2).empty() ? "pending" : a->Text(2);
  if (state == "pending" && !a->Text(3).empty() && a->Text(3) <= rfc(c.nowMs)) state = "expired";
  if (state != "pending") return Refuse(409, "conflict", fmt::format("approval {} is {}, not pending", id, state));
  auto subject = subjectOf(a->Text(1));
  // An unreadable subject is reported as a server error, not a bad request.
  if (!subject || !subject->is_object()) return Refuse(500, "error", fmt::format("approval {} has no readable subject", id));
  // kid and user come from the subject. A missing field gives an empty string, so the updates
  // below would match nothing.
  const std::string kid = subject->value("kid", ""), user = subject->value("user", "");
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "approve " + id}});
  // A device request approves that person's device and the join that asked for it.
  if (a->Text(0) == "tech-device") {
    ORVANE_CHECK(c.db.Exec("UPDATE tech_devices SET status = 'approved' WHERE org = ? AND kid = ? AND user = ?",
                           {c.org, kid, user}));
    ORVANE_CHECK(setJoinTech(c, kid, user, "approved"));
  } else {
    ORVANE_CHECK(c.db.Exec("INSERT INTO tech_mints(org, kid, user, issued_at) VALUES(?, ?, ?, ?)",
                           {c.org, kid, user, rfc(c.nowMs)}));
    ORVANE_CHECK(c.db.Exec("UPDATE tech_devices SET last_mint_at = ? WHERE org = ? AND kid = ? AND user = ?",
                           {rfc(c.nowMs), c.org, kid, user}));
  }
  // The approval is closed in every branch, stamped with the caller and the time.
  ORVANE_CHECK(c.db.Exec("UPDATE approvals SET state = 'approved', decided_by = ?, decided_at = ? WHERE org = ? AND id = ?",
                         {"user:" + c.user, rfc(c.nowMs), c.org, id}));
  return Ok(Value{{"id", id}, {"state", "approved"}, {"kid", kid}, {"user", user}});
}

// ---- the demo -----------------------------------------------------------------------------------

base::Status seedFleetPeople(Db& db, std::int64_t nowMs) {
  // Demo data for one fixed org. It writes nothing unless that org already exists.
  const std::string org = "org_fleet";
  ORVANE_TRY(auto has, db.One("SELECT 1 FROM orgs WHERE id = ?", {org}));
  if (!has) return {};
  // ago turns an age in milliseconds into a past timestamp, so the demo always looks recent.
  auto ago = [&](std::int64_t ms) { return rfc(nowMs - ms); };
  // INSERT OR IGNORE keeps existing users. The updates that follow still overwrite their handles
  // and home org.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO users(id, name, upn) VALUES('usr_vera', 'Vera Holm', 'vera@fleet.example'), "
                       "('usr_lena', 'Lena Park', ''), ('usr_lena2', 'lena  park', ''), ('usr_ivo', 'Ivo Brandt', '')"));
  ORVANE_CHECK(db.Exec("UPDATE users SET handle = 'lena' WHERE id = 'usr_lena'"));
  ORVANE_CHECK(db.Exec("UPDATE users SET handle = 'lpark' WHERE id = 'usr_lena2'"));
  ORVANE_CHECK(db.Exec("UPDATE users SET upn = 'ivo@harbor.example', home_org = 'org_harbor' WHERE id = 'usr_ivo'"));
  // A second Owner; two people who share a name; an Admin by the partner's trust rule.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO members(org, user, role) VALUES(?1, 'usr_vera', 'owner'), "
                       "(?1, 'usr_lena', 'tech'), (?1, 'usr_lena2', 'viewer'), (?1, 'usr_ivo', 'admin')",
                       {org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO partner_orgs(id, name) VALUES('org_harbor', 'Harbor Freight Co'), "
                       "('org_tideline', 'Tideline IT')"));
  // Two rules share one issuer and client and differ by group value and role. Only the tech rule
  // approves devices automatically.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO idp_trust(id, org, issuer, client_id, claim, value, role, auto_approve, "
                       "partner, created_at) VALUES "
                       "('idp_harbor1', ?1, 'https://login.harbor.example/v2', 'cl-harbor', 'groups', 'fleet-admins', "
                       "'admin', 0, 'org_harbor', ?2), "
                       "('idp_harbor2', ?1, 'https://login.harbor.example/v2', 'cl-harbor', 'groups', 'fleet-techs', "
                       "'tech', 1, 'org_harbor', ?2)",
                       {org, ago(40 * kDay)}));
  // The partner person gets admin from a rule and tech directly, so unbinding shows both the rule
  // refusal and a direct removal.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO role_binds(org, user, role, source) VALUES(?1, 'usr_ivo', 'admin', "
                       "'idp_harbor1'), (?1, 'usr_ivo', 'tech', 'direct')",
                       {org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO partner_people(org, user, rule) VALUES(?1, 'usr_ivo', 'idp_harbor1'), "
                       "(?1, 'usr_hb_7k2q', 'idp_harbor2'), (?1, 'usr_hb_x7k2q', 'idp_harbor2')",
                       {org}));
  // Admin devices: each person's console key, two waiting for their approval.
  auto key = [&](const char* kid, const char* user, const char* name, const char* status, const char* att,
                 std::int64_t age) -> base::Status {
    // Each console key gets 32 fresh random bytes as its raw key. OR IGNORE keeps keys from an
    // earlier seed as they were.
    return db.Exec("INSERT OR IGNORE INTO device_keys(kid, user, alg, raw, name, status, created_at, att_fmt) "
                   "VALUES(?, ?, 'ed25519', ?, ?, ?, ?, ?)",
                   {std::string(kid), std::string(user), Blob{base::RandomBytes(32)}, std::string(name),
                    std::string(status), ago(age), std::string(att)});
  };
  ORVANE_CHECK(key("kid_rheaconsole01", "usr_rhea", "rhea-laptop", "approved", "tpm", 3 * kHour));
  ORVANE_CHECK(key("kid_rheaconsole02", "usr_rhea", "rhea-desk", "pending", "tpm", kHour));
  ORVANE_CHECK(key("kid_omarconsole01", "usr_omar", "omar-desk", "approved", "", 2 * kDay));
  ORVANE_CHECK(key("kid_omarconsole02", "usr_omar", "omar-laptop", "pending", "", 30 * kHour));
  ORVANE_CHECK(key("kid_kitconsole001", "usr_kit", "kit-tablet", "approved", "", 2 * kDay));
  ORVANE_CHECK(key("kid_veraconsole01", "usr_vera", "vera-laptop", "approved", "tpm", 60 * kDay));
  // Backdates one approval row to 30 hours ago, if that row exists.
  ORVANE_CHECK(db.Exec("UPDATE approvals SET created_at = ? WHERE id = 'apr_fad2'", {ago(30 * kHour)}));
  // A partner's people writing here from admin devices their own org approved.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO outside_devices(org, kid, user, home_org, first_seen) VALUES "
                       "(?1, 'kid_hbconsole0001', 'usr_hb_7k2q', 'org_harbor', ?2), "
                       "(?1, 'kid_tlconsole0001', 'usr_tl_a91f', 'org_tideline', ?3)",
                       {org, ago(2 * kHour), ago(9 * kDay)}));
  // Tech devices: the people's own, one shared computer, a partner's staff, a blocked laptop.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tech_devices(org, kid, user, name, status, last_mint_at, created_at) VALUES "
                       "(?1, 'kid_rheatunnel001', 'usr_rhea', 'rhea-laptop', 'approved', ?2, ?4), "
                       "(?1, 'kid_omartunnel001', 'usr_omar', 'omar-desk', 'pending', '', ?4), "
                       "(?1, 'kid_benchtunnel01', 'usr_omar', 'bench-pc', 'approved', ?3, ?5), "
                       "(?1, 'kid_benchtunnel01', 'usr_lena', 'bench-pc', 'approved', ?2, ?5), "
                       "(?1, 'kid_lenatunnel001', 'usr_lena', 'lena-old', 'revoked', ?5, ?5), "
                       "(?1, 'kid_kittunnel0001', 'usr_kit', 'kit-tablet', 'dormant', ?5, ?5), "
                       "(?1, 'kid_losttunnel001', 'usr_rhea', 'rhea-spare', 'approved', ?5, ?5)",
                       {org, ago(20 * 60'000), ago(5 * kHour), ago(2 * kDay), ago(20 * kDay)}));
  // Three partner devices, the last one blocked here, for techList and techUnblock to show.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tech_outside(org, kid, user, home_org, first_seen, blocked) VALUES "
                       "(?1, 'kid_hbtunnel00001', 'usr_hb_7k2q', 'org_harbor', ?2, 0), "
                       "(?1, 'kid_hbtunnel00002', 'usr_hb_x7k2q', 'org_harbor', ?2, 0), "
                       "(?1, 'kid_tltunnel00001', 'usr_tl_a91f', 'org_tideline', ?3, 1)",
                       {org, ago(3 * kDay), ago(8 * kDay)}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tech_blocked(org, kid, blocked_by, created_at) VALUES "
                       "(?1, 'kid_losttunnel001', 'usr_dana', ?2)",
                       {org, ago(kDay)}));
  // Plain INSERT: tech_mints has no key, so every seeding run adds these rows again.
  ORVANE_CHECK(db.Exec("INSERT INTO tech_mints(org, kid, user, issued_at) VALUES (?1, 'kid_rheatunnel001', 'usr_rhea', ?2), "
                       "(?1, 'kid_benchtunnel01', 'usr_lena', ?2), (?1, 'kid_benchtunnel01', 'usr_omar', ?3)",
                       {org, ago(20 * 60'000), ago(5 * kHour)}));
  // Invites: open ones of each kind (an Owner's among them), and one used, revoked and expired.
  auto invite = [&](const char* id, const char* role, const char* name, const char* kind, const char* handle,
                    const char* person, std::int64_t approve, std::int64_t used, std::int64_t revoked,
                    std::int64_t mintedAgo, std::int64_t expiresIn) -> base::Status {
    // Negative expiresIn values produce already-expired invites. created_ms and expires_ms are raw
    // milliseconds, not RFC 3339 text.
    return db.Exec("INSERT OR IGNORE INTO invites(id, org, role, name, approve, code_hash, used, created_ms, kind, handle, "
                   "person, minted_by, expires_ms, revoked) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'usr_dana', ?, ?)",
                   {std::string(id), org, std::string(role), std::string(name), approve, Blob{base::RandomBytes(32)}, used,
                    nowMs - mintedAgo, std::string(kind), std::string(handle), std::string(person), nowMs + expiresIn,
                    revoked});
  };
  ORVANE_CHECK(invite("inv_fleet_tech1", "tech", "Noor Haddad", "join", "noor", "", 1, 0, 0, 5 * kHour, 43 * kHour));
  ORVANE_CHECK(invite("inv_fleet_view1", "viewer", "", "join", "auditor", "", 0, 0, 0, 2 * kDay, 5 * kDay));
  ORVANE_CHECK(invite("inv_fleet_own1", "owner", "Sam Okafor", "join", "", "", 0, 0, 0, kDay, 6 * kDay));
  ORVANE_CHECK(invite("inv_fleet_add1", "tech", "", "add-device", "", "usr_omar", 0, 0, 0, 3 * kHour, 7 * kDay - 3 * kHour));
  ORVANE_CHECK(invite("inv_fleet_used", "tech", "Lena Park", "join", "lena", "", 1, 1, 0, 9 * kDay, -7 * kDay));
  ORVANE_CHECK(invite("inv_fleet_revk", "admin", "Jo Brand", "join", "", "", 0, 0, 1, 4 * kDay, 3 * kDay));
  ORVANE_CHECK(invite("inv_fleet_expd", "viewer", "Ari Stone", "join", "ari", "", 1, 0, 0, 3 * kDay, -kDay));
  // Waiting: the pending tech device and an over-limit connection beside it.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO approvals(id, org, kind, subject, requested_by, created_at, expires_at) VALUES "
                       "('apr_ftc1', ?1, 'tech-device', '{\"kid\":\"kid_omartunnel001\",\"user\":\"usr_omar\","
                       "\"name\":\"omar-desk\"}', 'user:usr_omar', ?2, ?3), "
                       "('apr_fto1', ?1, 'tech-mint-overlimit', '{\"kid\":\"kid_benchtunnel01\",\"user\":\"usr_lena\","
                       "\"name\":\"bench-pc\",\"count\":4,\"limit\":3,\"reason\":\"second site visit\"}', "
                       "'user:usr_lena', ?4, ?5)",
                       {org, ago(kHour), rfc(nowMs + 23 * kHour), ago(15 * 60'000), rfc(nowMs + 23 * kHour)}));
  // The pending tech device's approval carries a JSON subject of the kind that subjectOf reads.
  return {};
}

}  // namespace

base::Status PeopleSchema(Db& db) {
  ORVANE_CHECK(db.Script(kPeopleSchema));
  for (const auto& [table, col, type] : kColumns) {
    ORVANE_TRY(auto cols, db.Query(fmt::format("SELECT name FROM pragma_table_info('{}')", table)));
    bool has = std::any_of(cols.begin(), cols.end(), [&](const Row& r) { return r.Text(0) == col; });
    if (!has) ORVANE_CHECK(db.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, col, type)));
  }
  return {};
}

// Seeds only the demo org's people. Success is returned when that org is absent.
base::Status SeedPeople(Db& db, std::int64_t nowMs) { return seedFleetPeople(db, nowMs); }

// Carries out an approved Owner removal. An approval that isn't an Owner removal returns success
// with no change. The last-Owner rule is checked again at this point, since Owners may have
// changed while the request waited.
base::Status FinishOwnerRemoval(Db& db, const std::string& org, const Value& view) {
  if (!view.is_object() || view.value("purpose", "") != kOwnerRemoval) return {};
  const std::string user = view.contains("detail") ? view["detail"].value("user", "") : "";
  // An Owner removal that names nobody is an error, not a no-op.
  if (user.empty()) return base::Error("the Owner removal names no person");
  ORVANE_CHECK(syncBinds(db, org));
  ORVANE_TRY(auto n, owners(db, org));
  // If the approver's and the subject's roles leave only one Owner by now, the removal fails and
  // the role stays.
  if (n <= 1) return base::Error(fmt::format("{} is the last Owner: the role stays", user));
  ORVANE_TRY(auto binds, bindsOf(db, org, user));
  // Someone who is no longer an Owner needs nothing done.
  if (!holds(binds, "owner")) return {};
  // The viewer binding must be added before the owner binding is deleted. Otherwise settle would
  // see no bindings and drop the membership.
  if (binds.size() == 1) {
    // An Owner with no other role here keeps reading as a Viewer.
    ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO role_binds(org, user, role, source) VALUES(?, ?, 'viewer', 'direct')",
                         {org, user}));
  }
  ORVANE_CHECK(db.Exec("DELETE FROM role_binds WHERE org = ? AND user = ? AND role = 'owner'", {org, user}));
  // settle sets members.role to the highest binding left, for example viewer after the branch
  // above.
  return settle(db, org, user);
}

// Used by the sign-in trust rules (signintrust.cpp) when a rule's bindings go.
base::Status SettleRoles(Db& db, const std::string& org, const std::string& user) { return settle(db, org, user); }

// Same purpose test as the start of FinishOwnerRemoval, for callers that only need to recognise
// the approval.
bool IsOwnerRemoval(const Value& view) { return view.is_object() && view.value("purpose", "") == kOwnerRemoval; }

// Binds each verb string to its handler. The same verb registered twice would depend on
// Service::Handle.
void RegisterPeopleHandlers(Service& svc) {
  svc.Handle("user list", userList);
  svc.Handle("people list", peopleList);
  svc.Handle("user remove", userRemove);
  svc.Handle("role bind", roleBind);
  svc.Handle("role unbind", roleUnbind);
  svc.Handle("idp trust list", trustList);
  svc.Handle("admin-device list", adminDeviceList);
  svc.Handle("admin-device outside", adminDeviceOutside);
  svc.Handle("admin-device approve", adminDeviceApprove);
  svc.Handle("admin-device revoke", adminDeviceRevoke);
  svc.Handle("tech list", techList);
  svc.Handle("tech revoke", techRevoke);
  svc.Handle("tech release", techRelease);
  svc.Handle("tech unblock", techUnblock);
  svc.Handle("tech approve", techApprove);
}

}  // namespace orvane::standin
