// Drives the real window (GTK + WebKitGTK) under a virtual display.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <webkit/webkit.h>

#include "console/shell/entry/entry.h"
#include "console/shell/shell.h"
#include "console/shell/window/window.h"
#include "control/base/json.h"
#include "tests/window/own_home.h"
#include "tests/window/poll.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

std::string artifactsDir() {
  const char* env = std::getenv("ORVANE_ARTIFACTS");
  fs::path dir = env && *env ? fs::path(env) : fs::path(ORVANE_SOURCE_DIR) / "build" / "artifacts";
  fs::create_directories(dir);
  return dir.string();
}

using testing::PollUntil;

std::string hexColour(double r, double g, double b) {
  auto c = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c(r), c(g), c(b));
  return buf;
}

// A picture as its colours: how many pixels each "#RRGGBB" takes ("transparent" for clear ones).
struct Picture {
  int width = 0, height = 0;
  std::map<std::string, long> colours;
  long Count(const std::string& colour) const {
    auto it = colours.find(colour);
    return it == colours.end() ? 0 : it->second;
  }
  double Share(const std::string& colour) const {
    long all = static_cast<long>(width) * height;
    return all == 0 ? 0 : static_cast<double>(Count(colour)) / static_cast<double>(all);
  }
  // The share of the commonest colour: 1 for a blank picture.
  double Commonest() const {
    long most = 0;
    for (const auto& [c, n] : colours) most = std::max(most, n);
    long all = static_cast<long>(width) * height;
    return all == 0 ? 1 : static_cast<double>(most) / static_cast<double>(all);
  }
};

// Reads a PNG back; an empty picture when it can't be read.
Picture readPicture(const std::string& path) {
  Picture pic;
  GdkTexture* tex = gdk_texture_new_from_filename(path.c_str(), nullptr);
  if (tex == nullptr) return pic;
  pic.width = gdk_texture_get_width(tex);
  pic.height = gdk_texture_get_height(tex);
  std::vector<guchar> px(static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * 4);
  gdk_texture_download(tex, px.data(), static_cast<gsize>(pic.width) * 4);
  g_object_unref(tex);
  std::map<std::uint32_t, long> counts;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    // Cairo's order: B, G, R, A; a clear pixel counts as clear whatever its colour bytes say.
    std::uint32_t key = px[i + 3] == 0 ? 0xFF000000u
                                      : (static_cast<std::uint32_t>(px[i + 2]) << 16) |
                                            (static_cast<std::uint32_t>(px[i + 1]) << 8) | px[i];
    ++counts[key];
  }
  for (const auto& [key, n] : counts) {
    if (key == 0xFF000000u) {
      pic.colours["transparent"] = n;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
    pic.colours[buf] = n;
  }
  return pic;
}

// The colours the page is drawn in (light theme).
constexpr const char* kSurface = "#FBFAF7";
constexpr const char* kTitleBar = "#0E1B30";

// Closes the window after a minute whatever happens, so a broken page can't hang the test. The
// timer goes with the test: one left behind would fire into a later test's window loop.
struct Watchdog {
  std::atomic<bool> fired{false};
  WindowHost* host = nullptr;
  guint source = 0;
  ~Watchdog() {
    if (source) g_source_remove(source);
  }
};

void armWatchdog(Watchdog* w) {
  w->source = g_timeout_add_seconds(60, +[](gpointer p) -> gboolean {
    auto* w = static_cast<Watchdog*>(p);
    w->source = 0;
    w->fired = true;
    if (w->host) w->host->Quit();
    return G_SOURCE_REMOVE;
  }, w);
}

TEST(Window, RefusesToStartWithoutADisplay) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Bindings b;
  auto st = RunWindow(b, WindowOptions{});
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("no display"), std::string::npos) << st.error().Message();
}

