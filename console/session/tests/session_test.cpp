// The console's profile session: choosing the profile at start, the ".orgid" pin, opening the
// real admin client against the stand-in, reads that reserve their counters in one save, and
// the window sign-in's SSO gate.
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "console/bridge/bridge.h"
#include "console/session/from_env.h"
#include "console/session/profile_session.h"
#include "console/session/window_signin.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/signin/dev_authenticator.h"
#include "standin/service.h"
#include "tests/support/standin.h"

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::session;

namespace {

// Makes a temporary folder for one test and removes it, ignoring errors, when the test ends.
struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/orvane-session-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

void setTime(const std::string& path, time_t t) {
  struct utimbuf u{t, t};
  ASSERT_EQ(::utime(path.c_str(), &u), 0);
}

// A saved software-key profile for org at path.
void profile(const std::string& path, const std::string& org, bool another = false,
             const std::string& api = "https://admin.orvane.example.com") {
  cliprofile::InitOptions o;
  o.API = api;
  o.Aud = "orvane-standin";
  o.Org = org;
  o.Key = "software";
  o.Another = another;
  if (api.starts_with("http://localhost")) {
    o.RPID = "localhost";
    o.RPOrigin = "https://localhost";
  }
  fs::create_directories(fs::path(path).parent_path());
  auto r = cliprofile::InitWith(path, o, "");
  ASSERT_TRUE(r) << r.error().Message();
}

// A non-empty environment value is returned unchecked, even for a path that doesn't exist.
// Otherwise the console folder is searched.
TEST(FindProfile, Choices) {
  Dir d;
  const std::string folder = d.path + "/console";

  // The environment value is taken as it stands, even when nothing is there.
  auto env = FindProfile("/nowhere/mine.json", folder);
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, "/nowhere/mine.json");

  // No folder, or no fitting file: the no-profile error, naming where to make one.
  auto none = FindProfile("", folder);
  // With no usable file, the result is ErrNoProfile, and the message includes an init command for
  // this folder.
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), app::ErrNoProfile));
  EXPECT_EQ(none.error().Message(),
            std::string(app::kNoProfileText) + ": make one with `orvane profile init --profile " +
                folder + "/<org>.json --api <url> --aud <controller> --org <org>`, or set " +
                "ORVANE_PROFILE to a CLI profile");

  // acme_2.json is another person's, however new; a file marked "another" too.
  profile(folder + "/acme.json", "acme");
  // acme_2.json has a person number and zeta.json is marked "another". Both are passed over even
  // though they are newer (3000), so acme.json (1000) is chosen.
  profile(folder + "/acme_2.json", "acme", true);
  profile(folder + "/zeta.json", "zeta", true);
  setTime(folder + "/acme.json", 1000);
  setTime(folder + "/acme_2.json", 3000);
  setTime(folder + "/zeta.json", 3000);
  auto got = FindProfile("", folder);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, folder + "/acme.json");

  // An org id is no person's number; newer wins only when strictly newer.
  profile(folder + "/org_5abc.json", "org_5abc");
  // An equal time of 1000 keeps acme.json, and one second newer makes org_5abc.json the choice.
  // Its "_5" isn't read as a person's number.
  setTime(folder + "/org_5abc.json", 1000);
  EXPECT_EQ(*FindProfile("", folder), folder + "/acme.json");
  setTime(folder + "/org_5abc.json", 1001);
  EXPECT_EQ(*FindProfile("", folder), folder + "/org_5abc.json");

  // The check looks for _<digits>.json in any case, but a stem starting with "org_" doesn't count.
  EXPECT_TRUE(AnotherPersonsFileName("/x/acme_2.json"));
  EXPECT_TRUE(AnotherPersonsFileName("/x/acme_12.JSON"));
  EXPECT_FALSE(AnotherPersonsFileName("/x/org_5.json"));
  EXPECT_FALSE(AnotherPersonsFileName("/x/acme.json"));
}

