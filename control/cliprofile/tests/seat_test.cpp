// Folders, candidate files and seats. Seat search opens each candidate's TPM key, so these run
// against a real software TPM.
#include "control/cliprofile/seat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "control/cliprofile/folder.h"
#include "control/cliprofile/key.h"
#include "control/devkey/devkey.h"
#include "test_util.h"
#include "tests/support/swtpm.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::cliprofile;
using cliprofile_test::TempDir;
using cliprofile_test::writeFile;

namespace {

// Sets environment variables for one test and puts them back after it.
class EnvGuard {
 public:
  // The original value is saved only on the first Set of a name, so setting the same variable
  // twice still restores the value from before the test. A null value unsets the variable.
  void Set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // nullopt records that the variable was unset, so the destructor unsets it instead of
      // setting it to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // The environment belongs to the whole process, so every variable that was touched is put back
  // here. Otherwise one test's HOME or XDG values would reach the next test.
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  // Keyed by variable name: the value before the first Set, or nullopt when the variable was
  // unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

// DefaultDir is XDG_CONFIG_HOME/Orvane/console when that variable is absolute. It falls back to
// HOME/.config when the variable is unset or empty, and fails when the variable is relative, with
// no fallback to HOME. LegacyDir is HOME/.orvane, or nullopt when HOME is unset or empty.
TEST(Folder, DefaultAndLegacy) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string wantDefault;  // "" for an error
    std::optional<std::string> wantLegacy;
  };
  std::vector<Case> cases = {
      {"/cfg", "/home/ada", "/cfg/Orvane/console", "/home/ada/.orvane"},
      {nullptr, "/home/ada", "/home/ada/.config/Orvane/console", "/home/ada/.orvane"},
      {"", "/home/ada", "/home/ada/.config/Orvane/console", "/home/ada/.orvane"},
      {"relative/cfg", "/home/ada", "", "/home/ada/.orvane"},
      {nullptr, nullptr, "", std::nullopt},
      {"/cfg", "", "/cfg/Orvane/console", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh guard for each case, so the variables are restored at the end of every loop pass.
    EnvGuard env;
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    auto dir = DefaultDir();
    if (c.wantDefault.empty()) {
      EXPECT_FALSE(dir) << (c.xdg ? c.xdg : "(unset)");
    } else {
      ASSERT_TRUE(dir);
      EXPECT_EQ(*dir, c.wantDefault);
    }
    // LegacyDir is checked whether or not DefaultDir succeeded, since it depends only on HOME.
    EXPECT_EQ(LegacyDir(), c.wantLegacy);
  }
}

// Only non-empty regular .json files directly in each folder are listed, with the extension
// matched in any case. Lock files, other extensions, files in subfolders, a directory, a symlink
// and a named pipe all named .json are left out.
TEST(Folder, Candidates) {
  TempDir root;
  EnvGuard env;
  env.Set("XDG_CONFIG_HOME", (root.path + "/cfg").c_str());
  env.Set("HOME", (root.path + "/home").c_str());
  const std::string def = root.path + "/cfg/Orvane/console";
  const std::string legacy = root.path + "/home/.orvane";
  writeFile(def + "/b.json", "{}");
  writeFile(def + "/A.JSON", "{}");
  writeFile(def + "/empty.json", "");
  writeFile(def + "/notes.txt", "x");
  writeFile(def + "/p.json.lock", "");
  writeFile(def + "/sub/inside.json", "{}");
  fs::create_directories(def + "/dir.json");
  fs::create_symlink(def + "/b.json", def + "/link.json");
  ::mkfifo((def + "/pipe.json").c_str(), 0600);
  writeFile(legacy + "/old.json", "{}");

  std::vector<std::string> got;
  for (const auto& f : Candidates()) got.push_back(f.Path);
  // The default folder comes before the legacy one. Within a folder, names sort by byte value, so
  // "A.JSON" comes before "b.json".
  std::vector<std::string> want = {def + "/A.JSON", def + "/b.json", legacy + "/old.json"};
  EXPECT_EQ(got, want);

  // An unreadable or missing folder is skipped.
  fs::remove_all(def);
  // With the default folder gone, the listing still returns the legacy file instead of failing.
  got.clear();
  for (const auto& f : Candidates()) got.push_back(f.Path);
  EXPECT_EQ(got, std::vector<std::string>{legacy + "/old.json"});
}

TEST(Seat, Matching) {
  Profile p;
  p.API = "https://admin.orvane.example.com/";
  p.Aud = "orvane";
  // Matches q's "org_1", so org ids are compared without the surrounding blanks, the case or the
  // trailing dot.
  p.Org = " ORG_1. ";
  p.KeyName = "k";
  // The fields are the API, audience, org and key store. Here the API differs from the profile's
  // only in case and trailing slash.
  SeatQuery q{"HTTPS://ADMIN.orvane.example.com", "orvane", "org_1", "tpm"};
  EXPECT_TRUE(SameKeyStore(p, q));
  EXPECT_TRUE(SameController(p, q));
  EXPECT_TRUE(IsExistingSeat(p, q));
  EXPECT_FALSE(IsOtherOrgSeat(p, q));

  SeatQuery browser = q;
  browser.Key = "browser";
  // An empty KeyStore on the profile matches a "tpm" query but not a "browser" one.
  EXPECT_FALSE(SameKeyStore(p, browser));
  p.KeyStore = "browser";
  EXPECT_TRUE(SameKeyStore(p, browser));
  EXPECT_FALSE(SameKeyStore(p, q));
  // Back to the empty key store, so the remaining checks match on the store.
  p.KeyStore = "";

  SeatQuery noOrg = q;
  noOrg.Org = "";
  // A query without an org matches neither kind of seat.
  EXPECT_FALSE(IsExistingSeat(p, noOrg));
  EXPECT_FALSE(IsOtherOrgSeat(p, noOrg));

  SeatQuery otherOrg = q;
  otherOrg.Org = "org_2";
  EXPECT_FALSE(IsExistingSeat(p, otherOrg));
  // Same controller and audience but a different org makes this another org's seat, not an
  // existing one.
  EXPECT_TRUE(IsOtherOrgSeat(p, otherOrg));

  SeatQuery otherAud = otherOrg;
  otherAud.Aud = "Orvane";
  // The audience is compared by case, so "Orvane" is a different controller from "orvane".
  EXPECT_FALSE(IsOtherOrgSeat(p, otherAud));

  Profile software = p;
  software.KeyName = "";
  // A profile without a TPM key name is not an existing seat, even when everything else matches.
  EXPECT_FALSE(IsExistingSeat(software, q));
}

// Going by these cases, SamePath ignores case, resolves "." and "..", and resolves a relative path
// against the working directory. An empty path never matches, not even another empty one.
TEST(Seat, SamePath) {
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string a, b;
    bool same;
  };
  std::vector<Case> cases = {
      {"/x/y/p.json", "/x/y/p.json", true},
      {"/x/Y/P.json", "/x/y/p.json", true},
      {"/x/./y/../y/p.json", "/x/y/p.json", true},
      {"p.json", cwd + "/p.json", true},
      {"/x/y/p.json", "/x/y/q.json", false},
      {"", "", false},
      {"", "/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// A file stem ending in "_" and digits marks another person's seat. "org_5abc" doesn't end that
// way, and "admin_2x" has letters after the digits. The extension matches in any case, and the
// profile's Another flag makes any path count.
TEST(Seat, AnotherPersonsSeat) {
  struct Case {
    std::string path;
    bool another;
  };
  std::vector<Case> cases = {
      {"/p/admin_2.json", true},   {"/p/org_5abc.json", false}, {"/p/admin.json", false},
      {"/p/org_5abc_2.json", true}, {"/p/work_12.JSON", true},   {"/p/admin_2x.json", false},
      {"/p/org_5a-c_3.json", true},
  };
  Profile p;
  for (const auto& c : cases) EXPECT_EQ(AnotherPersonsSeat(p, c.path), c.another) << c.path;
  p.Another = true;
  EXPECT_TRUE(AnotherPersonsSeat(p, "/p/admin.json"));
}

TEST(Seat, ErrorMessages) {
  // The message names the org and path and tells the user to reuse that profile with --profile.
  ExistingError e{"/home/ada/.config/Orvane/console/org_1.json", "org_1"};
  EXPECT_EQ(e.Err().Message(),
            "this computer already has your sign-in for org_1 (/home/ada/.config/Orvane/console/org_1.json): "
            "use it (--profile /home/ada/.config/Orvane/console/org_1.json, then orvane login), never a copy");
  // Each error type carries its own kind, and the other-org error is not mistaken for the
  // existing-seat one.
  EXPECT_TRUE(base::Is(e.Err(), ErrExistingSeat));
  OtherOrgSeatError o{"/p/org_1.json", "org_1", "org_2"};
  EXPECT_EQ(o.Err().Message(),
            "this computer already has your Orvane sign-in on this controller (/p/org_1.json, for org_1), "
            "and one sign-in reaches every org where you hold a role: use it with --profile /p/org_1.json "
            "and --org org_2, so no second key waits for an approval (someone else signing in on this "
            "Windows account: --another with their own --profile)");
  EXPECT_TRUE(base::Is(o.Err(), ErrOtherOrgSeat));
  EXPECT_FALSE(base::Is(o.Err(), ErrExistingSeat));
}

// The seat search opens each candidate's TPM key, so the fixture needs a software TPM. It points
// all three folder variables into a temporary root and makes two named TPM keys for seat files to
// refer to.
class SeatSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    env_.Set("XDG_CONFIG_HOME", (root_.path + "/cfg").c_str());
    env_.Set("XDG_DATA_HOME", (root_.path + "/data").c_str());
    env_.Set("HOME", (root_.path + "/home").c_str());
    def_ = root_.path + "/cfg/Orvane/console";
    legacy_ = root_.path + "/home/.orvane";
    fs::create_directories(def_);
    fs::create_directories(legacy_);
    for (const char* name : {"key one", "key two"}) {
      // Each name is opened once and closed, so later searches find a TPM key under that name. "no
      // such key" below has none and gets skipped.
      auto k = devkey::Open(name, true);
      ASSERT_TRUE(k) << k.error().Message();
      (*k)->Close();
    }
  }

  // Saves a TPM-key profile for the org at path with the given modification time.
  void seat(const std::string& path, const std::string& org, int mtime, const std::string& key = "key one") {
    Profile p;
    p.API = "https://admin.orvane.example.com";
    p.Aud = "orvane";
    p.Org = org;
    p.KeyName = key;
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(p.Save(path));
    // Both the access and modification times are set to mtime seconds, since the search ranks
    // seats by how recent the file is.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  SeatQuery query(const std::string& org) const {
    // The query's API has a trailing slash that the saved profiles lack, and it still matches.
    return {"https://admin.orvane.example.com/", "orvane", org, "tpm"};
  }

  // root_ is declared before env_, so the environment is restored before the temporary folder is
  // removed.
  TempDir root_;
  EnvGuard env_;
  std::string def_, legacy_;
};

TEST_F(SeatSearch, TieBreaksKeepTheFirstListed) {
  // The default folder before the legacy folder.
  seat(legacy_ + "/a.json", "org_1", 1000);
  // With equal times, the default folder's z.json beats the legacy a.json, even though "a" sorts
  // first.
  seat(def_ + "/z.json", "org_1", 1000, "key two");
  EXPECT_EQ(FindExistingSeat("", "", query("org_1")).Path, def_ + "/z.json");

  // File-name order within a folder.
  seat(def_ + "/m.json", "org_1", 1000);
  // m.json joins z.json at the same time in the same folder and wins by name order.
  EXPECT_EQ(FindExistingSeat("", "", query("org_1")).Path, def_ + "/m.json");

  // The ORVANE_PROFILE file comes last: it wins only when strictly newer.
  const std::string envFile = root_.path + "/elsewhere/current.profile";
  seat(envFile, "org_1", 1000);
  // The first argument is the ORVANE_PROFILE path. At an equal time of 1000, the folder seat
  // listed earlier keeps the win.
  EXPECT_EQ(FindExistingSeat(envFile, "", query("org_1")).Path, def_ + "/m.json");
  seat(envFile, "org_1", 1001);
  // One second newer, the ORVANE_PROFILE file now wins.
  EXPECT_EQ(FindExistingSeat(envFile, "", query("org_1")).Path, envFile);
}

TEST_F(SeatSearch, NewestUsableSeatWins) {
  seat(def_ + "/a.json", "org_1", 1000);
  seat(legacy_ + "/b.json", "org_1", 2000);
  // b.json is newer at 2000, so it wins even though it sits in the legacy folder.
  EXPECT_EQ(FindExistingSeat("", "", query("org_1")).Path, legacy_ + "/b.json");

  // Newer, but skipped: the path being made, another person's seat, a key the TPM doesn't have,
  // a browser key, another controller, a file that doesn't load.
  seat(def_ + "/making.json", "org_1", 3000);
  seat(def_ + "/admin_2.json", "org_1", 3000);
  seat(def_ + "/gone.json", "org_1", 3000, "no such key");
  writeFile(def_ + "/broken.json", "{\"api\":");
  {
    Profile p;
    p.API = "https://admin.orvane.example.com";
    p.Aud = "another-aud";
    p.Org = "org_1";
    p.KeyName = "key one";
    ASSERT_TRUE(p.Save(def_ + "/other_control.json"));
  }
  // The second argument is the path being made, so making.json is skipped, though it is the
  // newest. The seats at 3000 are skipped too, as are the unparsable file and the other audience.
  Seat s = FindExistingSeat("", def_ + "/making.json", query("org_1"));
  EXPECT_EQ(s.Path, legacy_ + "/b.json");
  EXPECT_EQ(s.Org, "org_1");

  // An org id is not a person's number.
  seat(def_ + "/org_5abc.json", "org_1", 4000);
  // "org_5abc" has no trailing _digits, so it counts as this person's seat and wins at 4000.
  EXPECT_EQ(FindExistingSeat("", "", query("org_1")).Path, def_ + "/org_5abc.json");

  // Nothing for an org nobody signed in to, nor without an org.
  EXPECT_EQ(FindExistingSeat("", "", query("org_9")).Path, "");
  // An empty org matches nothing, even with seats present.
  EXPECT_EQ(FindExistingSeat("", "", query("")).Path, "");
}

TEST_F(SeatSearch, OtherOrgSeat) {
  seat(def_ + "/org_1.json", "org_1", 1000);
  seat(def_ + "/org_3.json", "org_3", 500, "key two");
  // Asked for org_2, org_1's seat wins over org_3's, being newer at 1000 against 500.
  Seat s = FindOtherOrgSeat("", "", query("org_2"));
  EXPECT_EQ(s.Path, def_ + "/org_1.json");
  EXPECT_EQ(s.Org, "org_1");
  // The same org is an existing seat, not an other-org one.
  Seat same = FindOtherOrgSeat("", "", query("org_1"));
  // For org_1, its own seat is skipped here, leaving org_3 as the only other-org seat.
  EXPECT_EQ(same.Path, def_ + "/org_3.json");
  EXPECT_EQ(same.Org, "org_3");
  // No seat is for org_2 itself, so the existing-seat search finds nothing.
  EXPECT_EQ(FindExistingSeat("", "", query("org_2")).Path, "");
}

}  // namespace

