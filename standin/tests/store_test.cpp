// The stand-in's store: a database file keeps what was seeded and done across restarts, and an
// empty seed on a fresh store answers the sign-up terms with 404.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "control/adminclient/client.h"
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

// An answer's text is the Response record as the console's encoder writes it: compact, keys in
// byte order, texts escaped the same way.
TEST(Store, AnswersAreTheRecordsOwnText) {
  Options opts;
  opts.Seed = "empty";
  auto svc = Service::Open(opts);
  ASSERT_TRUE(svc) << svc.error().Message();
  for (const std::string body : {"not json", "{\"tv\":1}", "{\"tv\":1,\"tv\":2}"}) {
    auto r = (*svc)->Post("/v1/admin/device/list", body);
    EXPECT_EQ(r.Status, 400) << body;
    auto v = base::json::Parse(r.Body);
    ASSERT_TRUE(v) << r.Body;
    auto resp = adminclient::Response::FromJSON(*v);
    ASSERT_TRUE(resp) << r.Body;
    EXPECT_EQ(resp->Code, "bad_request");
    EXPECT_EQ(r.Body, base::json::Marshal(resp->ToJSON())) << body;
  }
}

}  // namespace
}  // namespace orvane::standin
