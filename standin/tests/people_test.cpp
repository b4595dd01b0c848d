// People on the stand-in: roles bound and unbound with the Owner rules (only an Owner touches an
// Owner's roles, removing an Owner role waits for another Owner, the last Owner stays), removing
// a person, invites through their states (open, used, expired, revoked) with renew and revoke,
// and the fleet's admin and tech devices with their approvals.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/invite.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Fixture that adds Bob and Dee as passkey holders beside the harness's caller (Ann, who acts
// through Run), a clock the test can push forward through skew_, and helpers to call as any of
// them.
class People : public Harness {
 protected:
  // Ann owns acme; Bob is an Admin there and Dee a second Owner, each with their own passkey;
  // Cy is a Tech and Eve a third Owner without a key here.
  void StartPeople(const std::string& seed = "empty", json::Value extra = json::Value::object()) {
    // Both are made before seeding because their SeedRows are merged into the seed, so their
    // passkeys exist when the service starts.
    bob_ = make("usr_bob", "Bob Admin");
    dee_ = make("usr_dee", "Dee Owner");
    json::Value s = {
        {"users",
         {{{"id", "usr_bob"}, {"name", "Bob Admin"}, {"roles", {{"org_acme", "admin"}}}},
          {{"id", "usr_dee"}, {"name", "Dee Owner"}, {"roles", {{"org_acme", "owner"}}}},
          {{"id", "usr_cy"}, {"name", "Cy Tech"}, {"upn", "cy@acme.example"}, {"roles", {{"org_acme", "tech"}}}},
          {{"id", "usr_eve"}, {"name", "Eve Owner"}, {"roles", {{"org_acme", "owner"}}}}}}};
    s = testsupport::MergeSeed(s, bob_->SeedRows());
    s = testsupport::MergeSeed(s, dee_->SeedRows());
    // Extra is merged last; RemoveTakesEveryOrg relies on its rows giving Bob and Cy roles in beta
    // over the defaults above.
    s = testsupport::MergeSeed(s, extra);
    // The clock can be moved on past an invite's lifetime; sessions and request times follow it.
    Start(s, seed, [this](Options& o) {
      // Now reads skew_ on every call, so a single store of skew_ moves every server-side time at
      // once; skew_ is atomic so the test can store it while the service reads it.
      o.Now = [this] { return base::Clock::now() + std::chrono::milliseconds(skew_.load()); };
      // A 100-hour lifetime and timestamp window keep the callers' sessions and request times
      // valid after a 49-hour jump, so only the invites expire.
      o.SessionTTL = o.IdleTTL = o.TsWindow = std::chrono::hours(100);
    });
    // The address the invite links name.
    SetInviteURL(svc_.get(), url_);
  }

  // Each person gets a directory under tmp_ named by id, so the keys of different people stay
  // apart; on failure it records a test failure and returns null.
  std::unique_ptr<testsupport::Admin> make(const std::string& id, const std::string& name) {
    auto dir = tmp_.Path() + "/" + id;
    std::filesystem::create_directories(dir);
    auto a = testsupport::Admin::Make(dir, {id, id, name, "sess-" + id});
    EXPECT_TRUE(a) << a.error().Message();
    return a ? std::move(*a) : nullptr;
  }

  // One call as someone; a write steps up with their passkey.
  adminclient::Response as(testsupport::Admin& who, const std::string& nounVerb, const json::Value& args = {},
                           const std::string& org = "acme") {
    // "user invite revoke" splits at its first space into noun "user" and verb "invite revoke".
    auto sp = nounVerb.find(' ');
    // A null args (the default) is sent as an empty object.
    adminclient::Request req{adminclient::ArgsOf(args.is_null() ? json::Value::object() : args), "", false};
    // The caller's own Prover goes with the call, so any step-up is signed by that person's
    // passkey and not the harness's.
    auto a = who.Client(url_, org).CallStepUp(base::Context::Background().WithTimeout(std::chrono::seconds(60)),
                                              nounVerb.substr(0, sp), nounVerb.substr(sp + 1), req, who.Prover());
    // A call that never got an answer becomes a Response with Code "transport", so case tables
    // compare codes the same way and show it as a mismatch.
    if (!a) {
      adminclient::Response r;
      r.Code = "transport";
      r.Error = a.error().Message();
      return r;
    }
    return a->Response;
  }