namespace {

TEST_F(SeatSearch, ProfileKeys) {
  // A software key: made in the profile, signs, and its key id is the one handed out.
  Profile soft;
  soft.API = "https://admin.orvane.example.com";
  soft.Aud = "orvane";
  // NewSoftwareKey stores a key in the profile and returns its key id, which KeyID must later
  // report.
  std::string kid = soft.NewSoftwareKey();
  auto key = OpenKey(soft, false);
  ASSERT_TRUE(key) << key.error().Message();
  auto sig = (*key)->Sign("m");
  ASSERT_TRUE(sig);
  // A signature made by the opened key verifies against its own public key.
  EXPECT_TRUE((*key)->Public().VerifySig("m", *sig));
  EXPECT_EQ(*KeyID(soft), kid);

  // A TPM key by name, and the stores this build doesn't have.
  Profile tpm = soft;
  tpm.KeyName = "key one";
  auto direct = devkey::KeyID("", "key one");
  ASSERT_TRUE(direct);
  // With a key name set, KeyID gives the same id as asking devkey for that TPM key directly.
  EXPECT_EQ(*KeyID(tpm), *direct);
  tpm.KeyName = "never made";
  // A missing TPM key reports devkey's not-found kind, unchanged.
  EXPECT_TRUE(base::Is(KeyID(tpm).error(), devkey::ErrNotFound));
  // A browser key store stops KeyID with a message that points the user to the browser or to
  // orvane login.
  tpm.KeyStore = "browser";
  EXPECT_EQ(KeyID(tpm).error().Message(),
            "this profile's key is kept by a browser: sign in there, or with orvane login on this computer");
}

}  // namespace
