// The verb table: every command the console runs, with the flags and types it sends, the least
// role its pages read, and the table's own rules (batch and exempt rows are writes, no
// duplicates); and the table as GET /v1/admin/verbs serves it.
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "control/adminclient/types.h"
#include "control/base/json.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {
namespace {

// Each entry is one expected row: the command as the console names it, the flags it sends in the
// table's own compact form, and whether the row must be a write. Only the flags listed here are
// checked, so a table row may carry more.
struct Want {
  const char* command;  // "noun verb"
  const char* flags;    // flags the console sends: "name" (a string), "name:type", "name!" required
  bool write;
};

// Every admin command the console's pages and core run, with the flags they send.
const Want kConsoleCommands[] = {
    {"me show", "org sso_token", false},
    {"session end", "", true},
    {"session add", "to! sso_token", true},
    {"device list", "limit:int after", false},
    {"device show", "device!", false},
    {"device forgotten", "", false},
    {"device approve", "device!", true},
    {"device deny", "device!", true},
    {"device suspend", "device!", true},
    {"device resume", "device!", true},
    {"device revoke", "device!", true},
    {"device forget", "device!", true},
    {"device restore", "device!", true},
    {"device set", "device! name zone profiles:list", true},
    {"name list", "", false},
    {"name set", "label! target! state", true},
    {"name remove", "label!", true},
    {"profile list", "", false},
    {"profile set", "name! ports:list", true},
    {"profile remove", "name!", true},
    {"fwzone list", "", false},
    {"fwzone add", "name! colour", true},
    {"fwzone set", "name! rename colour", true},
    {"fwzone remove", "name! move_to", true},
    {"rule list", "", false},
    {"rule add", "from_groups:list to_zone! to_groups:list to_kinds:list ports proto", true},
    {"rule remove", "id!", true},
    {"site list", "", false},
    {"site add", "name! lan_cidrs:list nat_slice", true},
    {"site set", "site! lan_cidrs:list nat_slice", true},
    {"nat list", "", false},
    {"nat add", "site! lan_ip! ipv4:bool name zone profiles:list https no_https:bool icon", true},
    {"nat set", "id! name zone profiles:list https no_https:bool icon", true},
    {"nat remove", "id!", true},
    {"edge list", "", false},
    {"edge plan", "", false},
    {"edge placements", "", false},
    {"edge converge", "", true},
    {"edge ignition", "org kind name site image control_url nat64_image", true},
    {"group list", "", false},
    {"group show", "name!", false},
    {"group create", "name! description techs:bool confirm:bool", true},
    {"group set", "name! techs:bool", true},
    {"group delete", "name!", true},
    {"group add", "name! device:list", true},
    {"group remove", "name! device:list", true},
    {"grant list", "", false},
    {"grant pending", "", false},
    {"grant show", "id!", false},
    {"grant offer", "grantee! groups:list ports ttl", true},
    {"grant accept", "id! groups:list", true},
    {"grant deny", "id!", true},
    {"grant revoke", "id!", true},
    {"grant use", "id! groups:list", true},
    {"grant intake show", "", false},
    {"grant intake set", "mode! version:int", true},
    {"grant intake allow", "partner!", true},
    {"grant intake remove", "partner!", true},
    {"partner show", "partner!", false},
    {"user list", "", false},
    {"user invite", "role! name upn handle approve_device:bool", true},
    {"user invite list", "all:bool", false},
    {"user invite renew", "id!", true},
    {"user invite revoke", "id!", true},
    {"user join list", "", false},
    {"user remove", "user!", true},
    {"people list", "", false},
    {"role bind", "user! role!", true},
    {"role unbind", "user! role!", true},
    {"admin-device list", "", false},
    {"admin-device outside", "", false},
    {"admin-device approve", "kid!", true},
    {"admin-device revoke", "kid!", true},
    {"tech list", "", false},
    {"tech approve", "approval! org", true},
    {"tech revoke", "kid! user", true},
    {"tech release", "kid! user", true},
    {"tech unblock", "kid! user", true},
    {"approval list", "", false},
    {"approval approve", "id! assertion:json", true},
    {"approval deny", "id!", true},
    {"idp trust list", "", false},
    {"idp trust add", "issuer! client_id! claim! value! role! auto_approve_devices:bool", true},
    {"idp trust remove", "rule!", true},
    {"code list", "", false},
    {"code create", "kind! cap:int ttl zone groups:list profiles:list require_approval:bool", true},
    {"code revoke", "hash!", true},
    {"org show", "", false},
    {"org overview", "", false},
    {"org settings", "", false},
    {"org set", "key! value:json from:json version:int reset:bool", true},
    {"org v4 add", "", true},
    {"org register", "approval", true},
    {"org zone-ds", "approval", true},
    {"org delete", "confirm approval", true},
    {"org deletion", "org", false},
    {"zone show", "", false},
    {"posture show", "", false},
    {"posture set", "preset! version:int", true},
    {"release rings", "", false},
    {"audit query", "actor verb since", false},
    {"audit verify", "", false},
    {"bug submit", "report!:json", true},
    {"bug list", "", false},
    {"bug show", "id!", false},
    {"bug withdraw", "id!", true},
};

// The split is at the first space only, so "grant intake show" looks up noun "grant" and verb
// "intake show". With no space, find gives npos and npos + 1 wraps to 0, so both halves are the
// whole word: "foo" looks up noun "foo" and verb "foo".
const adminclient::VerbInfo* find(const std::string& command) {
  auto sp = command.find(' ');
  return FindVerb(command.substr(0, sp), command.substr(sp + 1));
}

// For each console command, the row must exist with the same write bit and must carry each listed
// flag with the listed type. A flag marked "!" here must be Required in the table, while an
// unmarked flag may be either.
TEST(VerbTable, HoldsEveryCommandTheConsoleRunsWithItsFlags) {
  for (const auto& w : kConsoleCommands) {
    SCOPED_TRACE(w.command);
    const auto* v = find(w.command);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Write, w.write);
    std::istringstream in(w.flags);
    std::string word;
    while (in >> word) {
      std::string type = "string";
      // The colon is split off before the "!" is checked, as the table's parser does. So
      // "report!:json" gives name "report", type "json", required.
      if (auto c = word.find(':'); c != std::string::npos) {
        type = word.substr(c + 1);
        word.resize(c);
      }
      bool required = !word.empty() && word.back() == '!';
      if (required) word.pop_back();
      const adminclient::Arg* a = nullptr;
      // The loop keeps the last match, so a duplicate flag name would hide the first. The rows
      // test forbids duplicate names.
      for (const auto& x : v->Args)
        if (x.Name == word) a = &x;
      // ASSERT ends this test at the first missing flag, because a is dereferenced just below.
      ASSERT_NE(a, nullptr) << "--" << word;
      EXPECT_EQ(a->Type, type) << "--" << word;
      if (required) { EXPECT_TRUE(a->Required) << "--" << word; }
    }
  }
}

