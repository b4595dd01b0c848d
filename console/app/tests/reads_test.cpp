// A page's reads: limits, four in flight, one step of counter reservation, arrival-time Ms and
// history order; and the core lock across Run, RunReads and History from several threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "console/app/app.h"
#include "console/app/tests/fakes.h"

namespace orvane::app {
namespace {

using namespace testing;  // NOLINT

// clock is declared before app, so members are destroyed in reverse order and app goes first. It
// never calls the clock's function after the clock is gone. The constructor's LoadVerbs is the one
// Open that later tests count as "the load".
struct Fixture {
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  std::shared_ptr<ParallelSession> sess = std::make_shared<ParallelSession>(caller);
  FakeClock clock;
  std::unique_ptr<App> app;

  Fixture() {
    app = std::make_unique<App>(sess, clock.Fn());
    EXPECT_TRUE(app->LoadVerbs(Ctx()));
  }
};

// lists builds n device list reads with limits 1..n. Each command line differs, so the order of
// results and history can be checked. The third field of each flag is false.
std::vector<ReadCmd> lists(int n) {
  std::vector<ReadCmd> out;
  for (int i = 0; i < n; ++i) out.push_back({"device", "list", {{"limit", fmt::format("{}", i + 1), false}}});
  return out;
}

// Seventeen is over the cap of 16, so the whole set is refused before anything is sent or any read
// session opens. Each refused read still gets its own history entry.
TEST(Reads, SeventeenAreAllRefusedUnsent) {
  Fixture f;
  auto rs = f.app->RunReads(Ctx(), lists(17));
  ASSERT_EQ(rs.size(), 17u);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(rs[i].Code, "error");
    EXPECT_EQ(rs[i].Error, "too many reads at once (at most 16)");
    EXPECT_EQ(rs[i].Exit, 1);
    EXPECT_EQ(rs[i].Command, fmt::format("orvane device list --limit {}", i + 1));
  }
  EXPECT_TRUE(f.caller->Calls().empty());
  EXPECT_EQ(f.sess->readOpens.load(), 0);
  auto h = f.app->History();
  ASSERT_EQ(h.size(), 17u);
  EXPECT_EQ(h[16], rs[16].AsEntry());
}

TEST(Reads, SixteenRunFourAtATimeWithOneReservation) {
  Fixture f;
  // A 5 ms sleep inside each call makes the reads overlap. maxInFlight between 2 and 4 then shows
  // a pool of at most four.
  f.caller->during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  auto rs = f.app->RunReads(Ctx(), lists(16));
  for (const auto& r : rs) EXPECT_TRUE(r.OK) << r.Error;
  // One OpenReads with n=16 reserves the counter for all sixteen reads at once, and one Done
  // closes it.
  EXPECT_EQ(f.sess->readOpens.load(), 1);
  EXPECT_EQ(f.sess->reserved.load(), 16);
  EXPECT_EQ(f.sess->dones.load(), 1);
  EXPECT_EQ(f.sess->opens.load(), 1);  // the verb table's load only
  EXPECT_LE(f.caller->maxInFlight.load(), 4);
  EXPECT_GE(f.caller->maxInFlight.load(), 2);
  EXPECT_EQ(f.caller->Calls().size(), 16u);
  for (const auto& c : f.caller->Calls()) EXPECT_FALSE(c.withProver);
  // History in the list's order.
  auto h = f.app->History();
  ASSERT_EQ(h.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h[i].Command, rs[i].Command);
}

// Only device list, site list and tag list build and are allowed in a page's reads, so reserved is
// 3. The other four fail in place, in list order: a write, a command carrying the SSO token, a
// missing --id and an unknown noun.
TEST(Reads, MixedSet) {
  Fixture f;
  std::vector<ReadCmd> cmds = {
      {"device", "list", {}},
      {"device", "suspend", {{"id", "d1", false}}},
      {"site", "list", {}},
      {"me", "show", {}},
      {"device", "show", {}},
      {"tag", "list", {}},
      {"nope", "list", {}},
  };
  f.caller->answer = [](const Call& c) {
    if (c.verb == "site list") return Ans(Refuse("not_enabled", "sites are off"));
    return Ans(Ok(json::Value::array()));
  };
  auto rs = f.app->RunReads(Ctx(), cmds);
  ASSERT_EQ(rs.size(), 7u);
  EXPECT_TRUE(rs[0].OK);
  EXPECT_EQ(rs[0].Summary, "0 devices");
  EXPECT_EQ(rs[1].Error,
            "orvane device suspend --id d1 is a write: it runs on its own, never with a page's reads");
  EXPECT_EQ(rs[2].Code, "not_enabled");
  // A "not_enabled" refusal maps to exit 2, as in ExitOf.
  EXPECT_EQ(rs[2].Exit, 2);
  EXPECT_EQ(rs[3].Error, "orvane me show carries the SSO token: it runs on its own");
  EXPECT_EQ(rs[4].Error, "--id is required");
  EXPECT_EQ(rs[4].Command, "orvane device show");
  EXPECT_TRUE(rs[5].OK);
  EXPECT_EQ(rs[5].Summary, "0 tags");
  EXPECT_EQ(rs[6].Error, "unknown command \"nope\" \"list\"");
  EXPECT_EQ(rs[6].Command, "orvane nope list");
  EXPECT_EQ(f.sess->readOpens.load(), 1);
  EXPECT_EQ(f.sess->reserved.load(), 3);
  auto h = f.app->History();
  ASSERT_EQ(h.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(h[i], rs[i].AsEntry());
}

TEST(Reads, SameAtAndArrivalTimeMs) {
  Fixture f;
  // Each answer moves the clock on by 10 ms; the reads return one after another.
  std::mutex order;
  // The mutex serializes the advances, so the four answers see the clock at +10, +20, +30 and +40
  // ms. At is the time the set started, and Ms is measured when each read arrives, so the largest
  // Ms is 40.
  f.caller->during = [&] {
    std::lock_guard lock(order);
    f.clock.Advance(std::chrono::milliseconds(10));
  };
  auto start = f.clock.Now();
  auto rs = f.app->RunReads(Ctx(), lists(4));
  std::int64_t latest = 0;
  for (const auto& r : rs) {
    EXPECT_EQ(r.At, base::FormatRFC3339(start));
    EXPECT_GE(r.Ms, 10);
    EXPECT_LE(r.Ms, 40);
    latest = std::max(latest, r.Ms);
  }
  // The last answer arrives after all four moved the clock.
  EXPECT_EQ(latest, 40);
}

// A set of one goes through Run rather than OpenReads. Its result equals a Run of the same
// command, and both land in history.
TEST(Reads, OneReadTakesTheRunPath) {
  Fixture f;
  f.caller->answer = [](const Call&) { return Ans(Ok(json::Value::parse(R"([1,2])"))); };
  auto rs = f.app->RunReads(Ctx(), lists(1));
  auto run = f.app->Run(Ctx(), "device", "list", {{"limit", "1", false}});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0], run);
  EXPECT_EQ(f.sess->readOpens.load(), 0);
  EXPECT_EQ(f.app->History().size(), 2u);
}

