// Redactor throughput on a mixed log, how its time grows with the input, and how long a report
// with 10,000 diagnostic log lines takes to build. Prints figures; asserts nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "control/base/json.h"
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
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Build10kLines(benchmark::State& state) {
  base::json::Value lines = base::json::Value::array();
  for (int i = 0; i < 10000; ++i) {
    std::string l = logLine(i);
    l.pop_back();
    lines.push_back(std::move(l));
  }
  bugreport::Input in;
  auto d = bugreport::ParseDraft(
      "# Tunnel drops\n\n- component: agent\n\n## What happened\nIt drops after sleep.\n");
  in.Draft = *d;
  in.Versions.CLI = "console 0.2.38";
  in.Diag = base::json::Value{{"schema", "orvane.diag.v1"},
                              {"logs", {{{"name", "agent"}, {"lines", lines}}}},
                              {"config", {{"mtu", 1300}}}};
  for (auto _ : state) {
    auto r = bugreport::Build(in);
    if (!r.has_value()) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Build10kLines)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto get = [&](const std::string& name) {
    auto it = rep.medians.find(name);
    return it == rep.medians.end() ? 0.0 : it->second;
  };
  double s512 = get("BM_String/524288"), s1 = get("BM_String/1048576"),
         s2 = get("BM_String/2097152"), a1 = get("BM_AnyLines/1048576"),
         a2 = get("BM_AnyLines/2097152"), b = get("BM_Build10kLines");
  // Times are in the benchmarks' unit (ms), CPU time.
  if (s1 > 0) std::printf("redact String, 1 MiB mixed log: %.1f MB/s (median %.1f ms)\n",
                          (1 << 20) / 1e6 / (s1 / 1e3), s1);
  if (s512 > 0 && s1 > 0)
    std::printf("one text, 1 MiB / 512 KiB time ratio: %.2f (linear = 2)\n", s1 / s512);
  if (s1 > 0 && s2 > 0)
    std::printf("one text, 2 MiB / 1 MiB time ratio: %.2f (the 1 MiB cut keeps it near 1)\n",
                s2 / s1);
  if (a1 > 0 && a2 > 0)
    std::printf("diagnostics lines, 2 MiB / 1 MiB time ratio: %.2f (linear = 2)\n", a2 / a1);
  if (b > 0) std::printf("Build with 10,000 diagnostics log lines: %.1f ms (median)\n", b);
  benchmark::Shutdown();
  return 0;
}
