// Redactor throughput on a mixed log beside two baselines measured in the same run (the same
// redactor with every pass reading the whole text, and one RE2 scan of the same text), how its
// time grows with the input, and how long a report with 10,000 diagnostic log lines takes to
// build, with its budget fitting apart. Prints figures; asserts nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include <re2/re2.h>

#include "control/base/json.h"
#include "control/bugreport/fit.h"
#include "control/bugreport/report.h"
#include "control/redact/redact.h"

namespace {

using namespace orvane;

// One line of a mixed log, varied by i so tokens keep growing like a real log's would.
std::string logLine(int i) {
  char buf[512];
  switch (i % 8) {
    case 0:
      std::snprintf(buf, sizeof buf,
                    "Dec 14 10:%02d:%02d web%02d.corp.example.com orvane-agent[%d]: level=info "
                    "msg=\"handshake done\" peer=203.0.%d.%d version=1.4.2\n",
                    i / 60 % 60, i % 60, i % 50, 1000 + i % 9000, i % 256, (i * 7) % 256);
      break;
    case 1:
      std::snprintf(buf, sizeof buf,
                    "level=error msg=\"dial tcp 198.51.100.%d:443: i/o timeout\" at "
                    "fmt.Println (main.go:%d)\n",
                    i % 256, i % 900);
      break;
    case 2:
      std::snprintf(buf, sizeof buf,
                    "> Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIx%dIn0.c2ln%d\n", i,
                    i);
      break;
    case 3:
      std::snprintf(buf, sizeof buf,
                    "config: {\"password\":\"pw%d\",\"hostname\":\"kiosk-%d.branch.example\"}\n", i,
                    i % 300);
      break;
    case 4:
      std::snprintf(buf, sizeof buf,
                    "fetch https://user%d:secret@files.example.com/a/b?sig=abc%d&se=2030 ok\n",
                    i % 40, i);
      break;
    case 5:
      std::snprintf(buf, sizeof buf,
                    "device (wlp2s0): hwaddr 3c:22:fb:%02x:%02x:56 mtu 1300, route via "
                    "fd7a:115c:a1e0::%x\n",
                    i % 256, (i / 256) % 256, i % 4096);
      break;
    case 6:
      std::snprintf(buf, sizeof buf,
                    "Profile C:\\Users\\user%d\\AppData\\Local\\Orvane loaded by "
                    "jane%d@example.org\n",
                    i % 30, i % 30);
      break;
    default:
      std::snprintf(buf, sizeof buf,
                    "the tunnel to the lighthouse came up after %d ms; nothing else to report "
                    "for cycle %d\n",
                    i % 700, i);
  }
  return buf;
}

std::string mixedLog(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 512);
  for (int i = 0; s.size() < bytes; ++i) s += logLine(i);
  s.resize(bytes);
  return s;
}