// When no read builds, neither Open nor OpenReads is called, but each failure is still recorded.
TEST(Reads, EveryReadFailsToBuild) {
  Fixture f;
  auto opens = f.sess->opens.load();
  auto rs = f.app->RunReads(Ctx(), {{"nope", "a", {}}, {"device", "show", {}}});
  EXPECT_EQ(rs[0].Code, "error");
  EXPECT_EQ(rs[1].Code, "error");
  EXPECT_EQ(f.sess->opens.load(), opens);
  EXPECT_EQ(f.sess->readOpens.load(), 0);
  EXPECT_EQ(f.app->History().size(), 2u);
}

// The OpenReads error is copied into every result, nothing is sent, and all three still enter
// history.
TEST(Reads, OpenReadsFailure) {
  Fixture f;
  f.sess->readsErr = base::Error("profile: the counter couldn't be reserved");
  auto rs = f.app->RunReads(Ctx(), lists(3));
  for (const auto& r : rs) EXPECT_EQ(r.Error, "profile: the counter couldn't be reserved");
  EXPECT_TRUE(f.caller->Calls().empty());
  EXPECT_EQ(f.app->History().size(), 3u);
}

// A plain FakeSession cannot open read sessions, so each read opens a session of its own: 1 load
// plus 3 reads gives 4 opens, with no overlap.
TEST(Reads, WithoutParallelSupportTheyRunOneByOne) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<FakeSession>(caller);
  App app(sess);
  ASSERT_TRUE(app.LoadVerbs(Ctx()));
  auto rs = app.RunReads(Ctx(), lists(3));
  for (const auto& r : rs) EXPECT_TRUE(r.OK);
  EXPECT_EQ(sess->opens.load(), 4);  // load + one per read
  EXPECT_EQ(caller->maxInFlight.load(), 1);
  EXPECT_EQ(app.History().size(), 3u);
}

