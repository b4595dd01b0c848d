// Saved sign-ins: the naming rules of a new sign-in file (with real TPM keys under swtpm), the
// listing of the folder, the remembered name, removal and signing out.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "console/session/profile_session.h"
#include "console/session/profiles.h"
#include "control/base/files.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/devkey/devkey.h"
#include "tests/support/swtpm.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::session;

namespace {

// Every profile in these tests points at this API. Its host matters when an rp id equal to that
// host is left out of the options.
constexpr const char* kAPI = "https://admin.orvane.example.com";

// Reads the whole file as bytes. A file that can't be opened yields an empty string.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders, then truncates and writes the file.
void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Sets both the access and modification times to t seconds after the epoch. The listing order and
// the "used" time depend on the modification time.
void setTime(const std::string& path, time_t t) {
  struct utimbuf u{t, t};
  ASSERT_EQ(::utime(path.c_str(), &u), 0);
}

class Profiles : public ::testing::Test {
 public:
  // Each test needs a running swtpm. The temporary root holds separate data and config homes, and
  // folder_ is the console folder under the config home. Unsetting ORVANE_PROFILE keeps the
  // environment from naming a profile.
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    char t[] = "/tmp/orvane-profiles-XXXXXX";
    // mkdtemp fills in the X's of t in place, and the resulting path is copied into root_.
    root_ = ::mkdtemp(t);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);
    ::unsetenv("ORVANE_PROFILE");
    // Only the path is computed here; the folder itself is made by the step under test or by a
    // helper.
    folder_ = root_ + "/cfg/Orvane/console";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Builds a request with the test API, audience "orvane", an empty fourth field and the given
  // Another flag.
  NewProfile np(const std::string& org, bool another = false) {
    return NewProfile{kAPI, org, "orvane", "", another};
  }
  // A saved TPM sign-in for org at path, made as the command-line tool makes it.
  void seat(const std::string& path, const std::string& org, bool another = false) {
    // Uses the tpm key, so the saved profile refers to a real key in swtpm. The empty third
    // argument of InitWith is passed as is.
    cliprofile::InitOptions o;
    o.API = kAPI;
    o.Aud = "orvane";
    o.Org = org;
    o.Key = "tpm";
    o.Another = another;
    fs::create_directories(fs::path(path).parent_path());
    auto r = cliprofile::InitWith(path, o, "");
    ASSERT_TRUE(r) << r.error().Message();
  }