// The page calls Start, draws the sign-in screen from its answer, calls SignIn when Sign in is
// pressed, and shows the step a core thread sends while that call is still running.
TEST(Window, PageCallsStartHearsAnEventAndIsPhotographed) {
  std::atomic<int> starts{0}, signIns{0};
  std::mutex mu;
  std::condition_variable cv;
  bool shown = false;
  EventSender emitter;
  Bindings b;
  b.Bind("Start", [&](std::string_view args) -> base::Result<std::string> {
    EXPECT_EQ(args, "[]");
    starts++;
    return base::json::Marshal(base::json::Value{
        {"org", "acme"},
        {"host", "ledger-7"},
        {"issuer", "https://login.example"},
        {"ms", 48},
        {"roles", {{"device list", "viewer"}, {"device suspend", "admin"}}}});
  });
  b.Bind("Profiles", [](std::string_view) -> base::Result<std::string> { return std::string("[]"); });
  b.Bind("SignIn", [&](std::string_view) -> base::Result<std::string> {
    signIns++;
    // From the core's own thread, while the call runs: the passkey is done, SSO comes next.
    emitter("orvane:signin", "\"sso\"");
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return shown; });
    return base::json::Marshal(base::json::Value{
        {"command", "orvane login"}, {"ok", false}, {"code", "cancelled"}, {"error", "stopped by the test"}, {"exit", 1}});
  });

  Watchdog dog;
  bool sawScreen = false, sawEvent = false;
  int dropTargets = -1;
  std::string shotError = "not taken";
  std::string png = artifactsDir() + "/window-signin.png";
  std::string windowPng = artifactsDir() + "/window-frame.png";
  fs::remove(png);
  fs::remove(windowPng);
  auto release = [&] {
    std::lock_guard lock(mu);
    shown = true;
    cv.notify_all();
  };

  WindowOptions opts;
  opts.dark = false;
  opts.onStartup = [&](const base::Context&, Host& host, EventSender emit) {
    auto& wh = dynamic_cast<WindowHost&>(host);
    emitter = emit;
    dog.host = &wh;
    armWatchdog(&dog);
    dropTargets = wh.DropTargets();
    // The sign-in screen from Start's answer; its Sign in pressed once it is there.
    PollUntil(wh, "(() => { const b = document.getElementById('sgn-signin'); if (!b) return ''; b.click(); return 'pressed'; })()",
              [](const std::string& v) { return v == "\"pressed\""; },
              [&](bool pressed, const std::string&) {
                sawScreen = pressed;
                if (!pressed) return wh.Quit();
                PollUntil(wh, "document.querySelector('[data-phase]')?.dataset.phase ?? ''",
                          [](const std::string& v) { return v == "\"sso\""; },
                          [&](bool heard, const std::string&) {
                            sawEvent = heard;
                            // Let the fonts and the cloth settle before the picture.
                            g_timeout_add(600, +[](gpointer p) -> gboolean {
                              (*static_cast<std::function<void()>*>(p))();
                              return G_SOURCE_REMOVE;
                            }, new std::function<void()>([&] {
                              wh.Snapshot(png, [&](base::Status st) {
                                shotError = st ? "" : st.error().Message();
                                auto whole = wh.WindowSnapshot(windowPng);
                                if (!whole) shotError = whole.error().Message();
                                release();
                                wh.Quit();
                              });
                            }));
                          });
              });
  };
  auto st = RunWindow(b, opts);
  release();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(dog.fired.load());
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(sawScreen);
  EXPECT_EQ(signIns.load(), 1);
  EXPECT_TRUE(sawEvent);
  EXPECT_EQ(dropTargets, 0);
  EXPECT_EQ(shotError, "");
  // The page's picture shows the sign-in screen: mostly the light surface, with text and a
  // button drawn on it, not one flat colour (a page that never painted) or nothing at all.
  Picture page = readPicture(png);
  ASSERT_GT(page.width, 0) << png << " can't be read";
  EXPECT_GE(page.width, 1024);
  EXPECT_GE(page.height, 500);
  EXPECT_GT(page.Share(kSurface), 0.3) << "the light surface is missing";
  EXPECT_LT(page.Commonest(), 0.99) << "the page is one flat colour";
  EXPECT_GT(page.colours.size(), 20u) << "no text drawn";
  EXPECT_EQ(page.Count("transparent"), 0);
  // The window's picture adds the title bar above the same page.
  Picture window = readPicture(windowPng);
  ASSERT_GT(window.width, 0) << windowPng << " can't be read";
  EXPECT_GT(window.Count(kTitleBar), 1024L * 20) << "no title bar";
  EXPECT_GT(window.Share(kSurface), 0.3);
}

