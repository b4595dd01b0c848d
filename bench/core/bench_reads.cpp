// A page's 16 reads against a loopback server that answers every signed call after 50 ms.
// Prints the median wall time of several runs beside the ideal (4 x 50 ms for four in flight,
// 16 x 50 ms one by one); the ratio to the ideal is the figure to watch.
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "control/base/json.h"
#include "control/protocol/keys.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

int kDelayMs = 50;  // the first argument may set another delay (0: the bare overhead)
constexpr int kReads = 16;
constexpr int kRuns = 7;

// The client side as a profile gives it; one read at a time.
class BenchSession : public app::Session {
 public:
  explicit BenchSession(std::string url) : url_(std::move(url)) {}

  std::shared_ptr<app::Caller> caller(std::shared_ptr<protocol::Signer> signer) {
    auto c = std::make_shared<adminclient::Client>();
    c->BaseURL = url_;
    c->Key = std::move(signer);
    c->Counter = counter_;
    c->Aud = "bench";
    c->Org = "acme";
    c->Session = "bench-session";
    c->HTTP = http_;
    return std::make_shared<app::ClientCaller>(c);
  }
  base::Result<app::Opened> Open(const app::Prompt&) override {
    return app::Opened{caller(key_), {}, [] { return base::Status{}; }};
  }
  std::string Org() override { return "acme"; }

 protected:
  std::string url_;
  std::shared_ptr<protocol::Signer> key_ =
      std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  std::shared_ptr<protocol::DeviceCounter> counter_ = std::make_shared<protocol::DeviceCounter>(0);
  std::shared_ptr<base::http::Client> http_ = std::make_shared<base::http::Client>();
};

// The same, able to send a page's reads together.
class ParallelSession : public BenchSession, public app::ReadOpener {
 public:
  using BenchSession::BenchSession;
  base::Result<app::OpenedReads> OpenReads(int) override {
    return app::OpenedReads{caller(std::make_shared<session::OneSigner>(key_)),
                            [] { return base::Status{}; }};
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kDelayMs = std::atoi(argv[1]);
  httplib::Server srv;
  srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  srv.set_tcp_nodelay(true);  // else delayed ACKs add tens of ms to each loopback answer
  srv.Get("/v1/admin/verbs", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"noun":"device","verb":"list","help":"","args":[{"name":"page","type":"int","help":""}],"write":false,"dry_run":false,"role":"viewer"}])",
                    "application/json");
  });
  srv.Post(R"(/v1/admin/.*)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    res.set_content(R"({"ok":true,"result":[{"id":"dev_1"}]})", "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  std::vector<app::ReadCmd> reads;
  for (int i = 1; i <= kReads; ++i) reads.push_back({"device", "list", {{"page", std::to_string(i), false}}});

  auto measure = [&](bool parallel) {
    std::shared_ptr<app::Session> sess;
    if (parallel)
      sess = std::make_shared<ParallelSession>(url);
    else
      sess = std::make_shared<BenchSession>(url);
    app::App a(sess);
    auto ctx = base::Context::Background();
    if (auto s = a.LoadVerbs(ctx); !s) {
      std::fprintf(stderr, "verb table: %s\n", s.error().Message().c_str());
      std::exit(1);
    }
    (void)a.RunReads(ctx, reads);  // warm the connections
    std::vector<double> ms;
    for (int r = 0; r < kRuns; ++r) {
      auto start = Clock::now();
      auto rs = a.RunReads(ctx, reads);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      for (const auto& x : rs)
        if (!x.OK) {
          std::fprintf(stderr, "read failed: %s\n", x.Error.c_str());
          std::exit(1);
        }
    }
    return median(ms);
  };

  double par = measure(true);
  double seq = measure(false);
  double idealPar = 4.0 * kDelayMs, idealSeq = double(kReads) * kDelayMs;
  std::printf("16 reads, server adds %d ms to each answer (median of %d runs)\n", kDelayMs, kRuns);
  std::printf("  four in flight: %8.1f ms   ideal %6.1f ms   ratio %.2f\n", par, idealPar, par / idealPar);
  std::printf("  one by one:     %8.1f ms   ideal %6.1f ms   ratio %.2f\n", seq, idealSeq, seq / idealSeq);
  std::printf("  speed-up of the parallel set: %.2fx\n", seq / par);
  srv.stop();
  serving.join();
  return 0;
}
