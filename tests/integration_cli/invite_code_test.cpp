// orvane signup --invite against a real stand-in: an Admin mints an invite, and the invited person
// joins with its code alone (the command the People page shows when no link came back) into a
// fresh profile folder, with the device key in a software TPM and the passkey in the development
// authenticator, then works in the org; every refusal gives its exit status and writes nothing.
// Also: signup takes its controller from the sign-in in use, so the console's create-an-org line
// runs as written.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "control/base/json.h"
#include "control/cliprofile/neworg.h"
#include "control/cliprofile/profile.h"
#include "standin/db.h"
#include "standin/invite.h"
#include "tests/integration_cli/fixture.h"
#include "tests/support/swtpm.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliInviteCode : public CliStandin {
 protected:
  void Configure(standin::Options& opts) override { opts.DB = tmp_ + "/standin.db"; }

  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    CliStandin::SetUp();
    standin::SetInviteURL(svc_.get(), api_);
    auto p = json::Parse(ReadProfile());
    ASSERT_TRUE(p);
    aud_ = (*p).value("aud", "");
    ASSERT_FALSE(aud_.empty());
    folder_ = tmp_ + "/home/.config/Orvane/console";
  }

  // A fresh invite's code, minted by the demo Owner as the People page mints it.
  std::string mint(const std::string& role) {
    auto inv = Tool({"user", "invite", "--role", role, "--json"});
    EXPECT_EQ(inv.exit, 0) << inv.err;
    auto v = json::Parse(inv.out);
    EXPECT_TRUE(v) << inv.out;
    return v ? (*v).value("code", "") : "";
  }

  // orvane signup --invite from a terminal with no sign-in of its own.
  ToolRun join(const std::string& code, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"signup", "--invite", code, "--name", "Bob Builder", "--api", api_, "--aud", aud_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args, "", {"ORVANE_PROFILE="});
  }

  std::string aud_, folder_;
};

TEST_F(CliInviteCode, JoinsByTheCodeAloneThenWorksInTheOrg) {
  const std::string code = mint("admin");
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(filesIn(folder_).empty());

  auto joined = join(code, {"--accept-terms"});
  ASSERT_EQ(joined.exit, 0) << joined.err << joined.out;
  const std::string path = folder_ + "/org_demo.json";
  EXPECT_EQ(joined.out.rfind("joined ", 0), 0u) << joined.out;
  EXPECT_NE(joined.out.find(" as admin (" + path + ")\n"), std::string::npos) << joined.out;
  EXPECT_NE(joined.err.find("Terms of Service, version 2026-01"), std::string::npos) << joined.err;
  EXPECT_NE(joined.err.find("waiting for your passkey (a new one for this org)"), std::string::npos) << joined.err;

  // One profile, named after the org control answered with; nothing left under another name.
  auto p = cliprofile::Load(path);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Org, "org_demo");
  EXPECT_EQ(p->API, api_);
  EXPECT_EQ(p->Aud, aud_);
  EXPECT_EQ(p->KeyStore, "") << "the device key lives in the TPM";
  EXPECT_FALSE(p->KeyName.empty());
  EXPECT_FALSE(p->PasskeyID.empty());
  EXPECT_TRUE(cliprofile::SignedIn(*p));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& f : filesIn(folder_)) EXPECT_EQ(f.find("joining-"), std::string::npos) << f;

  // The new sign-in is the one the tool opens now, and it works in the org as the invite said.
  auto me = Tool({"me", "show", "--json"}, "", {"ORVANE_PROFILE="});
  ASSERT_EQ(me.exit, 0) << me.err;
  auto v = json::Parse(me.out);
  ASSERT_TRUE(v) << me.out;
  EXPECT_EQ((*v)["role"], "admin") << me.out;
  EXPECT_EQ((*v)["user"]["name"], "Bob Builder") << me.out;
  auto devices = Tool({"device", "list", "--json"}, "", {"ORVANE_PROFILE="});
  EXPECT_EQ(devices.exit, 0) << devices.err;

  // The invite was used: the same code again is refused and leaves the folder as it was.
  const auto before = filesIn(folder_);
  const std::string kept = slurp(path);
  auto again = Tool({"signup", "--invite", code, "--name", "Carl", "--api", api_, "--aud", aud_, "--accept-terms",
                     "--profile", tmp_ + "/carl.json"},
                    "", {"ORVANE_PROFILE="});
  EXPECT_EQ(again.exit, 2) << again.err;
  EXPECT_NE(again.err.find("this invite isn't valid"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(tmp_ + "/carl.json"));
  EXPECT_FALSE(fs::exists(tmp_ + "/carl.json.lock"));
  EXPECT_EQ(filesIn(folder_), before);
  EXPECT_EQ(slurp(path), kept);
}

