/*
 * Unit tests for the profile file and its counter: the exact JSON text Encode writes and what
 * Decode accepts, the messages Load gives for files it refuses, and how Save writes. Save is
 * checked for owner-only mode, a side lock file, never lowering the counter of the same key, and
 * retrying a busy rename. A reservation function that moves the device counter on disk is also
 * covered. Most tests work in a fresh TempDir. Tests that swap the lock limit or the rename hook
 * through detail setters put the default back before any assertion can return, so a failure does
 * not leak the hook into later tests.
 */
#include "control/cliprofile/profile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/cliprofile/rp.h"
#include "control/protocol/keys.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::cliprofile;
using cliprofile_test::TempDir;
using cliprofile_test::softwareProfile;
using cliprofile_test::writeFile;
using cliprofile_test::tempFiles;

namespace {

// Every field is set, so the expected text pins the key order, the two-space indent and the nested
// sso object; the seed and session are set through ProfileAccess.
TEST(ProfileFile, EncodeFixedOrderAndIndent) {
  Profile p;
  p.API = "https://admin.orvane.example.com/v1";
  p.Aud = "orvane-control";
  p.Org = "org_5abc";
  p.KeyName = "Orvane admin org_5abc 1a2b3c4d";
  p.KeyStore = "browser";
  p.Ctr = 42;
  p.RPID = "orvane.example.com";
  p.RPOrigin = "https://orvane.example.com";
  p.SSO = SSO{"https://idp.example.com", "client-1", "api://orvane/admin"};
  p.Ident = "ada@example.com";
  // Raw bytes, including a 0xff that is not valid UTF-8, show that this binary field is written in
  // encoded form and that Decode restores it byte for byte.
  p.PasskeyID = std::string("\x01\x02\xff", 3);
  p.Another = true;
  ProfileAccess::SetSeed(p, std::string(32, '\x07'));
  ProfileAccess::SetSession(p, "sess<1>");
  const std::string want =
      "{\n"
      "  \"api\": \"https://admin.orvane.example.com/v1\",\n"
      "  \"aud\": \"orvane-control\",\n"
      "  \"org\": \"org_5abc\",\n"
      "  \"key_name\": \"Orvane admin org_5abc 1a2b3c4d\",\n"
      "  \"key_store\": \"browser\",\n"
      "  \"ctr\": 42,\n"
      "  \"rp_id\": \"orvane.example.com\",\n"
      "  \"rp_origin\": \"https://orvane.example.com\",\n"
      "  \"sso\": {\n"
      "    \"issuer\": \"https://idp.example.com\",\n"
      "    \"client_id\": \"client-1\",\n"
      "    \"api_scope\": \"api://orvane/admin\"\n"
      "  },\n"
      "  \"ident\": \"ada@example.com\",\n"
      "  \"passkey_id\": \"AQL/\",\n"
      "  \"another\": true,\n"
      "  \"seed\": \"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\",\n"
      "  \"session\": \"sess\\u003c1\\u003e\"\n"
      "}";
  EXPECT_EQ(Encode(p), want);

  // Decoding and encoding again must give the same text, so a round trip neither loses nor
  // reorders a field.
  auto back = Decode(want);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(Encode(*back), want);
  EXPECT_EQ(back->PasskeyID, p.PasskeyID);
  // SSO is an optional struct compared whole, so all three provider fields must come back.
  EXPECT_EQ(back->SSO, p.SSO);
}

// Empty strings, the unset SSO, passkey ID and session, and a false Another are left out, while
// org and a zero ctr are written even when empty or zero.
TEST(ProfileFile, EmptyFieldsLeftOut) {
  Profile p;
  p.API = "https://a.example.com";
  p.Aud = "aud";
  ProfileAccess::SetSeed(p, std::string(32, 'x'));
  std::string text = Encode(p);
  EXPECT_EQ(text,
            "{\n  \"api\": \"https://a.example.com\",\n  \"aud\": \"aud\",\n  \"org\": \"\",\n"
            "  \"ctr\": 0,\n  \"seed\": \"eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=\"\n}");
  EXPECT_NE(text.back(), '\n');
}

// Keys match whatever their case, at the top level and inside sso, and unknown keys are skipped
// even when their value is a nested object or array.
TEST(ProfileFile, DecodeIgnoresCaseAndUnknownKeys) {
  auto p = Decode(R"({"API":"https://a.example.com","Aud":"x","KEY_NAME":"k","Ctr":7,
      "future_field":{"nested":[1,2]},"Another":true,"SSO":{"Issuer":"i","CLIENT_ID":"c"}})");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->API, "https://a.example.com");
  EXPECT_EQ(p->Aud, "x");
  EXPECT_EQ(p->KeyName, "k");
  EXPECT_EQ(p->Ctr, 7u);
  EXPECT_TRUE(p->Another);
  ASSERT_TRUE(p->SSO);
  EXPECT_EQ(p->SSO->Issuer, "i");
  EXPECT_EQ(p->SSO->ClientID, "c");
  // A provider field missing from the input decodes as an empty string rather than failing.
  EXPECT_EQ(p->SSO->APIScope, "");
}