  // Returns a null Value when the call fails, so loops over the result run zero times after the
  // expectation is recorded.
  json::Value result(const std::string& verb, const json::Value& args = {}, const std::string& org = "acme") {
    auto r = Plain(verb, args, org);
    EXPECT_TRUE(r.OK) << verb << ": " << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }

  // As Dee, an Owner throughout.
  json::Value person(const std::string& id) {
    // The list is read as Dee because Ann loses her Owner role partway through the owner test,
    // while Dee keeps hers; the result is null when the id isn't listed.
    auto r = as(*dee_, "user list");
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    for (const auto& p : r.Result.value_or(json::Value::array()))
      if (p.value("id", "") == id) return p;
    return {};
  }

  // The approval as listed, signed by who's passkey over its challenge.
  adminclient::Response approveAs(testsupport::Admin& who, const std::string& id) {
    // The approval is found in who's own list, and its challenge comes from subject.approval; if
    // signing fails, a null assertion is sent and the server's code is returned.
    auto list = as(who, "approval list");
    for (const auto& row : list.Result.value_or(json::Value::array()))
      if (row.value("id", "") == id) {
        auto assertion = who.Assert(ApprovalChallengeOf(row["subject"]["approval"]));
        EXPECT_TRUE(assertion);
        auto parsed = json::Parse(assertion ? *assertion : "");
        return as(who, "approval approve", {{"id", id}, {"assertion", parsed ? *parsed : json::Value()}});
      }
    ADD_FAILURE() << "no approval " << id;
    return {};
  }

  // With all false, only open invites come back; revoked and expired ones show only when all is
  // true.
  json::Value inviteRow(const std::string& id, bool all) {
    auto r = Plain("user invite list", all ? json::Value{{"all", true}} : json::Value::object());
    EXPECT_TRUE(r.OK) << r.Error;
    for (const auto& row : r.Result.value_or(json::Value::array()))
      if (row.value("id", "") == id) return row;
    return {};
  }

  std::unique_ptr<testsupport::Admin> bob_, dee_;
  // Milliseconds added to the service's clock; zero until a test moves it.
  std::atomic<std::int64_t> skew_{0};
};

TEST_F(People, RoleChangesKeepTheOwnerRules) {
  StartPeople();
  struct Case {
    const char* who;  // "ann" (Owner) or "bob" (Admin)
    const char* verb;
    json::Value args;
    const char* code;  // "" when it lands
    const char* words = "";
  };
  // The cases depend on their order. Cy's first Admin bind lands and the repeat conflicts.
  // Unbinding Tech leaves Admin as Cy's only role, so unbinding Admin then conflicts. Bob can't
  // touch Eve's Owner roles, and even Ann can't grant Owner except by invite.
  const std::vector<Case> cases = {
      {"bob", "role bind", {{"user", "usr_cy"}, {"role", "admin"}}, ""},
      {"bob", "role bind", {{"user", "usr_cy"}, {"role", "admin"}}, "conflict"},
      {"bob", "role unbind", {{"user", "usr_cy"}, {"role", "tech"}}, ""},
      {"bob", "role unbind", {{"user", "usr_cy"}, {"role", "admin"}}, "conflict", "only role"},
      {"bob", "role bind", {{"user", "usr_eve"}, {"role", "tech"}}, "refused", "Owner's roles"},
      {"bob", "role unbind", {{"user", "usr_eve"}, {"role", "owner"}}, "refused"},
      {"ann", "role bind", {{"user", "usr_cy"}, {"role", "owner"}}, "refused", "only by invite"},
      {"bob", "role bind", {{"user", "usr_nobody"}, {"role", "tech"}}, "not_found"},
      {"ann", "role bind", {{"user", "usr_cy"}, {"role", "chief"}}, "invalid"},
  };
  for (const auto& c : cases) {
    auto r = std::string(c.who) == "ann" ? Run(c.verb, c.args) : as(*bob_, c.verb, c.args);
    EXPECT_EQ(r.Code, c.code) << c.who << " " << c.verb << " " << c.args.dump() << ": " << r.Error;
    // When words is left at "", every Error contains it, so such a case checks only the code.
    EXPECT_NE(r.Error.find(c.words), std::string::npos) << r.Error;
  }
  // Cy went Tech → Tech and Admin → Admin: the member's role is the highest held.
  auto cy = person("usr_cy");
  EXPECT_EQ(cy["role"], "admin");
  ASSERT_EQ(cy["roles"].size(), 1u);
  EXPECT_EQ(cy["roles"][0]["source"], "direct");
}