TEST(FromEnv, FallsBackToASavedSignIn) {
  Dir d;
  const std::string folder = d.path + "/console", legacy = d.path + "/legacy";

  // Nothing anywhere: the no-profile error stays.
  auto none = FromEnvWith("", folder, {folder, legacy});
  // FromEnvWith takes the environment value, the console folder and the folders to search for a
  // saved sign-in.
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), app::ErrNoProfile));

  // The newest file in the folder doesn't load: the newest usable sign-in of both folders.
  write(folder + "/broken.json", "{\"api\":");
  setTime(folder + "/broken.json", 5000);
  profile(legacy + "/old.json", "old");
  setTime(legacy + "/old.json", 2000);
  auto s = FromEnvWith("", folder, {folder, legacy});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Session->Path(), legacy + "/old.json");
  EXPECT_EQ(s->Session->Org(), "old");

  // ORVANE_PROFILE naming a missing file: used as it stands, and the start fails on it.
  auto missing = FromEnvWith(d.path + "/missing.json", folder, {folder, legacy});
  // A named file that doesn't exist fails with an error other than ErrNoProfile, because the value
  // is used as it stands.
  ASSERT_FALSE(missing);
  EXPECT_FALSE(base::Is(missing.error(), app::ErrNoProfile));

  // FromEnv reads ORVANE_PROFILE.
  const char* old = std::getenv(kProfileEnv);
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv(kProfileEnv, (legacy + "/old.json").c_str(), 1);
  auto fromEnv = FromEnv();
  if (saved) ::setenv(kProfileEnv, saved->c_str(), 1);
  else ::unsetenv(kProfileEnv);
  ASSERT_TRUE(fromEnv) << fromEnv.error().Message();
  EXPECT_EQ(fromEnv->Session->Path(), legacy + "/old.json");
}

TEST(SideFiles, OrgIDPin) {
  Dir d;
  const std::string path = d.path + "/acme.json";
  profile(path, "acme");
  // The side files share the profile's folder and stem, with .name or .orgid in place of .json.
  EXPECT_EQ(NameFile(path), d.path + "/acme.name");
  EXPECT_EQ(OrgIDFile(path), d.path + "/acme.orgid");
  auto s = ProfileSession::Make(path);
  ASSERT_TRUE(s);
  EXPECT_FALSE((*s)->PinnedOrg());

  struct Case {
    std::string file;
    bool pinned;
  };
  // The pin file must hold exactly two words, separated by any whitespace, and the first word must
  // match the org in use.
  std::vector<Case> cases = {
      {"acme org_123\n", true},
      {"  acme   org_123  ", true},
      {"other org_123\n", false},
      {"acme org_123 extra\n", false},
      {"acme\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(OrgIDFile(path), c.file);
    auto pin = (*s)->PinnedOrg();
    EXPECT_EQ(pin.has_value(), c.pinned);
    if (pin) {
      EXPECT_EQ(*pin, (std::pair<std::string, std::string>{"acme", "org_123"}));
    }
  }

  // The pin follows the org in use.
  write(OrgIDFile(path), "acme org_123\n");
  (*s)->Use("org_999");
  // After Use switches the org, the pin written for acme no longer matches.
  EXPECT_EQ((*s)->Org(), "org_999");
  EXPECT_FALSE((*s)->PinnedOrg());
  (*s)->Use("");
  EXPECT_EQ((*s)->Org(), "org_999") << "an empty org changes nothing";

  // An empty path fails with a message that points to ORVANE_PROFILE and the init and login
  // commands.
  auto empty = ProfileSession::Make("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(),
            "no profile: set ORVANE_PROFILE to the profile `orvane profile init` made and "
            "`orvane login` signed into");
}

class StandinSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testsupport::Standin::Seeded("empty");
    ASSERT_TRUE(started) << started.error().Message();
    standin_ = std::move(*started);
    svc_ = standin_->Service();

    path_ = dir_.path + "/acme.json";
    profile(path_, "acme", false, standin_->API());
    auto p = cliprofile::Load(path_);
    ASSERT_TRUE(p);
    auto key = cliprofile::OpenKey(*p, false);
    ASSERT_TRUE(key);
    auto pub = (*key)->Public();
    // Enrolled as if a sign-in had happened: the device key and a session for it.
    base::json::Value seed = {
        {"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}}}},
        {"users", {{{"id", "usr_ann"}, {"name", "Ann"}, {"roles", {{"org_acme", "admin"}}}}}},
        {"device_keys", {{{"user", "usr_ann"}, {"alg", pub.Alg}, {"raw", base::Base64URLEncode(pub.Raw)}}}},
        {"sessions", {{{"token", "sess-1"}, {"user", "usr_ann"}, {"kid", pub.Kid()}}}},
        {"devices", {{{"id", "dev_x"}, {"org", "org_acme"}, {"name", "x"}}}},
    };
    // The seed enrolls the profile's own public key for Ann, an admin of org_acme, and binds
    // session "sess-1" to that key's id.
    ASSERT_TRUE(svc_->SeedJSON(base::json::Marshal(seed)));
    cliprofile::ProfileAccess::SetSession(*p, "sess-1");
    // The session token is written into the saved profile, so the session opened from it is signed
    // in.
    ASSERT_TRUE(p->Save(path_));
  }
  // Reads the counter from the saved file. If the file can't be loaded, it records a failed
  // expectation and returns 0.
  std::uint64_t ctr() {
    auto p = cliprofile::Load(path_);
    EXPECT_TRUE(p);
    return p ? p->Ctr : 0;
  }

  Dir dir_;
  std::string path_;
  std::unique_ptr<testsupport::Standin> standin_;
  std::shared_ptr<standin::Service> svc_;
  // Every call in the fixture shares this context with a 60-second limit.
  base::Context ctx_ = base::Context::Background().WithTimeout(std::chrono::seconds(60));
};

