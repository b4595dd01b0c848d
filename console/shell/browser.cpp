// The one translation unit of this library that compiles the HTTP server.
#include "console/shell/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "console/shell/page.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"

// posix_spawnp below passes this whole environment on to xdg-open.
extern char** environ;

namespace orvane::shell {

BrowserShell::~BrowserShell() = default;

namespace {

constexpr std::string_view kShimPath = "/orvane-bridge.js";
constexpr std::string_view kTokenHeader = "X-Orvane-Token";
constexpr std::string_view kCookie = "orvane_token";

// Answers go out as they are: the server library would otherwise compress text for a browser
// that offers brotli, at its slowest setting, which for a 1 MB device list on loopback cost
// seconds and saved nothing. A body given through a provider with its length is sent plain.
void sendPlain(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) {
    res.set_content(std::string(), type);
    return;
  }
  // The body moves into a shared_ptr owned by the provider lambda, because the server calls the
  // provider after this function returns. Each call writes the requested slice starting at offset.
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(data->size(), type,
                           [data](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(data->data() + offset, length);
                           });
}

// Opens an address with the desktop's handler: a child of its own, no shell, no output.
base::Status openWithDesktop(std::string_view url) {
  if (!OpenableURL(url)) return base::Error("shell: only http and https addresses open in the browser");
  std::string arg(url);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input, output and error are all tied to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETPGROUP with group 0 puts the child in a new process group of its own, so
  // signals sent to the console's group do not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for xdg-open, and any failure to start it is reported as missing.
  int rc = posix_spawnp(&pid, prog, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Error("shell: can't open the browser: xdg-open is missing");
  // The detached thread reaps the child when it exits so that it does not linger as a zombie,
  // while this call returns without waiting.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

class Server;

class BrowserHost final : public Host {
 public:
  explicit BrowserHost(Server* s) : s_(s) {}
  base::Result<std::string> PickFolder(std::string_view) override { return ErrUnavailable; }
  base::Result<std::string> PickFile(std::string_view, const std::vector<FileFilter>&) override {
    return ErrUnavailable;
  }
  base::Result<std::string> ClipboardText() override { return ErrUnavailable; }
  base::Status SetClipboardText(std::string_view) override { return ErrUnavailable; }
  base::Status OpenURL(std::string_view url) override { return openWithDesktop(url); }
  base::Status SetBackground(std::string_view colour) override {
    // The browser draws its own frame; a valid colour is accepted and has nothing to change.
    if (!ValidColour(colour)) return base::Error("shell: a background colour is #rrggbb");
    return {};
  }
  void Attention() override {}
  void Quit() override;

 private:
  Server* s_;
};

// There is one Subscriber per open /events stream. Emit appends finished SSE frames to queue under
// mu and wakes cv, and that stream's provider drains them.
struct Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
};

class Server final : public BrowserShell {
 public:
  Server(const Bindings& bindings, BrowserOptions options)
      : bindings_(bindings), options_(std::move(options)), host_(this) {}

  base::Status Bind(const ListenAddress& addr) {
    // Each served connection occupies one of the 16 pool threads, and an open event stream keeps
    // its thread for as long as it lasts.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    svr_.set_keep_alive_timeout(2);
    int port = addr.port;
    // With port 0 the system picks a free port, and the chosen one is kept in port_.
    if (port == 0) {
      port = svr_.bind_to_any_port(addr.host);
      if (port < 0) return base::Error("shell: can't listen on " + addr.host);
    } else if (!svr_.bind_to_port(addr.host, port)) {
      return base::Error("shell: can't listen on " + addr.host + ":" + std::to_string(port));
    }
    port_ = port;
    // Each Bind makes a fresh token from 32 random bytes, and url_ carries it as the token query
    // parameter.
    token_ = base::Base64URLEncode(base::RandomBytes(32));
    std::string hostPart = addr.host == "::1" ? "[::1]" : addr.host;
    std::string p = std::to_string(port);
    hosts_ = {hostPart + ":" + p, "localhost:" + p};
    url_ = "http://" + hostPart + ":" + p + "/?token=" + token_;
    // The shim lists only the method names bound at this point.
    shim_ = BrowserShimScript(bindings_.Names());
    routes();
    return {};
  }

  const std::string& URL() const override { return url_; }
  const std::string& Token() const override { return token_; }
  int Port() const override { return port_; }
  Host& GetHost() override { return host_; }

  base::Status Run() override {
    // A Stop that comes before Run makes Run return at once, and a listen that ends because of
    // Stop is not an error.
    if (stopping_) return {};
    if (!svr_.listen_after_bind() && !stopping_) return base::Error("shell: the server stopped");
    return {};
  }

  void Stop() override {
    {
      std::lock_guard lock(subsMu_);
      // stopping_ is set under subsMu_ and every subscriber is woken, so each waiting stream sees
      // it and ends. ctx_ is then cancelled and the server stopped.
      stopping_ = true;
      for (auto& sub : subs_) sub->cv.notify_all();
    }
    ctx_.Cancel();
    svr_.stop();
  }

  void Emit(std::string_view name, std::string_view payloadJson) override {
    auto payload = base::json::Parse(payloadJson);
    // A payload that is not JSON is dropped without notice.
    if (!payload) return;
    base::json::Value msg = {{"name", std::string(name)}, {"payload", *payload}};
    // An SSE frame is "data: " plus the JSON object on one line and a blank line, and every open
    // stream receives its own copy.
    std::string frame = "data: " + base::json::Marshal(msg) + "\n\n";
    // Locks are taken as subsMu_ and then each sub->mu, and no path here takes them in the other
    // order.
    std::lock_guard lock(subsMu_);
    for (auto& sub : subs_) {
      {
        std::lock_guard l(sub->mu);
        sub->queue.push_back(frame);
      }
      sub->cv.notify_all();
    }
  }

  const base::Context& Ctx() const { return ctx_; }

 private:
  // A Cookie header "a=1; orvane_token=abc" yields abc, while orvane_tokenx=abc is skipped because
  // the name must be followed directly by '='. A missing cookie gives the empty string.
  static std::string cookieToken(const httplib::Request& req) {
    std::string cookies = req.get_header_value("Cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      if (part.starts_with(kCookie) && part.size() > kCookie.size() && part[kCookie.size()] == '=') {
        return std::string(part.substr(kCookie.size() + 1));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return {};
  }

  bool tokenMatches(std::string_view given) const {
    // An empty value never matches, so an absent parameter, header or cookie always fails.
    return !given.empty() && base::ConstantTimeEqual(given, token_);
  }

  // Every request passes here before any route runs.
  bool allowed(const httplib::Request& req) const {
    if (!LoopbackPeer(req.remote_addr)) return false;
    if (!hosts_.contains(req.get_header_value("Host"))) return false;
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (!origin.starts_with("http://") || !hosts_.contains(origin.substr(7))) return false;
    }
    if (tokenMatches(req.get_param_value("token"))) return true;
    if (tokenMatches(req.get_header_value(std::string(kTokenHeader).c_str()))) return true;
    // The page's own files (styles, fonts, scripts) are fetched without the query; the cookie
    // set with the index covers those reads, never a bridge call or the event stream.
    bool assetRead = (req.method == "GET" || req.method == "HEAD") &&
                     !req.path.starts_with("/bridge/") && req.path != "/events";
    return assetRead && tokenMatches(cookieToken(req));
  }

  static void common(httplib::Response& res) {
    res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
  }

  void routes() {
    svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled passes the request on to the routes, and a refused request gets 403 before any
      // route runs.
      if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });

    // The pattern takes exactly one path segment after /bridge/ as the method name.
    svr_.Post(R"(/bridge/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      common(res);
      std::string method = req.matches[1];
      if (!ValidMethodName(method) || !bindings_.Has(method)) {
        res.status = 404;
        sendPlain(res, base::json::Marshal(base::json::Value{{"error", "no such method"}}),
                  "application/json");
        return;
      }
      auto out = bindings_.Call(method, req.body);
      if (!out) {
        // Arguments that are not a JSON array answer 400. Every other failure answers 500 with the
        // message under "error", whether it is the handler's own error, a thrown exception or
        // output that is not JSON.
        res.status = base::Is(out.error(), ErrBadArguments) ? 400 : 500;
        sendPlain(res, base::json::Marshal(base::json::Value{{"error", out.error().Message()}}),
                  "application/json");
        return;
      }
      sendPlain(res, std::move(*out), "application/json");
    });

