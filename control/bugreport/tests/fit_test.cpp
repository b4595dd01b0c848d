// Fitting a report to its budget counts the bytes each trim of the log lines saves instead of
// writing the report out after every trim. It must leave exactly the report the plain way
// leaves: compared byte for byte on diagnostics of every shape the trims meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "control/base/json.h"
#include "control/base/time.h"
#include "control/bugreport/fit.h"
#include "control/bugreport/limits.h"
#include "control/bugreport/report.h"

using namespace orvane;
using namespace orvane::bugreport;
using base::json::Value;

namespace {

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

// A line of about len bytes, with characters the JSON writer escapes now and then.
std::string line(Rng& g, std::size_t len) {
  static const char* const kBits[] = {"peer ", "ok ", "\"q\" ", "<b> ", "tab\t", "é ", "\u2028", "x"};
  std::string s;
  while (s.size() < len) s += kBits[g.below(8)];
  return s;
}

Value lines(Rng& g, std::size_t n, std::size_t minLen, std::size_t maxLen) {
  Value a = Value::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(line(g, minLen + g.below(maxLen - minLen + 1)));
  return a;
}

Report baseReport(const std::string& what) {
  auto d = ParseDraft("# Tunnel drops after sleep\n\n- component: agent\n\n## What happened\n" + what + "\n");
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  Input in;
  in.Draft = *d;
  in.Versions.CLI = "console 0.2.38";
  in.OS = "linux/amd64";
  in.Now = base::FromUnixMillis(1765720800123);
  auto r = Build(in);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return *r;
}

TEST(Fit, CountingAgreesWithOneTrimAtATime) {
  Rng g{7};
  struct Case {
    std::string name;
    Value diag;
    bool counts = true;  // log lines are cut
  } cases[] = {
      {"one long log beside a short one",
       Value{{"logs", {{{"name", "agent"}, {"lines", lines(g, 3000, 60, 100)}}, {{"name", "small"}, {"lines", {"one"}}}}},
             {"events", {"e1", "e2"}}, {"config", {{"mtu", 1300}}}}},
      {"three logs of one length (ties go to the first)",
       Value{{"logs", {{{"lines", lines(g, 400, 20, 60)}}, {{"lines", lines(g, 400, 20, 60)}}, {{"lines", lines(g, 400, 20, 60)}}}}}},
      {"far over twice the budget: halves first",
       Value{{"logs", {{{"lines", lines(g, 4000, 40, 120)}}, {{"lines", lines(g, 1500, 5, 30)}}}}}},
      {"empty and one-letter lines, flags already there",
       Value{{"logs", {{{"lines", lines(g, 300, 0, 2)}, {"truncated", false}},
                       {{"lines", lines(g, 280, 0, 1)}, {"truncated", "maybe"}},
                       {{"lines", lines(g, 260, 0, 3)}},
                       {{"lines", lines(g, 300, 150, 170)}, {"truncated", true}}}}}},
      {"lines that aren't text",
       Value{{"logs", {{{"lines", Value{1, 2.5, nullptr, true, Value{{"k", "v"}}, Value::array()}}},
                       {{"lines", lines(g, 1200, 30, 50)}}, "not a log", {{"lines", "not a list"}}}}}},
      {"every line goes, then the events",
       Value{{"logs", {{{"lines", lines(g, 40, 10, 20)}}}}, {"events", lines(g, 150, 280, 320)},
             {"nebula", lines(g, 10, 10, 20)}, {"status", {{"up", true}}}}},
      {"no logs at all", Value{{"events", lines(g, 150, 280, 320)}}, false},
      {"the person's text alone is over", Value{{"logs", {{{"lines", lines(g, 3000, 40, 60)}}}}}},
  };
  for (auto& c : cases) {
    Report base = baseReport("It drops.");
    base.Diag = c.diag;
    // Set past the draft's limits, which Build has already checked.
    if (c.name == "the person's text alone is over") base.WhatHappened = std::string(50000, 'w');
    Report counted = base, plain = base;
    bool wasCounted = false;
    auto a = detail::Fit(counted, &wasCounted);
    auto b = detail::FitOneTrimAtATime(plain);
    ASSERT_EQ(a.has_value(), b.has_value()) << c.name;
    // The count held: the cuts were not made again one at a time.
    EXPECT_EQ(wasCounted, c.counts) << c.name;
    if (!a.has_value()) {
      EXPECT_EQ(a.error().Message(), b.error().Message()) << c.name;
      EXPECT_TRUE(base::Is(a.error(), ErrTooBig)) << c.name;
      continue;
    }
    auto ja = counted.Marshal(), jb = plain.Marshal();
    ASSERT_TRUE(ja.has_value() && jb.has_value());
    EXPECT_EQ(*ja, *jb) << c.name;
    EXPECT_LE(ja->size(), kReportBytes) << c.name;
  }
}

}  // namespace