  std::string root_, folder_;
};
// Each case states either the file that MakeProfile should produce or the exact refusal message.
TEST_F(Profiles, NamingRules) {
  struct Case {
    std::string name;
    std::function<void(Profiles&)> before;
    NewProfile ask;
    std::string file;   // the file made, "" when refused
    std::string error;  // the refusal
  };
  auto none = [](Profiles&) {};
  // Domains are reduced to their first label and lower-cased, while org ids keep their case.
  // Reserved device names are refused even before a dot, as are names ending in a dot. An empty
  // file may be claimed again, but a file with content is never overwritten.
  std::vector<Case> cases = {
      {"a domain names its first label, lower-cased", none, np("Acme.Example"), "acme.json", ""},
      {"an org id is kept as it is", none, np("  org_AbC "), "org_AbC.json", ""},
      {"a reserved device name", none, np("con"), "",
       "the org \"con\" can't name a file: use its handle or id, as your invite shows it"},
      {"a reserved name before a dot", none, np("lpt1.x"), "",
       "the org \"lpt1\" can't name a file: use its handle or id, as your invite shows it"},
      {"a name that ends in a dot", none, np("acme."), "",
       "the org \"acme.\" can't name a file: use its handle or id, as your invite shows it"},
      {"an empty file of the same name is claimed again",
       [](Profiles& t) { write(t.folder_ + "/acme.json", ""); }, np("acme"), "acme.json", ""},
      {"a saved file of the same name is never overwritten",
       [](Profiles& t) { write(t.folder_ + "/acme.json", "{\"api\":\"x\"}"); }, np("acme"), "",
       "a sign-in for acme is already saved on this computer (" + folder_ + "/acme.json" +
           "): pick it under Change"},
      {"a third person gets the next free number",
       [](Profiles& t) {
         // With acme.json and acme_2.json already seated, a request for another person takes the
         // next free number, acme_3.json.
         t.seat(t.folder_ + "/acme.json", "acme");
         t.seat(t.folder_ + "/acme_2.json", "acme", true);
       },
       np("acme", true), "acme_3.json", ""},
      {"another person needs a first sign-in", none, np("acme", true), "",
       "no sign-in for acme is saved on this computer yet: use Add a controller"},
  };
  // Each case runs TearDown and SetUp again, so it starts from a fresh temporary root with no
  // files.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The folder in each case is made by the step itself.
    c.error = std::regex_replace(c.error, std::regex("/tmp/orvane-profiles-[A-Za-z0-9]+"), root_);
    // The table's expected error was built with the previous root's folder_, so the line above
    // rewrites that temporary root into the current one before the comparison.
    c.before(*this);
    // MakeProfile returns the history entry and the bare file name, which is empty when the
    // request is refused.
    auto [e, file] = MakeProfile(folder_, base::Clock::now(), c.ask);
    // A refusal is reported with code "error", exit status 1 and no file.
    if (c.file.empty()) {
      EXPECT_FALSE(e.OK);
      EXPECT_EQ(e.Code, "error");
      EXPECT_EQ(e.Exit, 1);
      EXPECT_EQ(e.Error, c.error);
      EXPECT_EQ(file, "");
      continue;
    }
    ASSERT_TRUE(e.OK) << e.Error;
    EXPECT_EQ(file, c.file);
    auto p = cliprofile::Load(folder_ + "/" + file);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_FALSE(p->KeyName.empty());
    // KeyID succeeds only when the key named in the profile can be opened in the TPM.
    EXPECT_TRUE(cliprofile::KeyID(*p)) << "the device key is in the TPM";
    EXPECT_EQ(p->Another, c.ask.Another);
    struct stat st {};
    ASSERT_EQ(::stat((folder_ + "/" + file).c_str(), &st), 0);
    // The saved profile is readable and writable by its owner alone (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The entry's command starts with the equivalent init command, which names the full path of
    // the file made.
    EXPECT_EQ(e.Command.find("orvane profile init --profile " + folder_ + "/" + file), 0u) << e.Command;
  }
}

// With an empty folder, the step fails with the no-folder message but still records the command,
// using the bare file name acme.json. The audience containing a space is quoted, and an rp id that
// differs from the API host is passed as given.
TEST_F(Profiles, CommandLineQuotesAndNoFolder) {
  NewProfile n{kAPI, "acme", "my controller", "Example.COM", false};
  auto [e, file] = MakeProfile("", base::Clock::now(), n);
  EXPECT_EQ(e.Error, "this computer has no folder for the console's sign-ins");
  EXPECT_EQ(e.Command,
            "orvane profile init --profile acme.json --api https://admin.orvane.example.com --aud "
            "\"my controller\" --org acme --key tpm --rp-id Example.COM");
  // The rpId that is the API's own host isn't given.
  auto o = Options(NewProfile{kAPI, "acme", "a", " ADMIN.orvane.example.com ", false});
  // The rp id is trimmed and compared to the API's host regardless of case, so "
  // ADMIN.orvane.example.com " is dropped.
  EXPECT_EQ(o.RPID, "");
}