TEST(Window, PolicyBlocksInlineScript) {
  std::mutex mu;
  std::vector<std::string> reports;
  Bindings b;
  b.Bind("Report", [&](std::string_view args) -> base::Result<std::string> {
    std::lock_guard lock(mu);
    reports.emplace_back(args);
    return std::string("true");
  });
  b.Bind("Fail", [](std::string_view) -> base::Result<std::string> {
    return base::Error("refused by the core");
  });

  WindowOptions opts;
  opts.startPath = "/probe.html";
  opts.extraAssets["/probe.html"] =
      "<!doctype html><html><head><meta charset=utf-8>"
      "<script>window.inlineRan = true; app.Bridge.Report('inline');</script>"
      "<script src=\"probe.js\"></script></head>"
      "<body><img src=\"data:,\" onerror=\"window.handlerRan = true\"></body></html>";
  opts.extraAssets["/probe.js"] =
      "window.addEventListener('load', async () => {"
      "  let rejected = '';"
      "  try { await app.Bridge.Fail(); } catch (e) { rejected = e.message; }"
      "  let storage = '';"
      "  try { localStorage.setItem('orvane.console.theme', 'dark');"
      "        storage = localStorage.getItem('orvane.console.theme'); }"
      "  catch (e) { storage = 'refused: ' + e.message; }"
      "  const echo = await app.Bridge.Report('external', {n: 1});"
      "  await app.Bridge.Report(JSON.stringify({inline: !!window.inlineRan,"
      "    handler: !!window.handlerRan, rejected, echo, storage}));"
      "  setTimeout(() => window.orvaneShell.quit(), 50);"
      "});";
  Watchdog dog;
  opts.onStartup = [&](const base::Context&, Host& host, EventSender) {
    dog.host = &dynamic_cast<WindowHost&>(host);
    armWatchdog(&dog);
  };
  auto st = RunWindow(b, opts);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(dog.fired.load());
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], R"(["external",{"n":1}])");
  auto last = base::json::Parse(reports[1]);
  ASSERT_TRUE(last.has_value());
  auto inner = base::json::Parse((*last)[0].get<std::string>());
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ((*inner)["inline"], false);
  EXPECT_EQ((*inner)["handler"], false);
  EXPECT_EQ((*inner)["rejected"], "refused by the core");
  EXPECT_EQ((*inner)["echo"], true);
  // The theme choice is kept in the web view's local storage.
  EXPECT_EQ((*inner)["storage"], "dark");
}

TEST(Window, HostServesTheCoreFromItsThreads) {
  Bindings b;
  WindowOptions opts;
  opts.startPath = "/blank.html";
  opts.extraAssets["/blank.html"] = "<!doctype html><title>blank</title>";
  Watchdog dog;
  std::string clip, uiThreadError;
  bool goodColour = false, badColour = true, fileRefused = false;
  std::thread worker;
  opts.onStartup = [&](const base::Context& ctx, Host& host, EventSender) {
    dog.host = &dynamic_cast<WindowHost&>(host);
    armWatchdog(&dog);
    // On the window's own thread a call that waits for it would never return: refused.
    auto onUi = host.ClipboardText();
    uiThreadError = onUi ? "" : onUi.error().Message();
    worker = std::thread([&host, &ctx, &clip, &goodColour, &badColour, &fileRefused] {
      auto set = host.SetClipboardText("orvane device list --org acme");
      if (set) {
        auto got = host.ClipboardText();
        clip = got ? *got : "error: " + got.error().Message();
      }
      goodColour = host.SetBackground("#0C1513").has_value();
      badColour = host.SetBackground("red").has_value();
      fileRefused = !host.OpenURL("file:///etc/passwd").has_value();
      EXPECT_FALSE(ctx.Done());
      host.Quit();
    });
  };
  auto st = RunWindow(b, opts);
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(dog.fired.load());
  EXPECT_EQ(clip, "orvane device list --org acme");
  EXPECT_NE(uiThreadError.find("window's thread"), std::string::npos) << uiThreadError;
  EXPECT_TRUE(goodColour);
  EXPECT_FALSE(badColour);
  EXPECT_TRUE(fileRefused);
}


// What the window looked like once its page was up.
struct Looks {
  std::string title;
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
  bool headerBar = false;
  std::string viewBackground;  // the web view's own colour, #rrggbb
  std::string barPixel;        // a pixel of the title bar in the window's picture
  std::string pagePixel;       // a pixel of the (empty) page in the window's picture
  std::string error;
};

std::string pixelAt(GdkTexture* tex, int x, int y) {
  int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
  if (x < 0 || y < 0 || x >= w || y >= h) return "outside";
  std::vector<guchar> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  gdk_texture_download(tex, px.data(), static_cast<gsize>(w) * 4);
  // Cairo's order: B, G, R, A (premultiplied; the window is opaque).
  const guchar* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
  if (p[3] == 0) return "transparent";
  return hexColour(p[2] / 255.0, p[1] / 255.0, p[0] / 255.0);
}

