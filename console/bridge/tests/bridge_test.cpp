#include <gtest/gtest.h>

#include "console/app/tests/fakes.h"
#include "console/bridge/bridge.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/platform_words.h"

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

class RecordingHost : public shell::Host {
 public:
  int attention = 0;
  base::Result<std::string> PickFolder(std::string_view) override { return shell::ErrUnavailable; }
  base::Result<std::string> PickFile(std::string_view, const std::vector<shell::FileFilter>&) override {
    return shell::ErrUnavailable;
  }
  base::Result<std::string> ClipboardText() override { return shell::ErrUnavailable; }
  base::Status SetClipboardText(std::string_view) override { return shell::ErrUnavailable; }
  base::Status OpenURL(std::string_view) override { return shell::ErrUnavailable; }
  base::Status SetBackground(std::string_view) override { return {}; }
  void Attention() override { ++attention; }
  void Quit() override {}
};

std::string call(shell::Bindings& b, std::string_view name, std::string_view args = "[]") {
  auto r = b.Call(name, args);
  return r ? *r : "ERROR " + r.error().Message();
}

class UnreadableSession : public FakeSession, public ProfileInfo {
 public:
  using FakeSession::FakeSession;
  base::Result<ProfileState> Info() override {
    return base::Error("profile: acme.json isn't a profile");
  }
};

}  // namespace

TEST(BridgeNoProfile, AnswersAtOnceWithoutRecording) {
  Bridge br(nullptr, nullptr, ErrNoProfile);
  shell::Bindings b;
  br.Bind(b);
  auto start = base::json::Parse(call(b, "Start"));
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["no_profile"], true);
  EXPECT_EQ((*start)["error"], "no profile on this computer yet: set it up first");
  EXPECT_FALSE(start->contains("roles"));

  struct Case {
    std::string method, args, command;
  };
  std::vector<Case> cases = {
      {"Run", R"(["device","suspend",[{"name":"id","value":"d1"}]])", "orvane device suspend"},
      {"Peek", R"(["device","list",[]])", "orvane device list"},
      {"DryRun", R"(["device","suspend",[]])", "orvane device suspend --dry-run"},
      {"ApproveOwner", R"(["ap_1"])", "orvane approval approve --id ap_1"},
      {"RunSetup", "[]", "orvane org register"},
      {"TechRun", R"(["mint",{"org":"acme","hours":2}])", "orvane tech mint"},
      {"RunBatch", R"([[{"noun":"device","verb":"suspend","flags":[]}]])",
       "orvane batch run --file -"},
  };
  for (const auto& c : cases) {
    auto r = base::json::Parse(call(b, c.method, c.args));
    ASSERT_TRUE(r) << c.method;
    EXPECT_EQ((*r)["command"], c.command) << c.method;
    EXPECT_EQ((*r)["exit"], 1) << c.method;
    EXPECT_EQ((*r)["code"], "error") << c.method;
    EXPECT_EQ((*r)["error"], "no profile on this computer yet: set it up first") << c.method;
  }
  auto reads = base::json::Parse(
      call(b, "RunReads", R"([[{"noun":"device","verb":"list"},{"noun":"site","verb":"list"}]])"));
  ASSERT_TRUE(reads && reads->is_array());
  ASSERT_EQ(reads->size(), 2u);
  EXPECT_EQ((*reads)[1]["command"], "orvane site list");
  auto prev = base::json::Parse(call(b, "Preview", R"(["device","list",[]])"));
  EXPECT_EQ((*prev)["command"], "");
  EXPECT_EQ((*prev)["error"], "no profile on this computer yet: set it up first");
  auto owner = base::json::Parse(call(b, "OwnerApproval", R"(["ap_9"])"));
  EXPECT_EQ((*owner)["id"], "ap_9");
  EXPECT_EQ(call(b, "History"), "[]");
  EXPECT_EQ(call(b, "Version"), "\"0.2.38\"");
}

TEST(BridgeNoProfile, EarlyHistoryMovesIntoTheFirstApp) {
  Bridge br(nullptr, nullptr, ErrNoProfile);
  Entry e;
  e.Command = "orvane login";
  e.OK = true;
  br.RecordEarly(e);
  EXPECT_EQ(br.History().size(), 1u);
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  br.SetApp(app, sess);
  auto h = br.History();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.front().Command, "orvane login");
}

