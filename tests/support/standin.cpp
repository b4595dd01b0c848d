#include "tests/support/standin.h"

#include <fstream>

namespace orvane::testsupport {

base::Result<std::unique_ptr<Standin>> Standin::Start(standin::Options opts,
                                                      const base::json::Value& seed) {
  std::unique_ptr<Standin> s(new Standin());
  if (!seed.is_null()) {
    // Kept in the Standin, so the seed file's folder lasts as long as the object.
    s->dir_ = std::make_unique<TempDir>("orvane-standin-seed");
    opts.SeedFile = s->dir_->File("seed.json");
    std::ofstream out(opts.SeedFile);
    out << base::json::Marshal(seed);
    if (!out.flush()) return base::Error("stand-in: can't write the seed file " + opts.SeedFile);
  }
  ORVANE_TRY(auto svc, standin::Service::Open(opts));
  s->svc_ = std::shared_ptr<standin::Service>(std::move(svc));
  s->server_ = std::make_unique<standin::Server>(s->svc_);
  // Port 0: the server is given whatever port is free, read back by Port.
  ORVANE_CHECK(s->server_->Start("127.0.0.1", 0));
  return s;
}

base::Result<std::unique_ptr<Standin>> Standin::Seeded(const std::string& name,
                                                       const base::json::Value& seed) {
  standin::Options opts;
  opts.Seed = name;
  return Start(opts, seed);
}

Standin::~Standin() { Stop(); }

void Standin::Stop() {
  if (server_) server_->Stop();
}

base::json::Value MergeSeed(base::json::Value base, const base::json::Value& extra) {
  if (!extra.is_object()) return base;
  for (const auto& [k, v] : extra.items()) {
    // For base {"users":[a]} and extra {"users":[b],"n":1}, the result is {"users":[a,b],"n":1}; a
    // non-object extra leaves base as it was.
    if (v.is_array() && base.contains(k) && base[k].is_array()) {
      for (const auto& e : v) base[k].push_back(e);
    } else {
      base[k] = v;
    }
  }
  return base;
}

}  // namespace orvane::testsupport
