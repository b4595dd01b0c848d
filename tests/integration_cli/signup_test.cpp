// orvane signup against a real stand-in: a new org made from a fresh terminal with its device
// key in a software TPM and its owner passkey in the development authenticator, then used; and
// every refusal with its exit status, leaving no profile, lock or side file behind.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "control/base/json.h"
#include "control/cliprofile/profile.h"
#include "tests/integration_cli/fixture.h"
#include "tests/support/swtpm.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// A missing file reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of folder (none when it doesn't exist).
std::vector<std::string> filesIn(const std::string& folder) {
  // Names only, in directory order.
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form yields an empty list for a missing folder instead of throwing. The refusal
  // tests depend on this, because folder_ exists only once a signup writes into it.
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  return out;
}

class CliSignup : public CliStandin {
 protected:
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    CliStandin::SetUp();
    auto p = json::Parse(ReadProfile());
    ASSERT_TRUE(p);
    aud_ = (*p).value("aud", "");
    ASSERT_FALSE(aud_.empty());
    // Not created here; the tool creates it when it saves a profile.
    folder_ = tmp_ + "/orgs";
  }

  // orvane signup with the form's usual values, then extra arguments; no current profile.
  ToolRun signup(const std::string& handle, const std::vector<std::string>& extra,
                 const std::string& ident = "ann") {
    // The handle comes first after --new-org; --rp-id names the same host as api_.
    std::vector<std::string> args{"signup", "--new-org", handle, "--org-name", "My Org", "--name", "Ann Owner",
                                  "--ident", ident, "--api", api_, "--aud", aud_, "--rp-id", "localhost"};
    args.insert(args.end(), extra.begin(), extra.end());
    // An empty ORVANE_PROFILE leaves the tool with no current profile, as in a fresh terminal.
    return Tool(args, "", {"ORVANE_PROFILE="});
  }

  std::string aud_, folder_;
};

TEST_F(CliSignup, CreatesAnOrgWithItsKeyInTheTpmThenRunsInIt) {
  const std::string path = folder_ + "/my-org.json";
  // The handle as a person types it: blanks and capitals.
  auto made = signup(" My-Org ", {"--profile", path, "--accept-terms"});
  ASSERT_EQ(made.exit, 0) << made.err << made.out;
  EXPECT_EQ(made.out, "created My Org (" + path + ")\n");
  EXPECT_NE(made.err.find("By creating an org you accept these terms."), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("Terms of Service, version 2026-01"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("waiting for your passkey (a new one for this org)"), std::string::npos) << made.err;

  auto p = cliprofile::Load(path);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Org, "my-org");
  EXPECT_EQ(p->KeyStore, "") << "the device key lives in the TPM";
  EXPECT_FALSE(p->KeyName.empty());
  EXPECT_FALSE(p->PasskeyID.empty());
  // Only the permission bits are compared: the profile must be readable and writable by its owner
  // alone.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(folder_ + "/my-org.name"), "My Org\n");
  const std::string orgid = slurp(folder_ + "/my-org.orgid");
  // The orgid file starts with the handle, a space, then the org id.
  EXPECT_EQ(orgid.rfind("my-org org_", 0), 0u) << orgid;

  // The new org answers as its Owner, from the same terminal, on the new profile.
  auto me = Tool({"me", "show", "--json", "--profile", path}, "", {"ORVANE_PROFILE="});
  ASSERT_EQ(me.exit, 0) << me.err;
  auto v = json::Parse(me.out);
  ASSERT_TRUE(v) << me.out;
  EXPECT_EQ((*v)["role"], "owner") << me.out;
  EXPECT_EQ((*v)["user"]["name"], "Ann Owner") << me.out;

  // A signed-in profile for the handle refuses a second sign-up and stays as it was.
  const std::string before = slurp(path);
  // Same handle and path: refused with exit 1, and the saved profile stays byte for byte the same.
  auto again = signup("my-org", {"--profile", path, "--accept-terms"});
  EXPECT_EQ(again.exit, 1) << again.err;
  EXPECT_NE(again.err.find("a sign-in for my-org is already saved on this computer"), std::string::npos)
      << again.err;
  EXPECT_EQ(slurp(path), before);
}