TEST_F(Profiles, ReusesThisPersonsSeat) {
  // The same org saved under another name: that file is used, nothing new is left behind.
  seat(folder_ + "/work.json", "acme");
  // A profile for the same org under another file name is reused, and the summary names that file
  // instead of creating acme.json.
  auto [e, file] = MakeProfile(folder_, base::Clock::now(), np("acme"));
  ASSERT_TRUE(e.OK) << e.Error;
  EXPECT_EQ(file, "work.json");
  EXPECT_EQ(e.Summary, "uses the sign-in this computer already has: " + folder_ + "/work.json");
  EXPECT_FALSE(fs::exists(folder_ + "/acme.json"));

  // Another org on the same controller: the seat reaches it too.
  auto [e2, file2] = MakeProfile(folder_, base::Clock::now(), np("beta"));
  // A request for beta also reuses work.json, because that profile is on the same controller. No
  // beta.json is created.
  ASSERT_TRUE(e2.OK) << e2.Error;
  EXPECT_EQ(file2, "work.json");
  EXPECT_EQ(e2.Summary, "uses your sign-in for acme on this computer, which reaches beta too: " +
                            folder_ + "/work.json");
  EXPECT_FALSE(fs::exists(folder_ + "/beta.json"));
}

TEST_F(Profiles, ListNameRemoveAndSignOut) {
  seat(folder_ + "/acme.json", "acme");
  seat(folder_ + "/beta.json", "beta", true);
  write(folder_ + "/notes.txt", "x");
  write(folder_ + "/broken.json", "{");
  setTime(folder_ + "/acme.json", 1000);
  setTime(folder_ + "/beta.json", 2000);
  const std::string elsewhere = root_ + "/elsewhere/mine.json";
  seat(elsewhere, "gamma", true);
  setTime(elsewhere, 1500);

  // The listing runs newest first by modification time: beta (2000), the current file kept
  // elsewhere (1500), then acme (1000). notes.txt and the unloadable broken.json are left out.
  auto list = ListProfiles(folder_, elsewhere);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].File, "beta.json");
  EXPECT_EQ(list[1].File, "");  // the current one kept elsewhere
  EXPECT_TRUE(list[1].Current);
  EXPECT_EQ(list[2].File, "acme.json");
  EXPECT_EQ(list[2].Host, "admin.orvane.example.com");
  EXPECT_FALSE(list[2].SignedIn);
  auto j = base::json::Marshal(ToJSON(list[2]));
  // A modification time of 1000 seconds is reported as a time on 1970-01-01 (00:16:40 UTC).
  EXPECT_NE(j.find("\"used\":\"1970-01-01T"), std::string::npos) << j;

  // A folder that doesn't exist lists the current profile only.
  EXPECT_EQ(ListProfiles(root_ + "/none", elsewhere).size(), 1u);

  // The remembered name: cut to 64 characters, where only for a valid handle.
  const std::string acme = folder_ + "/acme.json";
  // An 80-character name is used to show the cut to 64 characters.
  std::string longName(80, 'n');
  // A different org given as the profile's org stores nothing.
  EXPECT_FALSE(RememberName(acme, "other", {{"acme", "acme", longName, "registered"}}));
  // An entry counts only when its org or handle is the profile's org.
  EXPECT_FALSE(RememberName(acme, "acme", {{"org_1", "acme-co", longName, "registered"}}));
  // The stored name file has two lines: the name cut to 64 characters, then the handle followed by
  // ".orvane.net". RememberName returns true because the file changed.
  EXPECT_TRUE(RememberName(acme, "acme", {{"acme", "acme-co", longName, "registered"}}));
  EXPECT_EQ(readAll(NameFile(acme)), std::string(64, 'n') + "\nacme-co.orvane.net\n");
  // Writing the same values again returns false, because nothing changed.
  EXPECT_FALSE(RememberName(acme, "acme", {{"acme", "acme-co", longName, "registered"}}));
  EXPECT_EQ(ReadName(acme), (std::pair<std::string, std::string>{std::string(64, 'n'),
                                                                  "acme-co.orvane.net"}));
  struct stat st {};
  ASSERT_EQ(::stat(NameFile(acme).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty name removes the name file and still returns true.
  EXPECT_TRUE(RememberName(acme, "acme", {{"acme", "acme", "", ""}}));
  EXPECT_FALSE(fs::exists(NameFile(acme)));

  // Removing: never the current one, never a path, and the side files go with it.
  EXPECT_EQ(RemoveProfile(folder_, "a\\b.json", elsewhere),
            "\"a\\\\b.json\" isn't a sign-in saved on this computer");
  // The file currently in use can't be removed, and the match with the current path ignores case
  // ("ACME.JSON").
  EXPECT_EQ(RemoveProfile(folder_, "acme.json", acme),
            "this sign-in is in use: switch to another first");
  EXPECT_EQ(RemoveProfile(folder_, "ACME.JSON", acme),
            "this sign-in is in use: switch to another first");
  EXPECT_EQ(RemoveProfile(folder_, "missing.json", acme),
            "\"missing.json\" isn't a sign-in saved on this computer");
  // Both side files of beta are created so the test can show they are removed along with the
  // profile.
  write(NameFile(folder_ + "/beta.json"), "Beta\n");
  write(OrgIDFile(folder_ + "/beta.json"), "beta org_b\n");
  auto p = cliprofile::Load(folder_ + "/beta.json");
  ASSERT_TRUE(p);
  EXPECT_EQ(RemoveProfile(folder_, "beta.json", acme), "");
  EXPECT_FALSE(fs::exists(folder_ + "/beta.json"));
  EXPECT_FALSE(fs::exists(NameFile(folder_ + "/beta.json")));
  EXPECT_FALSE(fs::exists(OrgIDFile(folder_ + "/beta.json")));
  // Removing a profile deletes its files but keeps the device key in the TPM.
  EXPECT_TRUE(cliprofile::KeyID(*p)) << "the device key stays";

  // Signing out keeps the counter and drops the session.
  auto q = cliprofile::Load(acme);
  // Keep saves counter 41 and session "a-session", so the profile counts as signed in before
  // DropSession.
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->Keep(acme, 41, "a-session"));
  ASSERT_TRUE(cliprofile::SignedIn(*cliprofile::Load(acme)));
  EXPECT_EQ(DropSession(acme), "");
  auto after = cliprofile::Load(acme);
  ASSERT_TRUE(after);
  EXPECT_FALSE(cliprofile::SignedIn(*after));
  // Signing out clears the session but leaves the counter at 41.
  EXPECT_EQ(after->Ctr, 41u);
  // Signing out of a profile that doesn't exist returns an error message.
  EXPECT_NE(DropSession(root_ + "/none.json"), "");
}

