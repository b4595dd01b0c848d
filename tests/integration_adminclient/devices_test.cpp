// The device rules of the stand-in through the admin client: approving gives an overlay
// address, a revoked device can't resume, a forgotten one is restored, names are unique.
#include <gtest/gtest.h>

#include "control/adminclient/client.h"
#include "tests/integration_adminclient/fixture.h"

namespace orvane::testing {
namespace {

const base::Context kCtx = base::Context::Background();

// Writes go through a step-up call with the counting prover, and reads go through a plain call.
// Each helper builds its own client for every call.
class DeviceRules : public StandinTest {
 protected:
  adminclient::Response write(const std::string& noun, const std::string& verb,
                              const base::json::Value& args) {
    auto c = NewClient();
    auto a = c.CallStepUp(kCtx, noun, verb, adminclient::Request{adminclient::ArgsOf(args), "", false},
                          Prover());
    // On failure the expectation records the error, and the helper returns an empty Response so
    // that the caller's ASSERT on OK fails instead of reading a missing value.
    EXPECT_TRUE(a) << a.error().Message();
    return a ? a->Response : adminclient::Response{};
  }
  adminclient::Response read(const std::string& noun, const std::string& verb,
                             const base::json::Value& args = base::json::Value::object()) {
    auto c = NewClient();
    auto a = c.Call(kCtx, noun, verb, adminclient::Request{adminclient::ArgsOf(args), "", false});
    EXPECT_TRUE(a) << a.error().Message();
    return a ? a->Response : adminclient::Response{};
  }
  bool listed(const std::string& id) {
    // A missing Result falls back to an empty array, so a failed list reads as "not listed".
    for (const auto& d : read("device", "list").Result.value_or(base::json::Value::array()))
      if (d.value("id", "") == id) return true;
    return false;
  }
};

TEST_F(DeviceRules, ApproveGivesAnAddress) {
  auto before = read("device", "show", {{"device", "dev_new1"}});
  ASSERT_TRUE(before.OK) << before.Error;
  // The default "x" makes a missing field fail the check; an unapproved device must carry an empty
  // address.
  EXPECT_EQ(before.Result->value("v6_addr", "x"), "");
  auto a = write("device", "approve", {{"device", "dev_new1"}});
  ASSERT_TRUE(a.OK) << a.Code << ": " << a.Error;
  EXPECT_EQ(a.Result->value("status", ""), "active");
  EXPECT_EQ(a.Result->value("v6_addr", ""), "fd7a:115c:a1e0::5");
  // Exactly one prompt shows that the approve asked for step-up once.
  EXPECT_EQ(prompts_.load(), 1);
  // A second approve of the now active device is a conflict, and the test pins conflict to exit
  // code 5.
  auto again = write("device", "approve", {{"device", "dev_new1"}});
  EXPECT_EQ(again.Code, "conflict");
  EXPECT_EQ(adminclient::ExitCode(again.Code), 5);
}

TEST_F(DeviceRules, RevokedCantResumeForgetThenRestore) {
  // Revoking succeeds, but resuming a revoked device must be refused with conflict and this exact
  // message.
  ASSERT_TRUE(write("device", "revoke", {{"device", "dev_lap1"}}).OK);
  auto resume = write("device", "resume", {{"device", "dev_lap1"}});
  EXPECT_FALSE(resume.OK);
  EXPECT_EQ(resume.Code, "conflict");
  EXPECT_EQ(resume.Error, "device dev_lap1 is revoked: a revoked device can't resume");

  // A forgotten device leaves the device list but appears in the forgotten list, still revoked and
  // marked restorable.
  auto forget = write("device", "forget", {{"device", "dev_lap1"}});
  ASSERT_TRUE(forget.OK) << forget.Error;
  EXPECT_FALSE(listed("dev_lap1"));
  auto forgotten = read("device", "forgotten");
  ASSERT_TRUE(forgotten.OK);
  ASSERT_EQ(forgotten.Result->size(), 1u);
  EXPECT_EQ((*forgotten.Result)[0].value("status", ""), "revoked");
  EXPECT_EQ((*forgotten.Result)[0].value("restorable", false), true);

  // Restore brings the device back with its revoked status and the address checked below, and
  // empties the forgotten list.
  auto restore = write("device", "restore", {{"device", "dev_lap1"}});
  ASSERT_TRUE(restore.OK) << restore.Error;
  EXPECT_EQ(restore.Result->value("status", ""), "revoked");
  EXPECT_EQ(restore.Result->value("v6_addr", ""), "fd7a:115c:a1e0::2");
  EXPECT_TRUE(listed("dev_lap1"));
  EXPECT_TRUE(read("device", "forgotten").Result->empty());
}

TEST_F(DeviceRules, ANameTakenByAnotherDeviceIsRefused) {
  // A label bound to one device is refused for another device as name_taken, which has the same
  // exit code as conflict. The list keeps only the first binding, in the zone the demo seed gives.
  auto set = write("name", "set", {{"label", "files"}, {"target", "device:dev_nas1"}, {"state", "internal"}});
  ASSERT_TRUE(set.OK) << set.Error;
  auto taken = write("name", "set", {{"label", "files"}, {"target", "device:dev_gw1"}, {"state", "internal"}});
  EXPECT_FALSE(taken.OK);
  EXPECT_EQ(taken.Code, "name_taken");
  EXPECT_EQ(adminclient::ExitCode(taken.Code), 5);
  auto names = read("name", "list");
  ASSERT_TRUE(names.OK);
  ASSERT_EQ(names.Result->size(), 1u);
  EXPECT_EQ((*names.Result)[0].value("target", ""), "device:dev_nas1");
  EXPECT_EQ((*names.Result)[0].value("zone", ""), "demo.orvane.net");
}

}  // namespace
}  // namespace orvane::testing