TEST_F(CliSignup, TheRegistryRequestGivesItsApprovalAsJSON) {
  const std::string path = folder_ + "/reg-org.json";
  auto made = signup("reg-org", {"--profile", path, "--register", "--accept-terms", "--json"});
  ASSERT_EQ(made.exit, 0) << made.err << made.out;
  auto v = json::Parse(made.out);
  ASSERT_TRUE(v) << made.out;
  EXPECT_EQ((*v)["profile"], path);
  EXPECT_EQ((*v)["org"], "reg-org");
  // The id control assigned, starting with org_, unlike the handle.
  EXPECT_EQ((*v).value("org_id", "").rfind("org_", 0), 0u) << made.out;
  const std::string approval = (*v).value("register", "");
  ASSERT_FALSE(approval.empty()) << made.out;
  // The registration approval is the new org's, shown from its profile.
  auto shown = Tool({"approval", "show", "--id", approval, "--profile", path}, "", {"ORVANE_PROFILE="});
  EXPECT_EQ(shown.exit, 0) << shown.err << shown.out;
  EXPECT_NE(shown.out.find(approval), std::string::npos) << shown.out;
}

TEST_F(CliSignup, RefusalsGiveTheirExitStatusAndWriteNothing) {
  // Exit statuses used below: 1 for checks the tool makes before asking control, 2 for refusals, 5
  // for a taken handle.
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after the usual form
    std::string handle;
    std::string ident;
    int exit;
    std::string says;
  } cases[] = {
      {"terms not accepted", {}, "acme", "ann", 2, "read the terms above and give --accept-terms"},
      {"a handle with a dot", {"--accept-terms"}, "my.org", "ann", 1, "the handle \"my.org\" is lowercase letters"},
      {"a reserved device name", {"--accept-terms"}, "con", "ann", 1, "the handle \"con\" is lowercase letters"},
      {"an ident too short", {"--accept-terms"}, "acme", "a", 1, "how you sign in is 2-63"},
      {"--profile naming another file", {"--accept-terms", "--profile", "/tmp/x/other.json"}, "acme", "ann", 1,
       "--profile must name acme.json"},
      {"a handle control knows", {"--accept-terms"}, "demo", "ann", 5, "the handle demo is taken (conflict)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra = c.args;
    bool hasProfile = false;
    for (const auto& a : extra) hasProfile |= a == "--profile";
    // Only cases without a --profile of their own get one in folder_; the case naming
    // /tmp/x/other.json keeps it, and the tool must refuse that before writing anything.
    if (!hasProfile) extra.insert(extra.end(), {"--profile", folder_ + "/" + c.handle + ".json"});
    auto r = signup(c.handle, extra, c.ident);
    EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // The message after << is built only when the expectation fails, which is when the folder has
    // entries, so front() always has one.
    EXPECT_TRUE(filesIn(folder_).empty()) << c.name << ": left " << filesIn(folder_).front();
  }

  // Control can't be reached.
  auto down = Tool({"signup", "--new-org", "acme", "--name", "Ann", "--ident", "ann", "--api",
                    "http://localhost:1", "--aud", aud_, "--profile", folder_ + "/acme.json", "--accept-terms"},
                   "", {"ORVANE_PROFILE="});
  EXPECT_EQ(down.exit, 1) << down.err;
  EXPECT_NE(down.err.find("(unreachable)"), std::string::npos) << down.err;
  // A flag the command needs.
  auto noAPI = Tool({"signup", "--new-org", "acme", "--name", "Ann", "--ident", "ann", "--aud", aud_,
                     "--accept-terms"},
                    "", {"ORVANE_PROFILE="});
  EXPECT_EQ(noAPI.exit, 1) << noAPI.err;
  EXPECT_NE(noAPI.err.find("--api"), std::string::npos) << noAPI.err;
  EXPECT_TRUE(filesIn(folder_).empty());
  // The tool's default profile folder under the test home must stay empty too.
  EXPECT_TRUE(filesIn(tmp_ + "/home/.config/Orvane/console").empty());
}

class CliNoSignups : public CliSignup {
 protected:
  void Seed(json::Value& seed) override { seed["legal"] = nullptr; }
};

TEST_F(CliNoSignups, AControlPlaneWithoutTermsRefuses) {
  auto r = signup("acme", {"--profile", folder_ + "/acme.json", "--accept-terms"});
  EXPECT_EQ(r.exit, 2) << r.err;
  EXPECT_NE(r.err.find("this instance takes no self-serve sign-ups"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(filesIn(folder_).empty());
}

}  // namespace
}  // namespace orvane::testing
