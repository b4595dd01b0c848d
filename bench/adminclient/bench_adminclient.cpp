// The admin client against an in-process stand-in over loopback, same run:
//   - median latency of a signed call (device list) beside an unsigned GET of the verb table
//     (its baseline: the same server and connection without envelope, counter or session);
//   - signed calls per second with 4 in flight on one shared client.
// Prints medians of several runs; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "control/adminclient/client.h"
#include "control/base/encoding.h"
#include "control/protocol/keys.h"
#include "standin/server.h"
#include "standin/service.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

// Signing serialised, as the console's parallel reads do it.
class LockedSigner : public protocol::Signer {
 public:
  explicit LockedSigner(protocol::Ed25519Signer s) : s_(std::move(s)) {}
  protocol::PublicKey Public() const override { return s_.Public(); }
  base::Result<std::string> Sign(std::string_view m) override {
    std::lock_guard lock(mu_);
    return s_.Sign(m);
  }

 private:
  protocol::Ed25519Signer s_;
  std::mutex mu_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A broken run says why and stops: a figure from failed calls would mean nothing.
[[noreturn]] void fail(const char* what, const base::Result<adminclient::Answer>& a) {
  std::fprintf(stderr, "%s: %s\n", what,
               a ? fmt::format("{} {}", a->Response.Code, a->Response.Error).c_str()
                 : a.error().Message().c_str());
  std::abort();
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
  auto key = std::make_shared<LockedSigner>(protocol::NewEd25519Signer());
  auto pub = key->Public();
  standin::Options opts;
  opts.DB = ":memory:";
  opts.Seed = "demo";
  auto svc = standin::Service::Open(opts);
  if (!svc) {
    std::fprintf(stderr, "%s\n", svc.error().Message().c_str());
    return 1;
  }
  std::shared_ptr<standin::Service> service(std::move(*svc));
  auto seeded = service->SeedJSON(fmt::format(
      R"({{"users":[{{"id":"usr_b","name":"Bench","roles":{{"org_demo":"admin"}}}}],)"
      R"("device_keys":[{{"user":"usr_b","alg":"{}","raw":"{}"}}],)"
      R"("sessions":[{{"token":"bench-session","user":"usr_b","kid":"{}"}}]}})",
      pub.Alg, base::Base64URLEncode(pub.Raw), pub.Kid()));
  if (!seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().Message().c_str());
    return 1;
  }
  standin::Server server(service);
  if (!server.Start("127.0.0.1", 0)) return 1;

  adminclient::Client c;
  c.BaseURL = server.URL();
  c.Key = key;
  c.Counter = std::make_shared<protocol::DeviceCounter>(0);
  c.Aud = "orvane-standin";
  c.Org = "demo";
  c.Session = "bench-session";
  c.HTTP = std::make_shared<base::http::Client>();
  const auto ctx = base::Context::Background();
  base::http::Request verbs;
  verbs.URL = server.URL() + "/v1/admin/verbs";

  auto signedCall = [&] {
    auto a = c.Call(ctx, "device", "list", adminclient::Request{});
    if (!a || !a->Response.OK) fail("signed call", a);
  };
  auto unsignedGet = [&] {
    auto r = c.HTTP->Do(ctx, verbs);
    if (!r || r->Status != 200) {
      std::fprintf(stderr, "GET /v1/admin/verbs: %s\n",
                   r ? fmt::format("HTTP {}", r->Status).c_str() : r.error().Message().c_str());
      std::abort();
    }
  };
  for (int i = 0; i < 50; ++i) {  // warm the connection and the caches
    signedCall();
    unsignedGet();
  }

  const int runs = 7, perRun = 200;
  std::vector<double> signedMed, getMed;
  for (int r = 0; r < runs; ++r) {
    std::vector<double> s, g;
    for (int i = 0; i < perRun; ++i) {  // interleaved so both see the same machine
      auto t0 = Clock::now();
      signedCall();
      auto t1 = Clock::now();
      unsignedGet();
      auto t2 = Clock::now();
      s.push_back(micros(t1 - t0));
      g.push_back(micros(t2 - t1));
    }
    signedMed.push_back(median(s));
    getMed.push_back(median(g));
  }

  std::vector<double> rates;
  std::atomic<int> stale{0};
  const int inFlight = 4, perThread = 150;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < inFlight; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < perThread; ++i) {
          auto a = c.Call(ctx, "device", "list", adminclient::Request{});
          // Out-of-order arrival is accepted. A worker held off the processor while the
          // others ran more than the stand-in's counter window gets "counter_stale": counted,
          // not fatal (it happens on a loaded machine); anything else is a broken run.
          if (a && !a->Response.OK && a->Response.Code == "counter_stale") {
            ++stale;
            continue;
          }
          if (!a || !a->Response.OK) fail("signed call, 4 in flight", a);
        }
      });
    for (auto& t : threads) t.join();
    rates.push_back(inFlight * perThread / std::chrono::duration<double>(Clock::now() - t0).count());
  }
  server.Stop();

  double sm = median(signedMed), gm = median(getMed);
  std::printf("signed call (device list)      median %8.1f us\n", sm);
  std::printf("unsigned GET /v1/admin/verbs   median %8.1f us   signed/unsigned ratio %.2f\n", gm,
              sm / gm);
  std::printf("signed calls, 4 in flight      median %8.0f calls/s   (%d of %d answered counter_stale)\n",
              median(rates), stale.load(), runs * inFlight * perThread);
  benchmark::DoNotOptimize(sm);
  return 0;
}