TEST_F(CliInviteCode, AnOwnersSeatWaitsForAnOwnerWithItsBindingHash) {
  const std::string code = mint("owner");
  ASSERT_FALSE(code.empty());
  auto r = join(code, {"--accept-terms", "--key", "software", "--json"});
  EXPECT_EQ(r.exit, 3) << r.err << r.out;
  auto v = json::Parse(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ((*v)["org"], "org_demo");
  EXPECT_EQ((*v)["role"], "owner");
  EXPECT_EQ((*v)["pending"], true);
  EXPECT_EQ((*v).value("owner_bind_hash", "").size(), 43u) << r.out;
  // The seat is kept: it signs in once another Owner approved it.
  auto p = cliprofile::Load((*v).value("profile", ""));
  ASSERT_TRUE(p) << r.out;
  EXPECT_EQ(p->Org, "org_demo");
}

TEST_F(CliInviteCode, RefusalsGiveTheirExitStatusAndWriteNothing) {
  // An invite that ran out: its time is over in control's store.
  const std::string stale = mint("viewer");
  {
    auto db = standin::Db::Open(tmp_ + "/standin.db");
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE(db->Exec("UPDATE invites SET expires_ms = 1 WHERE role = 'viewer'"));
  }
  const std::string open = mint("tech");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string says;
  } cases[] = {
      {"an unknown code", {"signup", "--invite", "ABCD-EFGH-JKMN", "--name", "Bob", "--accept-terms"}, 2,
       "this invite isn't valid (used, revoked or unknown) (refused)"},
      {"an expired code", {"signup", "--invite", stale, "--name", "Bob", "--accept-terms"}, 2,
       "this invite has expired"},
      {"the terms not accepted", {"signup", "--invite", open, "--name", "Bob"}, 2,
       "read the terms above and give --accept-terms (refused)"},
      {"not a code", {"signup", "--invite", "hello there", "--name", "Bob", "--accept-terms"}, 1,
       "the invite code isn't an invite code"},
      {"no name", {"signup", "--invite", open, "--name", " ", "--accept-terms"}, 1, "your name is required"},
      {"a flag of creating an org", {"signup", "--invite", open, "--name", "Bob", "--ident", "bob"}, 1,
       "--invite joins an org"},
      {"half a controller", {"signup", "--invite", open, "--name", "Bob", "--accept-terms"}, 1,
       "give both --api and --aud"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // every case names its controller, except the one about it
    if (c.name != "half a controller") args.insert(args.end(), {"--api", api_, "--aud", aud_});
    else args.insert(args.end(), {"--aud", aud_});
    auto r = Tool(args, "", {"ORVANE_PROFILE="});
    EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(filesIn(folder_).empty()) << c.name << ": left " << filesIn(folder_).front();
  }
  // The code the refusals left open still joins.
  auto r = join(open, {"--accept-terms", "--key", "software"});
  EXPECT_EQ(r.exit, 0) << r.err;
}

// No --api or --aud and no sign-in anywhere: a usage error that names the flags.
TEST_F(CliInviteCode, WithoutAControllerNamesTheFlags) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"signup", "--invite", "ABCD-EFGH-JKMN", "--name", "Bob", "--accept-terms"},
        std::vector<std::string>{"signup", "--new-org", "acme", "--name", "Ann", "--ident", "ann", "--accept-terms"}}) {
    auto r = Tool(args, "", {"ORVANE_PROFILE="});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("--api and --aud are required"), std::string::npos) << r.err;
    EXPECT_TRUE(filesIn(folder_).empty());
  }
}

// The console's create-an-org line names no controller: run as written in a folder holding a
// signed-in profile, it creates the org on that profile's controller.
TEST_F(CliInviteCode, TheConsolesSignupLineRunsOnTheSignedInController) {
  const std::string folder = fs::path(profile_).parent_path().string();
  cliprofile::NewOrg n;
  n.Handle = "newco";
  n.Name = "New Co";
  n.Person = "Ann O'Neil";
  n.Ident = "ann";
  const std::string line = cliprofile::SignupLine(n, folder + "/newco.json");
  ASSERT_EQ(line.find("--api"), std::string::npos) << line;
  auto r = Shell(line, {"ORVANE_PROFILE="});
  ASSERT_EQ(r.exit, 0) << line << "\n" << r.err << r.out;
  EXPECT_EQ(r.out, "created New Co (" + folder + "/newco.json)\n");
  EXPECT_NE(r.err.find("the controller of " + profile_ + ": " + api_ + " (" + aud_ + ")"), std::string::npos)
      << r.err;
  auto p = cliprofile::Load(folder + "/newco.json");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->API, api_);
  EXPECT_EQ(p->Aud, aud_);
  EXPECT_EQ(p->Org, "newco");
  auto me = Tool({"me", "show", "--json", "--profile", folder + "/newco.json"}, "", {"ORVANE_PROFILE="});
  ASSERT_EQ(me.exit, 0) << me.err;
  auto v = json::Parse(me.out);
  ASSERT_TRUE(v) << me.out;
  EXPECT_EQ((*v)["role"], "owner");
  EXPECT_EQ((*v)["user"]["name"], "Ann O'Neil");
}

}  // namespace
}  // namespace orvane::testing