TEST_F(People, RemovingAnOwnerRoleWaitsForAnotherOwnerAndTheLastStays) {
  StartPeople();
  // Ann asks to remove Eve's Owner role: it waits, and Ann can't approve her own request.
  auto r = Run("role unbind", {{"user", "usr_eve"}, {"role", "owner"}});
  // Eve is one of three Owners (Ann, Dee, Eve), so removing her role is allowed but waits for an
  // approval.
  ASSERT_EQ(r.Code, "pending") << r.Error;
  std::string id = r.Result.value_or(json::Value::object()).value("approval_id", "");
  ASSERT_FALSE(id.empty());
  // The window finds the approval in the words, as "(approval <id>)".
  EXPECT_NE(r.Error.find("(approval " + id + ")"), std::string::npos) << r.Error;
  // A second identical request conflicts while the first is still pending.
  EXPECT_EQ(Run("role unbind", {{"user", "usr_eve"}, {"role", "owner"}}).Code, "conflict");
  EXPECT_EQ(person("usr_eve")["role"], "owner");
  EXPECT_EQ(approveAs(*ann_, id).Code, "refused");
  auto ok = approveAs(*dee_, id);
  ASSERT_TRUE(ok.OK) << ok.Code << " " << ok.Error;
  // Once her Owner role is gone, Eve is left as a viewer.
  EXPECT_EQ(person("usr_eve")["role"], "viewer");

  // Two Owners left, each asks to remove the other: the first approval lands, the second
  // would leave none and is refused.
  auto a = Run("role unbind", {{"user", "usr_dee"}, {"role", "owner"}});
  auto d = as(*dee_, "role unbind", {{"user", "usr_ann"}, {"role", "owner"}});
  ASSERT_EQ(a.Code, "pending");
  ASSERT_EQ(d.Code, "pending");
  // Ann approves while she is still an Owner; afterwards Dee is the only Owner left.
  ASSERT_TRUE(approveAs(*ann_, d.Result->value("approval_id", "")).OK);
  // The is_null guard keeps value() from being called on a missing row.
  EXPECT_EQ(person("usr_ann").is_null() ? "" : person("usr_ann").value("role", ""), "viewer");
  // Approving Dee's own removal would leave no Owner, so it conflicts at decision time even though
  // it was accepted as pending.
  auto last = approveAs(*dee_, a.Result->value("approval_id", ""));
  EXPECT_EQ(last.Code, "conflict");
  EXPECT_NE(last.Error.find("last Owner"), std::string::npos) << last.Error;
  // And asked directly, the last Owner's role is refused at once.
  auto direct = as(*dee_, "role unbind", {{"user", "usr_dee"}, {"role", "owner"}});
  EXPECT_EQ(direct.Code, "conflict");
  EXPECT_NE(direct.Error.find("last Owner"), std::string::npos) << direct.Error;
}

TEST_F(People, RemoveTakesEveryOrgTheCallerAdministers) {
  // Extra adds beta and gives Bob Admin in both orgs, while Cy is Tech in acme and a viewer in
  // beta.
  StartPeople("empty", {{"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta"}}}},
                        {"users", {{{"id", "usr_bob"}, {"name", "Bob Admin"},
                                    {"roles", {{"org_acme", "admin"}, {"org_beta", "admin"}}}},
                                   {{"id", "usr_cy"}, {"name", "Cy Tech"},
                                    {"roles", {{"org_acme", "tech"}, {"org_beta", "viewer"}}}}}}});
  // Bob, an Admin, is refused removing Eve (an Owner) and removing himself.
  EXPECT_EQ(as(*bob_, "user remove", {{"user", "usr_eve"}}).Code, "refused");
  EXPECT_EQ(as(*bob_, "user remove", {{"user", "usr_bob"}}).Code, "refused");
  auto r = as(*bob_, "user remove", {{"user", "usr_cy"}});
  ASSERT_TRUE(r.OK) << r.Code << " " << r.Error;
  // The removal reaches every org Bob administers that Cy belongs to, here both.
  EXPECT_EQ((*r.Result)["orgs"], json::Value::array({"org_acme", "org_beta"}));
  EXPECT_TRUE(person("usr_cy").is_null());
  // Cy is already gone, so the repeat is not_found.
  EXPECT_EQ(as(*bob_, "user remove", {{"user", "usr_cy"}}).Code, "not_found");
}