// Each case writes a file and checks that Load's message starts with "profile <path>" plus the
// expected tail; not_json checks only the ": " separator because the parser's own wording follows
// it.
TEST(ProfileLoad, Failures) {
  TempDir dir;
  struct Case {
    std::string name, content, want;  // want: the message after the path
  };
  // 31 bytes is one short of a 32-byte seed, so a file with that seed counts as incomplete, just
  // like one with no key at all.
  std::string seed31 = base::Base64Encode(std::string(31, 'a'));
  std::string seed32 = base::Base64Encode(std::string(32, 'a'));
  std::vector<Case> cases = {
      {"short_seed", R"({"api":"https://a.example.com","aud":"x","seed":")" + seed31 + R"("})",
       " is incomplete"},
      {"no_api", R"({"aud":"x","seed":")" + seed32 + R"("})", " is incomplete"},
      {"no_key", R"({"api":"https://a.example.com","aud":"x"})", " is incomplete"},
      {"not_json", "{\"api\": ", ": "},
      {"bad_ctr", R"({"api":"https://a.example.com","aud":"x","ctr":-1,"seed":")" + seed32 + R"("})",
       ": json: cannot unmarshal number into Go struct field ctr of type uint64"},
      {"bad_rp", R"({"api":"https://10.0.0.1","aud":"x","key_name":"k"})",
       ": cliprofile: passkey relying party: \"10.0.0.1\" is an IP address, and a passkey needs a domain"},
  };
  for (const auto& c : cases) {
    std::string path = dir.path + "/" + c.name + ".json";
    writeFile(path, c.content);
    auto p = Load(path);
    ASSERT_FALSE(p) << c.name;
    const std::string& msg = p.error().Message();
    // rfind from position 0 is a prefix test: it returns 0 only when the message begins with the
    // expected text.
    EXPECT_EQ(msg.rfind("profile " + path + c.want, 0), 0u) << c.name << ": " << msg;
  }
  // The relying-party failure keeps its ErrRP cause under Load's path prefix, so callers can still
  // tell it apart with base::Is.
  auto rp = Load(dir.path + "/bad_rp.json");
  EXPECT_TRUE(base::Is(rp.error(), ErrRP));
  EXPECT_FALSE(Load(dir.path + "/missing.json"));
}

// An empty org is allowed: an api, an audience and a seed are enough to load, and Path records
// where the profile was read from.
TEST(ProfileLoad, WithoutOrgLoads) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  writeFile(path, R"({"api":"https://a.example.com","aud":"x","seed":")" +
                      base::Base64Encode(std::string(32, 'a')) + R"("})");
  auto p = Load(path);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Org, "");
  EXPECT_EQ(p->Path(), path);
  EXPECT_EQ(p->KeyKind(), "software");
}