void BM_String(benchmark::State& state) {
  std::string log = mixedLog(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = redact::New({});
    benchmark::DoNotOptimize(r.String(log));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_String)
    ->Arg(256 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Baseline: every pass reads the whole text, as before the passes learned where they can match.
void BM_StringWhole(benchmark::State& state) {
  std::string log = mixedLog(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = redact::New({});
    redact::detail::ScanWholeText(r);
    benchmark::DoNotOptimize(r.String(log));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StringWhole)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline: one RE2 scan of the same text for dotted names, counting matches (the machine's
// floor for a single pass of one pattern).
void BM_OneRE2Scan(benchmark::State& state) {
  std::string log = mixedLog(static_cast<std::size_t>(state.range(0)));
  RE2 dotted(R"(\b((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+)([A-Za-z]{2,63})(\.?))");
  for (auto _ : state) {
    re2::StringPiece in(log), m;
    std::size_t pos = 0;
    int n = 0;
    while (pos < log.size() && dotted.Match(in, pos, log.size(), RE2::UNANCHORED, &m, 1)) {
      ++n;
      pos = m.data() - log.data() + m.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OneRE2Scan)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same log as diagnostics lines, scrubbed as a structure: no 1 MiB cut applies.
void BM_AnyLines(benchmark::State& state) {
  base::json::Value lines = base::json::Value::array();
  std::size_t total = 0;
  for (int i = 0; total < static_cast<std::size_t>(state.range(0)); ++i) {
    std::string l = logLine(i);
    total += l.size();
    lines.push_back(std::move(l));
  }
  base::json::Value diag{{"logs", {{{"lines", lines}}}}};
  for (auto _ : state) {
    auto r = redact::New({});
    benchmark::DoNotOptimize(r.Any(diag));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AnyLines)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

base::json::Value diag10k() {
  base::json::Value lines = base::json::Value::array();
  for (int i = 0; i < 10000; ++i) {
    std::string l = logLine(i);
    l.pop_back();
    lines.push_back(std::move(l));
  }
  return base::json::Value{{"schema", "orvane.diag.v1"},
                           {"logs", {{{"name", "agent"}, {"lines", lines}}}},
                           {"config", {{"mtu", 1300}}}};
}

// What Build spends scrubbing the same diagnostics (Reserve and Any), so the budget fitting
// shows as the rest.
void BM_Scrub10kLines(benchmark::State& state) {
  base::json::Value diag = diag10k();
  for (auto _ : state) {
    auto r = redact::New({});
    r.Reserve(base::json::Marshal(diag));
    benchmark::DoNotOptimize(r.Any(diag));
  }
}
BENCHMARK(BM_Scrub10kLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Build10kLines(benchmark::State& state) {
  bugreport::Input in;
  auto d = bugreport::ParseDraft(
      "# Tunnel drops\n\n- component: agent\n\n## What happened\nIt drops after sleep.\n");
  in.Draft = *d;
  in.Versions.CLI = "console 0.2.38";
  in.Diag = diag10k();
  for (auto _ : state) {
    auto r = bugreport::Build(in);
    if (!r.has_value()) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Build10kLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Budget fitting alone, on a report whose 10,000 log lines are over the budget: the counted
// trims Build uses beside the baseline of writing the report out after every trim.
bugreport::Report over10k() {
  auto d = bugreport::ParseDraft(
      "# Tunnel drops\n\n- component: agent\n\n## What happened\nIt drops after sleep.\n");
  bugreport::Input in;
  in.Draft = *d;
  in.Versions.CLI = "console 0.2.38";
  auto r = bugreport::Build(in);
  r->Diag = diag10k();
  return *r;
}

// Arg 1: the counted trims Build uses; arg 0: the report written out after every trim.
void BM_Fit10kLines(benchmark::State& state) {
  const bugreport::Report base = over10k();
  const bool counted = state.range(0) == 1;
  for (auto _ : state) {
    bugreport::Report r = base;
    auto st = counted ? bugreport::detail::Fit(r) : bugreport::detail::FitOneTrimAtATime(r);
    if (!st) state.SkipWithError("fit failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Fit10kLines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median CPU time of each benchmark (the build machine is shared, so wall time says
// more about the neighbours than about this code) so the ratios can be printed after the run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medians;  // name -> ns
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.aggregate_name == "median") {
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
        medians[name] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Where String's time goes on the 1 MiB mixed log: each pass's CPU time, the median of several
// runs, largest first, beside the whole call's.
void printPasses(int runs) {
  const std::string log = mixedLog(1 << 20);
  std::map<std::string, std::vector<double>> per;
  std::vector<double> totals;
  for (int i = 0; i < runs; ++i) {
    std::map<std::string, double> t;
    auto r = redact::New({});
    redact::detail::TimePasses(r, &t);
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    benchmark::DoNotOptimize(r.String(log));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    totals.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    for (auto& [name, ns] : t) per[name].push_back(ns / 1e6);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::vector<std::pair<double, std::string>> rows;
  double sum = 0;
  for (auto& [name, v] : per) {
    rows.emplace_back(median(v), name);
    sum += rows.back().first;
  }
  std::sort(rows.rbegin(), rows.rend());
  const double total = median(totals);
  std::printf("String's passes on the 1 MiB mixed log (CPU ms, median of %d runs; whole call %.1f ms, "
              "passes %.1f ms):\n", runs, total, sum);
  for (auto& [ms, name] : rows)
    std::printf("  %-16s %7.2f ms  %5.1f%%\n", name.c_str(), ms, total > 0 ? 100 * ms / total : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto get = [&](const std::string& name) {
    auto it = rep.medians.find(name);
    return it == rep.medians.end() ? 0.0 : it->second;
  };
  double s256 = get("BM_String/262144"), s512 = get("BM_String/524288"),
         s1 = get("BM_String/1048576"), s2 = get("BM_String/2097152"),
         w1 = get("BM_StringWhole/1048576"), o1 = get("BM_OneRE2Scan/1048576"),
         a1 = get("BM_AnyLines/1048576"), a4 = get("BM_AnyLines/4194304"),
         sc = get("BM_Scrub10kLines"), b = get("BM_Build10kLines"), fc = get("BM_Fit10kLines/1"),
         fp = get("BM_Fit10kLines/0");
  auto mbs = [](double ms) { return (1 << 20) / 1e6 / (ms / 1e3); };
  // Times are in the benchmarks' unit (ms), CPU time.
  if (s1 > 0) std::printf("redact String, 1 MiB mixed log: %.1f MB/s (median %.1f ms)\n", mbs(s1), s1);
  if (s1 > 0 && w1 > 0)
    std::printf("  baseline, every pass over the whole text: %.1f MB/s; %.2fx faster now\n",
                mbs(w1), w1 / s1);
  if (s1 > 0 && o1 > 0)
    std::printf("  baseline, one RE2 scan of the same text: %.1f MB/s; String costs %.1f such scans\n",
                mbs(o1), s1 / o1);
  if (s256 > 0 && s1 > 0)
    std::printf("one text, 1 MiB / 256 KiB time ratio: %.2f (linear = 4)\n", s1 / s256);
  if (s512 > 0 && s1 > 0)
    std::printf("one text, 1 MiB / 512 KiB time ratio: %.2f (linear = 2)\n", s1 / s512);
  if (s1 > 0 && s2 > 0)
    std::printf("one text, 2 MiB / 1 MiB time ratio: %.2f (the 1 MiB cut keeps it near 1)\n",
                s2 / s1);
  if (a1 > 0 && a4 > 0)
    std::printf("diagnostics lines (no cut), 4 MiB / 1 MiB time ratio: %.2f (linear = 4); %.1f MB/s\n",
                a4 / a1, mbs(a1));
  if (b > 0) std::printf("Build with 10,000 diagnostics log lines: %.1f ms (median)\n", b);
  if (b > 0 && sc > 0)
    std::printf("  of which scrubbing the diagnostics %.1f ms; the rest (budget fitting, checks, "
                "seal) %.1f ms\n", sc, b - sc);
  if (fc > 0 && fp > 0)
    std::printf("budget fitting of 10,000 log lines: %.1f ms; baseline, the report written after every "
                "trim: %.1f ms; %.1fx faster\n", fc, fp, fp / fc);
  printPasses(7);
  benchmark::Shutdown();
  return 0;
}