TEST_F(People, InvitesGoThroughTheirStates) {
  StartPeople();
  auto mint = [&](json::Value args) {
    auto r = Run("user invite", args);
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value::object());
  };
  // Approving the computer without a work sign-in: 48 hours; with one, or without approving: 7 days.
  auto quick = mint({{"role", "tech"}, {"name", "Quinn"}, {"approve_device", true}});
  auto work = mint({{"role", "tech"}, {"upn", "rae@acme.example"}, {"approve_device", true}});
  auto owner = mint({{"role", "owner"}, {"handle", "olive"}});
  // 48 hours for the quick invite, and 168 (7 × 24) for the other two.
  for (const auto& [inv, hours] : std::vector<std::pair<json::Value, int>>{{quick, 48}, {work, 168}, {owner, 168}}) {
    auto exp = base::ParseRFC3339(inv.value("expires_at", ""));
    ASSERT_TRUE(exp) << inv.dump();
    auto left = std::chrono::duration_cast<std::chrono::hours>(*exp - base::Clock::now()).count();
    // duration_cast truncates, and time passes after minting: 47h59m left counts as 47, so one
    // hour less is accepted too.
    EXPECT_TRUE(left == hours || left == hours - 1) << inv.dump();
    EXPECT_FALSE(inv.value("code", "").empty());
    EXPECT_EQ(inviteRow(inv.value("id", ""), false).value("state", ""), "open");
  }
  EXPECT_EQ(inviteRow(owner.value("id", ""), false).value("handle", ""), "olive");
  EXPECT_EQ(inviteRow(quick.value("id", ""), false).value("approves_device", false), true);

  // An Admin can't touch an Owner's invite; the Owner revokes it; it then shows only under all.
  auto bobRevoke = as(*bob_, "user invite revoke", {{"id", owner.value("id", "")}});
  EXPECT_EQ(bobRevoke.Code, "refused");
  EXPECT_NE(bobRevoke.Error.find("only an Owner revokes an Owner invite"), std::string::npos) << bobRevoke.Error;
  EXPECT_EQ(as(*bob_, "user invite renew", {{"id", owner.value("id", "")}}).Code, "refused");
  ASSERT_TRUE(Run("user invite revoke", {{"id", owner.value("id", "")}}).OK);
  EXPECT_TRUE(inviteRow(owner.value("id", ""), false).is_null());
  EXPECT_EQ(inviteRow(owner.value("id", ""), true).value("state", ""), "revoked");
  // A revoked invite can be neither revoked nor renewed again.
  EXPECT_EQ(Run("user invite revoke", {{"id", owner.value("id", "")}}).Code, "conflict");
  EXPECT_EQ(Run("user invite renew", {{"id", owner.value("id", "")}}).Code, "conflict");

  // New link: another code, the clock starts again.
  auto renewed = Run("user invite renew", {{"id", work.value("id", "")}});
  ASSERT_TRUE(renewed.OK) << renewed.Error;
  EXPECT_NE(renewed.Result->value("code", ""), work.value("code", ""));
  EXPECT_EQ(renewed.Result->value("renewed", false), true);

  // 49 hours on: the quick one expired, the work one is still open.
  skew_ = 49LL * 3600 * 1000;
  EXPECT_TRUE(inviteRow(quick.value("id", ""), false).is_null());
  EXPECT_EQ(inviteRow(quick.value("id", ""), true).value("state", ""), "expired");
  // An expired invite keeps the expiry it was minted with.
  EXPECT_EQ(inviteRow(quick.value("id", ""), true).value("expires_at", ""), quick.value("expires_at", ""));
  EXPECT_EQ(inviteRow(work.value("id", ""), false).value("state", ""), "open");
}