// KeyKind goes by KeyName and KeyStore: no key name means software, a key name alone means tpm,
// and only the exact store "browser" gives browser, while any other store falls back to tpm.
TEST(Profile, KeyKind) {
  Profile p;
  EXPECT_EQ(p.KeyKind(), "software");
  p.KeyName = "k";
  EXPECT_EQ(p.KeyKind(), "tpm");
  p.KeyStore = "browser";
  EXPECT_EQ(p.KeyKind(), "browser");
  p.KeyStore = "other";
  EXPECT_EQ(p.KeyKind(), "tpm");
}

TEST(ProfileSave, OwnerOnlyAndRoundTrip) {
  TempDir dir;
  ::umask(0);  // the mode must not depend on the umask
  std::string path = dir.path + "/p.json";
  Profile p = softwareProfile();
  p.Org = "org_1";
  ASSERT_TRUE(p.Save(path));
  ::umask(022);
  EXPECT_EQ(p.Path(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0600 on both the profile and its lock file, even with umask 0, shows that the mode is set
  // explicitly rather than coming from the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(CtrLockFile(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto back = Load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(Encode(*back), Encode(p));
  EXPECT_TRUE(tempFiles(dir.path).empty());
}

// Save reads the file under the lock first. With the same seed it keeps the larger counter (9
// against 5) and writes it back into the caller's Profile too; with another key, or a file that
// does not load, the caller's counter is written as given.
TEST(ProfileSave, NeverLowersTheCounter) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile onDisk = softwareProfile();
  onDisk.Ctr = 9;
  ASSERT_TRUE(onDisk.Save(path));

  Profile same = softwareProfile();  // same seed
  same.Ctr = 5;
  ASSERT_TRUE(same.Save(path));
  EXPECT_EQ(same.Ctr, 9u);
  EXPECT_EQ(Load(path)->Ctr, 9u);

  Profile other = softwareProfile('z');  // another key
  other.Ctr = 5;
  ASSERT_TRUE(other.Save(path));
  EXPECT_EQ(Load(path)->Ctr, 5u);

  // A file that doesn't load changes nothing either.
  writeFile(path, "not json");
  Profile fresh = softwareProfile();
  fresh.Ctr = 3;
  ASSERT_TRUE(fresh.Save(path));
  EXPECT_EQ(Load(path)->Ctr, 3u);
}

TEST(ProfileSave, RelyingPartyCheckedBeforeTheLock) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile p;
  p.API = "https://admin.example.com";
  p.Aud = "x";
  p.KeyName = "k";
  // "com" alone is a public suffix, so it cannot be the relying party for admin.example.com.
  p.RPID = "com";
  auto st = p.Save(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "cliprofile: passkey relying party: \"com\" is at or above a public suffix (the registrable "
            "domain is \"example.com\")");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(CtrLockFile(path)));
}

// Keep stores the counter and session it is given, here 77 and "s-123", and Load reads both back.
TEST(ProfileSave, KeepTakesCounterAndSession) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile p = softwareProfile();
  ASSERT_TRUE(p.Save(path));
  ASSERT_TRUE(p.Keep(path, 77, "s-123"));
  auto back = Load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Ctr, 77u);
  EXPECT_EQ(ProfileAccess::Session(*back), "s-123");
}

TEST(ProfileSave, LockHeldTooLong) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  auto held = base::files::FileLock::Acquire(CtrLockFile(path));
  ASSERT_TRUE(held);
  // 60 ms instead of the default ten seconds keeps the wait short; 10000 ms is restored before any
  // assertion can return.
  detail::SetLockLimitForTesting(std::chrono::milliseconds(60));
  Profile p = softwareProfile();
  auto st = p.Save(path);
  detail::SetLockLimitForTesting(std::chrono::milliseconds(10000));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "profile " + path + ": another orvane process holds the profile's counter lock");
  EXPECT_TRUE(base::Is(st.error(), ErrCounterLocked));
  // The save that timed out wrote nothing.
  EXPECT_FALSE(fs::exists(path));
  held->Release();
  EXPECT_TRUE(p.Save(path));
}

