// Agent commands through the core, with the fake agent program: events forwarded, the result
// recorded, one agent command at a time, and admin commands running meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "console/app/app.h"
#include "console/app/tests/fakes.h"

namespace orvane::app {
namespace {

using namespace testing;  // NOLINT

agent::Flags orgFlags(int hours = 0) {
  agent::Flags f;
  f.Org = "acme";
  f.Hours = hours;
  return f;
}

// The fake agent reads its scenario from the environment, so the tests share one scenario.
class Tech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One file per process: the tests run side by side, and a file another process is
    // rewriting reads as empty.
    static std::string path =
        ::testing::TempDir() + "/core-tech-scenario-" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << R"({
      "version": "2.1.0",
      "verbs": {
        "list": {"steps": [{"print": "not json"},
                           {"event": {"event": "reading", "message": "Reading orgs"}},
                           {"result": {"ok": true, "orgs": [{"handle": "acme", "state": "up"}]}}],
                 "exit": 0},
        "down": {"steps": [{"result": {"ok": false, "error": {"code": "not_up", "message": "acme isn't up"}}}],
                 "exit": 0},
        "mint": {"steps": [{"event": {"event": "minting"}}, {"sleep_ms": 600},
                           {"result": {"ok": true, "org": {"handle": "acme", "state": "up"}}}],
                 "exit": 0}
      }
    })";
    setenv("ORVANE_FAKE_AGENT_SCENARIO", path.c_str(), 1);
  }

  void SetUp() override {
    app = std::make_unique<App>(std::make_shared<FakeSession>(caller));
    agent::Runner r;
    r.Exe = ORVANE_FAKE_AGENT;
    app->UseAgent(r);
    app->TechEvent = [this](const agent::Event& e) {
      std::lock_guard lock(mu);
      events.push_back(e.EventName);
    };
    ASSERT_TRUE(app->LoadVerbs(Ctx()));
  }

  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  std::unique_ptr<App> app;
  std::mutex mu;
  std::vector<std::string> events;
};

TEST_F(Tech, ListForwardsEventsAndRecordsTheResult) {
  auto r = app->TechRun(Ctx(), "list", {});
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Command, "orvane tech list");
  EXPECT_EQ(r.ResultJSON, R"({"orgs":[{"handle":"acme","state":"up"}]})");
  EXPECT_EQ(events, std::vector<std::string>{"reading"});
  EXPECT_EQ(app->History().back(), r.AsEntry());
}

TEST_F(Tech, Refusals) {
  struct Case {
    std::string verb;
    agent::Flags flags;
    std::string code, error;
    int exit;
  };
  std::vector<Case> cases = {
      {"approve", {}, "usage", "not a Connect verb", 2},
      {"mint", orgFlags(11), "usage", "--hours must be 1 to 10", 2},
      {"down", orgFlags(), "not_up", "acme isn't up", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    auto r = app->TechRun(Ctx(), c.verb, c.flags);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Exit, c.exit);
  }
  EXPECT_EQ(app->TechPreview("approve", {}).Error, "not a Connect verb");
  auto p = app->TechPreview("mint", orgFlags(11));
  EXPECT_EQ(p.Command, "orvane tech mint --org acme --hours 11");
  EXPECT_EQ(p.Error, "--hours must be 1 to 10");
}

TEST_F(Tech, OneAtATimeAndAdminCommandsGoOn) {
  std::atomic<bool> minting{true};
  Result slow;
  std::thread t([&] {
    slow = app->TechRun(Ctx(), "mint", orgFlags(2));
    minting = false;
  });
  // Wait for the mint's first event: the agent is running.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mu);
      if (!events.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto busy = app->TechRun(Ctx(), "list", {});
  auto run = app->Run(Ctx(), "device", "list", {});
  bool stillMinting = minting.load();
  t.join();
  EXPECT_EQ(busy.Code, "busy");
  EXPECT_EQ(busy.Error, "another agent command is running");
  EXPECT_EQ(busy.Exit, 1);
  EXPECT_TRUE(run.OK);
  EXPECT_TRUE(stillMinting);  // the admin command didn't wait for the agent
  EXPECT_TRUE(slow.OK) << slow.Error;
  EXPECT_EQ(slow.ResultJSON, R"({"org":{"handle":"acme","state":"up"}})");
}

}  // namespace
}  // namespace orvane::app
