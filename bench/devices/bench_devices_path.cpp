// The road of the Devices page's big read, piece by piece, on the native side: the stand-in's
// handler, the signed call, the client reading the answer, the core turning it into a Result,
// the Bridge encoding it for the page, and the strict JSON reader beside nlohmann's parser on
// the same bytes. Every figure is the median of several runs, printed beside the time
// nlohmann's parser takes to read the answer in the same run (the baseline: what reading a
// megabyte of JSON costs on this machine right now). Past 10,000 devices the whole list is then
// read on page by page, each page's handler and signed call printed.
//   bench_devices_path [--seed bench5000|bench50000] [--runs N] [--memory]
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/app/app.h"
#include "console/app/internal.h"
#include "control/base/json_floats.h"
#include "console/bridge/bridge.h"
#include "console/shell/bindings.h"
#include "control/adminclient/client.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/keys.h"
#include "standin/service.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;
namespace json = base::json;

namespace {

constexpr const char* kSession = "sess-bench-path";

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_devices_path: %s\n", what.c_str());
  std::exit(1);
}

// The console's side of one profile: one client, one read at a time.
class PathSession : public app::Session {
 public:
  PathSession(std::string url, std::shared_ptr<protocol::Signer> key,
              std::shared_ptr<protocol::DeviceCounter> counter)
      : url_(std::move(url)), key_(std::move(key)), counter_(std::move(counter)) {}
  base::Result<app::Opened> Open(const app::Prompt&) override {
    auto c = std::make_shared<adminclient::Client>();
    c->BaseURL = url_;
    c->Key = key_;
    c->Counter = counter_;
    c->Aud = "orvane-standin";
    c->Org = "bench";
    c->Session = kSession;
    c->HTTP = http_;
    return app::Opened{std::make_shared<app::ClientCaller>(c), {}, [] { return base::Status{}; }};
  }
  std::string Org() override { return "bench"; }

 private:
  std::string url_;
  std::shared_ptr<protocol::Signer> key_;
  std::shared_ptr<protocol::DeviceCounter> counter_;
  std::shared_ptr<base::http::Client> http_ = std::make_shared<base::http::Client>();
};

}  // namespace

