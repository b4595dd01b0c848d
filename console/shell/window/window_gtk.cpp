// The desktop window: GTK 4 with a WebKitGTK web view showing the embedded page from the
// orvane://app/ scheme, the bindings posted through a script message handler with reply, and
// events evaluated into the page.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>
// Xlib's macros clash with ordinary names below.
#undef Status
#undef None
#undef Bool

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console/shell/page.h"
#include "console/shell/shell.h"
#include "console/shell/window/window.h"
#include "control/base/json.h"

namespace orvane::shell {
namespace {

// kScheme is the custom URI scheme registered with the web context and marked secure. Every served
// or navigable URI must start with kOrigin followed by "/".
constexpr std::string_view kScheme = "orvane";
constexpr std::string_view kOrigin = "orvane://app";
// These are the window background before the page paints its own, chosen by the desktop's dark
// preference. Both pass ValidColour.
constexpr std::string_view kLight = "#FBFAF7";
constexpr std::string_view kDark = "#0C1513";

// The title bar keeps the brand's dark bar in both themes; its text dims when the window is
// not the active one.
constexpr const char* kTitleBarCss =
    "headerbar.orvane-titlebar, headerbar.orvane-titlebar:backdrop {"
    "  background-color: #0E1B30; background-image: none; border-color: #0E1B30;"
    "  box-shadow: none; color: #EBE8DE; }"
    "headerbar.orvane-titlebar:backdrop { color: #9A9CA2; }"
    "headerbar.orvane-titlebar button, headerbar.orvane-titlebar button image {"
    "  color: inherit; }"
    "headerbar.orvane-titlebar button:hover { background-color: rgba(235, 232, 222, 0.12); }"
    "headerbar.orvane-titlebar .title { color: inherit; font-weight: 600; }";

// A few threads for bound methods: a call may wait minutes (a passkey), and the page may run
// reads beside a command.
class WorkerPool {
 public:
  // All n threads start at once and each runs loop until the pool is stopped.
  explicit WorkerPool(int n) {
    for (int i = 0; i < n; i++) threads_.emplace_back([this] { loop(); });
  }
  // stop_ is set under the lock so a waiting thread can't miss it, then all threads are woken and
  // joined. loop returns only once the queue is empty, so jobs already queued still run before
  // this returns.
  ~WorkerPool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Jobs start in the order queued, but with several threads they may run side by side.
  void Submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        // A thread wakes on stop or on work. After stop it keeps draining jobs and exits only when
        // none are left.
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs outside the lock, so other threads can take jobs meanwhile.
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Runs fn on the UI thread (the default main context).
void onMain(std::function<void()> fn) {
  // The function is boxed on the heap because GLib carries only a pointer; the destroy notify
  // below frees the box once the source is done.
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Returning G_SOURCE_REMOVE makes the function run once.
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// This takes ownership of err and frees it, so callers must not touch err afterwards. A null error
// or one without a message reads as "unknown error".
std::string gerrorText(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// Software rendering: no GPU render node to draw with (remote desktops, virtual machines,
// Xvfb). There GTK's GL renderer and WebKit's accelerated compositing only emulate a GPU on
// the CPU, which costs start-up time and memory for nothing the person sees.
bool softwareRendering() {
  // Any renderD* entry in /dev/dri counts as a usable render node. A missing or unreadable
  // /dev/dri means software rendering too.
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    bool node = false;
    while (const char* name = g_dir_read_name(dri)) {
      if (g_str_has_prefix(name, "renderD")) node = true;
    }
    g_dir_close(dri);
    return !node;
  }
  return true;
}

// The settings portal's colour scheme: true when the desktop prefers dark, false when it prefers
// light or has no preference, none when the portal didn't answer. A portal that isn't running is
// not started for this: that would hold the window back while it starts. The session bus stays
// connected afterwards: the toolkit's accessibility and the file pickers use the same connection
// instead of finding (or launching) the bus again.
std::optional<bool> portalPrefersDark() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  // Without a session bus the portal counts as silent, and the caller falls back to GTK's own
  // setting.
  if (!bus) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  // NO_AUTO_START keeps a stopped portal stopped, and the wait is capped at 500 ms; with no reply
  // the result is nullopt.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &err);
  if (!reply) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  // Read answers a variant holding the value, sometimes wrapped once more.
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // Only a uint32 equal to 1 reads as dark. Any other number or type reads as light, because the
  // portal did answer.
  bool dark = v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 1;
  if (v) g_variant_unref(v);
  g_variant_unref(reply);
  return dark;
}

// Whether the desktop prefers dark: the portal's answer (asked on a thread of its own while the
// toolkit starts, since reaching the bus can take a while), else GTK's own prefer-dark setting.
// Any failure means light.
bool desktopPrefersDark(std::future<std::optional<bool>>& portal) {
  // get() blocks until the thread started before gtk_init_check has answered. A std::future can be
  // read only once, so this is called once.
  if (auto dark = portal.get()) return *dark;
  gboolean preferDark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default()) {
    // If the setting can't be read, preferDark stays FALSE, which means light.
    g_object_get(s, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  }
  return preferDark;
}

struct State;

// GtkWindowHost reaches the window only through the State pointer. Pickers, clipboard and URL
// opening hop to the UI thread and block the caller through waitOnMain. Background, attention and
// quit post their work and return at once. Evaluate, Snapshot, WindowSnapshot and DropTargets call
// GTK directly, so they expect the UI thread.
class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(State* s) : s_(s) {}
  base::Result<std::string> PickFolder(std::string_view title) override;
  base::Result<std::string> PickFile(std::string_view title,
                                     const std::vector<FileFilter>& filters) override;
  base::Result<std::string> ClipboardText() override;
  base::Status SetClipboardText(std::string_view text) override;
  base::Status OpenURL(std::string_view url) override;
  base::Status SetBackground(std::string_view colour) override;
  void Attention() override;
  void Quit() override;
  void Evaluate(std::string script, std::function<void(base::Result<std::string>)> done) override;
  void Snapshot(std::string pngPath, std::function<void(base::Status)> done) override;
  base::Status WindowSnapshot(const std::string& pngPath) override;
  int DropTargets() override;

