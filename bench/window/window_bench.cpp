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
// The console's run is the program's own set-up (profile folder, Bridge, bound methods; all runs
// share one empty home, so it opens on its first-run screen) and window. Beside the totals, the
// stages around the first Start call are printed: the process reaching main, the set-up, the
// page's navigation starting (the toolkit, the window and WebKit's processes), the document
// arriving and parsed (its stylesheet and classic scripts), the first paint, the document's
// scripts all run (DOMContentLoaded) and every file in (load) — read from the page's own timing
// records once it has settled. WebKit keeps no timing record of each file the app's own scheme
// serves, so the files are not itemised.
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/session/console.h"
#include "console/shell/shell.h"
#include "console/shell/window/window.h"
#include "control/base/json.h"

extern char** environ;

namespace {

using namespace orvane;

long long clockNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}
long long monotonicNs() { return clockNs(CLOCK_MONOTONIC); }

// The page's timing records, as JSON: its time origin (wall clock, ms) and, from that origin, the
// document's arrival and parse, each file's arrival and the paints. The child prints them with
// the wall clock's offset from the monotonic one, so the parent can put them on its own clock.
constexpr const char* kPageTimes = R"JS((() => {
  const n = performance.getEntriesByType("navigation")[0];
  return {
    origin: performance.timeOrigin,
    doc: n ? n.responseEnd : -1,
    parsed: n ? n.domInteractive : -1,
    ready: n ? n.domContentLoadedEventStart : -1,
    loaded: n ? n.loadEventStart : -1,
    paints: performance.getEntriesByType("paint").map((e) => [e.name, e.startTime]),
  };
})())JS";

void printClockOffset() {
  std::printf("clock %lld\n", clockNs(CLOCK_REALTIME) - monotonicNs());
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

// The summed RSS and PSS, then each process's PSS by its kind: this window's own process, WebKit's
// web and network processes, and the helpers they start (the sandbox, the bus proxy).
void printMemoryAndQuit(std::function<void()> quit) {
  long long rss = 0, pss = 0;
  std::map<std::string, long long> byKind;
  for (int pid : processTree(getpid())) {
    std::string dir = "/proc/" + std::to_string(pid);
    rss += fieldKib(dir + "/status", "VmRSS:");
    long long p = fieldKib(dir + "/smaps_rollup", "Pss:");
    pss += p;
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    byKind[pid == getpid() ? std::string("window") : name] += p;
  }
  std::printf("memory %lld %lld\n", rss, pss);
  for (auto& [kind, p] : byKind) std::printf("pss %s\t%lld\n", kind.c_str(), p);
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
  g_timeout_add(2000, +[](gpointer v) -> gboolean {
    if (!first) return G_SOURCE_CONTINUE;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(v), kPageTimes, -1, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer) {
          if (JSCValue* t = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
            char* json = jsc_value_to_json(t, 0);
            std::printf("page %s\n", json ? json : "null");
            g_free(json);
            g_object_unref(t);
          }
          printMemoryAndQuit([] { g_main_loop_quit(loop); });
        },
        nullptr);
    return G_SOURCE_REMOVE;
  }, view);
  g_main_loop_run(loop);
  printClockOffset();
  std::printf("start %lld\n", first);
  std::fflush(stdout);
  // The web processes end with this one; nothing else to tidy for a measurement.
  _exit(first ? 0 : 1);
}

// snapshotDir: where the page's and the window's pictures go (renderer settings are judged by
// looking at them), or empty.
int once(std::string snapshotDir = "") {
  std::printf("main %lld\n", monotonicNs());
  auto console = session::MakeConsole();
  std::printf("setup %lld\n", monotonicNs());
  // The console's own methods; Start also notes when it is first called.
  shell::Bindings b;
  for (const auto& name : console.bindings.Names()) {
    b.Bind(name, [&console, name](std::string_view args) { return console.bindings.Call(name, args); });
  }
  static std::atomic<long long> firstStart{0};
  b.Bind("Start", [&console](std::string_view args) -> base::Result<std::string> {
    long long expected = 0;
    firstStart.compare_exchange_strong(expected, monotonicNs());
    return console.bindings.Call("Start", args);
  });
  shell::WindowOptions opts;
  static std::string snapDir;
  snapDir = snapshotDir;
  opts.onStartup = [&console](const base::Context& ctx, shell::Host& host, shell::EventSender emit) {
    console.onStartup(ctx, host, std::move(emit));
    auto* h = &host;
    // Give the first screen time to draw and the web process to settle, then measure.
    g_timeout_add(2000, +[](gpointer p) -> gboolean {
      if (!firstStart.load()) return G_SOURCE_CONTINUE;  // the page is slow to come: wait for it
      auto* host = static_cast<shell::Host*>(p);
      auto* wh = dynamic_cast<shell::WindowHost*>(host);
      if (!wh) {
        printMemoryAndQuit([host] { host->Quit(); });
        return G_SOURCE_REMOVE;
      }
      wh->Evaluate(kPageTimes, [wh, host](base::Result<std::string> times) {
        if (times) std::printf("page %s\n", times->c_str());
        if (snapDir.empty()) {
          printMemoryAndQuit([host] { host->Quit(); });
          return;
        }
        wh->Snapshot(snapDir + "/page.png", [wh, host](base::Status st) {
          if (!st) std::fprintf(stderr, "page snapshot: %s\n", st.error().Message().c_str());
          if (auto w = wh->WindowSnapshot(snapDir + "/window.png"); !w)
            std::fprintf(stderr, "window snapshot: %s\n", w.error().Message().c_str());
          printMemoryAndQuit([host] { host->Quit(); });
        });
      });
      return G_SOURCE_REMOVE;
    }, h);
  };
  auto st = shell::RunWindow(b, opts);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  printClockOffset();
  std::printf("start %lld\n", firstStart.load());
  return firstStart.load() ? 0 : 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}


