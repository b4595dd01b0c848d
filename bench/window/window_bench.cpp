// Prints the median, over several fresh processes, of
//   - the time from process start to the page's first Start call, and
//   - the resident memory of the window process and every process under it (the web and
//     network processes) once the first screen is drawn: summed RSS and summed PSS.
// Each run is a child process of this one started with --once.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/shell/shell.h"
#include "console/shell/window/window.h"
#include "control/base/json.h"

extern char** environ;

namespace {

using namespace orvane;

long long monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// Every process whose parent chain reaches root, root included.
std::vector<int> processTree(int root) {
  std::map<int, int> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int ppid;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<int> out;
  for (auto [pid, _] : parent) {
    for (int p = pid, hops = 0; p > 0 && hops < 64; hops++) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
      auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
  }
  return out;
}

long long fieldKib(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

int once() {
  std::printf("main %lld\n", monotonicNs());
  shell::Bindings b;
  std::atomic<long long> firstStart{0};
  b.Bind("Start", [&](std::string_view) -> base::Result<std::string> {
    long long expected = 0;
    firstStart.compare_exchange_strong(expected, monotonicNs());
    return base::json::Marshal(base::json::Value{
        {"host", "bench"}, {"error", "no profile on this computer yet: set it up first"}, {"no_profile", true}});
  });
  shell::WindowOptions opts;
  opts.onStartup = [&](const base::Context&, shell::Host& host, shell::EventSender) {
    auto* h = &host;
    // Give the first screen time to draw and the web process to settle, then measure.
    g_timeout_add(2000, +[](gpointer p) -> gboolean {
      auto* host = static_cast<shell::Host*>(p);
      long long rss = 0, pss = 0;
      for (int pid : processTree(getpid())) {
        std::string dir = "/proc/" + std::to_string(pid);
        rss += fieldKib(dir + "/status", "VmRSS:");
        pss += fieldKib(dir + "/smaps_rollup", "Pss:");
      }
      std::printf("memory %lld %lld\n", rss, pss);
      host->Quit();
      return G_SOURCE_REMOVE;
    }, h);
  };
  auto st = shell::RunWindow(b, opts);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  std::printf("start %lld\n", firstStart.load());
  return firstStart.load() ? 0 : 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--once") return once();
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "window bench: needs a display; run it as: xvfb-run -a %s\n", argv[0]);
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> startMs, mainMs, rssMib, pssMib;
  for (int i = 0; i < runs; i++) {
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char once[] = "--once";
    char* args[] = {argv[0], once, nullptr};
    long long spawned = monotonicNs();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, args, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long start = 0, mainAt = 0, rss = 0, pss = 0;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
      if (word == "start") in >> start;
      if (word == "main") in >> mainAt;
      if (word == "memory") in >> rss >> pss;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || start == 0) {
      std::fprintf(stderr, "window bench: run %d failed\n", i + 1);
      return 1;
    }
    startMs.push_back(static_cast<double>(start - spawned) / 1e6);
    mainMs.push_back(static_cast<double>(mainAt - spawned) / 1e6);
    rssMib.push_back(static_cast<double>(rss) / 1024.0);
    pssMib.push_back(static_cast<double>(pss) / 1024.0);
    std::printf("run %d: main reached %.0f ms, first Start call %.0f ms, resident %.1f MiB (PSS %.1f MiB)\n", i + 1,
                mainMs.back(), startMs.back(), rssMib.back(), pssMib.back());
  }
  std::printf("window start to first Start call: median %.0f ms over %d runs (process start to "
              "main: %.0f ms)\n", median(startMs), runs, median(mainMs));
  std::printf("window resident memory after start (with web processes): median RSS %.1f MiB, "
              "PSS %.1f MiB\n", median(rssMib), median(pssMib));
  return 0;
}