TEST_F(People, InviteChecksItsFlags) {
  StartPeople();
  struct Case {
    json::Value args;
    const char* who;
    const char* code;
  };
  // The UPN must hold exactly one "@", no spaces and a non-empty part before "@", and stay under
  // some length: 250 x's plus "@b.cd" (255 characters) is refused. An empty handle is invalid, an
  // Owner invite can't approve a device, and Bob can invite an Admin but not an Owner.
  const std::vector<Case> cases = {
      {{{"role", "viewer"}, {"upn", "a@b"}}, "ann", ""},
      {{{"role", "viewer"}, {"upn", "ab"}}, "ann", "invalid"},
      {{{"role", "viewer"}, {"upn", "a@b@c"}}, "ann", "invalid"},
      {{{"role", "viewer"}, {"upn", "a b@c"}}, "ann", "invalid"},
      {{{"role", "viewer"}, {"upn", "@b"}}, "ann", "invalid"},
      {{{"role", "viewer"}, {"upn", std::string(250, 'x') + "@b.cd"}}, "ann", "invalid"},
      {{{"role", "viewer"}, {"handle", ""}}, "ann", "invalid"},
      {{{"role", "owner"}, {"approve_device", true}}, "ann", "invalid"},
      {{{"role", "owner"}}, "bob", "refused"},
      {{{"role", "admin"}, {"approve_device", false}}, "bob", ""},
  };
  for (const auto& c : cases) {
    auto r = std::string(c.who) == "ann" ? Run("user invite", c.args) : as(*bob_, "user invite", c.args);
    EXPECT_EQ(r.Code, c.code) << c.who << " " << c.args.dump() << ": " << r.Error;
  }
}

// Starts from the demo seed and makes Ann an Owner of fleet as well as acme, so the harness's
// calls into fleet are allowed.
class FleetPeople : public People {
 protected:
  void SetUp() override {
    StartPeople("demo", {{"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"},
                                     {"roles", {{"org_acme", "owner"}, {"org_fleet", "owner"}}}}}}});
  }
  // Returns the state of the fleet approval with this id, or null when it isn't listed.
  json::Value pending(const std::string& id) {
    for (const auto& row : result("approval list", {}, "fleet"))
      if (row.value("id", "") == id) return row.value("state", "");
    return {};
  }
};

// The minimum counts come from the demo seed; every tab must have at least one row.
TEST_F(FleetPeople, EveryTabHasRows) {
  auto users = result("user list", {}, "fleet");
  EXPECT_GE(users.size(), 7u);
  bool ruleAdmin = false;
  for (const auto& u : users)
    for (const auto& r : u["roles"])
      if (r.value("source", "") != "direct") ruleAdmin = true;
  EXPECT_TRUE(ruleAdmin);
  auto view = result("people list", {}, "fleet");
  EXPECT_GE(view["people"].size(), 7u);
  ASSERT_GE(view["rules"].size(), 1u);
  EXPECT_GE(view["rules"][0].value("outside_people", 0), 1);
  EXPECT_GE(result("admin-device list", {}, "fleet").size(), 5u);
  EXPECT_GE(result("admin-device outside", {}, "fleet").size(), 2u);
  EXPECT_GE(result("idp trust list", {}, "fleet").size(), 1u);
  auto tech = result("tech list", {}, "fleet");
  for (const char* k : {"devices", "outside", "blocked", "mints"}) EXPECT_GE(tech[k].size(), 1u) << k;
  EXPECT_FALSE(tech["home_orgs"].empty());
}

TEST_F(FleetPeople, ARuleGivenAdminCantBeLowered) {
  // Ivo's Admin role comes from a trust rule, so it can't be unbound directly.
  auto r = Run("role unbind", {{"user", "usr_ivo"}, {"role", "admin"}}, "fleet");
  EXPECT_EQ(r.Code, "conflict");
  EXPECT_NE(r.Error.find("trust rule"), std::string::npos) << r.Error;
}