 private:
  base::Result<std::string> pick(std::string title, GtkFileChooserAction action,
                                 std::vector<FileFilter> filters);
  State* s_;
};

// All of the window's state lives here. RunWindow owns it through a unique_ptr and hands the raw
// pointer to every signal handler. host is built with this, so a State must stay where it was
// made.
struct State {
  const Bindings* bindings = nullptr;
  WindowOptions options;
  // This context is cancelled once the main loop ends; onStartup receives it.
  base::Context ctx = base::Context::Background().WithCancel();
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  GtkWindowHost host{this};
  // uiThread records the constructing thread, which is RunWindow's thread and so the one running
  // the main loop.
  std::thread::id uiThread = std::this_thread::get_id();
  // started is set at the first finished load, so onStartup runs once even if the page loads
  // again.
  bool started = false;
  // Whether the desktop portal is there for the pickers; asked once, on the first pick.
  std::optional<bool> portal;
  // Cleared (on the UI thread) when the window goes, so late answers and events are dropped.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  // Eight workers take bound calls. RunWindow resets the pool before the State goes, joining every
  // worker.
  std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>(8);

  bool onUiThread() const { return std::this_thread::get_id() == uiThread; }

  // Runs fn on the UI thread and waits for the value it hands to its callback. From the UI
  // thread itself this would wait forever, so it is refused there.
  template <class T>
  base::Result<T> waitOnMain(std::function<void(std::function<void(base::Result<T>)>)> fn) {
    // A caller on the UI thread would block the very loop that has to run fn, so it gets an error
    // at once instead.
    if (onUiThread()) return base::Error("shell: this call can't be made on the window's thread");
    auto promise = std::make_shared<std::promise<base::Result<T>>>();
    auto future = promise->get_future();
    auto live = alive;
    // alive is checked again on the UI thread, because the window may have gone between posting
    // the job and running it.
    onMain([fn = std::move(fn), promise, live] {
      if (!live->load()) {
        promise->set_value(base::Error("shell: the window is closed"));
        return;
      }
      // fn may answer later, e.g. from a dialog's response signal, so the callback holds its own
      // copy of the promise.
      fn([promise](base::Result<T> v) { promise->set_value(std::move(v)); });
    });
    // The window may close while this waits; then nobody runs the job.
    while (future.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
      if (!alive->load()) return base::Error("shell: the window is closed");
    }
    return future.get();
  }
};

// Call this only on the UI thread, with a colour that has passed ValidColour, since the text is
// pasted into CSS as is. It sets both the window's CSS background and the web view's own
// background.
void setBackgroundNow(State* s, std::string_view colour) {
  std::string css = "window.orvane-window { background-color: " + std::string(colour) + "; }";
  gtk_css_provider_load_from_data(s->background, css.c_str(), -1);
  GdkRGBA rgba;
  std::string c(colour);
  // If the view is gone or the colour doesn't parse, only the CSS changes. Alpha is forced to 1 so
  // the view stays opaque.
  if (s->view && gdk_rgba_parse(&rgba, c.c_str())) {
    rgba.alpha = 1.0;
    webkit_web_view_set_background_color(s->view, &rgba);
  }
}

// Whether the desktop's portal answers on the session bus. GTK's native chooser goes to the
// portal for opening files whenever it can reach a bus, and without one there it gives no
// dialog at all, only a cancel (after the bus call times out); then we show GTK's own.
bool portalOnBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Each bus query waits at most 500 ms and drops its error; a failed query counts as not found.
  auto ask = [bus](const char* method, GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, type,
                                       G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  };
  constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  bool found = false;
  // First the portal is looked for as a running name on the bus.
  if (GVariant* r = ask("NameHasOwner", g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    found = has;
    g_variant_unref(r);
  }
  if (!found) {
    // Failing that, a portal the bus can start on demand counts too.
    if (GVariant* r = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* it = nullptr;
      g_variant_get(r, "(as)", &it);
      const char* name = nullptr;
      while (g_variant_iter_loop(it, "&s", &name)) {
        if (std::string_view(name) == kPortal) found = true;
      }
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
  }
  g_object_unref(bus);
  return found;
}

// The dialog runs on the UI thread while the calling worker blocks in waitOnMain until a response
// arrives. A cancel, a close, or a choice without a local path yields ErrPickCancelled.
base::Result<std::string> GtkWindowHost::pick(std::string title, GtkFileChooserAction action,
                                              std::vector<FileFilter> filters) {
  State* s = s_;
  return s->waitOnMain<std::string>([s, title, action, filters](auto done) {
    // Whether the portal is there is asked once and kept in State for later picks; only the UI
    // thread reads or writes it.
    if (!s->portal) s->portal = portalOnBus();
    GObject* dlg;
    // With a portal, the native chooser is used, since it goes through the portal. Otherwise GTK's
    // own modal dialog is built, with Cancel and Select or Open buttons and Accept as the default.
    if (*s->portal) {
      dlg = G_OBJECT(gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(s->window), action,
                                                 nullptr, nullptr));
    } else {
      dlg = G_OBJECT(gtk_file_chooser_dialog_new(
          title.c_str(), GTK_WINDOW(s->window), action, "_Cancel", GTK_RESPONSE_CANCEL,
          action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open",
          GTK_RESPONSE_ACCEPT, nullptr));
      gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
      gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    }
    // Each FileFilter becomes one named GTK filter holding all of its glob patterns.
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.label.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
      g_object_unref(filter);
    }
    // done is boxed on the heap because the response signal carries a plain pointer. The handler
    // calls it once and then deletes it.
    auto* cb = new std::function<void(base::Result<std::string>)>(std::move(done));
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GObject* d, int response, gpointer p) {
                       auto* done = static_cast<std::function<void(base::Result<std::string>)>*>(p);
                       // The result stays a cancel unless the dialog was accepted with a file that
                       // has a local path.
                       base::Result<std::string> out = ErrPickCancelled;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d))) {
                           if (char* path = g_file_get_path(file)) {
                             out = std::string(path);
                             g_free(path);
                           }
                           g_object_unref(file);
                         }
                       }
                       (*done)(std::move(out));
                       delete done;
                       // The fallback dialog is a window and gets destroyed. The native chooser is
                       // a plain object, so its reference from _new is dropped instead.
                       if (GTK_IS_WINDOW(d)) {
                         gtk_window_destroy(GTK_WINDOW(d));
                       } else {
                         g_object_unref(d);
                       }
                     }),
                     cb);
    // Showing the dialog returns at once; the answer arrives through the response handler.
    if (GTK_IS_WINDOW(dlg)) {
      gtk_window_present(GTK_WINDOW(dlg));
    } else {
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
    }
  });
}