    svr_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      common(res);
      // The stream is registered before its provider first runs, so events emitted from then on
      // queue up for it.
      auto sub = std::make_shared<Subscriber>();
      {
        std::lock_guard lock(subsMu_);
        subs_.insert(sub);
      }
      // The flag is kept in a shared_ptr so that it persists between calls of the provider lambda.
      auto first = std::make_shared<bool>(true);
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, sub, first](size_t, httplib::DataSink& sink) {
            if (*first) {
              *first = false;
              // The first write asks the browser to reconnect after 2000 ms if the stream drops,
              // and sends one comment line.
              std::string hello = "retry: 2000\n: ready\n\n";
              return sink.write(hello.data(), hello.size());
            }
            std::deque<std::string> out;
            {
              std::unique_lock lock(sub->mu);
              // The wait lasts up to 15 seconds. Returning false on stopping_ ends the stream.
              sub->cv.wait_for(lock, std::chrono::seconds(15),
                               [&] { return !sub->queue.empty() || stopping_.load(); });
              if (stopping_) return false;
              // swap takes every queued frame at once. The frames are written after the lock is
              // released, so Emit never waits on a slow socket.
              out.swap(sub->queue);
            }
            // After 15 quiet seconds the stream sends an SSE comment, so the connection still
            // carries traffic.
            if (out.empty()) out.push_back(": ping\n\n");
            for (const auto& frame : out) {
              if (!sink.write(frame.data(), frame.size())) return false;
            }
            return true;
          },
          [this, sub](bool) {
            std::lock_guard lock(subsMu_);
            subs_.erase(sub);
          });
    });

    // The shim is served from shim_ and is registered ahead of the catch-all GET route below.
    svr_.Get(std::string(kShimPath), [this](const httplib::Request&, httplib::Response& res) {
      common(res);
      sendPlain(res, shim_, "text/javascript; charset=utf-8");
    });

    svr_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      common(res);
      // FindPageFile looks the path up among the page files and the extra assets given in the
      // options.
      auto file = FindPageFile(req.path, options_.extraAssets);
      if (!file) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
      }
      std::string type(file->type);
      // Every HTML page is sent with the shim injected.
      if (type.starts_with("text/html")) {
        sendPlain(res, InjectShim(file->data, kShimPath), type);
        // Only a request that carried the token in the query, such as the launch URL, gets the
        // cookie. HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps requests
        // from other sites from sending it.
        if (tokenMatches(req.get_param_value("token"))) {
          res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ +
                                           "; Path=/; HttpOnly; SameSite=Strict");
        }
        return;
      }
      sendPlain(res, std::string(file->data), type);
    });
  }

  const Bindings& bindings_;
  BrowserOptions options_;
  BrowserHost host_;
  httplib::Server svr_;
  base::Context ctx_ = base::Context::Background().WithCancel();
  int port_ = 0;
  std::string token_;
  std::string url_;
  std::string shim_;
  std::set<std::string> hosts_;
  // stopping_ is atomic because stream providers read it under sub->mu only, while Stop writes it
  // under subsMu_.
  std::atomic<bool> stopping_{false};
  std::mutex subsMu_;
  std::set<std::shared_ptr<Subscriber>> subs_;
};