// These are the least roles some console pages expect. An empty role means any member of the org.
TEST(VerbTable, LeastRolesThePagesRelyOn) {
  struct Case {
    const char* command;
    const char* role;
  };
  const Case cases[] = {
      {"me show", ""},              // any role reads who it is
      {"session end", ""},          // anyone ends their own session
      {"bug submit", ""},           // anyone files a report
      {"device list", "viewer"},
      {"org set", "admin"},         // a Viewer (below it) sends nothing
      {"user list", "admin"},       // an Admin's read
      {"user invite list", "admin"},
      {"tech list", "admin"},       // "Admins see this"
      {"role bind", "admin"},       // an Admin changes roles
      {"role unbind", "admin"},
      {"org v4 add", "owner"},      // "Owners add it."
      {"approval approve", "owner"},
      {"code create", "tech"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.command);
    const auto* v = find(tc.command);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Role, tc.role);
  }
}

// Every row of the table is checked, not only the console's: no noun-verb pair twice, help text on
// each row, a role that is empty or ranks above zero, batch and exempt rows only on writes, DryRun
// equal to Write, unique flag names, and flag types from the five known ones.
TEST(VerbTable, RowsKeepTheTablesRules) {
  std::set<std::string> seen;
  const std::set<std::string> types = {"string", "int", "bool", "json", "list"};
  for (const auto& v : VerbTable()) {
    std::string key = v.Noun + " " + v.Verb;
    SCOPED_TRACE(key);
    // insert sets .second to false when the key is already in the set, and that is how a duplicate
    // row shows.
    EXPECT_TRUE(seen.insert(key).second) << "listed twice";
    EXPECT_FALSE(v.Help.empty());
    // RoleRank gives 0 to any name it doesn't know, so a misspelt role fails this check.
    EXPECT_TRUE(v.Role.empty() || RoleRank(v.Role) > 0) << v.Role;
    if (v.Batch) { EXPECT_TRUE(v.Write) << "a batch row must be a write"; }
    if (!v.StepUpExempt.empty()) { EXPECT_TRUE(v.Write) << "only writes are exempt from step-up"; }
    EXPECT_EQ(v.DryRun, v.Write);
    std::set<std::string> flags;
    for (const auto& a : v.Args) {
      EXPECT_TRUE(flags.insert(a.Name).second) << "--" << a.Name << " twice";
      EXPECT_TRUE(types.contains(a.Type)) << "--" << a.Name << ": " << a.Type;
    }
  }
  // Exemptions the run paths rely on: ending a session takes no passkey; a device write does.
  EXPECT_FALSE(find("session end")->StepUpExempt.empty());
  EXPECT_TRUE(find("device suspend")->StepUpExempt.empty());
  // A device write must also be batchable, while "org delete" must never run inside a batch.
  EXPECT_TRUE(find("device suspend")->Batch);
  EXPECT_FALSE(find("org delete")->Batch);
}

// GET /v1/admin/verbs must serve the table unchanged. Each JSON row is parsed back into a VerbInfo
// and the whole list is compared with VerbTable(), so row order and every field must survive the
// round trip.
TEST(VerbTable, ServedAsItIs) {
  // The service is opened with default Options, and only the verb route is used.
  auto svc = Service::Open(Options{});
  ASSERT_TRUE(svc) << svc.error().Message();
  auto r = (*svc)->Get("/v1/admin/verbs");
  ASSERT_EQ(r.Status, 200);
  auto list = base::json::Parse(r.Body);
  ASSERT_TRUE(list && list->is_array());
  std::vector<adminclient::VerbInfo> got;
  for (const auto& row : *list) {
    // A row that fails to parse ends the test with the parser's message.
    auto v = adminclient::VerbInfoFromJSON(row);
    ASSERT_TRUE(v) << v.error().Message();
    got.push_back(*v);
  }
  EXPECT_EQ(got, VerbTable());
}

}  // namespace
}  // namespace orvane::standin
