// The stand-in's store: a database file keeps what was seeded and done across restarts, and an
// empty seed on a fresh store answers the sign-up terms with 404.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "control/base/json.h"
#include "standin/service.h"

namespace orvane::standin {
namespace {

TEST(Store, ADatabaseFileOutlivesTheProcess) {
  char tmpl[] = "/tmp/orvane-standin-store-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  Options opts;
  opts.DB = dir + "/standin.db";
  opts.Seed = "empty";
  {
    auto svc = Service::Open(opts);
    ASSERT_TRUE(svc) << svc.error().Message();
    EXPECT_EQ((*svc)->Get("/v1/admin/legal").Status, 404);
    ASSERT_TRUE((*svc)->SeedJSON(
        R"({"legal":{"statement":"kept","texts":[{"id":"tos","title":"T","version":"1","sha256":"00"}]}})"));
  }
  {
    auto svc = Service::Open(opts);
    ASSERT_TRUE(svc) << svc.error().Message();
    auto r = (*svc)->Get("/v1/admin/legal");
    EXPECT_EQ(r.Status, 200);
    auto v = base::json::Parse(r.Body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["statement"], "kept");
  }
  {
    // A store in memory starts empty every time.
    Options mem = opts;
    mem.DB = ":memory:";
    auto svc = Service::Open(mem);
    ASSERT_TRUE(svc) << svc.error().Message();
    EXPECT_EQ((*svc)->Get("/v1/admin/legal").Status, 404);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(Store, AnUnknownSeedIsRefused) {
  Options opts;
  opts.Seed = "everything";
  auto svc = Service::Open(opts);
  ASSERT_FALSE(svc);
  EXPECT_EQ(svc.error().Message(), "standin: unknown seed \"everything\" (demo, bench5000, bench50000 or empty)");
}

}  // namespace
}  // namespace orvane::standin
