// Creating an org through the page's methods, end to end: the console against a real stand-in
// control plane on a loopback port, TPM device keys under swtpm, passkeys made by the
// development authenticator.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "console/bridge/bridge.h"
#include "console/session/accounts.h"
#include "control/base/json.h"
#include "control/cliprofile/join.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"
#include "control/devkey/devkey.h"
#include "control/signin/dev_authenticator.h"
#include "standin/invite.h"
#include "standin/service.h"
#include "tests/support/env.h"
#include "tests/support/standin.h"
#include "tests/support/swtpm.h"

namespace fs = std::filesystem;
using namespace orvane;
using base::json::Value;

namespace {

// Reads the whole file as bytes. A file that can't be opened gives an empty string rather than an
// error, so a missing side file fails the test's comparison instead of stopping it.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Join : public ::testing::Test {
 protected:
  // The order of steps matters. HOME and the development authenticator's file are redirected
  // before any console object exists, so profiles land under root_/cfg, device keys under
  // root_/data, and passkeys in root_/dev-authenticator.json, none of them outside the temp
  // directory.
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    env_.HomeUnder(root_);
    env_.Set(signin::kDevAuthenticatorEnv, root_ + "/dev-authenticator.json");
    // folder_ is where the console keeps its profile files. The tests build expected file paths
    // and expected --profile command lines from it.
    folder_ = root_ + "/cfg/Orvane/console";

    auto started = testsupport::Standin::Start(standin::Options{});
    ASSERT_TRUE(started) << started.error().Message();
    standin_ = std::move(*started);
    svc_ = standin_->Service();
    api_ = standin_->API();