// "Nul.txt" becomes "nul", and "COM9" becomes "com9"; both are refused as reserved names. "com0"
// is accepted, while a leading dot or a space fails FileStemOK.
TEST(ProfileNames, StemsAndNames) {
  struct {
    std::string org, ref;
    bool ok;
  } cases[] = {
      {"Acme.Example", "acme", true}, {"org_AbC", "org_AbC", true}, {".acme", ".acme", false},
      {"COM9", "com9", false},        {"com0", "com0", true},       {"Nul.txt", "nul", false},
      {"a b", "a b", false},          {"x-1_2", "x-1_2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org);
    EXPECT_EQ(OrgRef(c.org), c.ref);
    EXPECT_EQ(FileStemOK(OrgRef(c.org)), c.ok);
  }
  // CleanName keeps only the first line, trimmed. The cut to 64 counts characters, not bytes.
  EXPECT_EQ(CleanName("  Acme\r\nsecond"), "Acme");
  EXPECT_EQ(CleanName(std::string(70, 'x')).size(), 64u);
  // Characters, not bytes: 70 two-byte letters keep 64 of them.
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xc3\xa4";
  // 64 kept characters of two bytes each give 128 bytes.
  EXPECT_EQ(CleanName(umlauts).size(), 128u);
  // A bare name ends in .json in any case and contains no slash or colon.
  EXPECT_TRUE(BareJSONName("a.JSON"));
  EXPECT_FALSE(BareJSONName("a/b.json"));
  EXPECT_FALSE(BareJSONName("c:b.json"));
  EXPECT_FALSE(BareJSONName("b.txt"));
}

}  // namespace
