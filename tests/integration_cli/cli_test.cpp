// The orvane tool against a real stand-in, as a person runs it from a terminal: the console's
// commands give the same result and exit status, writes step up with the development
// authenticator, dry runs change nothing, batches run from the strip's text, Owner approvals
// are approved over their challenge, and failures say why with an exit status and write nothing.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"
#include "control/protocol/envelope.h"
#include "standin/invite.h"
#include "tests/integration_cli/fixture.h"

namespace orvane::testing {
namespace {

namespace json = base::json;

json::Value parse(const std::string& s) {
  auto v = json::Parse(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : json::Value();
}

std::string statusOf(CliStandin& t, const std::string& device) {
  auto r = t.Tool({"device", "show", "--device", device, "--json"});
  EXPECT_EQ(r.exit, 0) << r.err;
  auto v = parse(r.out);
  return v.is_object() && v.contains("status") ? v["status"].get<std::string>() : "";
}

using CliTest = CliStandin;

TEST_F(CliTest, FailuresGiveTheirExitStatusAndWriteNothing) {
  const std::string before = ReadProfile();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
    std::string says;
  } cases[] = {
      {{"nosuch", "list"}, {}, 1, "unknown command \"nosuch\""},
      {{"device", "frob"}, {}, 1, "orvane device has no verb \"frob\""},
      {{"device"}, {}, 1, "orvane device needs a verb"},
      {{"device", "list", "--bogus", "x"}, {}, 1, "orvane device list has no --bogus"},
      {{"device", "show", "--device"}, {}, 1, "--device needs a value"},
      {{"device", "show"}, {}, 1, "--device is required"},
      {{"device", "show", "--device", "a", "--device", "b"}, {}, 1, "--device is given twice"},
      {{"grant", "intake", "set", "--mode", "open", "--version", "x1"}, {}, 1, "--version must be an integer"},
      {{"group", "create", "--name", "x", "--techs=maybe"}, {}, 1, "--techs must be true or false"},
      {{"device", "list"}, {"ORVANE_PROFILE="}, 2, "no profile on this computer yet"},
      {{"device", "list"}, {"ORVANE_PROFILE=/nonexistent/p.json"}, 2, "/nonexistent/p.json"},
  };
  for (const auto& c : cases) {
    auto r = Tool(c.args, "", c.env);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << "wanted: " << c.says << "\ngot: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadProfile(), before) << "a failed command wrote to the profile";
}

TEST_F(CliTest, UnreachableControlIsExitOneAndWritesNothing) {
  server_->Stop();
  const std::string before = ReadProfile();
  auto r = Tool({"device", "list"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("(unreachable)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadProfile(), before);
}

TEST_F(CliTest, ReadPrintsATableOrJSON) {
  auto table = Tool({"device", "list"});
  ASSERT_EQ(table.exit, 0) << table.err;
  EXPECT_EQ(table.out.rfind("ADDR", 0), 0u) << table.out;  // the header, columns in key order
  EXPECT_NE(table.out.find("dana-laptop"), std::string::npos);
  auto js = Tool({"device", "list", "--json"});
  ASSERT_EQ(js.exit, 0) << js.err;
  auto v = parse(js.out);
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.size(), 5u);
}

TEST_F(CliTest, WriteStepsUpWithTheDevelopmentAuthenticator) {
  ASSERT_EQ(statusOf(*this, "dev_lap1"), "active");
  auto r = Tool({"device", "suspend", "--device", "dev_lap1"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("waiting for your passkey: orvane device suspend --device dev_lap1"), std::string::npos)
      << r.err;
  EXPECT_EQ(statusOf(*this, "dev_lap1"), "suspended");

  // Without the authenticator there is no passkey: the write is not done.
  auto none = Tool({"device", "resume", "--device", "dev_lap1"}, "",
                   {"ORVANE_DEV_AUTHENTICATOR=" + tmp_ + "/no-such-authenticator.json"});
  EXPECT_NE(none.exit, 0);
  EXPECT_EQ(statusOf(*this, "dev_lap1"), "suspended");
}

TEST_F(CliTest, DryRunChangesNothingAndAsksNoPasskey) {
  // Control wants this write stepped up even to try it: a dry run never asks the passkey, so
  // the answer is the refusal, and nothing changed.
  auto r = Tool({"device", "suspend", "--device", "dev_nas1", "--dry-run", "--json"});
  EXPECT_EQ(r.exit, 2) << r.err;
  auto v = parse(r.out);
  EXPECT_EQ(v.value("code", ""), "step_up") << r.out;
  EXPECT_EQ(r.err.find("waiting for your passkey"), std::string::npos) << r.err;
  EXPECT_EQ(statusOf(*this, "dev_nas1"), "active");
}

TEST_F(CliTest, BatchRunsTheStripsText) {
  // What the strip shows for a batch: one printed command line per write.
  const std::string text =
      "orvane device suspend --device dev_lap1\n"
      "\n"
      "# the storage box too\n"
      "orvane device suspend --device dev_nas1\n";
  auto r = Tool({"batch", "run", "--file", "-", "--json"}, text);
  ASSERT_EQ(r.exit, 0) << r.err << r.out;
  auto v = parse(r.out);
  ASSERT_EQ(v["items"].size(), 2u);
  for (const auto& it : v["items"]) EXPECT_EQ(it["status"], "done") << r.out;
  EXPECT_NE(r.err.find("waiting for your passkey"), std::string::npos);
  EXPECT_EQ(statusOf(*this, "dev_lap1"), "suspended");
  EXPECT_EQ(statusOf(*this, "dev_nas1"), "suspended");

  // A refused write stops the batch: the rest don't run and the exit status says so.
  const std::string refused =
      "orvane device resume --device dev_gw1\n"
      "orvane device resume --device dev_lap1\n";
  auto bad = Tool({"batch", "run", "--file", "-", "--json"}, refused);
  EXPECT_EQ(bad.exit, 5) << bad.err << bad.out;  // dev_gw1 is active: a conflict
  auto b = parse(bad.out);
  EXPECT_EQ(b["items"][0]["status"], "refused");
  EXPECT_EQ(b["items"][1]["status"], "not_run");
  EXPECT_EQ(statusOf(*this, "dev_lap1"), "suspended");

  // A line that doesn't build stops everything before anything is sent.
  auto broken = Tool({"batch", "run", "--file", "-"},
                     "orvane device resume --device dev_lap1\norvane device resume --dev dev_nas1\n");
  EXPECT_EQ(broken.exit, 1);
  EXPECT_NE(broken.err.find("write 2: orvane device resume has no --dev"), std::string::npos) << broken.err;
  EXPECT_EQ(statusOf(*this, "dev_lap1"), "suspended");
}

TEST_F(CliTest, EdgeIgnitionShowsItsCodeOnce) {
  const std::string image = "registry.example/orvane-relay@sha256:" + std::string(64, 'a');
  auto r = Tool({"edge", "ignition", "--kind", "relay", "--name", "relay-1", "--image", image,
                 "--control_url", "https://control.example", "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  auto v = parse(r.out);
  const std::string code = v.value("code", "");
  EXPECT_EQ(code.rfind("ign_", 0), 0u) << r.out;
  // The store keeps the hash; the answer shows the code beside it once.
  EXPECT_EQ(v.value("hash", ""), base::HexEncode(base::Sha256(code)));
  EXPECT_EQ(v.value("zone", ""), "infra");
  auto again = Tool({"edge", "ignition", "--kind", "relay", "--name", "relay-2", "--image", image,
                     "--control_url", "https://control.example", "--json"});
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_NE(parse(again.out).value("code", ""), code);

  // The notice's placeholders left in: refused, nothing made.
  auto filled = Tool({"edge", "ignition", "--kind", "relay", "--name", "<relay-name>", "--image",
                      "<orvane-gateway-image@sha256:...>", "--control_url", "<control-url>"});
  EXPECT_EQ(filled.exit, 1);
  EXPECT_NE(filled.err.find("fill in the <parts>"), std::string::npos) << filled.err;
  EXPECT_EQ(filled.out, "");
}

TEST_F(CliTest, InviteJoined) {
  standin::SetInviteURL(svc_.get(), api_);
  auto inv = Tool({"user", "invite", "--role", "admin", "--json"});
  ASSERT_EQ(inv.exit, 0) << inv.err;
  const std::string link = parse(inv.out).value("link_v1", "");
  ASSERT_EQ(link.rfind("orvane://invite?", 0), 0u) << inv.out;

  const std::string bob = tmp_ + "/bob.json";
  const std::vector<std::string> noProfile{"ORVANE_PROFILE="};
  auto noName = Tool({"join", "--link", link, "--key", "software", "--profile", bob}, "", noProfile);
  EXPECT_EQ(noName.exit, 1);
  EXPECT_NE(noName.err.find("your name is required"), std::string::npos) << noName.err;
  EXPECT_FALSE(std::filesystem::exists(bob));

  auto joined = Tool({"join", "--link", link, "--name", "Bob Builder", "--key", "software", "--profile", bob}, "",
                     noProfile);
  ASSERT_EQ(joined.exit, 0) << joined.err << joined.out;
  EXPECT_NE(joined.out.find("joined"), std::string::npos) << joined.out;
  auto me = Tool({"me", "show", "--json", "--profile", bob}, "", noProfile);
  ASSERT_EQ(me.exit, 0) << me.err;
  auto v = parse(me.out);
  EXPECT_EQ(v["role"], "admin") << me.out;
  EXPECT_EQ(v["user"]["name"], "Bob Builder") << me.out;

  // The invite joined once: a second use is refused and leaves no profile behind.
  const std::string carl = tmp_ + "/carl.json";
  auto again = Tool({"join", "--link", link, "--name", "Carl", "--key", "software", "--profile", carl}, "", noProfile);
  EXPECT_NE(again.exit, 0) << again.out;
  EXPECT_FALSE(std::filesystem::exists(carl));
}

TEST_F(CliTest, LogoutThenLoginWithThePasskey) {
  auto out = Tool({"logout"});
  ASSERT_EQ(out.exit, 0) << out.err;
  auto refused = Tool({"device", "list"});
  EXPECT_NE(refused.exit, 0) << "signed out, yet the read ran";
  auto in = Tool({"login", "--no-sso"});
  ASSERT_EQ(in.exit, 0) << in.err;
  EXPECT_NE(in.err.find("waiting for your passkey"), std::string::npos) << in.err;
  EXPECT_NE(in.out.find("signed in to demo"), std::string::npos) << in.out;
  EXPECT_EQ(in.out.find("sess"), std::string::npos) << "the session token is never shown";
  EXPECT_EQ(Tool({"device", "list"}).exit, 0);
}

TEST_F(CliTest, SavedSignInsInitListUseForget) {
  const std::vector<std::string> folderOnly{"ORVANE_PROFILE="};
  for (std::string org : {"acme", "beta"}) {
    auto made = Tool({"profile", "init", "--api", api_, "--aud", "orvane-standin", "--org", org, "--key", "software"},
                     "", folderOnly);
    ASSERT_EQ(made.exit, 0) << made.err;
    EXPECT_NE(made.out.find("/home/.config/Orvane/console/" + org + ".json"), std::string::npos) << made.out;
  }
  auto list = Tool({"profile", "signins", "--json"}, "", folderOnly);
  ASSERT_EQ(list.exit, 0) << list.err;
  auto rows = parse(list.out);
  ASSERT_EQ(rows.size(), 2u) << list.out;
  std::string current;
  for (const auto& r : rows) {
    EXPECT_FALSE(r["signed_in"].get<bool>());
    if (r["current"].get<bool>()) current = r["org"];
  }
  EXPECT_EQ(current, "beta") << "the newest sign-in is the one opened";

  auto use = Tool({"profile", "use", "acme"}, "", folderOnly);
  ASSERT_EQ(use.exit, 0) << use.err;
  for (const auto& r : parse(Tool({"profile", "signins", "--json"}, "", folderOnly).out))
    EXPECT_EQ(r["current"].get<bool>(), r["org"] == "acme") << r.dump();

  auto inUse = Tool({"profile", "forget", "acme.json"}, "", folderOnly);
  EXPECT_EQ(inUse.exit, 1);
  EXPECT_NE(inUse.err.find("this sign-in is in use"), std::string::npos) << inUse.err;
  auto gone = Tool({"profile", "forget", "beta"}, "", folderOnly);
  EXPECT_EQ(gone.exit, 0) << gone.err;
  EXPECT_EQ(parse(Tool({"profile", "signins", "--json"}, "", folderOnly).out).size(), 1u);
  auto outside = Tool({"profile", "forget", "../x.json"}, "", folderOnly);
  EXPECT_EQ(outside.exit, 1);
}

// The console's sign-in: an Owner approval waiting in its org.
const std::string kOwnerBody = R"({"owner":"kid_owner_new","reason":"new laptop"})";

class CliApproval : public CliStandin {
 protected:
  void Seed(json::Value& seed) override {
    json::Value view = {
        {"purpose", "owner-bind"},
        {"approval",
         {{"id", "apr_own1"},
          {"org", "org_demo"},
          {"kind", "anchor-use"},
          {"hashes", {protocol::BodyHash(kOwnerBody)}},
          {"not_after", "2099-01-01T00:00:00Z"}}},
        {"detail", {{"body", base::Base64Encode(kOwnerBody)}}}};
    seed["approvals"] = {{{"id", "apr_own1"},
                          {"org", "org_demo"},
                          {"kind", "anchor-use"},
                          {"subject", view},
                          {"requested_by", "user:usr_demo"},
                          {"created_at", "2026-12-15T06:00:00Z"},
                          {"expires_at", "2099-01-01T00:00:00Z"}}};
  }
};

TEST_F(CliApproval, OwnerApprovalShownThenApproved) {
  auto shown = Tool({"approval", "show", "--id", "apr_own1"});
  ASSERT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find("Owner approval apr_own1 (owner-bind)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("owner: kid_owner_new"), std::string::npos) << shown.out;

  auto unknown = Tool({"approval", "approve", "--id", "apr_nope"});
  EXPECT_NE(unknown.exit, 0);
  EXPECT_EQ(unknown.err.find("waiting for your passkey"), std::string::npos) << unknown.err;

  auto ok = Tool({"approval", "approve", "--id", "apr_own1"});
  EXPECT_EQ(ok.exit, 0) << ok.err;
  EXPECT_NE(ok.out.find("owner: kid_owner_new"), std::string::npos) << ok.out;  // shown first
  EXPECT_NE(ok.err.find("waiting for your passkey: orvane approval approve --id apr_own1"), std::string::npos)
      << ok.err;

  auto list = Tool({"approval", "list", "--json"});
  ASSERT_EQ(list.exit, 0) << list.err;
  bool seen = false;
  for (const auto& a : parse(list.out)) {
    if (a.value("id", "") != "apr_own1") continue;
    seen = true;
    EXPECT_EQ(a.value("state", ""), "approved") << list.out;
    EXPECT_EQ(a.value("decided_by", ""), "user:usr_demo");
  }
  EXPECT_TRUE(seen) << list.out;
  // Approved once: a second time finds nothing pending.
  auto twice = Tool({"approval", "approve", "--id", "apr_own1"});
  EXPECT_NE(twice.exit, 0);
}

std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CliTest, BugReportCollectedWithoutItsSecretsThenSubmitted) {
  auto prof = cliprofile::Load(profile_);
  ASSERT_TRUE(prof) << prof.error().Message();
  ASSERT_FALSE(prof->Org.empty());
  // Secrets of every kind the report removes, planted in a draft given on standard input.
  const std::vector<std::string> secrets = {
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
      "CorrectHorseBattery42",
      "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
      "AKIAIOSFODNN7EXAMPLE",
      "ghp_16C7e42F292c6912E7710c838347Ae178B4a",
      "Zk9vYmFyQmF6UXV4MTIzNDU2Nzg5MA",
      "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj",
  };
  const std::string draft = "# Sign-in to " + prof->Org + " fails with a 401\n\n"
      "- component: console\n- kind: bug\n- frequency: always\n\n"
      "## What happened\nThe log said Authorization: Bearer " + secrets[0] + "\n"
      "my config had password=" + secrets[1] + " and api_key: " + secrets[2] + "\n"
      "aws " + secrets[3] + " github " + secrets[4] + "\n"
      "invite orvane://invite?v=1&t=" + secrets[5] + "\n"
      "-----BEGIN PRIVATE KEY-----\n" + secrets[6] + "\n-----END PRIVATE KEY-----\n\n"
      "## Steps\n1. sign in\n2. run orvane device list\n";
  const std::string out = tmp_ + "/reports";
  auto got = Tool({"bug", "collect", "--draft", "-", "--out", out, "--json"}, draft);
  ASSERT_EQ(got.exit, 0) << got.err << got.out;
  auto v = parse(got.out);
  const std::string dir = v.value("dir", "");
  ASSERT_EQ(dir.rfind(out + "/orvane-bug-", 0), 0u) << got.out;
  for (const char* name : {"preview.txt", "report.json", "report.md"}) {
    const std::string text = slurpFile(dir + "/" + name);
    ASSERT_FALSE(text.empty()) << name;
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << name << " holds " << s;
    EXPECT_EQ(std::filesystem::status(dir + "/" + name).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none)
        << name;
  }
  // The profile's org is masked, the steps kept; the readable form shows the same preview.
  const std::string preview = slurpFile(dir + "/preview.txt");
  EXPECT_NE(preview.find("NOTHING HAS BEEN SENT"), std::string::npos) << preview;
  auto rep = parse(slurpFile(dir + "/report.json"));
  EXPECT_EQ(rep.value("title", ""), "Sign-in to org-1 fails with a 401") << rep.dump();
  EXPECT_EQ(rep["steps"].size(), 2u);
  auto shown = Tool({"bug", "collect", "--draft", "-", "--out", out}, draft);
  ASSERT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find("NOTHING HAS BEEN SENT"), std::string::npos) << shown.out;
  for (const auto& s : secrets) EXPECT_EQ(shown.out.find(s), std::string::npos) << s;

  // A draft that doesn't check writes no folder.
  const std::string bad = tmp_ + "/bad";
  auto refused = Tool({"bug", "collect", "--draft", "-", "--out", bad}, "no title here\n");
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("draft"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(!std::filesystem::exists(bad) || std::filesystem::is_empty(bad));

  const std::string report = "@" + dir + "/report.json";
  auto tried = Tool({"bug", "submit", "--report", report, "--dry-run", "--json"});
  // A dry run never asks the passkey: control, which wants one even to try this write, refuses.
  EXPECT_EQ(tried.exit, 2) << tried.err;
  EXPECT_EQ(parse(tried.out).value("code", ""), "step_up") << tried.out;
  EXPECT_EQ(tried.err.find("waiting for your passkey"), std::string::npos) << tried.err;

  // Without a passkey it isn't sent.
  auto none = Tool({"bug", "submit", "--report", report}, "",
                   {"ORVANE_DEV_AUTHENTICATOR=" + tmp_ + "/no-such-authenticator.json"});
  EXPECT_NE(none.exit, 0) << none.out;
  auto empty = Tool({"bug", "list", "--json"});
  ASSERT_EQ(empty.exit, 0) << empty.err;
  EXPECT_EQ(parse(empty.out).size(), 0u) << empty.out;

  // Sent with the passkey: control lists it, holding exactly the collected report.
  auto sent = Tool({"bug", "submit", "--report", report, "--json"});
  ASSERT_EQ(sent.exit, 0) << sent.err << sent.out;
  EXPECT_NE(sent.err.find("waiting for your passkey: orvane bug submit --report " + report), std::string::npos)
      << sent.err;
  const std::string id = parse(sent.out).value("id", "");
  ASSERT_FALSE(id.empty()) << sent.out;
  auto list = Tool({"bug", "list", "--json"});
  ASSERT_EQ(list.exit, 0) << list.err;
  auto rows = parse(list.out);
  ASSERT_EQ(rows.size(), 1u) << list.out;
  EXPECT_EQ(rows[0].value("id", ""), id);
  auto one = Tool({"bug", "show", "--id", id, "--json"});
  ASSERT_EQ(one.exit, 0) << one.err;
  EXPECT_EQ(parse(one.out)["report"], rep);
}

TEST_F(CliTest, BugGuideAndSubmitErrors) {
  auto g = Tool({"bug", "guide", "--json"});
  ASSERT_EQ(g.exit, 0) << g.err;
  auto v = parse(g.out);
  EXPECT_EQ(v.value("schema", ""), "orvane.bugguide.v1");
  EXPECT_EQ(v["collect"].value("command", ""), "orvane bug collect --draft report.md --json");
  EXPECT_NE(v.value("template", "").find("## What happened"), std::string::npos) << g.out;

  std::ofstream(tmp_ + "/notareport.json") << R"({"hello":"world"})";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"bug", "submit"}, "--report is required"},
      {{"bug", "submit", "--report", tmp_ + "/notareport.json"}, "--report takes @"},
      {{"bug", "submit", "--report", "@" + tmp_ + "/nosuch.json"}, "no such file"},
      {{"bug", "submit", "--report", "@" + tmp_ + "/notareport.json"}, "isn't a collected bug report"},
      {{"bug", "collect"}, "--draft is required"},
      {{"bug", "collect", "--draft", tmp_ + "/nosuch.md"}, "no such file"},
      {{"bug", "collect", "--draft", "-", "--unmask", "passwords"}, "passwords"},
  };
  for (const auto& c : cases) {
    auto r = Tool(c.args);
    EXPECT_EQ(r.exit, 1) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << "wanted: " << c.says << "\ngot: " << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto list = Tool({"bug", "list", "--json"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(parse(list.out).size(), 0u) << list.out;
}

std::size_t count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST_F(CliTest, HelpListsTheToolsOwnVerbsBesideTheTables) {
  auto top = Tool({"--help"});
  ASSERT_EQ(top.exit, 0) << top.err;
  for (const char* line : {"orvane bug guide", "orvane bug collect --draft", "orvane bug submit --report @FILE",
                           "orvane profile init", "orvane approval approve --id", "orvane batch run --file"})
    EXPECT_NE(top.out.find(line), std::string::npos) << line << "\n" << top.out;

  // A noun's verbs: the tool's own first, then the table's, each verb once.
  struct Case {
    std::string noun;
    std::vector<std::string> verbs;
  } cases[] = {
      {"bug", {"\n  guide ", "\n  collect ", "\n  submit ", "\n  list ", "\n  show ", "\n  withdraw "}},
      {"approval", {"\n  show ", "\n  approve ", "\n  list "}},
      {"profile", {"\n  init ", "\n  signins ", "\n  use ", "\n  forget "}},
      {"batch", {"\n  run "}},
  };
  for (const auto& c : cases) {
    auto r = Tool({c.noun, "--help"});
    ASSERT_EQ(r.exit, 0) << c.noun << " " << r.err;
    for (const auto& v : c.verbs) EXPECT_EQ(count(r.out, v), 1u) << c.noun << v << "\n" << r.out;
  }
  // Without a profile the tool's own verbs are still listed.
  auto bare = Tool({"bug", "--help"}, "", {"ORVANE_PROFILE="});
  ASSERT_EQ(bare.exit, 0) << bare.err;
  for (const char* v : {"\n  guide ", "\n  collect ", "\n  submit "}) EXPECT_EQ(count(bare.out, v), 1u) << bare.out;
  EXPECT_EQ(bare.out.find("\n  withdraw "), std::string::npos) << bare.out;
}

// The console's core on the same profile, for the same commands.
struct Console {
  std::shared_ptr<session::ProfileSession> sess;
  std::unique_ptr<app::App> app;
};

Console console(const std::string& profile) {
  auto s = session::ProfileSession::Make(profile);
  EXPECT_TRUE(s) << s.error().Message();
  Console c{*s, std::make_unique<app::App>(*s)};
  auto st = c.app->LoadVerbs(base::Context::Background());
  EXPECT_TRUE(st) << st.error().Message();
  return c;
}

TEST_F(CliTest, TheConsolesCommandsGiveTheSameResultInTheTool) {
  auto c = console(profile_);
  struct Case {
    std::string noun, verb;
    std::vector<command::Flag> flags;
    bool dryRun = false;
  } cases[] = {
      {"device", "list", {}},
      {"device", "show", {{"device", "dev_nas1", false}}},
      {"device", "show", {{"device", "dev_none", false}}},  // not found: exit 4
      {"org", "show", {}},
      {"fwzone", "list", {}},
      {"rule", "list", {}},
      {"site", "list", {}},
      {"nat", "list", {}},
      {"profile", "list", {}},
      {"group", "list", {}},
      {"name", "list", {}},
      {"edge", "placements", {}},
      {"approval", "list", {}},
      {"device", "suspend", {{"device", "dev_nas1", false}}, true},
      {"device", "resume", {{"device", "dev_gw1", false}}, true},  // conflict: exit 5
      {"device", "show", {{"device", "", true}}},                   // empty value: '' given
  };
  for (const auto& k : cases) {
    app::Result want = k.dryRun ? c.app->DryRun(base::Context::Background(), k.noun, k.verb, k.flags)
                                : c.app->Run(base::Context::Background(), k.noun, k.verb, k.flags);
    std::vector<std::string> args{k.noun, k.verb};
    for (const auto& f : k.flags) {
      args.push_back("--" + f.Name);
      args.push_back(f.Value);
    }
    if (k.dryRun) args.push_back("--dry-run");
    args.push_back("--json");
    auto got = Tool(args);
    SCOPED_TRACE(want.Command);
    EXPECT_EQ(got.exit, want.Exit) << got.err;
    if (want.OK) {
      EXPECT_EQ(got.out, want.ResultJSON + "\n");
    } else {
      auto v = parse(got.out);
      EXPECT_EQ(v.value("code", ""), want.Code);
      EXPECT_EQ(v.value("error", ""), want.Error);
    }
  }
}

TEST_F(CliTest, ConsoleAndToolShareOneProfilesCounter) {
  constexpr int kEach = 200;
  auto s = session::ProfileSession::Make(profile_);
  ASSERT_TRUE(s) << s.error().Message();
  std::atomic<int> consoleBad{0};
  std::string consoleWhy;
  std::thread consoleSide([&] {
    for (int i = 0; i < kEach; ++i) {
      auto opened = (*s)->Open(app::Prompt{});
      if (!opened) {
        ++consoleBad;
        consoleWhy = opened.error().Message();
        continue;
      }
      auto ans = opened->Caller->CallStepUp(base::Context::Background(), "device", "list",
                                            adminclient::Request{}, adminclient::Prover{});
      auto kept = opened->Keep();
      if (!ans || !ans->Response.OK || !kept) {
        ++consoleBad;
        consoleWhy = !ans ? ans.error().Message() : ans->Response.Code + " " + ans->Response.Error;
      }
    }
  });
  int toolBad = 0;
  std::string toolWhy;
  for (int i = 0; i < kEach; ++i) {
    auto r = Tool({"device", "list", "--json"});
    if (r.exit != 0) {
      ++toolBad;
      toolWhy = r.err;
    }
  }
  consoleSide.join();
  EXPECT_EQ(consoleBad.load(), 0) << consoleWhy;
  EXPECT_EQ(toolBad, 0) << toolWhy;
  EXPECT_EQ(toolWhy.find("counter_replay"), std::string::npos);
  auto p = cliprofile::Load(profile_);
  ASSERT_TRUE(p);
  EXPECT_GE(p->Ctr, static_cast<std::uint64_t>(2 * kEach));
}

}  // namespace
}  // namespace orvane::testing
