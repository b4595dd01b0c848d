// Prints the median, over several fresh processes, of
//   - the time from process start to the page's first Start call, and
//   - the resident memory of the window process and every process under it (the web and
//     network processes) once the first screen is drawn: summed RSS and summed PSS,
// for the console's window and, in the same run, for the baseline: a minimal GTK 4 +
// WebKitGTK window whose empty page posts one message, with the toolkit's default renderer
// and with software settings (the Cairo renderer, no accelerated compositing). Runs of the
// three alternate so the machine's load falls on each alike; the console's figures are
// printed as ratios to both.
// Each run is a child process of this one started with --once, --minimal or --minimal-soft.
// --snapshot DIR runs the console's window once and saves pictures of its first screen.
#include <gtk/gtk.h>
#include <spawn.h>
#include <webkit/webkit.h>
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
#include <functional>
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

void printMemoryAndQuit(std::function<void()> quit) {
  long long rss = 0, pss = 0;
  for (int pid : processTree(getpid())) {
    std::string dir = "/proc/" + std::to_string(pid);
    rss += fieldKib(dir + "/status", "VmRSS:");
    pss += fieldKib(dir + "/smaps_rollup", "Pss:");
  }
  std::printf("memory %lld %lld\n", rss, pss);
  quit();
}

// The baseline: a window with a web view whose page posts one message as it loads.
int minimal(bool soft) {
  std::printf("main %lld\n", monotonicNs());
  if (soft) g_setenv("GSK_RENDERER", "cairo", TRUE);
  if (!gtk_init_check()) return 1;
  static long long first = 0;
  static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "start", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::start",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     if (!first) first = monotonicNs();
                     webkit_script_message_reply_return_value(reply, v);
                     return TRUE;
                   }),
                   nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  if (soft) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_html(
      view, "<!doctype html><html><body><script>window.webkit.messageHandlers.start.postMessage('start')</script></body></html>",
      nullptr);
  // Measured two seconds after the page has posted, however slowly it came.
  g_timeout_add(2000, +[](gpointer) -> gboolean {
    if (!first) return G_SOURCE_CONTINUE;
    printMemoryAndQuit([] { g_main_loop_quit(loop); });
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_main_loop_run(loop);
  std::printf("start %lld\n", first);
  std::fflush(stdout);
  // The web processes end with this one; nothing else to tidy for a measurement.
  _exit(first ? 0 : 1);
}

// snapshotDir: where the page's and the window's pictures go (renderer settings are judged by
// looking at them), or empty.
int once(std::string snapshotDir = "") {
  std::printf("main %lld\n", monotonicNs());
  shell::Bindings b;
  static std::atomic<long long> firstStart{0};
  b.Bind("Start", [&](std::string_view) -> base::Result<std::string> {
    long long expected = 0;
    firstStart.compare_exchange_strong(expected, monotonicNs());
    return base::json::Marshal(base::json::Value{
        {"host", "bench"}, {"error", "no profile on this computer yet: set it up first"}, {"no_profile", true}});
  });
  shell::WindowOptions opts;
  static std::string snapDir;
  snapDir = snapshotDir;
  opts.onStartup = [&](const base::Context&, shell::Host& host, shell::EventSender) {
    auto* h = &host;
    // Give the first screen time to draw and the web process to settle, then measure.
    g_timeout_add(2000, +[](gpointer p) -> gboolean {
      if (!firstStart.load()) return G_SOURCE_CONTINUE;  // the page is slow to come: wait for it
      auto* host = static_cast<shell::Host*>(p);
      auto* wh = dynamic_cast<shell::WindowHost*>(host);
      if (snapDir.empty() || !wh) {
        printMemoryAndQuit([host] { host->Quit(); });
        return G_SOURCE_REMOVE;
      }
      wh->Snapshot(snapDir + "/page.png", [wh, host](base::Status st) {
        if (!st) std::fprintf(stderr, "page snapshot: %s\n", st.error().Message().c_str());
        if (auto w = wh->WindowSnapshot(snapDir + "/window.png"); !w)
          std::fprintf(stderr, "window snapshot: %s\n", w.error().Message().c_str());
        printMemoryAndQuit([host] { host->Quit(); });
      });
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


struct Figures {
  std::vector<double> startMs, mainMs, rssMib, pssMib;
};

// One fresh process in the given mode; false when it failed.
bool runOnce(const char* self, const char* mode, Figures& f) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string m = mode;
  std::string selfPath = self;
  char* args[] = {selfPath.data(), m.data(), nullptr};
  long long spawned = monotonicNs();
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, nullptr, args, environ) != 0) return false;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || start == 0) return false;
  f.startMs.push_back(static_cast<double>(start - spawned) / 1e6);
  f.mainMs.push_back(static_cast<double>(mainAt - spawned) / 1e6);
  f.rssMib.push_back(static_cast<double>(rss) / 1024.0);
  f.pssMib.push_back(static_cast<double>(pss) / 1024.0);
  std::printf("%-14s run %zu: main reached %4.0f ms, first call %5.0f ms, RSS %6.1f MiB, PSS %6.1f MiB\n",
              mode + 2, f.startMs.size(), f.mainMs.back(), f.startMs.back(), f.rssMib.back(), f.pssMib.back());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--once") return once();
  // One console window, its first screen saved as page.png and window.png in the folder.
  if (argc > 2 && std::string(argv[1]) == "--snapshot") return once(argv[2]);
  if (argc > 1 && std::string(argv[1]) == "--minimal") return minimal(false);
  if (argc > 1 && std::string(argv[1]) == "--minimal-soft") return minimal(true);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "window bench: needs a display; run it as: xvfb-run -a %s\n", argv[0]);
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Figures console, plain, soft;
  for (int i = 0; i < runs; i++) {
    for (auto [mode, f] : {std::pair{"--once", &console}, std::pair{"--minimal", &plain},
                           std::pair{"--minimal-soft", &soft}}) {
      if (!runOnce(argv[0], mode, *f)) {
        std::fprintf(stderr, "window bench: run %d (%s) failed\n", i + 1, mode);
        return 1;
      }
    }
  }
  auto line = [&](const char* what, const Figures& f) {
    std::printf("%-44s start %5.0f ms (main %3.0f ms)  RSS %6.1f MiB  PSS %6.1f MiB\n", what,
                median(f.startMs), median(f.mainMs), median(f.rssMib), median(f.pssMib));
  };
  std::printf("medians over %d runs of each, process start to the page's first call:\n", runs);
  line("console window (first Start call)", console);
  line("baseline: minimal window, default renderer", plain);
  line("baseline: minimal window, Cairo, no compositing", soft);
  for (auto [what, f] : {std::pair{"default renderer", &plain}, std::pair{"software settings", &soft}}) {
    std::printf("console / minimal window (%s): start %.2fx, RSS %.2fx, PSS %.2fx\n", what,
                median(console.startMs) / median(f->startMs), median(console.rssMib) / median(f->rssMib),
                median(console.pssMib) / median(f->pssMib));
  }
  return 0;
}