Looks lookAtWindow(std::optional<bool> dark, const std::string& shotName) {
  Looks looks;
  Bindings b;
  WindowOptions opts;
  opts.dark = dark;
  opts.startPath = "/empty.html";
  opts.extraAssets["/empty.html"] = "<!doctype html><title>empty</title><body></body>";
  Watchdog dog;
  std::string png = artifactsDir() + "/" + shotName;
  fs::remove(png);
  opts.onStartup = [&](const base::Context&, Host& host, EventSender) {
    auto& wh = dynamic_cast<WindowHost&>(host);
    dog.host = &wh;
    armWatchdog(&dog);
    GListModel* tops = gtk_window_get_toplevels();
    GtkWindow* win = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(tops) && !win; i++) {
      auto* w = static_cast<GtkWindow*>(g_list_model_get_item(tops, i));
      if (gtk_widget_get_visible(GTK_WIDGET(w))) win = w;
      g_object_unref(w);
    }
    if (!win) {
      looks.error = "no window";
      return wh.Quit();
    }
    looks.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
    gtk_window_get_default_size(win, &looks.width, &looks.height);
    gtk_widget_get_size_request(GTK_WIDGET(win), &looks.minWidth, &looks.minHeight);
    looks.headerBar = GTK_IS_HEADER_BAR(gtk_window_get_titlebar(win));
    GtkWidget* child = gtk_window_get_child(win);
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      GdkRGBA c;
      webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(child), &c);
      looks.viewBackground = hexColour(c.red, c.green, c.blue);
    }
    // The picture once the empty page has painted (the web view draws nothing before its
    // first frame, which can come late on a busy machine).
    auto* shoot = new std::function<bool()>();
    *shoot = [&, win, tries = 0]() mutable -> bool {
      auto st = wh.WindowSnapshot(png);
      if (!st) {
        looks.error = st.error().Message();
      } else if (GdkTexture* tex = gdk_texture_new_from_filename(png.c_str(), nullptr)) {
        int w = gdk_texture_get_width(tex), h = gdk_texture_get_height(tex);
        GtkWidget* bar = gtk_window_get_titlebar(win);
        int barHeight = bar ? gtk_widget_get_height(bar) : 0;
        looks.barPixel = pixelAt(tex, w / 4, barHeight / 2);
        looks.pagePixel = pixelAt(tex, w / 2, barHeight + (h - barHeight) / 2);
        g_object_unref(tex);
        if (looks.pagePixel == "transparent" && ++tries < 100) return true;
      } else {
        looks.error = "the picture can't be read back";
      }
      wh.Quit();
      return false;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 200, +[](gpointer p) -> gboolean {
      return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, shoot, +[](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
  };
  auto st = RunWindow(b, opts);
  if (!st) looks.error = st.error().Message();
  if (dog.fired) looks.error = "the window didn't finish in time";
  return looks;
}

// One window titled "Orvane", 1280 by 800 and never below 1024 by 640, a header bar in the
// brand's dark blue in either theme, and the background the desktop's theme asks for.
TEST(Window, OptionsAndColoursFollowTheTheme) {
  ASSERT_TRUE(gtk_init_check());
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);
  struct Case {
    std::string name;
    std::optional<bool> dark;
    bool preferDark;  // the desktop's own preference, used when the window isn't told
    std::string background;
  } cases[] = {
      {"told light", false, true, "#FBFAF7"},
      {"told dark", true, false, "#0C1513"},
      {"desktop prefers dark", std::nullopt, true, "#0C1513"},
      {"desktop prefers light", std::nullopt, false, "#FBFAF7"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_object_set(settings, "gtk-application-prefer-dark-theme", c.preferDark ? TRUE : FALSE, nullptr);
    auto looks = lookAtWindow(c.dark, "window-options-" + std::to_string(++n) + ".png");
    EXPECT_EQ(looks.error, "");
    EXPECT_EQ(looks.title, "Orvane");
    EXPECT_EQ(looks.width, 1280);
    EXPECT_EQ(looks.height, 800);
    EXPECT_EQ(looks.minWidth, 1024);
    EXPECT_EQ(looks.minHeight, 640);
    EXPECT_TRUE(looks.headerBar);
    EXPECT_EQ(looks.viewBackground, c.background);
    EXPECT_EQ(looks.pagePixel, c.background);
    EXPECT_EQ(looks.barPixel, "#0E1B30");
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// The program's entry: a shell that can't run prints its error and ends with a failure status.
TEST(Program, ShellThatFailsPrintsItsErrorAndExitsNonZero) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"no display for the window", {}, 1, "orvane-console: shell: no display"},
      {"browser mode off loopback", {"--serve", "0.0.0.0:0"}, 1, "loopback"},
      {"browser mode with a bad address", {"--serve=127.0.0.1"}, 1, "orvane-console: "},
      {"unknown argument", {"--frobnicate"}, 2, "unknown argument --frobnicate"},
  };
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"orvane-console"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Bindings b;
    bool started = false;
    ::testing::internal::CaptureStderr();
    int status = Main(static_cast<int>(words.size()), argv.data(), b,
                      [&](const base::Context&, Host&, EventSender) { started = true; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(started);
  }
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}


// The folder and file pickers open as asked (title, kind, filters), on the window's thread,
// while the core waits on its own; closing one is a cancel, choosing a file gives its path.
TEST(Window, PickersOpenAsAskedAndAnswerTheCore) {
  fs::path dir = fs::temp_directory_path() / ("orvane-pick-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path draft = dir / "draft.md";
  { std::FILE* f = std::fopen(draft.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("# x\n", f); std::fclose(f); }

  struct Seen {
    std::string title;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    int filters = 0;
  };
  std::vector<Seen> seen;
  base::Result<std::string> folder = std::string("not asked"), file = std::string("not asked");
  Bindings b;
  WindowOptions opts;
  opts.startPath = "/blank.html";
  opts.extraAssets["/blank.html"] = "<!doctype html><title>blank</title>";
  Watchdog dog;
  std::thread worker;
  struct Ctx {
    std::vector<Seen>* seen;
    std::string draft;
  } ctx{&seen, draft.string()};
  opts.onStartup = [&](const base::Context&, Host& host, EventSender) {
    dog.host = &dynamic_cast<WindowHost&>(host);
    armWatchdog(&dog);
    // Answers each picker as it appears: the first is closed, the second picks the draft.
    g_timeout_add(100, +[](gpointer p) -> gboolean {
      auto* c = static_cast<Ctx*>(p);
      GListModel* tops = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(tops); i++) {
        auto* w = static_cast<GtkWindow*>(g_list_model_get_item(tops, i));
        g_object_unref(w);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
        if (g_object_get_data(G_OBJECT(w), "orvane-answered")) {
          // The draft is chosen once the chooser has read its folder.
          if (GFile* f = gtk_file_chooser_get_file(chooser)) {
            g_object_unref(f);
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
          }
          continue;
        }
        g_object_set_data(G_OBJECT(w), "orvane-answered", w);
        GListModel* filters = gtk_file_chooser_get_filters(chooser);
        c->seen->push_back({gtk_window_get_title(w) ? gtk_window_get_title(w) : "",
                            gtk_file_chooser_get_action(chooser),
                            static_cast<int>(g_list_model_get_n_items(filters))});
        g_object_unref(filters);
        if (c->seen->size() == 1) {
          gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        } else {
          GFile* f = g_file_new_for_path(c->draft.c_str());
          gtk_file_chooser_set_file(chooser, f, nullptr);
          g_object_unref(f);
        }
      }
      return G_SOURCE_CONTINUE;
    }, &ctx);
    worker = std::thread([&host, &folder, &file] {
      folder = host.PickFolder("Where to save the report");
      file = host.PickFile("Open a draft", {{"Markdown", {"*.md"}}, {"Text", {"*.txt", "*.text"}}});
      host.Quit();
    });
  };
  auto st = RunWindow(b, opts);
  if (worker.joinable()) worker.join();
  fs::remove_all(dir);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_FALSE(dog.fired.load());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, "Where to save the report");
  EXPECT_EQ(seen[0].action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(seen[0].filters, 0);
  EXPECT_EQ(seen[1].title, "Open a draft");
  EXPECT_EQ(seen[1].action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(seen[1].filters, 2);
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(base::Is(folder.error(), ErrPickCancelled)) << folder.error().Message();
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  EXPECT_EQ(*file, draft.string());
}

}  // namespace
}  // namespace orvane::shell