// Before any approval list, OwnerApproval reports that approvals aren't loaded. After a set
// containing one, it finds apr_1 and refuses it because its kind is "member".
TEST(Reads, ApprovalListInASetIsStored) {
  Fixture f;
  f.caller->answer = [](const Call& c) {
    if (c.verb == "approval list") return Ans(Ok(json::Value::parse(R"([{"id":"apr_1","kind":"member","state":"pending"}])")));
    return Ans(Ok(json::Value::array()));
  };
  EXPECT_EQ(f.app->OwnerApproval("apr_1").Error, "the approvals aren't loaded");
  f.app->RunReads(Ctx(), {{"approval", "list", {}}, {"device", "list", {}}});
  EXPECT_EQ(f.app->OwnerApproval("apr_1").Error,
            "approval apr_1 is a member approval, not an Owner (anchor-use) one");
}

// Run, RunReads, RunBatch, Peek and History from several threads at once. The core lock keeps
// sessions from overlapping (at most one open at a time); reads overlap only among themselves.
TEST(Concurrency, RunsReadsAndHistoryTogether) {
  auto caller = std::make_shared<FakeCaller>();
  auto sess = std::make_shared<ParallelSession>(caller);
  App app(sess);
  std::atomic<int> passkeys{0};
  // Each suspend Run and each two-item RunBatch asks once. kRounds rounds of each gives the
  // 2*kRounds expected at the end.
  app.Passkey = [&](const std::string&) { ++passkeys; };
  app.PasskeyBatch = [&](const std::vector<std::string>&) { ++passkeys; };
  ASSERT_TRUE(app.LoadVerbs(Ctx()));
  caller->answer = [](const Call& c) {
    // The me show answer maps the handle "acme" to org_A, the same pair the peek thread passes to
    // KnowOrg.
    if (c.verb == "me show") return Ans(Ok(json::Value::parse(R"({"orgs":[{"org":"org_A","handle":"acme"}]})")));
    return Ans(Ok(json::Value::array()));
  };
  constexpr int kRounds = 20;
  std::atomic<int> runs{0}, reads{0}, batches{0}, peeks{0};
  std::vector<std::thread> ts;
  ts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(app.Run(Ctx(), "device", "suspend", {{"id", "d", false}}).OK);
      ++runs;
    }
  });
  ts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (const auto& r : app.RunReads(Ctx(), lists(6))) EXPECT_TRUE(r.OK);
      reads += 6;
    }
  });
  ts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(app.RunBatch(Ctx(), {{"device", "suspend", {{"id", "a", false}}},
                                       {"device", "suspend", {{"id", "b", false}}}})
                      .OK);
      ++batches;
    }
  });
  ts.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(app.Peek(Ctx(), "me", "show", {}).OK);
      ++peeks;
      app.KnowOrg("acme", "org_A");
      (void)app.Org();
    }
  });
  ts.emplace_back([&] {
    std::size_t last = 0;
    // This thread reads history, the read-verb map and a preview while the other threads write.
    // History must never shrink.
    for (int i = 0; i < 200; ++i) {
      auto h = app.History();
      EXPECT_GE(h.size(), last);  // only grows
      last = h.size();
      (void)app.ReadVerbs();
      (void)app.Preview("device", "list", {});
    }
  });
  for (auto& t : ts) t.join();
  // A peak of one open session shows that Run, RunBatch, Peek and the verb load never overlapped.
  // Peeks add no history, so the expected size counts only runs, reads and batches, with one entry
  // per batch.
  EXPECT_EQ(sess->maxOpen.load(), 1);
  EXPECT_EQ(app.History().size(), std::size_t(runs + reads + batches));
  EXPECT_EQ(passkeys.load(), 2 * kRounds);
  EXPECT_LE(caller->maxInFlight.load(), 4);
}

}  // namespace
}  // namespace orvane::app
