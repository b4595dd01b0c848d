// Partner orgs on the stand-in: found by handle, full handle or id; the handle vouched for only
// once the registry holds it.
#include <gtest/gtest.h>

#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Fixture with nothing added: each test uses the harness's own Start and call helpers.
class Partners : public Harness {};

TEST_F(Partners, ShowsWhatTheRegistryVouchesFor) {
  Start(json::Value::object(), "demo");
  struct Case {
    std::string partner;
    std::string code;  // "" = found
    bool verified;
    std::string fqdn;
  };
  // Fleet is named three ways (bare handle, full handle, org id), and each resolves to
  // fleet.orvane.net; acme is found but not vouched for, so its fqdn is empty; ".orvane.net" has
  // an empty handle and is not found.
  const std::vector<Case> cases = {
      {"fleet", "", true, "fleet.orvane.net"},
      {"fleet.orvane.net", "", true, "fleet.orvane.net"},
      {"org_fleet", "", true, "fleet.orvane.net"},
      {"acme", "", false, ""},
      {"nobody", "not_found", false, ""},
      {".orvane.net", "not_found", false, ""},
  };
  for (const auto& c : cases) {
    auto r = Plain("partner show", {{"partner", c.partner}});
    ASSERT_EQ(r.OK, c.code.empty()) << c.partner << ": " << r.Error;
    if (!c.code.empty()) {
      EXPECT_EQ(r.Code, c.code) << c.partner;
      continue;
    }
    // The default given is the opposite of the expected flag, so a missing "verified" key fails
    // instead of passing.
    EXPECT_EQ(r.Result->value("verified", !c.verified), c.verified) << c.partner;
    EXPECT_EQ(r.Result->value("fqdn", "?"), c.fqdn) << c.partner;
    EXPECT_TRUE(r.Result->value("named_by_owner", false));
  }
  auto fleet = Plain("partner show", {{"partner", "fleet"}});
  EXPECT_EQ(fleet.Result->value("display_name", ""), "Fleet Works");
  // Fleet is not self, while acme is reported as self.
  EXPECT_FALSE(fleet.Result->value("self", true));
  EXPECT_TRUE(Plain("partner show", {{"partner", "acme"}}).Result->value("self", false));
}

}  // namespace
}  // namespace orvane::standin::testing
