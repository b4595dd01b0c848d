// Making profiles: the checks, the key kinds, the relying party and SSO defaults, and the
// search for this person's seat (against a software TPM).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "control/base/error.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/seat.h"
#include "control/cliprofile/tests/test_util.h"
#include "control/devkey/devkey.h"
#include "tests/support/swtpm.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::cliprofile;
using cliprofile_test::TempDir;

namespace {

// Sets environment variables for a test and puts back their earlier values when it is destroyed.
class Env {
 public:
  void Set(const char* name, const std::string& value) {
    // Only the first Set of a name records its old value, so the destructor restores the value
    // from before the test, not an intermediate one.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      // A variable that did not exist before the test is unset again.
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Valid baseline options: a software key and an API with a port; each test case changes one field.
InitOptions software(std::string org = "org_1") {
  InitOptions o;
  o.API = "https://admin.orvane.example.com:8443/";
  o.Aud = "orvane";
  o.Org = std::move(org);
  o.Key = "software";
  return o;
}

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Config, data and home all point into the temporary root, so the profiles and keys the code
    // finds belong to this test alone.
    env_.Set("XDG_CONFIG_HOME", root_.path + "/cfg");
    env_.Set("XDG_DATA_HOME", root_.path + "/data");
    env_.Set("HOME", root_.path + "/home");
    // The later tests find seats saved in this folder without passing an environment profile.
    dir_ = root_.path + "/cfg/Orvane/console";
    fs::create_directories(dir_);
  }
  TempDir root_;
  Env env_;
  std::string dir_;
};

TEST_F(InitTest, Refusals) {
  struct Case {
    std::string name;
    std::function<void(InitOptions&)> change;
    std::string want;
  };
  std::vector<Case> cases = {
      {"no api", [](InitOptions& o) { o.API = ""; },
       "profile init needs --profile, --api and --aud (and --org, unless you'll sign up a new "
       "org)"},
      {"no aud", [](InitOptions& o) { o.Aud = ""; },
       "profile init needs --profile, --api and --aud (and --org, unless you'll sign up a new "
       "org)"},
      {"key kind", [](InitOptions& o) { o.Key = "yubikey"; },
       "--key is tpm or software (or browser, in the console's browser shell)"},
      {"not a url", [](InitOptions& o) { o.API = "admin.orvane.example.com"; },
       "--api \"admin.orvane.example.com\" isn't a URL"},
      {"issuer alone", [](InitOptions& o) { o.SSOIssuer = "https://login.example.com"; },
       "--sso-issuer and --sso-client-id go together"},
      {"client id alone", [](InitOptions& o) { o.SSOClientID = "abc"; },
       "--sso-issuer and --sso-client-id go together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitOptions o = software();
    c.change(o);
    const std::string path = dir_ + "/refused.json";
    auto r = InitWith(path, o, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    // Each refusal happens before anything is written to disk.
    EXPECT_FALSE(fs::exists(path)) << "a refused init writes nothing";
  }
  // An empty profile path is refused as well.
  auto noPath = InitWith("", software(), "");
  ASSERT_FALSE(noPath);
}

TEST_F(InitTest, SoftwareKeyRelyingPartyAndSSO) {
  InitOptions o = software();
  o.SSOIssuer = "https://login.example.com/tenant/v2.0";
  o.SSOClientID = "client-123";
  const std::string path = dir_ + "/org_1.json";
  auto r = InitWith(path, o, "");
  ASSERT_TRUE(r) << r.error().Message();
  auto kid = KeyID(r->Profile);
  ASSERT_TRUE(kid) << kid.error().Message();
  EXPECT_EQ(r->KeyID, *kid);

  auto p = Load(path);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE(p->HasSeed());
  // A software profile keeps a seed and has no key name.
  EXPECT_EQ(p->KeyName, "");
  EXPECT_EQ(p->KeyKind(), "software");
  EXPECT_EQ(p->RPID, "admin.orvane.example.com");
  // The derived origin keeps the API's port 8443.
  EXPECT_EQ(p->RPOrigin, "https://admin.orvane.example.com:8443");
  ASSERT_TRUE(p->SSO);
  EXPECT_EQ(p->SSO->Issuer, "https://login.example.com/tenant/v2.0");
  EXPECT_EQ(p->SSO->ClientID, "client-123");
  EXPECT_EQ(p->SSO->APIScope, "api://client-123/.default");
  // A new profile starts with no session.
  EXPECT_EQ(ProfileAccess::Session(*p), "");

  // A scope that is given is kept; rp options replace the derived ones.
  InitOptions o2 = software("org_2");
  o2.API = "http://localhost:4711";
  // A loopback http API with explicit rp options; the given values replace the derived ones.
  o2.RPID = "localhost";
  o2.RPOrigin = "https://localhost";
  o2.SSOIssuer = "http://127.0.0.1:9/oidc";
  o2.SSOClientID = "c";
  o2.SSOScope = "api://orvane/admin";
  auto r2 = InitWith(dir_ + "/org_2.json", o2, "");
  ASSERT_TRUE(r2) << r2.error().Message();
  EXPECT_EQ(r2->Profile.RPID, "localhost");
  EXPECT_EQ(r2->Profile.RPOrigin, "https://localhost");
  EXPECT_EQ(r2->Profile.SSO->APIScope, "api://orvane/admin");

  // The same path for another controller or org is refused, naming the file's own.
  auto other = InitWith(path, software("org_9"), "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(),
            path + " is already a profile for another control or org (org_1 on "
                   "https://admin.orvane.example.com:8443/): pick another --profile file");
}

class InitSeats : public InitTest {
 protected:
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    // Every test in this fixture needs a software TPM for the process.
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    InitTest::SetUp();
  }

  // A signed-in TPM seat for org at path.
  Profile seat(const std::string& path, const std::string& org, const std::string& keyName) {
    // The named key is opened and closed first, so the seat search can resolve it in the software
    // TPM.
    auto k = devkey::Open(keyName, true);
    EXPECT_TRUE(k) << k.error().Message();
    if (k) (*k)->Close();
    Profile p;
    p.API = "https://admin.orvane.example.com/";
    p.Aud = "orvane";
    p.Org = org;
    p.KeyName = keyName;
    // The seat gets a session, so a later test can see that session dropped.
    ProfileAccess::SetSession(p, "old-session");
    EXPECT_TRUE(p.Save(path));
    return p;
  }

  static InitOptions tpm(std::string org) {
    InitOptions o = software(std::move(org));
    // A TPM key's profile passes the relying-party rules on save: an origin without a port.
    o.API = "https://admin.orvane.example.com/";
    o.Key = "tpm";
    return o;
  }

};
TEST_F(InitSeats, ReusesTheSeatAtThePathAndDropsItsSession) {
  const std::string path = dir_ + "/org_1.json";
  // The seat sits at the very path being initialised, so Init reuses its key instead of making
  // one.
  seat(path, "org_1", "seat key");
  auto r = InitWith(path, tpm("org_1"), "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Profile.KeyName, "seat key") << "no new key is made";
  auto kid = devkey::KeyID("", "seat key");
  ASSERT_TRUE(kid);
  EXPECT_EQ(r->KeyID, *kid);
  auto p = Load(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(ProfileAccess::Session(*p), "") << "the session is dropped in the file";
}

TEST_F(InitSeats, RefusesASecondKeyWhereASeatWorks) {
  const std::string elsewhere = root_.path + "/elsewhere/current.profile";
  fs::create_directories(fs::path(elsewhere).parent_path());
  seat(elsewhere, "org_1", "seat key");

  // Found through ORVANE_PROFILE.
  auto r = InitWith(dir_ + "/new.json", tpm("org_1"), elsewhere);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrExistingSeat));
  EXPECT_EQ(r.error().Message(), (ExistingError{elsewhere, "org_1"}).Message());

  // Another org on the same controller: refused unless joining.
  seat(dir_ + "/org_1.json", "org_1", "seat key");
  // A TPM seat for org_1 on the same controller blocks a new profile for org_2 with
  // ErrOtherOrgSeat.
  auto o = InitWith(dir_ + "/org_2.json", tpm("org_2"), "");
  ASSERT_FALSE(o);
  EXPECT_TRUE(base::Is(o.error(), ErrOtherOrgSeat));
  InitOptions join = tpm("org_2");
  // With Join set, a new key is made: its name is "Orvane admin org_2 " followed by eight more
  // characters.
  join.Join = true;
  auto j = InitWith(dir_ + "/org_2.json", join, "");
  ASSERT_TRUE(j) << j.error().Message();
  EXPECT_TRUE(j->Profile.KeyName.starts_with("Orvane admin org_2 "));
  EXPECT_EQ(j->Profile.KeyName.size(), std::string("Orvane admin org_2 ").size() + 8);
  auto kid = devkey::KeyID("", j->Profile.KeyName);
  ASSERT_TRUE(kid) << kid.error().Message();
  EXPECT_EQ(j->KeyID, *kid);

  // Another person on this account never reuses the seat.
  InitOptions another = tpm("org_1");
  // A second person's profile never reuses a seat, even with the environment's seat present and a
  // file named "org_1_2".
  another.Another = true;
  auto a = InitWith(dir_ + "/org_1_2.json", another, elsewhere);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_NE(a->Profile.KeyName, "seat key");
  EXPECT_TRUE(a->Profile.Another);
}

TEST_F(InitSeats, SoftwareNeverSearches) {
  seat(dir_ + "/org_1.json", "org_1", "seat key");
  // A software key skips the search, so the TPM seat for org_1 doesn't block it.
  auto r = InitWith(dir_ + "/soft.json", software("org_1"), "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Profile.HasSeed());
}

TEST_F(InitSeats, BrowserKeysNeedTheBrowserShell) {
  InitOptions o = tpm("org_1");
  o.Key = "browser";
  // Outside the browser shell, a browser key is refused with an error about the browser's key.
  auto r = InitWith(dir_ + "/b.json", o, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("the browser's key: ")) << r.error().Message();
}

}  // namespace