TEST(BridgeStart, OtherStartErrorIsNotNoProfile) {
  Bridge br(nullptr, nullptr, base::Error("profile: the folder can't be read"));
  auto s = br.Start();
  EXPECT_FALSE(s.NoProfile);
  EXPECT_EQ(s.Error, "profile: the folder can't be read");
}

// The window says when passkeys come from the development authenticator, first run included.
TEST(BridgeStart, SaysWhenTheDevelopmentAuthenticatorAnswers) {
  Bridge br(nullptr, nullptr, std::nullopt);
  ::unsetenv(signin::kDevAuthenticatorEnv);
  EXPECT_FALSE(ToJSON(br.Start()).contains("dev_authenticator"));
  ::setenv(signin::kDevAuthenticatorEnv, "/tmp/orvane-dev-authenticator.json", 1);
  auto s = br.Start();
  ::unsetenv(signin::kDevAuthenticatorEnv);
  EXPECT_TRUE(s.NoProfile);
  EXPECT_EQ(ToJSON(s).value("dev_authenticator", ""), signin::words::kDevAuthenticatorInUse);
}

TEST(BridgeStart, UnreadableProfileGivesErrorAndRunSaysVerbsNotLoaded) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<UnreadableSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  auto s = br.Start();
  EXPECT_EQ(s.Error, "profile: acme.json isn't a profile");
  EXPECT_EQ(s.Org, "acme");
  EXPECT_TRUE(s.Roles.empty());
  auto r = br.Run("device", "list", {});
  EXPECT_EQ(r.Error, "the verb table isn't loaded");
  EXPECT_FALSE(r.OK);
}

TEST(BridgeStart, LoadsVerbMaps) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  auto s = br.Start();
  EXPECT_EQ(s.Error, "");
  EXPECT_TRUE(s.SignedIn);
  EXPECT_EQ(s.Roles["device suspend"], "admin");
  EXPECT_TRUE(s.Reads["device list"]);
  EXPECT_TRUE(s.Batch["device suspend"]);
  EXPECT_TRUE(s.Exempt["device tag"]);
}

TEST(BridgeEvents, AttachedAtStartupAndOnSwap) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  // Before the window starts there is no sender: callbacks stay empty.
  EXPECT_FALSE(app->Passkey);
  RecordingHost host;
  std::vector<std::pair<std::string, std::string>> events;
  std::mutex mu;
  br.StartShell(base::Context::Background(), host,
                [&](std::string_view name, std::string_view payload) {
                  std::lock_guard lock(mu);
                  events.emplace_back(name, payload);
                });
  ASSERT_TRUE(app->Passkey);
  app->Passkey("orvane device suspend --id d1");
  app->PasskeyBatch({"a", "b"});
  app->Browser("https://idp.example");
  app->SignInStep("passkey");
  agent::Event ev;
  ev.Verb = "list";
  ev.EventName = "reading";
  app->TechEvent(ev);
  app->Attention();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], std::make_pair(std::string("orvane:passkey"),
                                      std::string("\"orvane device suspend --id d1\"")));
  EXPECT_EQ(events[1].second, "[\"a\",\"b\"]");
  EXPECT_EQ(events[2].first, "orvane:browser");
  EXPECT_EQ(events[3].first, "orvane:signin");
  EXPECT_EQ(events[4].first, "orvane:tech");
  EXPECT_NE(events[4].second.find("\"event\":\"reading\""), std::string::npos);
  EXPECT_EQ(host.attention, 1);

  auto app2 = std::make_shared<App>(sess);
  br.SetApp(app2, sess);
  EXPECT_TRUE(app2->Passkey);
}

TEST(BridgeQR, TooLongIsEmptyList) {
  Bridge br(nullptr, nullptr, ErrNoProfile);
  shell::Bindings b;
  br.Bind(b);
  EXPECT_EQ(call(b, "QR", "[\"" + std::string(3000, 'x') + "\"]"), "[]");
  auto rows = base::json::Parse(call(b, "QR", "[\"HELLO\"]"));
  ASSERT_TRUE(rows && rows->is_array());
  EXPECT_EQ(rows->size(), 21u);
}
