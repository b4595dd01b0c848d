// The console's own Bridge in a real window: the embedded page calls Start on the bound Bridge
// (no profile yet), the page's own calls come back as the Bridge answers them, and the events
// an App sends from a thread of the core reach the page once a profile's App is put in place.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/app/tests/fakes.h"
#include "console/bridge/bridge.h"
#include "console/shell/shell.h"
#include "console/shell/window/window.h"
#include "control/base/json.h"
#include "tests/window/own_home.h"
#include "tests/window/poll.h"

namespace orvane::shell {
namespace {

using app::testing::FakeCaller;
using app::testing::FakeSession;

using testing::PollUntil;

TEST(WindowBridge, PageStartsOnTheBridgeAndHearsTheCore) {
  app::Bridge br(nullptr, nullptr, app::ErrNoProfile);
  Bindings b;
  br.Bind(b);
  // Start as bound, counted on its way through.
  std::mutex mu;
  std::condition_variable cv;
  int starts = 0;
  std::string firstStart;
  b.Bind("Start", [&](std::string_view) -> base::Result<std::string> {
    auto json = base::json::Marshal(app::ToJSON(br.Start()));
    std::lock_guard lock(mu);
    if (starts++ == 0) firstStart = json;
    cv.notify_all();
    return json;
  });

  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  auto core = std::make_shared<app::App>(sess);
  std::thread coreThread;
  bool listening = false, heard = false, answered = false, timedOut = false;
  std::string heardJson, answers;

  WindowOptions opts;
  opts.dark = false;
  opts.onStartup = [&](const base::Context& ctx, Host& host, EventSender emit) {
    br.StartShell(ctx, host, std::move(emit));
    auto& wh = dynamic_cast<WindowHost&>(host);
    g_timeout_add_seconds(60, +[](gpointer p) -> gboolean {
      static_cast<WindowHost*>(p)->Quit();
      return G_SOURCE_REMOVE;
    }, &wh);
    // The page's own listeners for the core's events, and calls of its own on the Bridge.
    PollUntil(wh,
              "(() => { if (!window.app) return 'no bridge'; if (!window.__heard) {"
              " window.__heard = [];"
              " for (const n of ['orvane:signin', 'orvane:passkey', 'orvane:passkey-batch',"
              "   'orvane:browser', 'orvane:tech'])"
              "   window.addEventListener(n, (e) => window.__heard.push([n, e.detail]));"
              " window.__answers = {};"
              " app.Bridge.Version().then((v) => window.__answers.version = v);"
              " app.Bridge.QR('HELLO').then((r) => window.__answers.qr = r.length);"
              " app.Bridge.Run('device', 'list', []).then((r) => window.__answers.run = r);"
              " app.Bridge.History().then((h) => window.__answers.history = h);"
              "} return 'listening'; })()",
              [](const std::string& v) { return v == "\"listening\""; },
              [&](bool ok, const std::string&) {
                listening = ok;
                if (!ok) return wh.Quit();
                PollUntil(wh, "JSON.stringify(window.__answers)",
                          [](const std::string& v) {
                            // Every answer, whatever order the calls come back in.
                            for (const char* k : {"version", "qr", "run", "history"})
                              if (v.find(k) == std::string::npos) return false;
                            return true;
                          },
                          [&](bool ok, const std::string& got) {
                            answered = ok;
                            answers = got;
                            // A profile's App arrives (as a sign-in would make it) and its events
                            // come from a thread of the core.
                            coreThread = std::thread([&] {
                              {
                                std::unique_lock lock(mu);
                                timedOut = !cv.wait_for(lock, std::chrono::seconds(30),
                                                        [&] { return starts > 0; });
                              }
                              br.SetApp(core, sess);
                              core->SignInStep("passkey");
                              core->Passkey("orvane device suspend --id d1");
                              core->PasskeyBatch({"orvane device suspend --id d1", "orvane device suspend --id d2"});
                              core->Browser("https://login.example");
                              agent::Event ev;
                              ev.Verb = "mint";
                              ev.EventName = "minting";
                              core->TechEvent(ev);
                            });
                            PollUntil(wh, "JSON.stringify(window.__heard)",
                                      [](const std::string& v) { return v.find("orvane:tech") != std::string::npos; },
                                      [&](bool ok, const std::string& got) {
                                        heard = ok;
                                        heardJson = got;
                                        wh.Quit();
                                      });
                          });
              });
  };
  auto st = RunWindow(b, opts);
  if (coreThread.joinable()) coreThread.join();
  ASSERT_TRUE(st.has_value()) << st.error().Message();

  // The embedded page called Start once, on opening, and was told there is no profile yet.
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(timedOut);
  auto start = base::json::Parse(firstStart);
  ASSERT_TRUE(start.has_value()) << firstStart;
  EXPECT_EQ((*start)["no_profile"], true);
  EXPECT_EQ((*start)["error"], "no profile on this computer yet: set it up first");

  ASSERT_TRUE(listening);
  ASSERT_TRUE(answered) << answers;
  auto a = base::json::Parse(base::json::Parse(answers)->get<std::string>());
  ASSERT_TRUE(a.has_value()) << answers;
  EXPECT_EQ((*a)["version"], std::string(app::kVersion));
  EXPECT_EQ((*a)["qr"], 21);
  EXPECT_EQ((*a)["run"]["command"], "orvane device list");
  EXPECT_EQ((*a)["run"]["exit"], 1);
  EXPECT_EQ((*a)["run"]["error"], "no profile on this computer yet: set it up first");
  EXPECT_EQ((*a)["history"], base::json::Value::array());

  ASSERT_TRUE(heard) << heardJson;
  auto h = base::json::Parse(base::json::Parse(heardJson)->get<std::string>());
  ASSERT_TRUE(h.has_value() && h->is_array()) << heardJson;
  ASSERT_EQ(h->size(), 5u) << heardJson;
  EXPECT_EQ((*h)[0], base::json::Parse(R"(["orvane:signin","passkey"])").value());
  EXPECT_EQ((*h)[1], base::json::Parse(R"(["orvane:passkey","orvane device suspend --id d1"])").value());
  EXPECT_EQ((*h)[2][1].size(), 2u);
  EXPECT_EQ((*h)[3], base::json::Parse(R"(["orvane:browser","https://login.example"])").value());
  EXPECT_EQ((*h)[4][0], "orvane:tech");
  EXPECT_EQ((*h)[4][1]["event"], "minting");
}

}  // namespace
}  // namespace orvane::shell
