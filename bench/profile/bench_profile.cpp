// Profile counter reservations and device-key signatures.
//
// Each counter value costs a locked read-modify-write of the profile file: the figure to watch
// is reservations per second as a share of what the disk allows for the same atomic write
// without any locking or reading (write, fsync, rename, folder fsync of a file of the same size),
// measured in the same run. TPM signatures (swtpm) are shown beside software Ed25519 ones.
// Medians of several repetitions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "control/cliprofile/profile.h"
#include "control/devkey/devkey.h"
#include "control/protocol/keys.h"
#include "tests/support/swtpm.h"

using namespace orvane;

namespace {

std::string gDir;

void BM_CounterReservation(benchmark::State& state) {
  const std::string path = gDir + "/bench.json";
  cliprofile::Profile p;
  p.API = "https://admin.orvane.example.com";
  p.Aud = "orvane";
  p.Org = "org_bench";
  p.NewSoftwareKey();
  if (!p.Save(path)) {
    state.SkipWithError("save failed");
    return;
  }
  auto counter = p.NewCounter();
  for (auto _ : state) {
    auto v = counter->Take();
    if (!v) {
      state.SkipWithError(v.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(*v);
  }
  state.SetItemsProcessed(state.iterations());
}

// The disk's own limit for one durable atomic replacement of a small file.
void BM_AtomicWriteLimit(benchmark::State& state) {
  const std::string path = gDir + "/limit.json";
  const std::string tmp = path + ".tmp";
  cliprofile::Profile p;
  p.API = "https://admin.orvane.example.com";
  p.Aud = "orvane";
  p.Org = "org_bench";
  p.NewSoftwareKey();
  p.Ctr = 123456;
  const std::string data = cliprofile::Encode(p);
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    int dfd = ::open(gDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
    if (!ok) {
      state.SkipWithError("atomic write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

std::unique_ptr<devkey::Key> gTpmKey;

void BM_TpmSign(benchmark::State& state) {
  if (!gTpmKey) {
    state.SkipWithError("no TPM key");
    return;
  }
  const std::string msg(200, 'm');
  for (auto _ : state) {
    auto sig = gTpmKey->Sign(msg);
    if (!sig) {
      state.SkipWithError(sig.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(sig->data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Ed25519Sign(benchmark::State& state) {
  protocol::Ed25519Signer signer = protocol::NewEd25519Signer();
  const std::string msg(200, 'm');
  for (auto _ : state) {
    auto sig = signer.Sign(msg);
    benchmark::DoNotOptimize(sig->data());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kReps = 5;
BENCHMARK(BM_CounterReservation)->Repetitions(kReps)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AtomicWriteLimit)->Repetitions(kReps)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TpmSign)->Repetitions(kReps)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ed25519Sign)->Repetitions(kReps)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the median rate of each benchmark for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.aggregate_name != "median") continue;
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) medians[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/orvane-bench-profile-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  gDir = tmpl;
  ::setenv("XDG_DATA_HOME", (gDir + "/data").c_str(), 1);

  auto tpm = testsupport::SwtpmForProcess();
  if (tpm) {
    auto key = devkey::Open("bench key", true);
    if (key) gTpmKey = std::move(*key);
    else std::fprintf(stderr, "bench: TPM key: %s\n", key.error().Message().c_str());
  } else {
    std::fprintf(stderr, "bench: %s\n", tpm.error().Message().c_str());
  }

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto rate = [&](const char* name) {
    auto it = reporter.medians.find(name);
    return it == reporter.medians.end() ? 0.0 : it->second;
  };
  double reserve = rate("BM_CounterReservation"), limit = rate("BM_AtomicWriteLimit");
  double tpmSign = rate("BM_TpmSign"), edSign = rate("BM_Ed25519Sign");
  std::printf("\nmedians of %d runs\n", kReps);
  std::printf("counter reservations: %.0f/s, atomic write limit: %.0f/s, ratio %.3f\n", reserve, limit,
              limit > 0 ? reserve / limit : 0.0);
  std::printf("TPM (swtpm) signatures: %.0f/s, Ed25519 signatures: %.0f/s, ratio %.5f\n", tpmSign, edSign,
              edSign > 0 ? tpmSign / edSign : 0.0);

  if (gTpmKey) {
    gTpmKey->Close();
    gTpmKey.reset();
    (void)devkey::Delete("bench key");
  }
  tpm = base::Error("stopped");  // stops swtpm before the folder goes
  std::filesystem::remove_all(gDir);
  benchmark::Shutdown();
  return 0;
}