// The stages before and after the first Start call, in their usual order; each a list of ms
// since the process was started, one per run (a stage a run didn't see is left out of it).
constexpr const char* kStages[] = {
    "main reached",          "set-up done (profile, Bridge)", "navigation starts",
    "document in",           "document parsed",               "first Start call",
    "first contentful paint", "scripts run (DOMContentLoaded)", "all files in (load)",
};

struct Figures {
  std::vector<double> startMs, mainMs, rssMib, pssMib;
  std::map<std::string, std::vector<double>> stages;
  // PSS in MiB by process kind, one per run.
  std::map<std::string, std::vector<double>> pssByKind;
};

// The page's timing records on the parent's clock: ms since spawned.
void pageStages(const std::string& json, long long spawned, long long clockOffset,
                std::map<std::string, double>& at) {
  auto v = base::json::Parse(json);
  if (!v || !v->is_object() || !(*v)["origin"].is_number()) return;
  const double nav = (*v)["origin"].get<double>() - static_cast<double>(clockOffset + spawned) / 1e6;
  at["navigation starts"] = nav;
  for (auto [key, stage] : {std::pair{"doc", "document in"}, std::pair{"parsed", "document parsed"},
                            std::pair{"ready", "scripts run (DOMContentLoaded)"},
                            std::pair{"loaded", "all files in (load)"}}) {
    if ((*v)[key].is_number() && (*v)[key].get<double>() > 0) at[stage] = nav + (*v)[key].get<double>();
  }
  if ((*v)["paints"].is_array()) {
    for (const auto& p : (*v)["paints"]) {
      if (p.is_array() && p.size() == 2 && p[0] == "first-contentful-paint" && p[1].is_number()) {
        at["first contentful paint"] = nav + p[1].get<double>();
      }
    }
  }
}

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
  long long start = 0, mainAt = 0, setup = 0, rss = 0, pss = 0, clockOffset = 0;
  std::string page;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "start") in >> start;
    if (word == "main") in >> mainAt;
    if (word == "setup") in >> setup;
    if (word == "memory") in >> rss >> pss;
    if (word == "clock") in >> clockOffset;
    if (word == "page") page = line.substr(5);
    if (word == "pss") {
      auto tab = line.find('\t');
      if (tab != std::string::npos) {
        f.pssByKind[line.substr(4, tab - 4)].push_back(std::atof(line.c_str() + tab + 1) / 1024.0);
      }
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || start == 0) return false;
  auto ms = [&](long long t) { return static_cast<double>(t - spawned) / 1e6; };
  f.startMs.push_back(ms(start));
  f.mainMs.push_back(ms(mainAt));
  f.rssMib.push_back(static_cast<double>(rss) / 1024.0);
  f.pssMib.push_back(static_cast<double>(pss) / 1024.0);
  std::map<std::string, double> at{{"main reached", ms(mainAt)}, {"first Start call", ms(start)}};
  if (setup) at["set-up done (profile, Bridge)"] = ms(setup);
  if (!page.empty() && clockOffset) pageStages(page, spawned, clockOffset, at);
  for (auto& [stage, t] : at) f.stages[stage].push_back(t);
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
  // One empty home for every run: the console finds no profile and opens on its first-run
  // screen, and every window keeps WebKit's files in the same places.
  char homeTemplate[] = "/tmp/orvane-window-bench-XXXXXX";
  const char* home = mkdtemp(homeTemplate);
  if (!home) {
    std::fprintf(stderr, "window bench: can't make a home folder\n");
    return 1;
  }
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
  unsetenv("ORVANE_PROFILE");
  struct Tidy {
    std::string dir;
    ~Tidy() { std::filesystem::remove_all(dir); }
  } tidy{home};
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
  std::printf("\nstages, median ms from process start (— where a run has no such stage):\n");
  std::printf("%-32s %10s %10s %10s\n", "", "console", "minimal", "min. soft");
  for (const char* stage : kStages) {
    std::printf("%-32s", stage);
    for (const Figures* f : {&console, &plain, &soft}) {
      auto it = f->stages.find(stage);
      if (it == f->stages.end() || it->second.empty()) std::printf(" %10s", "—");
      else std::printf(" %10.0f", median(it->second));
    }
    std::printf("\n");
  }
  std::printf("\nPSS by process, median MiB:\n");
  std::set<std::string> kinds;
  for (const Figures* f : {&console, &plain, &soft}) {
    for (auto& [k, _] : f->pssByKind) kinds.insert(k);
  }
  for (const auto& kind : kinds) {
    std::printf("%-32s", kind.c_str());
    for (const Figures* f : {&console, &plain, &soft}) {
      auto it = f->pssByKind.find(kind);
      if (it == f->pssByKind.end()) std::printf(" %10s", "—");
      else std::printf(" %10.1f", median(it->second));
    }
    std::printf("\n");
  }
  std::printf("\n");
  for (auto [what, f] : {std::pair{"default renderer", &plain}, std::pair{"software settings", &soft}}) {
    std::printf("console / minimal window (%s): start %.2fx, RSS %.2fx, PSS %.2fx\n", what,
                median(console.startMs) / median(f->startMs), median(console.rssMib) / median(f->rssMib),
                median(console.pssMib) / median(f->pssMib));
  }
  return 0;
}