// The injected rename always returns EBUSY and records when each try came, so the test sees both
// the number of tries and the gaps between them.
TEST(ProfileSave, RenameKeepsFailingBusy) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile before = softwareProfile();
  before.Ctr = 1;
  ASSERT_TRUE(before.Save(path));
  const std::string old = *base::files::ReadFile(path);

  int tries = 0;
  std::vector<std::chrono::steady_clock::time_point> at;
  detail::SetRenameForTesting([&](const std::string&, const std::string&) {
    ++tries;
    at.push_back(std::chrono::steady_clock::now());
    return EBUSY;
  });
  Profile p = softwareProfile();
  p.Ctr = 2;
  auto st = p.Save(path);
  detail::SetRenameForTesting(nullptr);
  ASSERT_FALSE(st);
  // 16 tries means the first attempt plus 15 retries.
  EXPECT_EQ(tries, 16);
  // The sleeps between tries: 1 ms, doubling, at most 200 ms (lower bounds: a sleep may run long).
  ASSERT_EQ(at.size(), 16u);
  auto sleep = std::chrono::milliseconds(1);
  // With doubling capped at 200 ms, the 15 gaps are at least 1, 2, 4 and so on up to 128 ms, then
  // 200 ms seven times, about 1.7 seconds in all.
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], sleep) << "before try " << i + 1;
    sleep = std::min(sleep * 2, std::chrono::milliseconds(200));
  }
  // The final error carries the system's text for EBUSY.
  EXPECT_NE(st.error().Message().find("Device or resource busy"), std::string::npos) << st.error().Message();
  EXPECT_TRUE(tempFiles(dir.path).empty());
  // Even after every try fails, the old file is unchanged and the temporary file is removed.
  EXPECT_EQ(*base::files::ReadFile(path), old);
}

// Only a busy rename is retried: EACCES fails on the first try, removes the temporary file and
// leaves no profile behind.
TEST(ProfileSave, RenameOtherErrorNotRetried) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  int tries = 0;
  detail::SetRenameForTesting([&](const std::string&, const std::string&) {
    ++tries;
    return EACCES;
  });
  Profile p = softwareProfile();
  auto st = p.Save(path);
  detail::SetRenameForTesting(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(tempFiles(dir.path).empty());
  EXPECT_FALSE(fs::exists(path));
}

// Save removes leftovers carrying its own profile path plus a .tmp- suffix, but not those of
// another profile in the same directory.
TEST(ProfileSave, LeftoverTemporaryFilesAreRemoved) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  writeFile(path + ".tmp-deadbeef", "half a profile");
  writeFile(dir.path + "/other.json.tmp-1", "another profile's write");
  Profile p = softwareProfile();
  ASSERT_TRUE(p.Save(path));
  EXPECT_FALSE(fs::exists(path + ".tmp-deadbeef"));
  EXPECT_TRUE(fs::exists(dir.path + "/other.json.tmp-1"));
}

// Each reservation returns one more than the larger of the file's counter and the counter's last
// value, and writes it back. For example, file 20 and last 12 give 21; 5 and 5 give 6; and 0 and 0
// give 1.
TEST(Reserve, TakesTheGreaterOfFileAndLast) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  struct Case {
    std::uint64_t file, last, want;
  };
  std::vector<Case> cases = {{10, 12, 13}, {20, 12, 21}, {0, 0, 1}, {5, 5, 6}};
  for (const auto& c : cases) {
    Profile p = softwareProfile();
    p.Ident = "kept";
    p.Ctr = c.file;
    ASSERT_TRUE(cliprofile_test::writeProfile(path, p));
    auto reserve = ReserveFunc(path, "", ProfileAccess::Seed(p));
    protocol::DeviceCounter counter(c.last, reserve);
    auto v = counter.Take();
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(*v, c.want);
    auto back = Load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Ctr, c.want);
    EXPECT_EQ(back->Ident, "kept");  // other fields of the file survive
  }
}