base::Result<std::string> GtkWindowHost::PickFolder(std::string_view title) {
  return pick(std::string(title), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {});
}

base::Result<std::string> GtkWindowHost::PickFile(std::string_view title,
                                                  const std::vector<FileFilter>& filters) {
  return pick(std::string(title), GTK_FILE_CHOOSER_ACTION_OPEN, filters);
}

base::Result<std::string> GtkWindowHost::ClipboardText() {
  State* s = s_;
  // The clipboard read is asynchronous. Its C callback unboxes done, answers with the text or with
  // the GError's message, and frees the box.
  return s->waitOnMain<std::string>([s](auto done) {
    GdkClipboard* cb = gtk_widget_get_clipboard(s->window);
    auto* box = new std::function<void(base::Result<std::string>)>(std::move(done));
    gdk_clipboard_read_text_async(
        cb, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* done = static_cast<std::function<void(base::Result<std::string>)>*>(p);
          GError* err = nullptr;
          char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(src), res, &err);
          if (text) {
            (*done)(std::string(text));
            g_free(text);
          } else {
            (*done)(base::Error("shell: clipboard: " + gerrorText(err)));
          }
          delete done;
        },
        box);
  });
}

base::Status GtkWindowHost::SetClipboardText(std::string_view text) {
  State* s = s_;
  std::string copy(text);
  // The text is copied into the closure that runs on the UI thread. The bool result only carries
  // an error back from waitOnMain, such as a closed window or a call made from the UI thread.
  auto r = s->waitOnMain<bool>([s, copy](auto done) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(s->window), copy.c_str());
    done(true);
  });
  if (!r) return r.error();
  return {};
}