int main(int argc, char** argv) {
  std::string seed = "bench5000";
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) seed = argv[i + 1];
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  bool inMemory = false;
  for (int i = 1; i < argc; ++i) inMemory = inMemory || std::strcmp(argv[i], "--memory") == 0;

  char tmpl[] = "/tmp/orvane-bench-path-XXXXXX";
  if (!mkdtemp(tmpl)) fail("no temporary folder");
  const std::string tmp = tmpl;
  auto key = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  auto counter = std::make_shared<protocol::DeviceCounter>(0);
  auto pub = key->Public();
  json::Value s = {
      {"users", {{{"id", "usr_bench"}, {"name", "Bench Owner"}, {"roles", {{"org_bench", "owner"}}}}}},
      {"device_keys",
       {{{"user", "usr_bench"}, {"alg", pub.Alg}, {"raw", base::Base64URLEncode(pub.Raw)}, {"name", "bench"}}}},
      {"sessions", {{{"token", kSession}, {"user", "usr_bench"}, {"kid", pub.Kid()}}}},
  };
  std::ofstream(tmp + "/seed.json") << json::Marshal(s);
  standin::Options opts;
  opts.Seed = seed;
  opts.SeedFile = tmp + "/seed.json";
  // On disk, as the stand-in program keeps it (--db), unless --memory is given.
  if (!inMemory) opts.DB = tmp + "/standin.db";
  auto seedStart = Clock::now();
  auto opened = standin::Service::Open(opts);
  if (!opened) fail(opened.error().Message());
  std::shared_ptr<standin::Service> svc(std::move(*opened));
  const double seedMs = msSince(seedStart);

  // The stand-in behind a server of our own, so its handler's time can be taken apart from the
  // rest of the call.
  std::mutex handlerMu;
  std::vector<double> handlerMs;
  httplib::Server srv;
  srv.set_tcp_nodelay(true);
  srv.Get(R"(/v1/admin/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto r = svc->Get(req.path);
    res.status = r.Status;
    res.set_content(r.Body, "application/json");
  });
  srv.Post(R"(/v1/admin/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto t = Clock::now();
    auto r = svc->Post(req.path, req.body);
    {
      std::lock_guard lock(handlerMu);
      handlerMs.push_back(msSince(t));
    }
    res.status = r.Status;
    res.set_content(std::move(r.Body), "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  auto ctx = base::Context::Background();
  adminclient::Client client;
  client.BaseURL = url;
  client.Key = key;
  client.Counter = counter;
  client.Aud = "orvane-standin";
  client.Org = "bench";
  client.Session = kSession;
  client.HTTP = std::make_shared<base::http::Client>();
  adminclient::Request listReq{adminclient::Args(), "", false};

  // The answer's bytes, as the stand-in writes them.
  std::string body;
  auto ans = client.CallStepUp(ctx, "device", "list", listReq, adminclient::Prover{});
  if (!ans) fail(ans.error().Message());
  if (!ans->Response.OK) fail(ans->Response.Error);
  // Past 10,000 devices the answer is the list's first page ({"devices", "next", "total"}).
  std::size_t devices = 0;
  if (const auto& res = ans->Response.Result; res && res->is_array()) devices = res->size();
  else if (res && res->contains("devices")) devices = (*res)["devices"].size();
  body = json::Marshal(ans->Response.ToJSON());

  auto sess = std::make_shared<PathSession>(url, key, counter);
  auto core = std::make_shared<app::App>(sess);
  if (auto st = core->LoadVerbs(ctx); !st) fail(st.error().Message());
  app::Bridge bridge(core, sess, std::nullopt);
  shell::Bindings bindings;
  bridge.Bind(bindings);
  const std::string readArgs = R"([[{"noun":"device","verb":"list","flags":[]}]])";
  std::string pageText;

  // Each stage: one run to warm up, then the median of the rest.
  auto time = [&](const std::function<void()>& fn) {
    fn();
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      auto t = Clock::now();
      fn();
      ms.push_back(msSince(t));
    }
    return median(ms);
  };
  std::string resultJSON;
  json::Value parsed;

  double baseline = time([&] { parsed = json::Value::parse(body); });
  double strictCheck = time([&] {
    if (!json::CheckStrict(body, 1 << 30)) fail("strict check refused the answer");
  });
  double strictDecode = time([&] {
    if (!json::DecodeStrict(body, 1 << 30)) fail("strict decode refused the answer");
  });
  // The check, then a second read of the same bytes: two passes, as before the one-pass reader.
  double twoPass = time([&] {
    if (!json::CheckStrict(body, 1 << 30)) fail("strict check refused the answer");
    if (!json::Parse(body)) fail("the answer isn't JSON");
  });
  const json::Value& listValue = parsed["result"];
  double floatsBefore = time([&] { resultJSON = json::Marshal(app::detail::AsFloats(listValue)); });
  double floatsNow = time([&] { resultJSON = json::MarshalFloats(listValue); });
  // The client parses the answer and moves its result out (Response::FromJSON would copy it,
  // which the client doesn't): its read is the parse.
  double clientRead = time([&] {
    auto v = json::Parse(body);
    if (!v) fail("the answer isn't JSON");
  });
  handlerMs.clear();
  double call = time([&] {
    auto a = client.CallStepUp(ctx, "device", "list", listReq, adminclient::Prover{});
    if (!a || !a->Response.OK) fail("the signed call failed");
  });
  double handler = median(handlerMs);
  double coreMs = time([&] {
    auto rs = core->RunReads(ctx, {app::ReadCmd{"device", "list", {}}});
    if (rs.size() != 1 || !rs[0].OK) fail("the read failed");
    resultJSON = rs[0].ResultJSON;
  });
  app::Result sample;
  sample.Command = "orvane device list";
  sample.OK = true;
  sample.ResultJSON = resultJSON;
  double encodeBefore = time([&] { pageText = json::Marshal(app::ToJSON(sample)); });
  double valid = time([&] {
    if (!json::Valid(pageText)) fail("the page's text isn't JSON");
  });
  double bridgeMs = time([&] {
    auto out = bindings.Call("RunReads", readArgs);
    if (!out) fail(out.error().Message());
    pageText = std::move(*out);
  });

  std::printf("devices path bench: seed %s, %zu devices in the answer, answer %.2f MB, page text %.2f MB, %d runs (median)\n",
              seed.c_str(), devices, body.size() / 1e6, pageText.size() / 1e6, runs);
  std::printf("  (stand-in seeded in %.0f ms, its database %s)\n", seedMs, inMemory ? "in memory" : "on disk");
  auto row = [&](const char* what, double ms) {
    std::printf("  %-58s %8.2f ms  %6.2fx baseline\n", what, ms, ms / baseline);
  };
  row("baseline: nlohmann parse of the answer", baseline);
  row("strict check alone", strictCheck);
  row("strict check and read in one pass (DecodeStrict)", strictDecode);
  row("  beside: the check, then a second read (two passes)", twoPass);
  row("stand-in handler (store read + encode)", handler);
  row("signed call end to end (client CallStepUp)", call);
  row("  of which: client reads the answer (its parse)", clientRead);
  row("  of which: signing, HTTP and the rest", call - handler - clientRead);
  row("core RunReads (the call + Result)", coreMs);
  row("  of which: the core's own work", coreMs - call);
  row("  its result written with floats, in one pass", floatsNow);
  row("  beside: a float copy of the answer, then written", floatsBefore);
  row("Bridge: the Result read again and re-encoded (former way)", encodeBefore);
  row("shell's JSON check of the page text", valid);
  row("Bridge RunReads as the shell calls it (all of the above)", bridgeMs);
  row("  of which: beyond the core (encoding, checks)", bridgeMs - coreMs);

  // A large org's whole list, read on page by page as the page does (--limit and --after):
  // each page's stand-in handler and signed call, to see whether a later page costs more.
  if (devices > 0 && ans->Response.Result && ans->Response.Result->is_object()) {
    std::vector<double> pageHandler, pageCall;
    std::size_t total = 0;
    auto wholeStart = Clock::now();
    std::string next;
    handlerMs.clear();
    for (int page = 0;; ++page) {
      adminclient::Request pageReq{adminclient::Args(), "", false};
      pageReq.Args.Set("limit", "10000");
      if (!next.empty()) pageReq.Args.Set("after", json::Marshal(json::Value(next)));
      auto t = Clock::now();
      auto a = client.CallStepUp(ctx, "device", "list", pageReq, adminclient::Prover{});
      pageCall.push_back(msSince(t));
      if (!a || !a->Response.OK) fail("a page of the list failed");
      const auto& r = *a->Response.Result;
      total += r["devices"].size();
      auto n = r.find("next");
      if (n == r.end()) break;
      next = n->get<std::string>();
    }
    const double whole = msSince(wholeStart);
    {
      std::lock_guard lock(handlerMu);
      pageHandler = handlerMs;
    }
    std::printf("  the whole list page by page: %zu devices in %zu pages, %.0f ms (%.2fx baseline)\n", total,
                pageCall.size(), whole, whole / baseline);
    for (std::size_t i = 0; i < pageCall.size(); ++i)
      std::printf("    page %zu: stand-in handler %8.2f ms (%5.2fx)  signed call %8.2f ms (%5.2fx)\n", i + 1,
                  i < pageHandler.size() ? pageHandler[i] : 0.0,
                  (i < pageHandler.size() ? pageHandler[i] : 0.0) / baseline, pageCall[i],
                  pageCall[i] / baseline);
  }

  srv.stop();
  serving.join();
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return 0;
}
