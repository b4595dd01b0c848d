/*
 * Builds the admin verb table once from compact rows and answers lookups over it. Each call to row
 * turns a noun, verb, help text, flag string, kind bits, least role and optional step-up exemption
 * reason into a VerbInfo, and parseArgs decodes the flag string. build lists the rows, VerbTable
 * keeps the result in a function-local static built on first use, and FindVerb scans that one
 * vector. RoleRank maps the four role names to ranks 1 to 4 and any other name to 0.
 */
#include "standin/verbs.h"

#include <sstream>

namespace orvane::standin {
namespace {

using adminclient::Arg;
using adminclient::VerbInfo;

// These are bit flags. W marks a write, and B marks a write that may also run inside a batch. row
// treats B alone as a write, so B rows never add W. R sets no bits.
enum Kind : unsigned { R = 0, W = 1, B = 2 };  // read, write, batchable write

// Flags written compactly: "device! name profiles:list"; "!" marks a required flag, ":type"
// its type (string when left out).
std::vector<Arg> parseArgs(const std::string& flags) {
  // Words are split on whitespace, so an empty string gives no flags and extra spaces make no
  // empty flags.
  std::vector<Arg> out;
  std::istringstream in(flags);
  std::string word;
  while (in >> word) {
    Arg a;
    a.Type = "string";
    // The type is split off before the "!" is checked, so "!" must come before the colon.
    // "ports!:list" gives a required list named ports, but "ports:list!" gives type "list!", which
    // the table test's known-types check rejects.
    if (auto colon = word.find(':'); colon != std::string::npos) {
      a.Type = word.substr(colon + 1);
      word = word.substr(0, colon);
    }
    // The emptiness check keeps back() off a word such as ":list" that leaves no name.
    if (!word.empty() && word.back() == '!') {
      a.Required = true;
      word.pop_back();
    }
    a.Name = word;
    out.push_back(std::move(a));
  }
  return out;
}

// Any non-empty exempt text makes the row skip step-up, and that text is its reason. The default
// "" leaves the write needing a step-up.
VerbInfo row(const char* noun, const char* verb, const char* help, const char* args,
             unsigned kind, const char* role, const char* exempt = "") {
  VerbInfo v;
  v.Noun = noun;
  v.Verb = verb;
  v.Help = help;
  v.Args = parseArgs(args);
  // Kind B gives Write and Batch both true, W gives Write only, and R gives neither.
  v.Write = (kind & W) != 0 || (kind & B) != 0;
  // Every write takes a dry run and no read does. The table test checks DryRun == Write on every
  // row.
  v.DryRun = v.Write;
  v.Role = role;
  v.StepUpExempt = exempt;
  // Batch comes only from the B bit, so a W row writes but never batches.
  v.Batch = (kind & B) != 0;
  return v;
}

std::vector<VerbInfo> build() {
  // Rows are grouped by console area. A verb may hold a space, as in "grant" "intake show", which
  // makes a three-word command. An empty role means any member. The seventh argument is the reason
  // a write skips step-up, as for "session end", "name set" or "edge converge"; the last is a W
  // row although its reason says it changes nothing. This row order is the order VerbTable holds,
  // and the verbs route serves the same order.
  return {
      // You and your session
      row("me", "show", "Who you are, your orgs and this computer's admin device", "org sso_token", R, ""),
      row("session", "end", "End this session", "", W, "", "ends only your own session"),
      row("session", "add", "Add an org to this session", "to! sso_token", W, ""),
      // Devices
      row("device", "list", "List the org's devices (--limit: one page of them, --after: the page after)", "limit:int after", R, "viewer"),
      row("device", "show", "Show one device", "device!", R, "viewer"),
      row("device", "forgotten", "List forgotten devices", "", R, "viewer"),
      row("device", "approve", "Approve a device", "device!", B, "admin"),
      row("device", "deny", "Deny a device", "device!", B, "admin"),
      row("device", "suspend", "Suspend a device", "device!", B, "admin"),
      row("device", "resume", "Resume a suspended device", "device!", B, "admin"),
      row("device", "revoke", "Revoke a device", "device!", B, "admin"),
      row("device", "forget", "Forget a revoked device", "device!", B, "admin"),
      row("device", "restore", "Restore a forgotten device", "device!", B, "admin"),
      row("device", "set", "Change a device", "device! name zone profiles:list", B, "admin"),
      // Names
      row("name", "list", "List the org's names", "", R, "viewer"),
      row("name", "set", "Set a name", "label! target! state", B, "admin",
          "names are visible to every admin and undone with name remove"),
      row("name", "remove", "Remove a name", "label!", B, "admin",
          "names are visible to every admin and set again with name set"),
      // Port profiles
      row("profile", "list", "List port profiles", "", R, "viewer"),
      row("profile", "set", "Add or change a port profile", "name! ports!:list", B, "admin"),
      row("profile", "remove", "Remove a port profile", "name!", B, "admin"),
      // Firewall
      row("fwzone", "list", "List firewall zones", "", R, "viewer"),
      row("fwzone", "add", "Add a firewall zone",
          "name! takes_profiles:bool ping:bool techs_only:bool shareable:bool colour", W, "admin"),
      row("fwzone", "set", "Change a firewall zone",
          "name! rename takes_profiles:bool ping:bool techs_only:bool shareable:bool colour", W,
          "admin"),
      row("fwzone", "remove", "Remove a firewall zone", "name! move_to", W, "admin"),
      row("rule", "list", "List firewall rules", "", R, "viewer"),
      row("rule", "add", "Add a custom rule",
          "from_groups:list to_zone! to_groups:list to_kinds:list ports! proto", W, "admin"),
      row("rule", "remove", "Remove a custom rule", "id!", B, "admin"),
      // Sites, NAT, edge
      row("site", "list", "List local networks", "", R, "viewer"),
      row("site", "add", "Add a local network", "name! lan_cidrs:list nat_slice", W, "admin"),
      row("site", "set", "Change a local network", "site! lan_cidrs:list nat_slice", W, "admin"),
      row("nat", "list", "List NAT resources", "", R, "viewer"),
      row("nat", "add", "Add a NAT resource",
          "site! lan_ip! ipv4:bool name zone profiles:list https no_https:bool icon", W, "admin"),
      row("nat", "set", "Change a NAT resource",
          "id! name zone profiles:list https no_https:bool icon", W, "admin"),
      row("nat", "remove", "Remove a NAT resource", "id!", B, "admin"),
      row("edge", "list", "List control plane nodes", "", R, "viewer"),
      row("edge", "plan", "The org's edge plan", "", R, "viewer"),
      row("edge", "placements", "Where the org's nodes are hosted", "", R, "viewer"),
      row("edge", "ignition", "Make a gateway's or site relay's one-hour Ignition code",
          "org kind! name! site image! control_url! nat64_image", W, "admin"),
      row("edge", "converge", "Compare each node's config with what control signed", "org", W,
          "admin", "a check that changes nothing"),
      // Tags and sharing
      row("group", "list", "List tags", "", R, "viewer"),
      row("group", "show", "Show a tag", "name!", R, "viewer"),
      row("group", "create", "Add a tag", "name! description techs:bool confirm:bool", W, "admin"),
      row("group", "set", "Change a tag", "name! techs:bool description", W, "admin"),
      row("group", "delete", "Delete a tag", "name!", W, "admin"),
      row("group", "add", "Tag devices", "name! device!:list", W, "tech"),
      row("group", "remove", "Untag devices", "name! device!:list", W, "tech"),
      row("grant", "list", "List shares", "", R, "viewer"),
      row("grant", "pending", "Offers waiting for this org", "", R, "admin"),
      row("grant", "show", "Show a share", "id!", R, "viewer"),
      row("grant", "offer", "Offer access to a partner org", "grantee! groups!:list ports! ttl", W,
          "admin"),
      row("grant", "accept", "Accept an offer", "id! groups:list", W, "admin"),
      row("grant", "deny", "Deny an offer", "id!", W, "admin"),
      row("grant", "revoke", "Revoke a share", "id!", B, "admin"),
      row("grant", "use", "Choose the tags a received share reaches", "id! groups!:list", W,
          "admin"),
      row("grant", "intake show", "Who may offer this org access", "", R, "admin"),
      row("grant", "intake set", "Set who may offer access", "mode! version:int", W, "owner"),
      row("grant", "intake allow", "Allow a partner to offer access", "partner!", W, "admin"),
      row("grant", "intake remove", "Stop allowing a partner", "partner!", W, "admin"),
      row("partner", "show", "Show a partner org", "partner!", R, "viewer"),
      // People and approvals
      row("user", "list", "List the org's people", "", R, "admin"),
      row("user", "invite", "Invite a person",
          "role! name upn handle approve_device:bool", W, "admin"),
      row("user", "invite list", "List invites", "all:bool", R, "admin"),
      row("user", "invite renew", "Make a new link for an invite", "id!", B, "admin"),
      row("user", "invite revoke", "Revoke an invite", "id!", B, "admin"),
      row("user", "join list", "Recent joins", "", R, "admin"),
      row("user", "remove", "Remove a person from every org you administer", "user!", W, "admin"),
      row("people", "list", "List people by name", "", R, "viewer"),
      // An Admin changes roles; control itself keeps Owner roles to Owners.
      row("role", "bind", "Give a person a role", "user! role!", W, "admin"),
      row("role", "unbind", "Take a role from a person", "user! role!", W, "admin"),
      row("admin-device", "list", "List admin devices", "", R, "admin"),
      row("admin-device", "outside", "Admin devices from outside the org", "", R, "admin"),
      row("admin-device", "approve", "Approve an admin device", "kid!", B, "admin"),
      row("admin-device", "revoke", "Revoke an admin device", "kid!", B, "admin"),
      // Tech devices and connections
      row("tech", "list", "List tech devices and connections", "", R, "admin"),
      row("tech", "approve", "Approve a tech device or connection", "approval! org", W, "admin"),
      row("tech", "revoke", "Revoke a tech device, for one person or everyone", "kid! user", W,
          "admin"),
      row("tech", "release", "Release a person's tech device", "kid! user!", W, "admin"),
      row("tech", "unblock", "Unblock a tech device", "kid! user", W, "admin"),
      row("approval", "list", "List approvals waiting", "", R, "admin"),
      row("approval", "approve", "Approve an Owner approval", "id! assertion:json", W, "owner",
          "the Owner's passkey signs the approval itself"),
      row("approval", "deny", "Deny a request", "id!", B, "admin"),
      row("idp", "trust list", "List identity-provider trust rules", "", R, "admin"),
      // An Admin adds and removes rules up to Tech; one that grants Admin is an Owner's.
      row("idp", "trust add", "Trust an identity provider",
          "issuer! client_id! claim! value! role! auto_approve_devices:bool", W, "admin"),
      row("idp", "trust remove", "Remove a trust rule", "rule!", W, "admin"),
      // Join codes
      row("code", "list", "List join codes", "", R, "tech"),
      row("code", "create", "Make a join code",
          "kind! cap:int ttl zone groups:list profiles:list require_approval:bool", W, "tech"),
      row("code", "revoke", "Revoke a join code", "hash!", B, "tech"),
      // The org
      row("org", "show", "Show the org", "", R, "viewer"),
      row("org", "overview", "What needs you and how the nodes converge", "", R, "viewer"),
      row("org", "settings", "The org's settings", "", R, "viewer"),
      row("org", "set", "Change a setting", "key! value:json from:json version:int reset:bool", W,
          "admin"),
      row("org", "v4 add", "Add an IPv4 range", "", W, "owner"),
      row("org", "register", "Register the org in the registry", "approval", W, "owner",
          "the Owner approval carries its own passkey signature"),
      row("org", "zone-ds", "Publish the org's names", "approval", W, "owner",
          "the Owner approval carries its own passkey signature"),
      row("org", "delete", "Delete the org", "confirm approval", W, "owner"),
      row("org", "deletion", "The org's deletion record", "org", R, ""),
      row("zone", "show", "The org's name zone", "", R, "viewer"),
      row("posture", "show", "The org's security posture", "", R, "viewer"),
      // An Admin may move to a posture that only tightens; control refuses any looser change.
      row("posture", "set", "Apply a posture preset", "preset! version!:int", W, "admin"),
      row("release", "rings", "Release rings", "", R, "viewer"),
      // Audit and bug reports
      row("audit", "query", "Read the audit log", "actor verb since limit:int", R, "admin"),
      row("audit", "verify", "Verify the audit chain", "", R, "admin"),
      row("bug", "submit", "Send a bug report", "report!:json", W, ""),
      row("bug", "list", "Your bug reports (an Admin sees the org's)", "", R, ""),
      row("bug", "show", "Show a bug report", "id!", R, ""),
      row("bug", "withdraw", "Withdraw a bug report", "id!", W, "",
          "withdraws only your own report"),
  };
}

}  // namespace

// The ranks run from viewer 1 to owner 4. The empty role and any unknown name both give 0, so 0
// means no listed role, not a rank below viewer.
int RoleRank(const std::string& role) {
  if (role == "viewer") return 1;
  if (role == "tech") return 2;
  if (role == "admin") return 3;
  if (role == "owner") return 4;
  return 0;
}

// The table is built on the first call, and initialising a function-local static is thread-safe
// since C++11. Nothing changes the vector afterwards, so references and pointers into it stay
// valid for the life of the program.
const std::vector<VerbInfo>& VerbTable() {
  static const std::vector<VerbInfo> table = build();
  return table;
}

// The scan runs in table order, and the first row matching both noun and verb wins. nullptr means
// no row. The pointer points into the static table, so a caller may keep it.
const VerbInfo* FindVerb(const std::string& noun, const std::string& verb) {
  for (const auto& v : VerbTable())
    if (v.Noun == noun && v.Verb == verb) return &v;
  return nullptr;
}

}  // namespace orvane::standin