TEST_F(FleetPeople, ApprovalsAreDecidedAndLeaveTheList) {
  struct Case {
    const char* verb;
    json::Value args;
    const char* code;
    const char* approval;  // the approval it decides, "" for none
    const char* state;
  };
  // The cases run in order. A decision is final: approving or revoking settles the approval, and
  // repeating it conflicts. An approval named under another org's --org is not_found there and
  // stays pending.
  const std::vector<Case> cases = {
      {"admin-device approve", {{"kid", "kid_rheaconsole02"}}, "", "apr_fad1", "approved"},
      {"admin-device approve", {{"kid", "kid_rheaconsole02"}}, "conflict", "", ""},
      {"admin-device revoke", {{"kid", "kid_omarconsole02"}}, "", "apr_fad2", "denied"},
      // --org names the org the request goes to: in another org the approval isn't there.
      {"tech approve", {{"approval", "apr_ftc1"}, {"org", "org_acme"}}, "not_found", "apr_ftc1", "pending"},
      {"tech approve", {{"approval", "apr_ftc1"}, {"org", "org_fleet"}}, "", "apr_ftc1", "approved"},
      {"tech approve", {{"approval", "apr_fto1"}}, "", "apr_fto1", "approved"},
      {"tech approve", {{"approval", "apr_fto1"}}, "conflict", "", ""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args, "fleet");
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.args.dump() << ": " << r.Error;
    // Only cases that name an approval check its state.
    if (*c.approval) {
      EXPECT_EQ(pending(c.approval), c.state) << c.approval;
    }
  }
  for (const auto& d : result("tech list", {}, "fleet")["devices"])
    if (d.value("kid", "") == "kid_omartunnel001") {
      EXPECT_EQ(d.value("status", ""), "approved");
    }
  for (const auto& k : result("admin-device list", {}, "fleet"))
    if (k.value("kid", "") == "kid_rheaconsole02") {
      EXPECT_EQ(k.value("status", ""), "approved");
    }
}

TEST_F(FleetPeople, TechAndOutsideDevicesRevokeBlockReleaseUnblock) {
  struct Case {
    const char* verb;
    json::Value args;
    const char* code;
  };
  // Release conflicts until the device has been revoked. Revoke by kid alone blocks it, unblock
  // lifts that, and each repeat conflicts.
  const std::vector<Case> cases = {
      {"admin-device revoke", {{"kid", "kid_hbconsole0001"}}, ""},
      {"admin-device revoke", {{"kid", "kid_hbconsole0001"}}, "conflict"},
      {"tech release", {{"kid", "kid_benchtunnel01"}, {"user", "usr_lena"}}, "conflict"},
      {"tech revoke", {{"kid", "kid_benchtunnel01"}, {"user", "usr_lena"}}, ""},
      {"tech release", {{"kid", "kid_benchtunnel01"}, {"user", "usr_lena"}}, ""},
      {"tech revoke", {{"kid", "kid_hbtunnel00001"}, {"user", "usr_hb_7k2q"}}, ""},
      {"tech unblock", {{"kid", "kid_hbtunnel00001"}, {"user", "usr_hb_7k2q"}}, ""},
      {"tech revoke", {{"kid", "kid_benchtunnel01"}}, ""},
      {"tech revoke", {{"kid", "kid_benchtunnel01"}}, "conflict"},
      {"tech unblock", {{"kid", "kid_benchtunnel01"}}, ""},
      {"tech unblock", {{"kid", "kid_benchtunnel01"}}, "conflict"},
      {"tech revoke", {{"kid", "kid_nothing"}}, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, c.args, "fleet");
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.args.dump() << ": " << r.Error;
  }
  // After the steps above, the revoked outside console is gone, Lena's bench device is released,
  // and its block is lifted.
  for (const auto& o : result("admin-device outside", {}, "fleet")) EXPECT_NE(o.value("kid", ""), "kid_hbconsole0001");
  auto tech = result("tech list", {}, "fleet");
  for (const auto& d : tech["devices"])
    EXPECT_FALSE(d.value("kid", "") == "kid_benchtunnel01" && d.value("user_id", "") == "usr_lena");
  for (const auto& b : tech["blocked"]) EXPECT_NE(b.value("kid", ""), "kid_benchtunnel01");
}

}  // namespace
}  // namespace orvane::standin::testing