base::Status GtkWindowHost::OpenURL(std::string_view url) {
  // The address is checked on the caller's thread, so a refused scheme never reaches the desktop's
  // launcher.
  if (!OpenableURL(url)) return base::Error("shell: only http and https addresses open in the browser");
  std::string copy(url);
  auto r = s_->waitOnMain<bool>([copy](auto done) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(copy.c_str(), nullptr, &err)) {
      done(true);
    } else {
      done(base::Error("shell: can't open the browser: " + gerrorText(err)));
    }
  });
  if (!r) return r.error();
  return {};
}

base::Status GtkWindowHost::SetBackground(std::string_view colour) {
  // Unlike the pickers, this doesn't wait. It validates the colour, posts the change and reports
  // success at once, so it can be called from any thread.
  if (!ValidColour(colour)) return base::Error("shell: a background colour is #rrggbb");
  State* s = s_;
  std::string copy(colour);
  auto live = s->alive;
  onMain([s, copy, live] {
    if (live->load()) setBackgroundNow(s, copy);
  });
  return {};
}

void GtkWindowHost::Attention() {
  State* s = s_;
  auto live = s->alive;
  // The toplevel's state is read on the UI thread and PlanAttention decides. With no surface, both
  // flags stay false, so the window is presented.
  onMain([s, live] {
    if (!live->load()) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(s->window));
    bool minimised = false, maximised = false;
    if (surface && GDK_IS_TOPLEVEL(surface)) {
      GdkToplevelState st = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
      minimised = st & GDK_TOPLEVEL_STATE_MINIMIZED;
      maximised = st & GDK_TOPLEVEL_STATE_MAXIMIZED;
    }
    AttentionPlan plan = PlanAttention(minimised, maximised);
    if (plan.present) gtk_window_present(GTK_WINDOW(s->window));
    // The urgency hint is set only on X11 surfaces, and only when the window isn't already active;
    // the notify::is-active handler in RunWindow clears it again.
    if (plan.urgent && surface && GDK_IS_X11_SURFACE(surface) &&
        !gtk_window_is_active(GTK_WINDOW(s->window))) {
      gdk_x11_surface_set_urgency_hint(surface, TRUE);
    }
  });
}