// Stopping the server makes Run return.
void BrowserHost::Quit() { s_->Stop(); }

bool loopbackV4(std::string_view addr) {
  // 127.0.0.0/8 written as a dotted quad.
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (i <= addr.size()) {
    size_t dot = addr.find('.', i);
    std::string_view part = addr.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    int v = -1;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || p != part.data() + part.size() || v < 0 || v > 255) {
      return false;
    }
    if (parts == 0) first = v;
    parts++;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool LoopbackPeer(std::string_view addr) {
  if (addr == "::1") return true;
  if (addr.starts_with("::ffff:")) addr.remove_prefix(7);
  return loopbackV4(addr);
}

base::Result<ListenAddress> ParseListenAddress(std::string_view listen) {
  auto refuse = [&] {
    return base::Error("shell: browser mode listens on a loopback address and port, such as "
                       "127.0.0.1:0, not " + std::string(listen));
  };
  // The split is at the last colon, so "[::1]:8080" gives host [::1]. A bare "::1:8080" gives host
  // ::1, which matches none of the accepted forms and is refused.
  auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  std::string_view host = listen.substr(0, colon);
  std::string_view portText = listen.substr(colon + 1);
  int port = -1;
  auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || p != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    return refuse();
  }
  ListenAddress out;
  out.port = port;
  if (host == "[::1]") {
    out.host = "::1";
  } else if (host == "localhost") {
    out.host = "127.0.0.1";
  } else if (loopbackV4(host)) {
    out.host = std::string(host);
  } else {
    return refuse();
  }
  return out;
}

base::Result<std::unique_ptr<BrowserShell>> BrowserShell::Listen(const Bindings& bindings,
                                                                BrowserOptions options) {
  ORVANE_TRY(auto addr, ParseListenAddress(options.listen));
  // If Bind fails, the unique_ptr destroys the server before the error is returned.
  auto server = std::make_unique<Server>(bindings, std::move(options));
  ORVANE_CHECK(server->Bind(addr));
  return std::unique_ptr<BrowserShell>(std::move(server));
}

base::Status RunBrowserMode(const Bindings& bindings, const BrowserOptions& options) {
  ORVANE_TRY(auto shell, BrowserShell::Listen(bindings, options));
  // onListening receives the URL with its token before any request is served.
  if (options.onListening) options.onListening(shell->URL());
  // The cast holds because Listen only ever makes a Server.
  auto* server = static_cast<Server*>(shell.get());
  if (options.onStartup) {
    Shell* sh = shell.get();
    // onStartup gets the context that Stop cancels, the browser host, and an event sender that
    // forwards to Emit.
    options.onStartup(server->Ctx(), shell->GetHost(),
                      [sh](std::string_view name, std::string_view payload) { sh->Emit(name, payload); });
  }
  // Run blocks, serving requests, until Stop ends it.
  return shell->Run();
}

}  // namespace orvane::shell
