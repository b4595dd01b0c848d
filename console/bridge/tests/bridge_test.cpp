/*
 * Tests the Bridge between the page and the App, both by direct calls and by name through
 * shell::Bindings with JSON argument arrays. With ErrNoProfile and no App, every method answers at
 * once with exit 1, code "error", the no-profile text and the command line it would have run, and
 * only early entries stay in the history. With an App, methods hand off to it and the history is
 * the App's. Other tests cover Start's StartInfo and its JSON, event callbacks wired only once
 * StartShell gives a sender, and the Bridge lock not being held across a long call. They also
 * check the version against the top CMakeLists.txt and that the page text of a Result re-marshals
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "console/app/tests/fakes.h"
#include "console/bridge/bridge.h"
#include "control/devkey/devkey.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/platform_words.h"

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

// A window host whose pickers, clipboard and URL opening all fail with ErrUnavailable. It counts
// Attention calls so a test can see whether the Bridge reached the host.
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

// Calls a bound method by name and returns its JSON text. A failed binding returns "ERROR " plus
// the message instead of throwing, so the failure shows in the EXPECT_EQ diff.
std::string call(shell::Bindings& b, std::string_view name, std::string_view args = "[]") {
  auto r = b.Call(name, args);
  return r ? *r : "ERROR " + r.error().Message();
}

// The version the top CMakeLists.txt gives the project, read from the source itself.
std::string projectVersion() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/CMakeLists.txt");
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::smatch m;
  // Captures the dotted digits after "project(orvane VERSION " and requires a space or ')' right
  // after them. A missing file or a missing line gives "", which the version test rejects.
  if (!std::regex_search(text, m, std::regex(R"(project\(orvane VERSION ([0-9][0-9.]*)[ )])"))) return "";
  return m[1];
}

// A session whose Info always fails, so Start meets a profile that exists but can't be read.
class UnreadableSession : public FakeSession, public ProfileInfo {
 public:
  using FakeSession::FakeSession;
  // Start takes this error as its own Error while the org still comes from the session.
  base::Result<ProfileState> Info() override {
    return base::Error("profile: acme.json isn't a profile");
  }
};

}  // namespace

// The page's view with no profile: Start, every command method, RunReads, Preview, OwnerApproval,
// History and Version, all through the bindings.
TEST(BridgeNoProfile, AnswersAtOnceWithoutRecording) {
  Bridge br(nullptr, nullptr, ErrNoProfile);
  shell::Bindings b;
  br.Bind(b);
  auto start = base::json::Parse(call(b, "Start"));
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["no_profile"], true);
  EXPECT_EQ((*start)["error"], "no profile on this computer yet: set it up first");
  // With no profile there are no verb maps, and empty maps are left out of the JSON.
  EXPECT_FALSE(start->contains("roles"));

  struct Case {
    std::string method, args, command;
  };
  // Each method still names the command line it would have run. DryRun adds --dry-run, and
  // RunBatch shows the batch command reading from stdin.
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
  // RunReads answers with one result per request even without a profile.
  ASSERT_TRUE(reads && reads->is_array());
  ASSERT_EQ(reads->size(), 2u);
  EXPECT_EQ((*reads)[1]["command"], "orvane site list");
  auto prev = base::json::Parse(call(b, "Preview", R"(["device","list",[]])"));
  // Preview builds no command line at all here, unlike the run methods above.
  EXPECT_EQ((*prev)["command"], "");
  EXPECT_EQ((*prev)["error"], "no profile on this computer yet: set it up first");
  auto owner = base::json::Parse(call(b, "OwnerApproval", R"(["ap_9"])"));
  EXPECT_EQ((*owner)["id"], "ap_9");
  // Nothing above was recorded, so the history is an empty array.
  EXPECT_EQ(call(b, "History"), "[]");
  // Version answers from the build even with no profile.
  EXPECT_EQ(call(b, "Version"), "\"" + projectVersion() + "\"");
}

TEST(BridgeVersion, IsTheProjectVersionOfTheBuild) {
  const std::string want = projectVersion();
  ASSERT_FALSE(want.empty()) << "no project(orvane VERSION ...) in the top CMakeLists.txt";
  // The compiled-in kVersion must agree with the version the build files declare.
  EXPECT_EQ(std::string(kVersion), want);
  Bridge br(nullptr, nullptr, ErrNoProfile);
  shell::Bindings b;
  br.Bind(b);
  EXPECT_EQ(call(b, "Version"), "\"" + want + "\"");
}

// Entries recorded with RecordEarly before any App exists are carried into the first App given to
// SetApp and appear at the front of its history.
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
  // Only ErrNoProfile means "no profile". Any other start error is passed through as is, with
  // NoProfile left false.
  Bridge br(nullptr, nullptr, base::Error("profile: the folder can't be read"));
  auto s = br.Start();
  EXPECT_FALSE(s.NoProfile);
  EXPECT_EQ(s.Error, "profile: the folder can't be read");
}

// The window says when passkeys come from the development authenticator, first run included.
TEST(BridgeStart, SaysWhenTheDevelopmentAuthenticatorAnswers) {
  // No App and no start error still gives NoProfile, as the check below shows. This is the
  // first-run state.
  Bridge br(nullptr, nullptr, std::nullopt);
  ::unsetenv(signin::kDevAuthenticatorEnv);
  EXPECT_FALSE(ToJSON(br.Start()).contains("dev_authenticator"));
  ::setenv(signin::kDevAuthenticatorEnv, "/tmp/orvane-dev-authenticator.json", 1);
  auto s = br.Start();
  ::unsetenv(signin::kDevAuthenticatorEnv);
  EXPECT_TRUE(s.NoProfile);
  EXPECT_EQ(ToJSON(s).value("dev_authenticator", ""), signin::words::kDevAuthenticatorInUse);
}

// The passkey card and the sign-in screens name the authenticator that will ask.
TEST(BridgeStart, NamesTheAuthenticatorThatAsks) {
  struct Case {
    const char* name;
    bool dev;
    bool tpm;
    const char* who;
    const char* creating;
  };
  // The device path points nowhere, so the machine's own TPM can't sway the result.
  // TPM2OPENSSL_TCTI is what makes a case count as having a TPM.
  devkey::detail::SetTpmDeviceForTesting("/nonexistent/tpmrm0");
  for (const auto& c : std::vector<Case>{
           {"no TPM, no key", false, false, "your security key",
            "Creating your passkey: your security key asks for its PIN or a touch."},
           {"a TPM", false, true, "this computer's passkey",
            "Creating your passkey: this computer's passkey asks for its PIN."},
           {"development", true, true, "the development authenticator",
            "Creating your passkey in the development authenticator."},
       }) {
    SCOPED_TRACE(c.name);
    // The "development" case sets both variables, and the development authenticator's words win
    // over the TPM's.
    if (c.dev) ::setenv(signin::kDevAuthenticatorEnv, "/tmp/orvane-dev-authenticator.json", 1);
    if (c.tpm) ::setenv("TPM2OPENSSL_TCTI", "swtpm:port=9", 1);
    Bridge br(nullptr, nullptr, std::nullopt);
    auto j = ToJSON(br.Start());
    ::unsetenv(signin::kDevAuthenticatorEnv);
    ::unsetenv("TPM2OPENSSL_TCTI");
    EXPECT_EQ(j.value("authenticator", ""), c.who);
    EXPECT_EQ(j.value("creating", ""), c.creating);
  }
  // Drops the device override so later tests aren't affected by it.
  devkey::detail::SetTpmDeviceForTesting("");
}

TEST(BridgeStart, UnreadableProfileGivesErrorAndRunSaysVerbsNotLoaded) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<UnreadableSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  auto s = br.Start();
  EXPECT_EQ(s.Error, "profile: acme.json isn't a profile");
  // Info failed, yet the org is still known, while no verb maps are loaded.
  EXPECT_EQ(s.Org, "acme");
  EXPECT_TRUE(s.Roles.empty());
  auto r = br.Run("device", "list", {});
  // Run checks for a loaded verb table before doing anything else.
  EXPECT_EQ(r.Error, "the verb table isn't loaded");
  EXPECT_FALSE(r.OK);
}

// The verb maps reflect FakeCaller's table: roles per "noun verb", plus the read, batch and exempt
// sets.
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
  // The sender may be called from other threads, so the events are gathered under a lock.
  br.StartShell(base::Context::Background(), host,
                [&](std::string_view name, std::string_view payload) {
                  std::lock_guard lock(mu);
                  events.emplace_back(name, payload);
                });
  ASSERT_TRUE(app->Passkey);
  // Each App callback becomes an "orvane:*" event whose payload is JSON: a string for the passkey
  // prompt and an array for a batch.
  app->Passkey("orvane device suspend --id d1");
  app->PasskeyBatch({"a", "b"});
  app->Browser("https://idp.example");
  app->SignInStep("passkey");
  agent::Event ev;
  ev.Verb = "list";
  ev.EventName = "reading";
  app->TechEvent(ev);
  // Attention goes to the host rather than the sender, which is why six calls yield five events.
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

  // SetApp wires the same sender into the new App's callbacks.
  auto app2 = std::make_shared<App>(sess);
  br.SetApp(app2, sess);
  EXPECT_TRUE(app2->Passkey);
}

TEST(BridgeQR, TooLongIsEmptyList) {
  Bridge br(nullptr, nullptr, ErrNoProfile);
  shell::Bindings b;
  br.Bind(b);
  // 3000 characters fit no QR version, so the answer is an empty array rather than an error.
  EXPECT_EQ(call(b, "QR", "[\"" + std::string(3000, 'x') + "\"]"), "[]");
  auto rows = base::json::Parse(call(b, "QR", "[\"HELLO\"]"));
  ASSERT_TRUE(rows && rows->is_array());
  // "HELLO" fits version 1, which is 21 modules square, so 21 rows.
  EXPECT_EQ(rows->size(), 21u);
}

namespace {

// The exact text every method gives when there is no profile.
const char* const kN = "no profile on this computer yet: set it up first";

// A control plane whose verb table can't be read.
class NoVerbsCaller : public FakeCaller {
 public:
  // Start passes this error through as its own Error and loads no maps.
  base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context&) override {
    return base::Error("control: the verb table is unreachable");
  }
};

// A control plane that takes its time over the verb table.
class SlowVerbsCaller : public FakeCaller {
 public:
  base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context& ctx) override {
    // The pause gives the load a known lower bound, so the test can check Ms >= 30.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return FakeCaller::Verbs(ctx);
  }
};

// A profile that tells whether it holds a session and names its SSO issuer.
class TellingSession : public FakeSession, public ProfileInfo {
 public:
  // state is public so a test can change what Info reports between two Starts.
  TellingSession(std::shared_ptr<FakeCaller> c, ProfileState s)
      : FakeSession(std::move(c)), state(std::move(s)) {}
  base::Result<ProfileState> Info() override { return state; }
  ProfileState state;
};

}  // namespace

// Every method of the page's table without a profile: answered at once with the no-profile
// text, and nothing lands in the history, which keeps exactly the first-run entries.
TEST(BridgeNoProfile, EveryMethodAnswersWithoutTouchingTheEarlyHistory) {
  // Here the Result structs are checked directly, not through the bindings, including ResultJSON,
  // Items and Start's maps.
  Bridge br(nullptr, nullptr, ErrNoProfile);
  Entry early;
  early.Command = "orvane profile make --org acme";
  early.OK = true;
  early.Exit = 0;
  // An entry from first-run setup, which the history must keep untouched.
  br.RecordEarly(early);

  struct Case {
    std::string name;
    Result got;
    std::string command;
  };
  // Flags are given as {name, value, bool} triples.
  std::vector<Case> cases = {
      {"Run", br.Run("device", "suspend", {{"id", "d1", false}}), "orvane device suspend"},
      {"Peek", br.Peek("device", "list", {}), "orvane device list"},
      {"DryRun", br.DryRun("device", "suspend", {{"id", "d1", false}}),
       "orvane device suspend --dry-run"},
      {"ApproveOwner", br.ApproveOwner("ap_7"), "orvane approval approve --id ap_7"},
      {"TechRun", br.TechRun("down", {}), "orvane tech down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Command, c.command);
    EXPECT_FALSE(c.got.OK);
    EXPECT_EQ(c.got.Code, "error");
    EXPECT_EQ(c.got.Error, kN);
    EXPECT_EQ(c.got.Exit, 1);
    // A no-profile answer carries no result body at all.
    EXPECT_EQ(c.got.ResultJSON, "");
  }

  struct BatchCase {
    std::string name;
    BatchResult got;
    std::string command;
  };
  std::vector<BatchCase> batches = {
      {"RunBatch", br.RunBatch({{"device", "suspend", {{"id", "d1", false}}}}),
       "orvane batch run --file -"},
      {"RunSetup", br.RunSetup(), "orvane org register"},
  };
  for (const auto& c : batches) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Command, c.command);
    EXPECT_FALSE(c.got.OK);
    EXPECT_EQ(c.got.Code, "error");
    EXPECT_EQ(c.got.Error, kN);
    EXPECT_EQ(c.got.Exit, 1);
    // A refused batch lists no items.
    EXPECT_TRUE(c.got.Items.empty());
  }

  // Three requests give three answers, in request order, each with its own command line.
  auto reads = br.RunReads({{"device", "list", {}}, {"tag", "list", {}}, {"site", "list", {}}});
  ASSERT_EQ(reads.size(), 3u);
  const char* lines[] = {"orvane device list", "orvane tag list", "orvane site list"};
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(reads[i].Command, lines[i]);
    EXPECT_EQ(reads[i].Code, "error");
    EXPECT_EQ(reads[i].Error, kN);
    EXPECT_EQ(reads[i].Exit, 1);
  }
  // An empty request list gives an empty answer, not an error.
  EXPECT_TRUE(br.RunReads({}).empty());

  for (const auto& p : {br.Preview("device", "list", {}), br.TechPreview("list", {})}) {
    EXPECT_EQ(p.Command, "");
    EXPECT_EQ(p.Error, kN);
  }
  auto owner = br.OwnerApproval("ap_7");
  EXPECT_EQ(owner.ID, "ap_7");
  EXPECT_EQ(owner.Error, kN);
  EXPECT_EQ(owner.Command, "");

  auto start = br.Start();
  EXPECT_TRUE(start.NoProfile);
  EXPECT_EQ(start.Error, kN);
  // The host name is filled in even without a profile.
  EXPECT_EQ(start.Host, HostName());
  EXPECT_TRUE(start.Roles.empty() && start.Batch.empty() && start.Exempt.empty() && start.Reads.empty());

  auto h = br.History();
  ASSERT_EQ(h.size(), 1u);
  // Only the early entry remains: none of the calls above added to the history.
  EXPECT_EQ(h[0], early);
  // Through the bound object the page sees the same list.
  shell::Bindings b;
  br.Bind(b);
  auto hist = base::json::Parse(call(b, "History"));
  ASSERT_TRUE(hist && hist->is_array());
  ASSERT_EQ(hist->size(), 1u);
  EXPECT_EQ((*hist)[0]["command"], "orvane profile make --org acme");
}

// Start's answer as the page reads it: the keys it leaves out when they are empty.
TEST(BridgeStart, JSONLeavesOutEmptyFields) {
  StartInfo s;
  // "org" and "host" are always present. Every other key is dropped when its value is empty, false
  // or zero.
  EXPECT_EQ(base::json::Marshal(ToJSON(s)), R"({"org":"","host":""})");
  s.Org = "acme";
  s.Host = "ledger-7";
  s.Roles = {{"device list", "viewer"}};
  s.Batch = {{"device suspend", true}};
  s.Exempt = {{"device tag", true}};
  s.Reads = {{"device list", true}};
  s.Error = "e";
  s.NoProfile = true;
  s.SignedIn = true;
  s.Issuer = "https://idp.example";
  s.Ms = 12;
  // The key order is fixed as org, host, the four maps, error, no_profile, signed_in, issuer, ms.
  EXPECT_EQ(base::json::Marshal(ToJSON(s)),
            R"({"org":"acme","host":"ledger-7","roles":{"device list":"viewer"},)"
            R"("batch":{"device suspend":true},"exempt":{"device tag":true},)"
            R"("reads":{"device list":true},"error":"e","no_profile":true,"signed_in":true,)"
            R"("issuer":"https://idp.example","ms":12})");
}

// A verb table that can't be loaded: the org, the host, the error, and what the profile said
// of its session, but no verb maps and no time.
TEST(BridgeStart, VerbTableThatFailsKeepsSessionFacts) {
  auto caller = std::make_shared<NoVerbsCaller>();
  // ProfileState here is {signed in, issuer}: not signed in, with an SSO issuer.
  auto sess = std::make_shared<TellingSession>(caller, ProfileState{false, "https://idp.example"});
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  auto s = br.Start();
  EXPECT_EQ(s.Org, "acme");
  EXPECT_EQ(s.Host, HostName());
  EXPECT_EQ(s.Error, "control: the verb table is unreachable");
  EXPECT_FALSE(s.NoProfile);
  EXPECT_FALSE(s.SignedIn);
  EXPECT_EQ(s.Issuer, "https://idp.example");
  EXPECT_TRUE(s.Roles.empty() && s.Batch.empty() && s.Exempt.empty() && s.Reads.empty());
  // Ms stays 0 because no load ever completed.
  EXPECT_EQ(s.Ms, 0);
  // Nothing runs on a table that never loaded.
  EXPECT_EQ(br.Run("device", "list", {}).Error, "the verb table isn't loaded");
}

// A loaded table: the four maps, the profile's own session facts and the load's time.
TEST(BridgeStart, LoadedTableCarriesSessionFactsAndTime) {
  auto caller = std::make_shared<SlowVerbsCaller>();
  auto sess = std::make_shared<TellingSession>(caller, ProfileState{false, "https://idp.example"});
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  auto s = br.Start();
  EXPECT_EQ(s.Error, "");
  EXPECT_FALSE(s.SignedIn);
  EXPECT_EQ(s.Issuer, "https://idp.example");
  EXPECT_EQ(s.Roles["device suspend"], "admin");
  EXPECT_FALSE(s.Reads.empty());
  EXPECT_GE(s.Ms, 30);  // the table took at least the caller's pause

  // Start asks Info again on every call, so the changed state shows in the next answer.
  sess->state = ProfileState{true, ""};
  auto again = br.Start();
  EXPECT_TRUE(again.SignedIn);
  EXPECT_EQ(again.Issuer, "");
}

// With a profile every method goes to the App: the command lines are the App's, the calls
// reach the control plane, and the history is the App's.
TEST(BridgeWithApp, MethodsHandTheCallToTheApp) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  // Start must load the verb table first, or Run would refuse.
  ASSERT_EQ(br.Start().Error, "");

  auto prev = br.Preview("device", "list", {});
  EXPECT_EQ(prev.Error, "");
  EXPECT_TRUE(prev.Command.starts_with("orvane device list")) << prev.Command;

  auto run = br.Run("device", "list", {});
  EXPECT_TRUE(run.OK) << run.Error;
  EXPECT_EQ(run.Exit, 0);
  auto dry = br.DryRun("device", "suspend", {{"id", "d1", false}});
  EXPECT_TRUE(dry.Command.find("--dry-run") != std::string::npos) << dry.Command;
  auto peek = br.Peek("tag", "list", {});
  EXPECT_TRUE(peek.OK) << peek.Error;
  auto reads = br.RunReads({{"device", "list", {}}, {"site", "list", {}}});
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_TRUE(reads[0].OK && reads[1].OK);
  auto batch = br.RunBatch({{"device", "suspend", {{"id", "d1", false}}},
                            {"device", "suspend", {{"id", "d2", false}}}});
  EXPECT_TRUE(batch.OK) << batch.Error;
  EXPECT_EQ(batch.Items.size(), 2u);
  // Two batch items go to the control plane as one batch call.
  EXPECT_EQ(caller->batches.load(), 1);

  auto calls = caller->Calls();
  ASSERT_GE(calls.size(), 7u);
  // "device list" was reached twice, once by Run and once by RunReads.
  EXPECT_EQ(caller->CountOf("device list"), 2);
  EXPECT_EQ(caller->CountOf("tag list"), 1);
  EXPECT_EQ(caller->CountOf("site list"), 1);
  bool sawDry = false;
  // The dry run reaches the control plane as a dry-run call of the verb.
  for (const auto& c : calls) sawDry = sawDry || (c.verb == "device suspend" && c.dryRun);
  EXPECT_TRUE(sawDry);

  // Peek leaves no trace; the others are the App's entries, in order.
  auto h = br.History();
  // History returns the App's own entries in the App's order.
  EXPECT_EQ(h, app->History());
  std::vector<std::string> commands;
  for (const auto& e : h) commands.push_back(e.Command);
  // Peek ran "tag list" yet left nothing in the history.
  for (const auto& c : commands) EXPECT_EQ(c.find("tag list"), std::string::npos) << c;
  EXPECT_GE(h.size(), 4u);

  // Not one of them answered as if there were no profile.
  for (const auto& r : {run, dry, peek, reads[0], static_cast<const Result&>(br.ApproveOwner("ap_1"))}) {
    EXPECT_NE(r.Error, kN) << r.Command;
  }
  EXPECT_NE(br.OwnerApproval("ap_1").Error, kN);
  auto tech = br.TechPreview("list", {});
  EXPECT_NE(tech.Error, kN);
  EXPECT_TRUE(tech.Command.starts_with("orvane tech list")) << tech.Command;
}

// The Bridge's lock is only for reading or swapping the App: a page call that waits inside
// the core doesn't hold it, so another profile can be put in place and used meanwhile.
TEST(BridgeLocks, LongCallDoesNotHoldTheBridge) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  ASSERT_EQ(br.Start().Error, "");

  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  // during runs inside the caller's handling of a call. Here it signals that the call is inside,
  // then blocks until release or 30 s.
  caller->during = [&] {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
  };
  auto running = std::async(std::launch::async, [&] { return br.Run("device", "list", {}); });
  {
    std::unique_lock lock(mu);
    // Waits until the first Run is parked inside the caller before trying the swap.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  auto caller2 = std::make_shared<FakeCaller>();
  auto sess2 = std::make_shared<FakeSession>(caller2, "globex");
  auto app2 = std::make_shared<App>(sess2);
  // The swap runs on its own thread, so a swap stuck on the Bridge lock shows up as a timeout
  // instead of a hung test.
  auto swapped = std::async(std::launch::async, [&] {
    br.SetApp(app2, sess2);
    auto s = br.Start();
    return s.Org + "|" + s.Error + "|" + br.Run("device", "list", {}).Command;
  });
  // Checked while the first Run is still blocked. If the swap needed a lock that Run holds, this
  // wait would time out.
  bool done = swapped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    // Release happens whatever the outcome, so the blocked call can end and the test never hangs.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  auto first = running.get();
  ASSERT_TRUE(done) << "the swap waited for the running call";
  // Org "globex", then the empty error, then the start of the second Run's command line.
  EXPECT_EQ(swapped.get().substr(0, 8), "globex||");
  EXPECT_TRUE(first.OK) << first.Error;
  // The long call finished in the App it started in.
  ASSERT_EQ(app->History().size(), 1u);
  EXPECT_EQ(app2->History().size(), 1u);
  EXPECT_EQ(br.CurrentApp(), app2);
}

// Before the window starts there is nobody to hear events: they are dropped, and the page
// calls still work on the background context.
TEST(BridgeEvents, NoSenderBeforeTheWindowStarts) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  // Before StartShell there is no emitter, and Ctx is the background context, which is never done.
  EXPECT_FALSE(br.Emitter());
  EXPECT_FALSE(br.Ctx().Done());
  br.AttachEvents(*app);
  // AttachEvents with no sender leaves all six callbacks unset.
  EXPECT_FALSE(app->Passkey || app->PasskeyBatch || app->Browser || app->SignInStep ||
               app->TechEvent || app->Attention);
  EXPECT_EQ(br.Start().Error, "");
  // With no host yet, Attention has nowhere to go.
  br.Attention();  // no window: nothing happens

  // The window's context replaces the background one when the shell starts.
  auto ctx = base::Context::Background().WithCancel();
  RecordingHost host;
  int heard = 0;
  // StartShell installs the sender, the host and the given context together.
  br.StartShell(ctx, host, [&](std::string_view, std::string_view) { ++heard; });
  ctx.Cancel();
  // Ctx now follows the window's context, so cancelling that context shows here.
  EXPECT_TRUE(br.Ctx().Done());
  app->SignInStep("sso");
  // Events still reach the sender after the context was cancelled.
  EXPECT_EQ(heard, 1);
  br.Attention();
  EXPECT_EQ(host.attention, 1);
}

// The page's text of a Result carries the answer exactly as the core recorded it: reading it
// and writing it again changes nothing, whatever the answer holds (escapes, floats, integers
// past 2^53, nesting), and an owner approval's id follows the result.
TEST(BridgeWithApp, PageTextOfResultsIsTheRecordAsIs) {
  auto caller = std::make_shared<FakeCaller>();
  // The caller's answers: a pending refusal with an approval id for the write, an empty list for
  // sites, and the hard list for anything else.
  caller->answer = [](const Call& c) -> base::Result<Answer> {
    if (c.verb == "device suspend")
      return Ans(Refuse("pending", "an owner approves this first", {{"approval", {{"id", "apr_<1>"}}}}));
    if (c.verb == "site list") return Ans(Ok(json::Value::array()));
    auto list = json::Value::array();
    for (int i = 0; i < 300; ++i) {
      // Each entry mixes JSON escapes, HTML characters, raw multi-byte UTF-8, integers just above
      // 2^53, fractional floats, 1e21 and nested arrays and objects with null.
      list.push_back({{"id", "dev_" + std::to_string(i)},
                      {"name", "host <" + std::to_string(i) + "> & \"co\"\n\xe2\x80\xa8"},
                      {"n", 9007199254740993ULL + static_cast<unsigned long long>(i)},
                      {"f", 0.1 * i},
                      {"big", 1e21},
                      {"nested", {{"b", {1, 2, {{"z", nullptr}}}}, {"a", true}}}});
    }
    return Ans(Ok(list));
  };
  auto sess = std::make_shared<FakeSession>(caller);
  auto app = std::make_shared<App>(sess);
  Bridge br(app, sess, std::nullopt);
  ASSERT_EQ(br.Start().Error, "");
  shell::Bindings b;
  br.Bind(b);

  struct Case {
    std::string method, args;
    std::size_t results;
  };
  std::vector<Case> cases = {
      {"RunReads", R"([[{"noun":"device","verb":"list"},{"noun":"site","verb":"list"}]])", 2},
      {"RunReads", R"([[{"noun":"device","verb":"list"}]])", 1},
      {"Run", R"(["device","list",[]])", 1},
      {"Run", R"(["device","suspend",[{"name":"id","value":"d1"}]])", 1},
  };
  for (const auto& c : cases) {
    std::string text = call(b, c.method, c.args);
    // Parsed with the order-keeping type and no exceptions, so the text can be re-marshalled and
    // compared byte for byte.
    auto parsed = base::json::Ordered::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.method << ": " << text.substr(0, 200);
    // Re-marshalling reproduces the page text exactly, so the text is in the same canonical form
    // Marshal writes.
    EXPECT_EQ(base::json::Marshal(parsed), text) << c.method << " " << c.args;
    // Run answers with a single object while RunReads answers with an array, so a single object is
    // wrapped to check both the same way.
    auto items = parsed.is_array() ? parsed : base::json::Ordered::array({parsed});
    ASSERT_EQ(items.size(), c.results) << c.args;
    for (const auto& r : items) {
      if (r.value("ok", false)) {
        ASSERT_TRUE(r.contains("result")) << c.args;
        // In an ok answer, "result" is always the last key.
        EXPECT_EQ(std::prev(r.end()).key(), "result");
      }
    }
  }
  // The list: every number a float, as a generic reader holds control's answers.
  auto run = base::json::Parse(call(b, "Run", R"(["device","list",[]])"));
  ASSERT_TRUE(run);
  const auto& first = (*run)["result"][0];
  // 2^53+1 has no exact double, so read as a float it rounds to 2^53.
  EXPECT_EQ(first["n"], 9007199254740992.0);
  EXPECT_EQ(first["name"], "host <0> & \"co\"\n\xe2\x80\xa8");
  EXPECT_EQ((*run)["result"].size(), 300u);
  // The summary counts the 300 entries.
  EXPECT_EQ((*run)["summary"], "300 devices");
  // The pending write: its approval id last.
  auto pending = base::json::Ordered::parse(call(b, "Run", R"(["device","suspend",[{"name":"id","value":"d1"}]])"));
  EXPECT_EQ(pending["code"], "pending");
  // The approval object is reduced to its id string and placed last.
  EXPECT_EQ(pending["approval"], "apr_<1>");
  EXPECT_EQ(std::prev(pending.end()).key(), "approval");
}
