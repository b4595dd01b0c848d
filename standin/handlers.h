// Handler groups of the stand-in that live in files of their own: each brings the columns and
// tables it needs (added to an existing store when missing) and registers its verbs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"
#include "standin/db.h"
#include "standin/service.h"

namespace orvane::standin {

class Service;

// Owner approvals: "state" on every row, approve with the Owner's passkey, deny.
base::Status ApprovalSchema(Db& db);
void RegisterApprovalHandlers(Service& svc);

// The approval challenge the Owner's passkey signs: SHA-256 over the length-prefixed pieces
// "orvane/1/approval", org, id, kind, the expiry to the second in the offset it carries ("Z"
// for UTC), and the body hashes sorted and joined with ",".
std::string ApprovalChallengeOf(const base::json::Value& approval);

// Trust documents and discovery. The controller id clients expect unless a seed names
// another ("controller": {"id", "urls"}).
inline constexpr const char* kStandinControllerID = "ctl_standin";
base::Status TrustSchema(Db& db);
base::Status TrustSeed(Db& db, const base::json::Value& seed);
// Makes the keys and the chain of every org that has none yet.
base::Status EnsureTrust(Db& db, std::int64_t nowMs);
// "/.well-known/orvane" and "/v1/admin/trust/<org>[/<epoch>]"; nullopt for other paths.
std::optional<Reply> TrustGet(Db& db, const std::string& path, std::int64_t nowMs);

// Devices, names and the lists the Devices page reads (devices.cpp); the demo and benchmark
// fleets (fleet.cpp).
base::Status DeviceSchema(Db& db);
base::Status DeviceSeed(Db& db, const base::json::Value& seed, std::int64_t nowMs);
void RegisterDeviceHandlers(Service& svc);
// The lowest address under the org's prefix that no live device holds.
base::Result<std::string> FreeDeviceAddress(Db& db, const std::string& org);
// "demo" adds the fleet org; "bench5000" and "bench50000" add it and an org of 5,000 or
// 50,000 devices.
base::Status SeedFleets(Db& db, const std::string& seed, std::int64_t nowMs);

// The Overview's and Control plane's reads and writes (overview.cpp): the org's overview, edge
// nodes, the org record, rings, joins, codes, offers, the IPv4 range and the registry.
base::Status OverviewSchema(Db& db);
// The seed's "failing" section: verbs that answer with a refusal ({"verb", "code", "message"}).
base::Status OverviewSeed(Db& db, const base::json::Value& seed);
// The fleet org's edge verdicts, plan, people, joins, codes, offers and pins.
base::Status SeedOverview(Db& db, std::int64_t nowMs);
void RegisterOverviewHandlers(Service& svc);
// A verb the seed made fail: its refusal.
base::Result<std::optional<Outcome>> FailingVerb(Db& db, const std::string& nounVerb);
// "registered", "pending" (asked, waiting for the Owner) or "unregistered".
std::string RegistryState(Db& db, const std::string& org);
// A registry write without --approval is the request itself: it needs the passkey like any write.
inline bool RegistryRequest(const std::string& nounVerb, bool hasApproval) {
  return (nounVerb == "org register" || nounVerb == "org zone-ds") && !hasApproval;
}

// The write window: after a passkey, a session's writes in that org need none until it closes
// (the org's write_window; none by default).
std::optional<std::int64_t> WriteWindowUntil(Db& db, const std::string& sessionHash,
                                             const std::string& org, std::int64_t nowMs);
base::Status OpenWriteWindow(Db& db, const std::string& sessionHash, const std::string& org,
                             std::int64_t nowMs);
bool WriteWindowCarries(Db& db, const std::string& sessionHash, const std::string& org,
                        const std::string& nounVerb, std::int64_t nowMs);

// Firewall zones, custom rules and port profiles (firewall.cpp). The seed's "rules" section
// ({"id", "org", "to_zone", "from_groups", "to_groups", "to_kinds", "ports", "proto",
// "created_by", "created_at"}); SeedFirewall gives an org the demo rules and its own profile.
base::Status FirewallSchema(Db& db);
base::Status FirewallSeed(Db& db, const base::json::Value& seed);
base::Status SeedFirewall(Db& db, const std::string& org, std::int64_t nowMs);
void RegisterFirewallHandlers(Service& svc);
// An anchor-use approval over one statement (purpose, statement type and payload) that waits
// for an Owner's passkey; detail's fields ride beside the statement's envelope.
base::Result<std::string> RequestOwnerApproval(Db& db, const std::string& org, const std::string& user,
                                               const std::string& purpose, const std::string& type,
                                               base::json::Value payload, std::int64_t nowMs,
                                               std::int64_t ttlMs, base::json::Value detail);

// People, roles, admin and tech devices, trust rules (people.cpp); invites (invite.cpp).
base::Status PeopleSchema(Db& db);
// The fleet org's people, partners, admin and tech devices and their waiting requests.
base::Status SeedPeople(Db& db, std::int64_t nowMs);
void RegisterPeopleHandlers(Service& svc);
void RegisterInviteHandlers(Service& svc);
// Sign-in trust rules' writes (signintrust.cpp).
void RegisterSignInTrustHandlers(Service& svc);
// A member's role after their bindings changed (the highest left, or no member without any), and
// a trust rule as it is listed from a row of kTrustRuleColumns.
base::Status SettleRoles(Db& db, const std::string& org, const std::string& user);
extern const char* const kTrustRuleColumns;
base::json::Value TrustRuleJSON(const Row& r);
// An approved Owner approval of an Owner role's removal takes the role (the last Owner stays).
bool IsOwnerRemoval(const base::json::Value& view);
base::Status FinishOwnerRemoval(Db& db, const std::string& org, const base::json::Value& view);

// Edge ignition: a gateway's or site relay's one-hour code, shown once, kept as a hash among
// the org's join codes (ignition.cpp).
base::Status IgnitionSchema(Db& db);
void RegisterIgnitionHandlers(Service& svc);

// The audit trail (audit.cpp): one hash-chained entry per write the stand-in runs, read by
// `audit query` and checked end to end by `audit verify`.
base::Status AuditSchema(Db& db);
base::Status AuditAppend(Db& db, const std::string& org, const std::string& actor, const std::string& verb,
                         const std::string& subject, std::int64_t nowMs);
// A person's write: actor "user:<id>", event "<noun>.<verb>", the target from its arguments.
base::Status AuditWrite(Db& db, const std::string& org, const std::string& user, const std::string& noun,
                        const std::string& verb, const adminclient::Args& args, std::int64_t nowMs);
// The fleet org's entries of today (and one of yesterday).
base::Status SeedAudit(Db& db, std::int64_t nowMs);
void RegisterAuditHandlers(Service& svc);
// Join codes (joincodes.cpp): `code list|create|revoke`, kept only as hashes, with caps, expiry
// and revocation; the fleet org's demo codes; a sign-up that joins a device with a code.
base::Status JoinCodeSchema(Db& db);
base::Status SeedJoinCodes(Db& db, std::int64_t nowMs);
base::Status JoinCodeSeed(Db& db, const base::json::Value& seed);
void RegisterJoinCodeHandlers(Service& svc);
// The org's settings, security posture, sharing intake, partner look-ups and the org's
// deletion (settings.cpp).
base::Status SettingsSchema(Db& db);
void RegisterSettingsHandlers(Service& svc);
// One posture setting's value in force for the org (its own, else its preset's).
base::Result<base::json::Value> PostureValue(Db& db, const std::string& org, const std::string& key);
// Why the receiving org's intake refuses a new offer from the offering org (ids), or nullopt
// when it takes it.
base::Result<std::optional<std::string>> IntakeRefusal(Db& db, const std::string& receiver,
                                                       const std::string& offerer);
// A write in an org being deleted is refused, but for the deletion's own steps, Owner
// approvals, the session and bug reports.
base::Result<std::optional<Outcome>> DeletionGuard(Db& db, const std::string& org,
                                                   const std::string& nounVerb);
// The writes whose handlers answer a dry run without writing: their dry run asks no passkey.
bool DryRunWithoutPasskey(const std::string& nounVerb);
// Tags (groups.cpp): the org's tags, tagging devices in one call, and the rules that reach
// devices through their tags (fw_rules).
base::Status GroupSchema(Db& db);
base::Status GroupSeed(Db& db, const base::json::Value& seed);
base::Status SeedGroups(Db& db, std::int64_t nowMs);
void RegisterGroupHandlers(Service& svc);
// A tag's name: a lower-case letter, then up to 31 lower-case letters, digits or dashes.
bool TagNameValid(std::string_view name);
// Case and underscores folded to dashes, so web_srv and web-srv compare equal.
std::string TagFold(std::string_view name);
// Insertions, deletions and substitutions, one each.
std::size_t EditDistance(std::string_view a, std::string_view b);
// The first listed tag one edit from the name once both are folded, or "".
std::string NearMiss(std::string_view name, const std::vector<std::string>& listed);
// Why a caller of this role may not put the tag on a device (tagging it, or a join code that
// lands devices with it): no such tag, a built-in one, or, below Admin, one Techs may not
// apply. Nothing when they may.
base::Result<std::optional<Outcome>> TagApplyRefusal(Db& db, const std::string& org, const std::string& role,
                                                     const std::string& tag);

// A tech's connection asked by the agent of a tech device (techmint.cpp): POST "/v1/tech/mint",
// an envelope signed with the computer's tunnel key, minted within the org's connects per tech
// per day, else waiting for an Admin as a tech-mint-overlimit approval. The seed's "tech_keys"
// section ({"org", "user", "name", "alg", "raw", "status", "mints_today"}) registers a tech
// device with its key.
base::Status TechMintSchema(Db& db);
base::Status TechMintSeed(Db& db, const base::json::Value& seed, std::int64_t nowMs);
Reply TechMint(Db& db, const Options& opts, std::string_view body, std::int64_t nowMs);

// Grants between orgs (grants.cpp): offers delivered to the partner's side through its intake,
// accept, deny, revoke and use moving both sides, each grant's history and chain; the demo's
// second org, Northwind, with a grant the fleet org accepted and an offer waiting there.
base::Status GrantSchema(Db& db);
base::Status SeedGrants(Db& db, std::int64_t nowMs);
void RegisterGrantHandlers(Service& svc);
// One live grant as a tag sees it: "serves" (given, its tags shared) or "receives" (accepted
// here, its tags those that use it), the partner's name and the tags.
struct TagGrant {
  std::string Role, Partner;
  std::vector<std::string> Groups;
};
base::Result<std::vector<TagGrant>> TagGrants(Db& db, const std::string& org, std::int64_t nowMs);

}  // namespace orvane::standin