TEST_F(StandinSession, OpenCallsAndKeeps) {
  auto s = ProfileSession::Make(path_);
  ASSERT_TRUE(s) << s.error().Message();
  auto info = (*s)->Info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->SignedIn);
  // The profile has no SSO settings, so the issuer is empty and SilentToken below returns an empty
  // token.
  EXPECT_EQ(info->Issuer, "");
  EXPECT_EQ((*s)->KnownNames(), std::vector<std::string>{"acme"});
  // The bug desk finds the names through the session it is given.
  auto* names = dynamic_cast<app::BugNameSource*>(static_cast<app::Session*>(s->get()));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->BugNames().Org, "acme");
  EXPECT_EQ(names->BugNames().Ident, "");
  EXPECT_EQ((*s)->SilentToken(ctx_), "");

  auto opened = (*s)->Open(app::Prompt{});
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_FALSE(opened->Prover) << "a software key can't step up";
  const auto before = ctr();
  auto ans = opened->Caller->CallStepUp(ctx_, "device", "list", {}, nullptr);
  ASSERT_TRUE(ans) << ans.error().Message();
  EXPECT_TRUE(ans->Response.OK) << ans->Response.Code << ": " << ans->Response.Error;
  ASSERT_TRUE(opened->Keep());
  // One call followed by Keep advances the saved counter by exactly one.
  EXPECT_EQ(ctr(), before + 1);
}

TEST_F(StandinSession, ParallelReadsReserveTheirCountersAtOnce) {
  auto s = ProfileSession::Make(path_);
  ASSERT_TRUE(s);
  const auto before = ctr();
  // Four counter values are reserved and saved in one write before any read, so the parallel calls
  // don't have to save the counter each time.
  auto reads = (*s)->OpenReads(4);
  ASSERT_TRUE(reads) << reads.error().Message();
  EXPECT_EQ(ctr(), before + 4) << "the block is saved before any read";

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto a = reads->Caller->CallStepUp(ctx_, "device", "list", {}, nullptr);
      if (a && a->Response.OK) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  ASSERT_TRUE(reads->Done());
  // Done writes nothing past the reserved block, so the four calls used exactly the four values.
  EXPECT_EQ(ctr(), before + 4) << "nothing went beyond the block";

  // A read past the block is kept, so its value is never used again.
  auto more = (*s)->OpenReads(1);
  // With a block of one and two calls, the extra call's counter is also saved, giving a total of
  // before + 6.
  ASSERT_TRUE(more);
  for (int i = 0; i < 2; ++i) {
    auto a = more->Caller->CallStepUp(ctx_, "device", "list", {}, nullptr);
    ASSERT_TRUE(a && a->Response.OK);
  }
  ASSERT_TRUE(more->Done());
  EXPECT_EQ(ctr(), before + 6);
}

TEST(SignInResultTest, Codes) {
  auto ok = [](base::json::Value result) {
    adminclient::Response r;
    r.OK = true;
    r.Result = std::move(result);
    return base::Result<adminclient::Response>(r);
  };
  auto notOK = [](std::string code, std::string msg) {
    adminclient::Response r;
    r.Code = std::move(code);
    r.Error = std::move(msg);
    return base::Result<adminclient::Response>(r);
  };
  struct Case {
    std::string name;
    base::Result<adminclient::Response> in;
    bool ok;
    std::string code, adminDevice;
  };
  // Owner-without-SSO and org-needs-SSO both map to "refused". A server code is passed through, an
  // empty one becomes "error", and admin_device is read only from successful results.
  std::vector<Case> cases = {
      {"unreachable", base::Wrap("post", adminclient::ErrUnreachable), false, "unreachable", ""},
      {"not in org", base::WrapAs("x", cliprofile::ErrNotInOrg), false, "not_in_org", ""},
      {"owner", cliprofile::ErrOwnerNoSSO, false, "refused", ""},
      {"needs sso", base::WrapAs("y", cliprofile::ErrOrgNeedsSSO), false, "refused", ""},
      {"other", base::Error("boom"), false, "error", ""},
      {"ok", ok({{"admin_device", "pending"}}), true, "", "pending"},
      {"ok without device", ok(base::json::Value::object()), true, "", ""},
      {"refused", notOK("counter_stale", "stale"), false, "counter_stale", ""},
      {"no code", notOK("", "odd"), false, "error", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::Entry e = SignInResult(c.in);
    EXPECT_EQ(e.OK, c.ok);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.AdminDevice, c.adminDevice);
  }
}

