// The device counter shared by many threads at once, built with ThreadSanitizer: every Take
// gives a distinct value, and any unguarded access to the counter's state fails the run (the
// sanitizer's report ends the process with a non-zero status).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "control/protocol/counter.h"

using orvane::protocol::DeviceCounter;

namespace {

constexpr int kThreads = 8;
constexpr int kEach = 10000;

// Runs kThreads × kEach Takes (with Last and ResumeFromHWM mixed in, and called all along by a
// watcher thread) and checks that every value is distinct, each thread's values rise, Last never
// goes down, and the counter ends at the highest value handed out.
bool hammer(const char* what, DeviceCounter& c, std::uint64_t start) {
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::atomic<bool> done = false;
  bool wentDown = false;  // the watcher's own; read after it has been joined
  {
    // Reads and lowered marks all the while the Takes run, from a thread of its own.
    std::jthread watcher([&] {
      std::uint64_t seen = 0;
      while (!done.load()) {
        std::uint64_t l = c.Last();
        wentDown = wentDown || l < seen;
        seen = l;
        c.ResumeFromHWM(start);  // below last: must change nothing
      }
    });
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        got[t].reserve(kEach);
        for (int i = 0; i < kEach; ++i) {
          auto n = c.Take();
          if (!n) {
            ++failures[t];
            continue;
          }
          got[t].push_back(*n);
          if (i % 100 == 0) {
            (void)c.Last();
            c.ResumeFromHWM(start);  // below last: must change nothing
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    done = true;
  }
  bool ok = !wentDown;
  if (wentDown) std::fprintf(stderr, "%s: Last went down\n", what);
  std::set<std::uint64_t> all;
  std::size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (failures[t] != 0) {
      std::fprintf(stderr, "%s: thread %d: %d Takes failed\n", what, t, failures[t]);
      ok = false;
    }
    for (std::size_t i = 1; i < got[t].size(); ++i) {
      if (got[t][i - 1] >= got[t][i]) {
        std::fprintf(stderr, "%s: thread %d: %llu then %llu\n", what, t,
                     static_cast<unsigned long long>(got[t][i - 1]),
                     static_cast<unsigned long long>(got[t][i]));
        ok = false;
        break;
      }
    }
    total += got[t].size();
    all.insert(got[t].begin(), got[t].end());
  }
  const std::size_t want = static_cast<std::size_t>(kThreads) * kEach;
  if (total != want || all.size() != want) {
    std::fprintf(stderr, "%s: %zu values, %zu distinct, want %zu\n", what, total, all.size(),
                 want);
    ok = false;
  }
  if (!all.empty() && (c.Last() != *all.rbegin() || *all.begin() <= start)) {
    std::fprintf(stderr, "%s: last %llu, values %llu..%llu, start %llu\n", what,
                 static_cast<unsigned long long>(c.Last()),
                 static_cast<unsigned long long>(*all.begin()),
                 static_cast<unsigned long long>(*all.rbegin()),
                 static_cast<unsigned long long>(start));
    ok = false;
  }
  std::printf("%s: %zu Takes from %d threads, %zu distinct: %s\n", what, total, kThreads,
              all.size(), ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main() {
  bool ok = true;

  DeviceCounter memory(41);
  ok = hammer("in memory", memory, 41) && ok;

  // A reserve callback with state of its own, like the profile's: it relies on the counter's
  // lock to run once at a time, so an unguarded call shows up as a race on `stored`.
  std::uint64_t stored = 1000;
  DeviceCounter shared(7, [&stored](std::uint64_t last) -> orvane::base::Result<std::uint64_t> {
    stored = (stored > last ? stored : last) + 1;
    return stored;
  });
  ok = hammer("with reserve", shared, 7) && ok;

  return ok ? 0 : 1;
}
