// The one translation unit of this library that compiles cpp-httplib.
#include "control/signin/callback_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "control/base/crypto.h"
#include "control/signin/callback_page.h"
#include "control/signin/settings.h"

namespace orvane::signin {
namespace {

// Set on a worker thread once its connection has begun a request.
thread_local bool connectionActive = false;

// Counts connections from their first request until they close, so the shutdown can wait for
// the last page. Each worker serves one connection at a time, so the mark is per thread.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& active) : active_(active), pool_(4) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([this, fn = std::move(fn)] {
      connectionActive = false;
      fn();
      if (connectionActive) active_.fetch_sub(1);
      connectionActive = false;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<int>& active_;
  httplib::ThreadPool pool_;
};

std::string stripSigninPrefix(std::string text) {
  constexpr std::string_view prefix = "signin: ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query component: "+" is a space, "%XX" a byte.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The first value of each key of the request's query.
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));  // the first one stays
  }
  return out;
}

void send(httplib::Response& res, const callbackpage::Rendered& page) {
  res.status = page.Status;
  std::string type = "text/html; charset=utf-8";
  for (const auto& [k, v] : page.Headers) {
    if (k == "Content-Type") type = v;
    else res.set_header(k, v);
  }
  res.set_content(page.Body, type);
}

}  // namespace

struct CallbackServer::Impl {
  std::string state;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> active{0};

  // The hand-over between the callback and the sign-in: one offered result at a time; the
  // sign-in takes only the first; closing ends every wait.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result> offered;
  bool taken = false;
  bool closed = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, base::Status> outcomes;
  bool shutDown = false;

  // Offers r; true when the sign-in took it.
  bool hand(Result r) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed || (!taken && !offered); });
    if (closed) return false;
    std::uint64_t id = r.Id;
    offered = std::move(r);
    cv.notify_all();
    cv.wait(lock, [&] { return closed || !offered || offered->Id != id; });
    if (offered && offered->Id == id) {  // closed before the sign-in took it
      offered.reset();
      return false;
    }
    return taken;
  }

  // The exchange's outcome for id, or nothing when the sign-in ended without one.
  std::optional<base::Status> outcome(std::uint64_t id) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed || outcomes.count(id) > 0; });
    auto it = outcomes.find(id);
    if (it == outcomes.end()) return std::nullopt;
    return it->second;
  }

  std::uint64_t newId() {
    std::lock_guard lock(mu);
    return nextId++;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path != settings::kCallbackPath) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      res.set_header("X-Content-Type-Options", "nosniff");
      return;
    }
    const auto query = queryOf(req.target);
    auto param = [&](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? std::string() : it->second;
    };
    // A request without this sign-in's state hands nothing over: a stray or forged request
    // can neither break nor finish the sign-in.
    if (!base::ConstantTimeEqual(param("state"), state)) {
      send(res, callbackpage::NotStartedHere());
      return;
    }
    if (std::string error = param("error"); !error.empty()) {
      std::string desc = param("error_description");
      hand(Result{"", base::Error("signin: " + error + ": " + desc), newId()});
      send(res, callbackpage::Failed(error, desc));
      return;
    }
    if (std::string code = param("code"); !code.empty()) {
      std::uint64_t id = newId();
      std::optional<base::Status> out;
      if (hand(Result{code, std::nullopt, id})) out = outcome(id);
      if (!out) out = base::Status(base::Error("signin: the sign-in stopped"));
      if (*out) {
        send(res, callbackpage::SignedIn());
      } else {
        send(res, callbackpage::Failed("token_exchange", stripSigninPrefix(out->error().Message())));
      }
      return;
    }
    hand(Result{"", base::Error("signin: the provider returned no code"), newId()});
    send(res, callbackpage::Failed("missing_code", ""));
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() { Shutdown(); }

base::Result<std::unique_ptr<CallbackServer>> CallbackServer::Start(std::string state) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::move(state);
  Impl* p = impl.get();
  auto& svr = impl->server;
  svr.new_task_queue = [p] { return new CountingQueue(p->active); };
  svr.set_read_timeout(settings::kCallbackHeaderTimeout);
  svr.set_keep_alive_max_count(1);  // one request per connection: the page, then close
  svr.set_pre_routing_handler([p](const httplib::Request& req, httplib::Response& res) {
    if (!connectionActive) {
      connectionActive = true;
      p->active.fetch_add(1);
    }
    p->handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  int port = svr.bind_to_any_port(std::string(settings::kCallbackHost));
  if (port <= 0) return base::Error("signin: listen on 127.0.0.1: no free port");
  impl->port = port;
  impl->thread = std::thread([p] { p->server.listen_after_bind(); });
  // stop() only acts on a running server, so hand it out once it runs.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!p->server.is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

int CallbackServer::Port() const { return impl_->port; }

int CallbackServer::ActiveConnections() const { return impl_->active.load(); }

std::string CallbackServer::RedirectURI() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/callback";
}

base::Result<CallbackServer::Result> CallbackServer::Wait(const base::Context& ctx) {
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->offered && !impl_->taken) {
      Result r = std::move(*impl_->offered);
      impl_->offered.reset();
      impl_->taken = true;
      impl_->cv.notify_all();
      return r;
    }
    if (auto err = ctx.Err()) return *err;
    if (impl_->closed) return base::Error("signin: the sign-in stopped");
    impl_->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
}

void CallbackServer::Report(std::uint64_t id, const base::Status& outcome) {
  std::lock_guard lock(impl_->mu);
  impl_->outcomes.insert_or_assign(id, outcome);
  impl_->cv.notify_all();
}

void CallbackServer::Shutdown() {
  if (!impl_ || impl_->shutDown) return;
  impl_->shutDown = true;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    impl_->cv.notify_all();
  }
  // Close the listener, let the pages still on their way finish, then close the server.
  impl_->server.stop();
  auto until = std::chrono::steady_clock::now() + settings::kCallbackDrainLimit;
  while (impl_->active.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(settings::kCallbackDrainPoll);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace orvane::signin