TEST(WindowSignInTest, TheBrowserOpensOnlyAfterTheGate) {
  Dir d;
  const std::string store = d.path + "/passkeys";
  {
    // The passkey is registered for rp "localhost". The block closes this authenticator before the
    // sign-in opens the same store again.
    auto auth = signin::DevAuthenticator::Open(store);
    ASSERT_TRUE(auth);
    ASSERT_TRUE((*auth)->Register({"localhost", "https://localhost", "Orvane"}, {"u", "ann", "Ann"},
                                  std::string(32, 'c')));
  }
  const std::string path = d.path + "/acme.json";
  cliprofile::InitOptions o;
  // Nothing answers on port 9. The SSO issuer and client id make this profile's sign-in go through
  // SSO after the passkey step.
  o.API = "http://localhost:9";
  o.Aud = "orvane-standin";
  o.Org = "acme";
  o.Key = "software";
  o.RPID = "localhost";
  o.RPOrigin = "https://localhost";
  o.SSOIssuer = "https://idp.example";
  o.SSOClientID = "console";
  ASSERT_TRUE(cliprofile::InitWith(path, o, ""));
  auto s = ProfileSession::Make(path);
  ASSERT_TRUE(s);

  auto a = std::make_shared<app::App>(*s);
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard g(mu);
    events.push_back(std::move(e));
  };
  WindowSignIn w;
  std::atomic<bool> waiting{false};
  // The "sso" step is the point where the sign-in waits at the gate, so the opener thread starts
  // only then.
  a->SignInStep = [&](const std::string& step) {
    note("step:" + step);
    if (step == "sso") waiting = true;
  };
  a->Browser = [&](const std::string& iss) { note("browser:" + iss); };
  a->Attention = [&] { note("attention"); };

  SignInDeps deps;
  // Each call opens the same passkey store, holding the registration made above.
  deps.Platform = [store]() -> base::Result<std::unique_ptr<signin::Authenticator>> {
    ORVANE_TRY(auto x, signin::DevAuthenticator::Open(store));
    return std::unique_ptr<signin::Authenticator>(std::move(x));
  };
  // The flow's token step records "flow" and fails, so the sign-in ends with the provider's error.
  // The second member is null.
  deps.Flow = [&](const cliprofile::SSO&, const std::string&) {
    return cliprofile::SSOSignIn{
        [&](const base::Context&, std::string_view) -> base::Result<signin::Tokens> {
          note("flow");
          return base::Error("the provider is down");
        },
        nullptr};
  };
  // Opening the gate while no sign-in is running has no effect on the later sign-in.
  w.ContinueSSO();  // outside a sign-in: nothing to open
  std::thread opener([&] {
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.ContinueSSO();
    w.ContinueSSO();  // a second opening changes nothing
  });
  // The sign-in blocks at the "sso" step until the opener calls ContinueSSO. Only then are the
  // browser and the flow run.
  app::Entry e = w.SignIn(*a, **s, false, deps);
  opener.join();

  // The browser opens only after the gate, and attention is asked for after the flow fails.
  EXPECT_EQ(events, (std::vector<std::string>{"step:passkey", "step:sso", "browser:https://idp.example",
                                              "flow", "attention"}));
  EXPECT_EQ(e.Command, "orvane login --sso");
  EXPECT_FALSE(e.OK);
  EXPECT_EQ(e.Code, "error");
  EXPECT_EQ(e.Error, "the provider is down");
  // The exit status comes from ExitOf for a failure with code "error", and the same entry is
  // appended to the app's history.
  EXPECT_EQ(e.Exit, app::ExitOf(false, "error"));
  auto h = a->History();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back().Command, "orvane login --sso");

  // With the SSO flag the gate is open from the start: no "sso" step.
  events.clear();
  waiting = false;
  // The true flag starts the sign-in with the gate already open, so no thread needs to call
  // ContinueSSO.
  w.SignIn(*a, **s, true, deps);
  EXPECT_EQ(events, (std::vector<std::string>{"step:passkey", "browser:https://idp.example", "flow",
                                              "attention"}));
}

}  // namespace