    // The accounts object is built from the bridge, so the bridge must exist first. Binding both
    // into the same table lets a test call methods of either one.
    bridge_ = std::make_unique<app::Bridge>(nullptr, nullptr, app::ErrNoProfile);
    accounts_ = std::make_unique<session::Accounts>(*bridge_);
    bridge_->Bind(bindings_);
    accounts_->Bind(bindings_);
  }
  void TearDown() override {
    accounts_.reset();
    bridge_.reset();
    standin_.reset();
  }

  // Calls a page method with its arguments; the answer as JSON.
  Value call(const std::string& method, const Value& args) {
    // Arguments travel as JSON text and the answer comes back as text, exactly as the page sends
    // and receives them. A failed call adds a non-fatal failure and returns an empty Value, so the
    // test goes on and its later expectations show what was missing.
    auto r = bindings_.Call(method, base::json::Marshal(args));
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().Message());
    if (!r) return Value();
    // The parse result is dereferenced unchecked: a binding that answered at all is taken to have
    // answered JSON.
    return *base::json::Parse(*r);
  }

  Value newOrg(const std::string& handle, bool reg) {
    return Value{{"name", "My Org"}, {"handle", handle}, {"person", "Ann Owner"},
                 {"ident", "ann"},   {"api", api_},      {"aud", "orvane-standin"},
                 {"rp_id", "localhost"}, {"register", reg}};
  }
  // These terms texts must be handed back to CreateOrg as the texts shown. A changed copy is
  // refused (see FailedSignupsLeaveNothing).
  Value legal() { return call("SignupLegal", Value::array({api_})); }

  // Counts the device key files. If the directory doesn't exist yet, ec is set and the count is 0,
  // so a before/after comparison still holds before the first key is made.
  std::size_t keyBlobs() {
    std::error_code ec;
    std::size_t n = 0;
    // increment(ec) ends the loop on an error instead of throwing.
    for (fs::directory_iterator it(root_ + "/data/Orvane/keys", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  // Signs in as the Owner of a new org "inviters" and mints an invite there.
  Value invite(const std::string& role, const std::string& name, bool approve) {
    // Only the first invite in a test creates the inviting org. Its fourth CreateOrg argument is
    // true, so the console switches to it. Because gtest builds a new fixture for every test, each
    // test that invites makes its own "inviters" org.
    if (!ownerReady_) {
      standin::SetInviteURL(svc_.get(), api_);
      Value terms = legal();
      Value made = call("CreateOrg", Value::array({newOrg("inviters", false), true, terms["texts"], true}));
      EXPECT_TRUE(made["ok"].get<bool>()) << made.dump();
      ownerReady_ = true;
    }
    // Start runs before every Run, including repeat invites, because tests switch profiles between
    // invites and the verb table follows the profile in use.
    call("Start", Value::array());  // the page opens: the verb table
    // role is always sent. A name is sent only when one is given; with no name the card carries no
    // role or person and the test uses link_v1. approve_device is sent only when asked for.
    Value flags = Value::array({Value{{"name", "role"}, {"value", role}}});
    if (!name.empty()) flags.push_back(Value{{"name", "name"}, {"value", name}});
    if (approve) flags.push_back(Value{{"name", "approve_device"}, {"value", "true"}});
    // The result carries the link forms and the org id that the join tests read.
    Value r = call("Run", Value::array({"user", "invite", flags}));
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["result"];
  }
  // Counts the passkeys in the development authenticator. A store that can't be opened or listed
  // counts as 0, so a missing store compares equal to an empty one.
  std::size_t passkeys() {
    auto dev = signin::DevAuthenticator::Open(root_ + "/dev-authenticator.json");
    if (!dev) return 0;
    auto list = (*dev)->List();
    return list ? list->size() : 0;
  }
  // setenv overwrites on each call, so every case replaces the scenario the fake agent reads. An
  // exe path under no-agent/ is never created, which makes the prover report that no agent is
  // installed.
  void useAgent(const std::string& exe, const Value& scenario) {
    accounts_->AgentExe = exe;
    std::ofstream(root_ + "/agent.json") << base::json::Marshal(Value{{"join_proof", scenario}});
    ::setenv("ORVANE_FAKE_AGENT_SCENARIO", (root_ + "/agent.json").c_str(), 1);
  }

  bool ownerReady_ = false;
  testsupport::TempDir dir_{"orvane-join"};
  testsupport::EnvOverride env_;
  // root_ is initialised from dir_, which works only because dir_ is declared above it and members
  // are initialised in declaration order.
  std::string root_ = dir_.Path(), folder_, api_;
  std::unique_ptr<testsupport::Standin> standin_;
  std::shared_ptr<standin::Service> svc_;
  std::unique_ptr<app::Bridge> bridge_;
  std::unique_ptr<session::Accounts> accounts_;
  shell::Bindings bindings_;
};
TEST_F(Join, CreateOrgSignsInThenASecondOrgWaitsAsideForItsRegistration) {
  Value terms = legal();
  ASSERT_FALSE(terms.contains("error")) << terms.dump();
  ASSERT_EQ(terms["texts"].size(), 1u);

  // The first org from the first-run screens: the console switches to it at once.
  Value made = call("CreateOrg", Value::array({newOrg(" My-Org ", false), true, terms["texts"], true}));
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  // The handle " My-Org " comes out as my-org: trimmed and lowercased, it names both the file and
  // the org. org_label keeps the display name unchanged.
  EXPECT_EQ(made["file"], "my-org.json");
  EXPECT_EQ(made["org_label"], "My Org");
  // The command reproduces what the console did as one CLI line. Names that contain spaces are
  // quoted, and --accept-terms appears because the box was ticked.
  EXPECT_EQ(made["command"].get<std::string>(),
            "orvane signup --profile " + folder_ + "/my-org.json --new-org my-org --org-name \"My "
            "Org\" --name \"Ann Owner\" --ident ann --accept-terms");
  auto p = cliprofile::Load(folder_ + "/my-org.json");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Org, "my-org");
  EXPECT_TRUE(cliprofile::SignedIn(*p));
  EXPECT_FALSE(p->PasskeyID.empty());
  EXPECT_EQ(readAll(folder_ + "/my-org.name"), "My Org\n");
  // The .orgid side file holds the handle followed by the control plane's org id, for example
  // "my-org org_…".
  const std::string orgid = readAll(folder_ + "/my-org.orgid");
  EXPECT_TRUE(orgid.starts_with("my-org org_")) << orgid;
  Value start = call("Start", Value::array());
  EXPECT_EQ(start["org"], "my-org");
  EXPECT_TRUE(start.value("signed_in", false)) << start.dump();
  Value me = call("Run", Value::array({"me", "show", Value::array()}));
  ASSERT_TRUE(me["ok"].get<bool>()) << me.dump();
  EXPECT_EQ(me["result"]["role"], "owner");

  // A second org from inside the console, with its registry request: kept aside.
  Value second = call("CreateOrg", Value::array({newOrg("second", true), true, terms["texts"], false}));
  ASSERT_TRUE(second["ok"].get<bool>()) << second.dump();
  // The register field holds the approval id of the pending registration. MadeApproval and
  // MadeApprove both need it.
  const std::string approval = second.value("register", "");
  ASSERT_FALSE(approval.empty()) << second.dump();
  // The fourth CreateOrg argument is false here, unlike on the first-run path, so the console
  // stays on my-org.
  EXPECT_EQ(call("Start", Value::array())["org"], "my-org") << "no switch";

  // While it waits, a third is refused without anything made.
  Value third = call("CreateOrg", Value::array({newOrg("third", false), true, terms["texts"], false}));
  // While one registration waits, a new org is refused with exit 2 and no profile file is written.
  EXPECT_EQ(third["code"], "refused");
  EXPECT_EQ(third["exit"], 2);
  EXPECT_EQ(third["error"], "another new org's registration waits for its approval: approve or cancel it first");
  EXPECT_FALSE(fs::exists(folder_ + "/third.json"));

  // The registration approval, shown and approved with the new org's passkey; org register runs.
  Value wrong = call("MadeApproval", Value::array({"apr_other"}));
  // An approval id other than the pending registration's is turned away with its own message.
  EXPECT_EQ(wrong["error"], "approval apr_other isn't the new org's registration");
  Value shown = call("MadeApproval", Value::array({approval}));
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown["statements"].size(), 1u);
  // One MadeApprove call both approves and then runs org register. The answer nests the two
  // results under "approve" and "register".
  Value done = call("MadeApprove", Value::array({approval}));
  ASSERT_TRUE(done["approve"]["ok"].get<bool>()) << done.dump();
  ASSERT_TRUE(done.contains("register")) << done.dump();
  ASSERT_TRUE(done["register"]["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["register"]["result"]["registry_state"], "registered");
  // Once done, the id no longer names the new org's registration.
  Value again = call("MadeApprove", Value::array({approval}));
  EXPECT_EQ(again["approve"]["error"], "approval " + approval + " isn't the new org's registration");
  EXPECT_FALSE(again.contains("register"));

  // Everything went into the current history.
  bool sawRegister = false;
  // History entries carry command lines, so the registration is found by its command prefix.
  for (const auto& e : call("History", Value::array()))
    sawRegister = sawRegister || e["command"].get<std::string>().starts_with("orvane org register");
  EXPECT_TRUE(sawRegister);
}

TEST_F(Join, FailedSignupsLeaveNothing) {
  Value terms = legal();
  ASSERT_TRUE(terms.contains("texts")) << terms.dump();
  // The key count is taken once, before any case runs. Every case must leave it as it was.
  const std::size_t keysBefore = keyBlobs();

  // folderMade says whether the profile folder exists after the case. Only a case that gets as far
  // as making a key and passkey creates the folder.
  struct Case {
    std::string name;
    Value org;
    bool agreed;
    Value shown;
    std::string code, error;
    bool folderMade;
  };
  Value changed = terms["texts"];
  // Changing the copy's version makes the texts "shown" differ from the current terms.
  changed[0]["version"] = "1999-01";
  // The cases share one fixture and run in order. The taken-handle case must stay last: the folder
  // it leaves behind would fail the folder checks of the cases before it. The reserved handle
  // "con" gets the same message as a handle with a bad character.
  std::vector<Case> cases = {
      {"the box unticked", newOrg("acme", false), false, terms["texts"], "refused",
       "to create acme, read the texts and tick the box", false},
      {"a handle with a dot", newOrg("my.org", false), true, terms["texts"], "error",
       "the handle \"my.org\" is lowercase letters, digits and dashes", false},
      {"a reserved handle", newOrg("con", false), true, terms["texts"], "error",
       "the handle \"con\" is lowercase letters, digits and dashes", false},
      {"a name of spaces", [&] { Value o = newOrg("acme", false); o["person"] = "   "; return o; }(),
       true, terms["texts"], "error", "your name is required", false},
      {"terms changed", newOrg("acme", false), true, changed, "refused",
       "the terms changed since the form opened: read them again", false},
      // Control refuses after the key and the passkey were made: both go again.
      {"a handle that is taken", newOrg("demo", false), true, terms["texts"], "conflict",
       "the handle demo is taken", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth argument is true, as on the first-run path.
    Value m = call("CreateOrg", Value::array({c.org, c.agreed, c.shown, true}));
    EXPECT_FALSE(m["ok"].get<bool>());
    EXPECT_EQ(m["code"], c.code);
    EXPECT_EQ(m["error"], c.error);
    EXPECT_FALSE(m.contains("file"));
    EXPECT_EQ(fs::exists(folder_), c.folderMade);
    if (fs::exists(folder_)) {
      // The folder may exist, but it must hold no file.
      EXPECT_TRUE(fs::is_empty(folder_)) << "no profile file is left";
    }
    EXPECT_EQ(keyBlobs(), keysBefore) << "no device key is left";
  }
  // Nothing was signed in.
  EXPECT_EQ(call("Start", Value::array())["no_profile"], true);
}

TEST_F(Join, FirstFormInviteJoinsAndSwitches) {
  Value inv = invite("admin", "", false);
  // Because the invite carried no name, the test uses the first link form.
  const std::string link = inv["link_v1"];
  const std::string org = inv["org"];
  Value card = call("JoinCard", Value::array({link}));
  ASSERT_FALSE(card.contains("error")) << card.dump();
  EXPECT_EQ(card["org"], org);
  EXPECT_EQ(card["passkey"], "localhost");
  // Without a signed name, the card shows the org id as the name.
  EXPECT_EQ(card["name"], org) << "no signed name: the org id";
  EXPECT_FALSE(card.contains("role"));
  EXPECT_FALSE(card.contains("computer"));

  // A first-form link needs the typed name.
  Value noName = call("JoinLink", Value::array({link, "  ", card}));
  // A name made only of spaces counts as no name.
  EXPECT_EQ(noName["error"], "your name is required");

  // The typed name is trimmed before use: me show later reports it without the padding.
  Value joined = call("JoinLink", Value::array({link, " Bob Builder ", card}));
  ASSERT_TRUE(joined["ok"].get<bool>()) << joined.dump();
  EXPECT_EQ(joined["file"], org + ".json");
  // No "done" section appears, because the invite didn't ask for device approval.
  EXPECT_FALSE(joined.contains("done"));
  EXPECT_EQ(joined["command"], "orvane join --profile " + folder_ + "/" + org + ".json " + link);
  // Joining switches the console to the joined org.
  EXPECT_EQ(call("Start", Value::array())["org"], org);
  Value me = call("Run", Value::array({"me", "show", Value::array()}));
  ASSERT_TRUE(me["ok"].get<bool>()) << me.dump();
  EXPECT_EQ(me["result"]["role"], "admin");
  EXPECT_EQ(me["result"]["user"]["name"], "Bob Builder");
}

TEST_F(Join, SecondFormWithAndWithoutTheAgentsProof) {
  struct Case {
    std::string name;
    std::string exe;
    Value scenario;
    std::string tech, tunnels;
  };
  // Only the fake agent's proof gives tech_device "approved" with no tunnels note. Every other
  // case leaves tech_device empty, puts no_agent or error in tunnels, and gives a fallback text.
  std::vector<Case> cases = {
      {"the agent proves its tunnel key", ORVANE_FAKE_AGENT, Value{{"computer", "tess-pc"}}, "approved", ""},
      {"no agent installed", root_ + "/no-agent/orvane", Value::object(), "", "no_agent"},
      {"a signature that doesn't verify", ORVANE_FAKE_AGENT, Value{{"mode", "bad_sig"}}, "", "error"},
      {"another key id in the second answer", ORVANE_FAKE_AGENT, Value{{"mode", "other_kid"}}, "", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scenario and exe are set before the invite, so the join in this case reads them.
    useAgent(c.exe, c.scenario);
    Value inv = invite("tech", "Tess Tech", true);
    const std::string link = inv["link"];
    Value card = call("JoinCard", Value::array({link}));
    ASSERT_EQ(card["role"], "tech") << card.dump();
    EXPECT_EQ(card["person"], "Tess Tech");
    EXPECT_EQ(card["approve"], true);
    EXPECT_FALSE(card.value("computer", "").empty());
    // Each case joins from a fresh folder: the org's file is the same name every time.
    std::error_code ec;
    // The previous case's file is removed because a join onto an existing profile file is refused
    // as already signed up. The error_code overload keeps the first case, where no file exists
    // yet, from throwing.
    fs::remove(folder_ + "/" + inv["org"].get<std::string>() + ".json", ec);
    Value joined = call("JoinLink", Value::array({link, "", card}));
    ASSERT_TRUE(joined["ok"].get<bool>()) << joined.dump();
    ASSERT_TRUE(joined.contains("done")) << joined.dump();
    // The admin device is approved whatever the agent does; only the tech device depends on the
    // agent.
    EXPECT_EQ(joined["done"]["admin_device"], "approved");
    EXPECT_EQ(joined["done"].value("tech_device", ""), c.tech);
    EXPECT_EQ(joined["done"].value("tunnels", ""), c.tunnels);
    if (c.tech.empty()) {
      EXPECT_FALSE(joined["done"].value("fallback", "").empty());
    }
    // Back to the inviting Owner for the next invite.
    call("UseProfile", Value::array({"inviters.json"}));
  }
}

TEST_F(Join, OwnerInviteEndsPendingWithTheBindHash) {
  Value inv = invite("owner", "Olga Owner", false);
  const std::string link = inv["link"];
  const std::string org = inv["org"];
  Value card = call("JoinCard", Value::array({link}));
  // No agent is available, so the owner seat can't be completed here.
  useAgent(root_ + "/no-agent/orvane", Value::object());
  Value joined = call("JoinLink", Value::array({link, "", card}));
  EXPECT_FALSE(joined["ok"].get<bool>());
  // An owner invite ends pending with exit 3 instead of failing outright.
  EXPECT_EQ(joined["code"], "pending");
  EXPECT_EQ(joined["exit"], 3);
  ASSERT_TRUE(joined.contains("pending")) << joined.dump();
  EXPECT_EQ(joined["pending"]["role"], "owner");
  const std::string hash = joined["pending"].value("owner_bind_hash", "");
  // A 32-byte digest in unpadded base64url is 43 characters, since 32 × 4 / 3 = 42.67 rounds up to
  // 43.
  EXPECT_EQ(hash.size(), 43u) << "a SHA-256 in base64url";
  // A pending join doesn't switch the console.
  EXPECT_EQ(call("Start", Value::array())["org"], "inviters") << "no switch";
  const std::string path = folder_ + "/" + org + ".json";
  ASSERT_TRUE(fs::exists(path)) << "the pending seat's profile is kept";

  // A second join onto that kept file is refused before anything is made, and the file stays.
  const std::size_t keys = keyBlobs(), pks = passkeys();
  Value again = call("JoinLink", Value::array({link, "", card}));
  EXPECT_FALSE(again["ok"].get<bool>());
  EXPECT_EQ(again["error"], path + " is already signed up: sign in with orvane login, or pick a new "
                                   "--profile file for another seat");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(keyBlobs(), keys);
  EXPECT_EQ(passkeys(), pks);
}

TEST_F(Join, FailuresBeforeAndAfterTheKeyLeaveNothing) {
  Value inv = invite("admin", "Carl Card", false);
  const std::string link = inv["link"];
  const std::string path = folder_ + "/" + inv["org"].get<std::string>() + ".json";
  Value card = call("JoinCard", Value::array({link}));
  useAgent(root_ + "/no-agent/orvane", Value::object());
  // The counts are taken after the card is read and before any join, as a baseline for the
  // card-mismatch cases.
  const std::size_t keys = keyBlobs(), pks = passkeys();

  // The card shown said something else: stopped before any key or passkey.
  for (const char* field : {"role", "person", "org"}) {
    SCOPED_TRACE(field);
    Value changed = card;
    changed[field] = "other";
    Value r = call("JoinLink", Value::array({link, "", changed}));
    EXPECT_EQ(r["error"], "not joined: check the link with whoever invited you, then run again "
                          "(--yes to skip this question)");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(keyBlobs(), keys);
    EXPECT_EQ(passkeys(), pks);
  }
  Value approve = card;
  approve["approve"] = true;
  // A card that claims device approval when the invite didn't ask for it is refused too.
  EXPECT_FALSE(call("JoinLink", Value::array({link, "", approve}))["ok"].get<bool>());

  // The invite joined once; the second use is refused by control after the key and the
  // passkey were made: the file and the key go again.
  Value first = call("JoinLink", Value::array({link, "", card}));
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
  // The console switches back first, because the sign-in in use can't be removed. An empty answer
  // means the removal worked.
  call("UseProfile", Value::array({"inviters.json"}));
  ASSERT_TRUE(call("RemoveProfile", Value::array({fs::path(path).filename().string()})) == "");
  // The key count is taken after the removal, so this check covers only the second join.
  const std::size_t keys2 = keyBlobs();
  Value second = call("JoinLink", Value::array({link, "", card}));
  EXPECT_FALSE(second["ok"].get<bool>());
  // Control refuses the spent invite with exit 2, and the key made for the attempt is taken away
  // again.
  EXPECT_EQ(second["code"], "refused");
  EXPECT_EQ(second["exit"], 2);
  EXPECT_FALSE(second.contains("file"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(keyBlobs(), keys2);

  // Links that can't be read or name no one.
  EXPECT_FALSE(call("JoinCard", Value::array({"orvane://invite?x=1"})).value("error", "").empty());
  Value bad = call("JoinCard", Value::array({"https://example.com"}));
  // A link that isn't an invite gets an answer made only of the error field.
  EXPECT_EQ(bad.size(), 1u) << "only the error: " << bad.dump();
}

TEST_F(Join, SavedSignInsThroughThePage) {
  Value terms = legal();
  Value made = call("CreateOrg", Value::array({newOrg("acme", false), true, terms["texts"], true}));
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  Value list = call("Profiles", Value::array());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["file"], "acme.json");
  EXPECT_EQ(list[0]["current"], true);
  EXPECT_EQ(list[0]["signed_in"], true);
  EXPECT_EQ(list[0]["host"], "localhost");
  EXPECT_EQ(list[0]["name"], "My Org");

  // The sign-in in use can't be removed.
  EXPECT_EQ(call("RemoveProfile", Value::array({"acme.json"})),
            "this sign-in is in use: switch to another first");
  // A name with path parts is refused, so only files in the console's folder can be picked.
  EXPECT_EQ(call("UseProfile", Value::array({"../x.json"}))["error"],
            "\"../x.json\" isn't a sign-in saved on this computer");
  // RememberName takes the profile's handle and a list of org rows. The display_name of the
  // matching row becomes the name that Profiles shows.
  EXPECT_EQ(call("RememberName", Value::array({"acme", Value::array({Value{
                {"org", "acme"}, {"handle", "acme"}, {"display_name", "Acme Renamed"},
                {"registry_state", "registered"}}})})),
            true);
  EXPECT_EQ(call("Profiles", Value::array())[0]["name"], "Acme Renamed");
  // UseOrg answers with the org it set.
  EXPECT_EQ(call("UseOrg", Value::array({"other-org"})), "other-org");

  // Another org on the same controller: this person's sign-in reaches it, no second key.
  const std::size_t keys = keyBlobs();
  Value np = {{"api", api_}, {"org", "Beta.Example"}, {"aud", "orvane-standin"}, {"rp_id", "localhost"}};
  // The new profile request names another org on the same controller. The existing sign-in already
  // reaches that org, so acme.json is reused, no key is made, no beta.json is written, and "beta"
  // becomes the org in use.
  Value beta = call("MakeProfile", Value::array({np}));
  ASSERT_TRUE(beta["ok"].get<bool>()) << beta.dump();
  EXPECT_EQ(beta["file"], "acme.json");
  EXPECT_EQ(beta["summary"], "uses your sign-in for acme on this computer, which reaches Beta.Example too: " +
                                 folder_ + "/acme.json");
  EXPECT_EQ(keyBlobs(), keys);
  EXPECT_FALSE(fs::exists(folder_ + "/beta.json"));
  EXPECT_EQ(call("Start", Value::array())["org"], "beta") << "the org asked for is the org in use";

  // Signing out keeps the file and its key.
  EXPECT_EQ(call("DropSession", Value::array()), "");
  EXPECT_EQ(call("Start", Value::array()).value("signed_in", false), false);
  EXPECT_TRUE(fs::exists(folder_ + "/acme.json"));
}

TEST(AgentJoinProver, NoAgentSilenceAndRefusal) {
  // mkdtemp replaces the XXXXXX in place. The directory is removed at the end, which is reached
  // only when every ASSERT before it passes.
  char t[] = "/tmp/orvane-agent-XXXXXX";
  const std::string dir = ::mkdtemp(t);
  // Each call overwrites the scenario file and points the fake agent at it, so every step below
  // sees only its own scenario.
  auto scenario = [&](const Value& v) {
    std::ofstream(dir + "/s.json") << base::json::Marshal(Value{{"join_proof", v}});
    ::setenv("ORVANE_FAKE_AGENT_SCENARIO", (dir + "/s.json").c_str(), 1);
  };
  auto ctx = base::Context::Background();
  // Not installed, or a relative path: the no-agent error.
  for (const std::string& exe : {dir + "/none", std::string("orvane")}) {
    cliprofile::AgentJoinProver p(exe);
    auto r = p.Begin(ctx, "org_1", "kid");
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), cliprofile::ErrNoAgent)) << r.error().Message();
  }
  // Silent past the limit (60 seconds in the console; shortened here).
  scenario(Value{{"sleep_ms", 3000}});
  cliprofile::AgentJoinProver slow(ORVANE_FAKE_AGENT);
  // The fake agent sleeps for 3000 ms and the limit is 300 ms, so Begin gives up with the timeout
  // message.
  slow.Timeout = std::chrono::milliseconds(300);
  auto late = slow.Begin(ctx, "org_1", "kid");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "the Orvane service gave no join proof in time");
  // A refusal's message, made one line.
  scenario(Value{{"mode", "error"}, {"message", "tunnel key\nlocked"}});
  cliprofile::AgentJoinProver refusing(ORVANE_FAKE_AGENT);
  auto no = refusing.Begin(ctx, "org_1", "kid");
  ASSERT_FALSE(no);
  // The newline in the agent's message becomes a space.
  EXPECT_EQ(no.error().Message(), "tunnel key locked");
  // The first step's answer.
  scenario(Value{{"computer", "pc-1"}, {"home_sso", true}});
  cliprofile::AgentJoinProver ok(ORVANE_FAKE_AGENT);
  auto first = ok.Begin(ctx, "org_1", "kid");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Computer, "pc-1");
  EXPECT_TRUE(first->HomeSSO);
  // The first step hands back the agent's public key and a nonce for the step that follows.
  EXPECT_TRUE(first->PublicKey());
  EXPECT_FALSE(first->NonceS.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