void GtkWindowHost::Quit() {
  State* s = s_;
  auto live = s->alive;
  onMain([s, live] {
    // Destroying the window fires its destroy handler, which clears alive and ends the main loop.
    if (live->load() && s->window) gtk_window_destroy(GTK_WINDOW(s->window));
  });
}

void GtkWindowHost::Evaluate(std::string script,
                             std::function<void(base::Result<std::string>)> done) {
  // There is no thread hop or alive check here, so the caller must be on the UI thread with a live
  // view. done is boxed for the C callback and freed after one call.
  auto* box = new std::function<void(base::Result<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      s_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* done = static_cast<std::function<void(base::Result<std::string>)>*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          (*done)(base::Error("shell: script: " + gerrorText(err)));
        } else {
          // The value is turned into compact JSON (indent 0); when no JSON text comes back, the
          // answer is "null".
          char* json = jsc_value_to_json(v, 0);
          (*done)(std::string(json ? json : "null"));
          g_free(json);
          g_object_unref(v);
        }
        delete done;
      },
      box);
}

void GtkWindowHost::Snapshot(std::string pngPath, std::function<void(base::Status)> done) {
  struct Job {
    std::string path;
    std::function<void(base::Status)> done;
  };
  // Path and callback travel together in one heap Job through the C callback, which deletes the
  // Job after calling done once.
  auto* job = new Job{std::move(pngPath), std::move(done)};
  webkit_web_view_get_snapshot(
      s_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        auto* job = static_cast<Job*>(p);
        GError* err = nullptr;
        GdkTexture* tex = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!tex) {
          job->done(base::Error("shell: snapshot: " + gerrorText(err)));
        } else {
          bool ok = gdk_texture_save_to_png(tex, job->path.c_str());
          g_object_unref(tex);
          if (ok) {
            job->done({});
          } else {
            job->done(base::Error("shell: snapshot: can't write " + job->path));
          }
        }
        delete job;
      },
      job);
}

// The window is rendered synchronously with its own renderer, over its current width and height.
base::Status GtkWindowHost::WindowSnapshot(const std::string& pngPath) {
  GtkWidget* w = s_->window;
  int width = gtk_widget_get_width(w), height = gtk_widget_get_height(w);
  // Drawn afresh through the window's own snapshot, not from its last frame, which may be
  // empty between frames.
  GtkSnapshot* snap = gtk_snapshot_new();
  // The widget class's snapshot function is called directly to record the window's render nodes
  // into a fresh snapshot.
  GTK_WIDGET_GET_CLASS(w)->snapshot(w, snap);
  GskRenderNode* node = gtk_snapshot_free_to_node(snap);
  if (!node) return base::Error("shell: snapshot: the window drew nothing");
  graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* tex = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(w)), node, &area);
  gsk_render_node_unref(node);
  bool ok = tex && gdk_texture_save_to_png(tex, pngPath.c_str());
  if (tex) g_object_unref(tex);
  if (!ok) return base::Error("shell: snapshot: can't write " + pngPath);
  return {};
}

