/*
 * Checks argument building, printed lines and version comparison as plain functions. It also
 * checks `Runner::Run` against a fake agent program that reads a JSON scenario file. The
 * `AgentRun` fixture writes each scenario into its own temp folder and points
 * ORVANE_FAKE_AGENT_SCENARIO at it before building a `Runner`. The environment is process-wide, so
 * each scenario is set just before the run that uses it.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "console/agent/agent.h"

using namespace orvane;
using namespace orvane::agent;
namespace fs = std::filesystem;

namespace {

// The folder name carries the process id and the test name, so runs and tests don't share files.
// `TearDown` removes it.
class AgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("agent-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The deadline is wide: a loaded machine may take seconds to start the agent, and a test that
  // wants the deadline to pass gives a short one and an agent that sleeps far past it.
  Runner runner(const std::string& scenario,
                std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    // Overwrites the one scenario file and sets the variable on every call. `Long` and `Short`
    // both get the deadline, so the verb doesn't change which one applies.
    auto path = dir_ / "scenario.json";
    std::ofstream(path) << scenario;
    ::setenv("ORVANE_FAKE_AGENT_SCENARIO", path.c_str(), 1);
    Runner r;
    r.Exe = ORVANE_FAKE_AGENT;
    r.Long = deadline;
    r.Short = deadline;
    return r;
  }
  fs::path dir_;
};

// The least a mint needs to pass `Args`: a valid org and hours within 1 to 10.
Flags mintFlags() {
  Flags f;
  f.Org = "acme";
  f.Hours = 2;
  return f;
}

}  // namespace

// A case with an empty `err` must succeed with exactly `args`. Otherwise it must fail with exactly
// `err`.
TEST(AgentArgs, ChecksAndOrder) {
  struct Case {
    std::string verb;
    Flags flags;
    std::string err;
    std::vector<std::string> args;
  };
  Flags mint = mintFlags();
  mint.Reason = "fix printer";
  mint.Approval = "ap_1";
  Flags reg;
  reg.Org = "acme";
  reg.Link = "orvane://join?x=1";
  reg.Name = "desk 4";
  Flags badOrg;
  badOrg.Org = "-acme";
  Flags h0 = mintFlags();
  h0.Hours = 0;
  Flags h11 = mintFlags();
  h11.Hours = 11;
  Flags ctl = mintFlags();
  // The DEL byte. The next case is a multi-byte character that `hasControl` only catches after
  // decoding.
  ctl.Reason = "a\x7f";
  Flags c1 = mintFlags();
  c1.Reason = "a\xc2\x85";
  Flags badAp = mintFlags();
  // The approval pattern needs a letter or digit first.
  badAp.Approval = "_x";
  Flags badLink = reg;
  badLink.Link = "https://x";
  Flags nameCtl = reg;
  nameCtl.Name = "a\tb";
  std::vector<Case> cases = {
      {"list", {}, "", {"tech", "list", "--json"}},
      {"down", badOrg, "--org \"-acme\" isn't an org handle", {}},
      {"down", {}, "--org \"\" isn't an org handle", {}},
      {"mint", mint, "",
       {"tech", "mint", "--org", "acme", "--reason", "fix printer", "--hours", "2", "--approval",
        "ap_1", "--json"}},
      {"mint", h0, "--hours must be 1 to 10", {}},
      {"mint", h11, "--hours must be 1 to 10", {}},
      {"mint", ctl, "--reason holds a control character", {}},
      {"mint", c1, "--reason holds a control character", {}},
      {"mint", badAp, "--approval \"_x\" isn't an approval id", {}},
      {"register", reg, "",
       {"tech", "register", "--org", "acme", "--link", "orvane://join?x=1", "--name", "desk 4",
        "--json"}},
      {"register", badLink, "--link must be the org's tech link (orvane://join?...)", {}},
      {"register", nameCtl, "--name holds a control character", {}},
      {"diag", {}, "unknown tech verb \"diag\"", {}},
  };
  // `ASSERT` stops the whole loop at the first case that succeeds or fails the wrong way.
  for (const auto& c : cases) {
    auto got = Args(c.verb, c.flags);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.verb << ": " << got.error().Message();
      EXPECT_EQ(*got, c.args) << c.verb;
    } else {
      ASSERT_FALSE(got) << c.verb;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// `Line` hides the link and prints an out-of-range hours as given. It drops zero hours, and for
// "list" it prints none of the flags passed.
TEST(AgentLine, PrintsWhatTheUserShouldSee) {
  Flags reg;
  reg.Org = "acme";
  reg.Link = "orvane://join?secret=1";
  reg.Name = "desk 4";
  EXPECT_EQ(Line("register", reg), "orvane tech register --org acme --link <tech link> --name 'desk 4'");
  Flags h11 = mintFlags();
  h11.Hours = 11;
  EXPECT_EQ(Line("mint", h11), "orvane tech mint --org acme --hours 11");
  Flags h0 = mintFlags();
  h0.Hours = 0;
  EXPECT_EQ(Line("mint", h0), "orvane tech mint --org acme");
  EXPECT_EQ(Line("list", reg), "orvane tech list");
}

TEST(AgentVersion, Older) {
  struct Case {
    std::string v;
    bool older;
  };
  std::vector<Case> cases = {{"2.0.8", false}, {"v2.0.7-beta+3", true}, {"2.0", true},
                             {"2.1.0", false}, {"10.0.0", false},       {"2.0.10", false},
                             {"x.y.z", true},  {"", true},              {"2.0.8.1", true}};
  for (const auto& c : cases) EXPECT_EQ(Older(c.v, "2.0.8"), c.older) << c.v;
}

// Each case gives the expected error code (empty for ok), the exit code and the number of events
// `onEvent` saw. The callback also checks that every event carries the verb that was run.
TEST_F(AgentRun, ScenarioOutcomes) {
  struct Case {
    std::string what, scenario, verb;
    std::string code;  // empty: ok
    int exit;
    int events;
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
  };
  // One progress step. The first case sends it twice, around lines with a foreign schema, another
  // verb and non-JSON, so exactly 2 events must reach the callback.
  const std::string ev = R"({"event":{"event":"step","message":"m"}})";
  std::vector<Case> cases = {
      {"ok list with events and foreign lines",
       R"({"verbs":{"list":{"steps":[)" + ev +
           R"(,{"print":{"schema":"other.v1","kind":"result","verb":"list","ok":false}},
            {"print":{"schema":"orvane.tech.v1","kind":"event","verb":"mint","event":"x"}},
            {"print":"not json"},)" + ev +
           R"(,{"result":{"ok":true,"orgs":[{"handle":"acme","state":"up"}]}}]}}})",
       "list", "", 0, 2},
      {"two results: the last counts",
       R"({"verbs":{"list":{"steps":[{"result":{"ok":true}},{"result":{"ok":false,"error":{"code":"not_admin","message":"nope"}}}],"exit":0}}})",
       "list", "not_admin", 1, 0},
      {"agent exit code kept",
       R"({"verbs":{"list":{"steps":[{"result":{"ok":false,"error":{"code":"x","message":"y"}}}],"exit":3}}})",
       "list", "x", 3, 0},
      {"silence and an old agent", R"({"version":"v2.0.7-rc1","verbs":{"list":{"steps":[]}}})",
       "list", "agent_too_old", 1, 0},
      {"silence and a two-part version", R"({"version":"2.0","verbs":{"list":{"steps":[]}}})",
       "list", "agent_too_old", 1, 0},
      {"silence and a current agent", R"({"version":"2.0.8","verbs":{"list":{"steps":[]}}})",
       "list", "no_answer", 1, 0},
      {"too slow", R"({"verbs":{"mint":{"steps":[{"sleep_ms":600000},{"result":{"ok":true}}]}}})",
       "mint", "timeout", 1, 0, std::chrono::milliseconds(1500)},
      {"over-long line ends the reading",
       R"({"verbs":{"list":{"steps":[{"long_line":1100000},{"result":{"ok":true}}]}}})", "list",
       "no_answer", 1, 0},
  };
  // All cases run with `mintFlags`. Only "mint" reads them, and they pass its checks.
  for (const auto& c : cases) {
    Runner r = runner(c.scenario, c.deadline);
    int events = 0;
    auto out = r.Run(base::Context::Background(), c.verb, mintFlags(),
                     [&](const Event& e) {
                       EXPECT_EQ(e.Verb, c.verb);
                       ++events;
                     });
    if (c.code.empty()) {
      EXPECT_TRUE(out.Result.OK) << c.what;
    } else {
      ASSERT_TRUE(out.Result.Error.has_value()) << c.what;
      EXPECT_EQ(out.Result.Error->Code, c.code) << c.what;
    }
    EXPECT_EQ(out.Exit, c.exit) << c.what;
    EXPECT_EQ(events, c.events) << c.what;
  }
}

// The fake agent writes ORVANE_FAKE_AGENT_RECORD only if started, so its absence shows a usage
// error never started the program.
TEST_F(AgentRun, UsageAndMissingProgramNeverStartIt) {
  Runner r = runner(R"({"verbs":{}})");
  auto rec = dir_ / "record.jsonl";
  ::setenv("ORVANE_FAKE_AGENT_RECORD", rec.c_str(), 1);
  Flags bad = mintFlags();
  bad.Hours = 0;
  auto usage = r.Run(base::Context::Background(), "mint", bad, nullptr);
  EXPECT_EQ(usage.Result.Error->Code, "usage");
  EXPECT_EQ(usage.Result.Error->Message, "--hours must be 1 to 10");
  EXPECT_EQ(usage.Exit, 2);
  EXPECT_FALSE(fs::exists(rec));
  ::unsetenv("ORVANE_FAKE_AGENT_RECORD");
  // Empty, relative, missing and folder paths all fail the check before any start.
  for (std::string exe : {"", "relative/orvane", "/nonexistent/orvane", "/tmp"}) {
    Runner missing = r;
    missing.Exe = exe;
    auto out = missing.Run(base::Context::Background(), "list", {}, nullptr);
    EXPECT_EQ(out.Result.Error->Code, "no_agent") << exe;
    EXPECT_EQ(out.Result.Error->Message, "Orvane's agent isn't on this computer");
    EXPECT_EQ(out.Exit, 1);
  }
}

// Holds only while ORVANE_DEV_AGENT is unset in the test's environment.
TEST(AgentInstalled, LinuxPath) { EXPECT_EQ(Installed(), "/opt/orvane/agent/orvane"); }

TEST(AgentInstalled, DevelopmentPathOnlyWhenAbsolute) {
  struct Case {
    const char* set;
    const char* want;
  };
  // Only an absolute value replaces the installed path. A relative or empty one falls back to it.
  const Case cases[] = {{"/tmp/fake-agent", "/tmp/fake-agent"},
                        {"fake-agent", "/opt/orvane/agent/orvane"},
                        {"", "/opt/orvane/agent/orvane"}};
  for (const auto& c : cases) {
    ::setenv("ORVANE_DEV_AGENT", c.set, 1);
    EXPECT_EQ(Installed(), c.want) << c.set;
  }
  ::unsetenv("ORVANE_DEV_AGENT");
  EXPECT_EQ(Installed(), "/opt/orvane/agent/orvane");
}