// Once the file holds a profile with another seed, a reservation fails with a rerun message, and
// neither the counter's Last nor the file's 100 moves; a deleted file also fails without moving
// Last.
TEST(Reserve, AnotherKeyInTheFile) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile mine = softwareProfile();
  mine.Ctr = 4;
  ASSERT_TRUE(mine.Save(path));
  auto counter = Load(path)->NewCounter();
  ASSERT_EQ(*counter->Take(), 5u);

  Profile other = softwareProfile('q');
  other.Ctr = 100;
  ASSERT_TRUE(cliprofile_test::writeProfile(path, other));
  auto v = counter->Take();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "profile " + path + " now holds another device key: run the command again");
  EXPECT_EQ(counter->Last(), 5u);
  EXPECT_EQ(Load(path)->Ctr, 100u);

  fs::remove(path);
  auto missing = counter->Take();
  ASSERT_FALSE(missing);
  EXPECT_EQ(counter->Last(), 5u);
}

// At UINT64_MAX there is no next value: the reservation fails and the file keeps the maximum
// instead of wrapping to 0.
TEST(Reserve, ExhaustedCounterIsNotWrappedToZero) {
  TempDir dir;
  std::string path = dir.path + "/p.json";
  Profile p = softwareProfile();
  p.Ctr = UINT64_MAX;
  ASSERT_TRUE(cliprofile_test::writeProfile(path, p));
  auto v = ReserveFunc(path, "", ProfileAccess::Seed(p))(3);
  ASSERT_FALSE(v);
  EXPECT_EQ(Load(path)->Ctr, UINT64_MAX);
}

// A Profile that was never saved has no path, so its counter counts in memory from Ctr (41 gives
// 42, then 43), and the Profile's own Ctr stays 41.
TEST(Reserve, WithoutPathCountsInMemory) {
  Profile p = softwareProfile();
  p.Ctr = 41;
  auto counter = p.NewCounter();
  EXPECT_EQ(*counter->Take(), 42u);
  EXPECT_EQ(*counter->Take(), 43u);
  EXPECT_EQ(p.Ctr, 41u);
}

// NewSoftwareKey fills the seed, which makes the profile Complete, and returns the key ID of the
// Ed25519 key built from that seed; a second profile gets a different ID.
TEST(Profile, NewSoftwareKey) {
  Profile p;
  p.API = "https://a.example.com";
  p.Aud = "x";
  EXPECT_FALSE(p.Complete());
  std::string kid = p.NewSoftwareKey();
  EXPECT_TRUE(p.Complete());
  auto signer = protocol::Ed25519Signer::FromSeed(ProfileAccess::Seed(p));
  ASSERT_TRUE(signer);
  EXPECT_EQ(kid, signer->Public().Kid());
  EXPECT_EQ(signer->Public().Alg, "ed25519");
  Profile q;
  EXPECT_NE(q.NewSoftwareKey(), kid);
}

// Side files are the profile path with a suffix added.
TEST(Profile, SideFiles) {
  EXPECT_EQ(CtrLockFile("/x/p.json"), "/x/p.json.lock");
  EXPECT_EQ(RefreshFile("/x/p.json"), "/x/p.json.sso");
}

// Restrict sets 0600 on an existing file and reports a missing one with a message starting
// "signin: restrict <path>: ".
TEST(Profile, Restrict) {
  TempDir dir;
  std::string path = dir.path + "/r";
  writeFile(path, "x");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(Restrict(path));
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto bad = Restrict(dir.path + "/missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("signin: restrict " + dir.path + "/missing: ", 0), 0u);
}

}  // namespace