// Both kinds of drop target, sync and async, are counted. Each item taken from the list model
// comes with a reference, which is dropped after the check.
int GtkWindowHost::DropTargets() {
  int n = 0;
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(s_->view));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    auto* c = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_DROP_TARGET(c) || GTK_IS_DROP_TARGET_ASYNC(c)) n++;
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return n;
}

// The web view takes no dropped files: its drop targets go.
void removeDropTargets(GtkWidget* view) {
  // Matching controllers are collected first and removed afterwards, so the observed list isn't
  // changed while it is walked. Each held reference is released after its removal.
  std::vector<GtkEventController*> drop;
  GListModel* controllers = gtk_widget_observe_controllers(view);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_DROP_TARGET(c) || GTK_IS_DROP_TARGET_ASYNC(c)) drop.push_back(c);
    else g_object_unref(c);
  }
  g_object_unref(controllers);
  for (auto* c : drop) {
    gtk_widget_remove_controller(view, c);
    g_object_unref(c);
  }
}

void serveScheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  std::optional<PageFile> file;
  if (uri.starts_with(std::string(kOrigin) + "/")) {
    // The substring keeps the leading "/" and any query; the tests show FindPageFile strips the
    // query.
    file = FindPageFile(uri.substr(kOrigin.size()), s->options.extraAssets);
  }
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  // g_bytes_new_static doesn't copy, so the page file's data must stay valid for as long as WebKit
  // reads the stream.
  GBytes* bytes = g_bytes_new_static(file->data.data(), file->data.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, file->data.size());
  // WebKit's content type takes no parameters, so "text/html; charset=utf-8" becomes "text/html".
  // The full value still goes in the Content-Type header.
  std::string type(file->type.substr(0, file->type.find(';')));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every served file carries the content security policy, nosniff and no-store.
  std::string csp(kContentSecurityPolicy);
  soup_message_headers_append(h, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(h, "Content-Type", std::string(file->type).c_str());
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // The references taken here are released once the response has been handed to the request.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the app's own pages load in the window; nothing opens a new one.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  // New-window requests are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(request);
    if (!uri.starts_with(std::string(kOrigin) + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Calls arrive on the "orvane" handler as a JSON string of the form {"m": name, "a": [args]}. A
// non-string message reads as empty text and fails as malformed. For example,
// {"m":"Start","a":[1]} calls Start with "[1]".
gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string text;
  if (jsc_value_is_string(message)) {
    char* raw = jsc_value_to_string(message);
    text = raw;
    g_free(raw);
  }
  auto parsed = base::json::Parse(text);
  if (!parsed || !parsed->is_object() || !(*parsed)["m"].is_string() || !(*parsed)["a"].is_array()) {
    webkit_script_message_reply_return_error_message(reply, "shell: malformed call");
    return TRUE;
  }
  std::string method = (*parsed)["m"].get<std::string>();
  // The arguments are marshalled again from the parsed array, so Bindings receives normalised JSON
  // text.
  std::string args = base::json::Marshal((*parsed)["a"]);
  // The reply and the JS context are referenced because the answer comes later, from the UI thread
  // after a worker finishes. The closure below releases both whether or not the window is still
  // alive.
  webkit_script_message_reply_ref(reply);
  JSCContext* jsctx = jsc_value_get_context(message);
  g_object_ref(jsctx);
  auto live = s->alive;
  const Bindings* bindings = s->bindings;
  // The call runs on a worker so a slow method doesn't hold up the UI; only the answer hops back.
  // Returning TRUE tells WebKit that the reply will come later.
  s->pool->Submit([bindings, method, args, reply, jsctx, live] {
    auto result = bindings->Call(method, args);
    onMain([result = std::move(result), reply, jsctx, live] {
      if (live->load()) {
        if (result) {
          // The result goes back to the page as a JavaScript string holding the method's JSON.
          JSCValue* v = jsc_value_new_string(jsctx, result->c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(reply, result.error().Message().c_str());
        }
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsctx);
    });
  });
  return TRUE;
}

// One-way shell ops arrive on the "orvaneShell" handler on the UI thread:
// {"op":"background","colour":"#rrggbb"} and {"op":"quit"}. Anything malformed or unknown is
// ignored without an answer.
void onShellMessage(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (!jsc_value_is_string(message)) return;
  char* raw = jsc_value_to_string(message);
  auto parsed = base::json::Parse(raw);
  g_free(raw);
  if (!parsed || !parsed->is_object() || !(*parsed)["op"].is_string()) return;
  std::string op = (*parsed)["op"].get<std::string>();
  if (op == "background" && (*parsed)["colour"].is_string()) {
    std::string colour = (*parsed)["colour"].get<std::string>();
    if (ValidColour(colour)) setBackgroundNow(s, colour);
  } else if (op == "quit") {
    if (s->window) gtk_window_destroy(GTK_WINDOW(s->window));
  }
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<State*>(data);
  // onStartup runs once, after the first finished load, so the page's scripts are in place before
  // any event is sent.
  if (event != WEBKIT_LOAD_FINISHED || s->started) return;
  s->started = true;
  if (!s->options.onStartup) return;
  auto live = s->alive;
  // emit may be called from any thread. It builds the script on the calling thread, drops payloads
  // that aren't JSON, and hops to the UI thread to run the script, skipping it once the window or
  // view is gone.
  EventSender emit = [s, live](std::string_view name, std::string_view payload) {
    auto script = WindowEventScript(name, payload);
    if (!script) return;
    onMain([s, live, script = std::move(*script)] {
      if (live->load() && s->view) {
        webkit_web_view_evaluate_javascript(s->view, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    });
  };
  // onStartup gets the cancellable context, the host and the event sender; the host is a member of
  // State and lives as long as it does.
  s->options.onStartup(s->ctx, s->host, std::move(emit));
}

}  // namespace

// Builds the window and runs the main loop on the calling thread until the window is destroyed,
// then tears everything down. The renderer choice must precede gtk_init_check, and the portal is
// asked on its own thread meanwhile.
base::Status RunWindow(const Bindings& bindings, const WindowOptions& options) {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // The window needs a non-empty DISPLAY or WAYLAND_DISPLAY; unset and empty both count as
  // missing.
  if ((!x || !*x) && (!wl || !*wl)) {
    return base::Error(
        "shell: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "run with --serve 127.0.0.1:0 to use a browser instead");
  }
  // With software rendering GTK draws with Cairo and WebKit composites nothing, unless the
  // person chose a renderer (GSK_RENDERER): then both are left as they come.
  const bool software = !g_getenv("GSK_RENDERER") && softwareRendering();
  // GSK_RENDERER is set before gtk_init_check, which is where GTK picks its renderer.
  if (software) g_setenv("GSK_RENDERER", "cairo", TRUE);
  std::future<std::optional<bool>> portal;
  // An explicit dark option skips the portal entirely. The future then stays empty and is never
  // read.
  if (!options.dark) portal = std::async(std::launch::async, portalPrefersDark);
  if (!gtk_init_check()) return base::Error("shell: can't open the display");

  // State lives on the heap so the address handed to every signal handler stays fixed.
  auto s = std::make_unique<State>();
  s->bindings = &bindings;
  s->options = options;
  s->loop = g_main_loop_new(nullptr, FALSE);

  // For example, dark true gives the surface "#0C1513", which setBackgroundNow applies before the
  // page loads.
  bool dark = options.dark ? *options.dark : desktopPrefersDark(portal);
  std::string surface(dark ? kDark : kLight);

  GdkDisplay* display = gdk_display_get_default();
  GtkCssProvider* titleBar = gtk_css_provider_new();
  gtk_css_provider_load_from_data(titleBar, kTitleBarCss, -1);
  // The title-bar CSS applies to the whole display at application priority.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(titleBar),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The background provider is registered empty; setBackgroundNow fills it and replaces it on each
  // change.
  s->background = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(s->background),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  s->window = gtk_window_new();
  gtk_widget_add_css_class(s->window, "orvane-window");
  gtk_window_set_title(GTK_WINDOW(s->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s->window), options.width, options.height);
  gtk_widget_set_size_request(s->window, options.minWidth, options.minHeight);
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_add_css_class(header, "orvane-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(s->window), header);

  WebKitWebContext* context = webkit_web_context_new();
  // One page of our own, never navigated away from: no back-forward cache, small memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme handler receives the State pointer and has no destroy notify; marking the scheme
  // secure lets the page count as a secure context.
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serveScheme,
                                         s.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), std::string(kScheme).c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The bootstrap lists the bound method names. It is injected at document start in the top frame
  // only, so it runs before the page's own scripts.
  std::string bootstrap = WindowBootstrapScript(bindings.Names());
  WebKitUserScript* script = webkit_user_script_new(
      bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // "orvane" answers each call through a reply, while "orvaneShell" takes one-way shell ops.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "orvane", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::orvane", G_CALLBACK(onBridgeMessage),
                   s.get());
  webkit_user_content_manager_register_script_message_handler(ucm, "orvaneShell", nullptr);
  g_signal_connect(ucm, "script-message-received::orvaneShell", G_CALLBACK(onShellMessage), s.get());

  s->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", ucm, nullptr));
  // The view now holds the context and content manager, so the local references are dropped.
  g_object_unref(context);
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(s->view);
  // Developer tools, windows opened by script and swipe navigation are all turned off.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  setBackgroundNow(s.get(), surface);
  // decidePolicy reads no state, hence the null data.
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(s->view, "load-changed", G_CALLBACK(onLoadChanged), s.get());
  gtk_window_set_child(GTK_WINDOW(s->window), GTK_WIDGET(s->view));

  // The urgency mark goes once the person comes back to the window.
  g_signal_connect(s->window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                     if (!gtk_window_is_active(GTK_WINDOW(w))) return;
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
                     if (surface && GDK_IS_X11_SURFACE(surface)) {
                       gdk_x11_surface_set_urgency_hint(surface, FALSE);
                     }
                   }),
                   nullptr);
  // The destroy handler clears alive first, so queued closures and waiting callers stop. It then
  // nulls the widget pointers and ends the loop, letting RunWindow continue.
  g_signal_connect(s->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* s = static_cast<State*>(p);
                     s->alive->store(false);
                     s->window = nullptr;
                     s->view = nullptr;
                     g_main_loop_quit(s->loop);
                   }),
                   s.get());

  gtk_window_present(GTK_WINDOW(s->window));
  // The tests read DropTargets to confirm that none remain after this.
  removeDropTargets(GTK_WIDGET(s->view));
  std::string start = std::string(kOrigin) + options.startPath;
  webkit_web_view_load_uri(s->view, start.c_str());

  // This blocks until the destroy handler quits the loop.
  g_main_loop_run(s->loop);
  // Cancelling the context comes first. Resetting the pool then joins every worker, and because
  // loop drains its queue, queued calls still run. Their answers are dropped, since alive is
  // already false.
  s->ctx.Cancel();
  // Calls still running finish on their workers; their answers are dropped.
  s->pool.reset();
  // Let queued UI-thread work that holds references drain.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Both CSS providers are removed from the display before their last references go. The State
  // itself is freed when s leaves scope.
  g_main_loop_unref(s->loop);
  gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(titleBar));
  gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(s->background));
  g_object_unref(titleBar);
  g_object_unref(s->background);
  return {};
}

}  // namespace orvane::shell
