// The console with this computer's passkey, end to end: a real stand-in control plane and a
// software TPM (swtpm) that holds both the device key and the passkey. The page is played here:
// it answers the window's PIN questions. An org is created (the stand-in verifies the passkey's
// registration), the person signs in, and a write that control steps up is confirmed with the
// passkey; a wrong PIN on the way is refused by the TPM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "console/bridge/bridge.h"
#include "console/session/accounts.h"
#include "console/session/pin_prompt.h"
#include "control/base/json.h"
#include "tests/support/swtpm.h"
#include "control/signin/platform_words.h"
#include "control/signin/tpm_platform.h"
#include "standin/invite.h"
#include "standin/server.h"
#include "standin/service.h"

namespace orvane::session {
namespace {

namespace fs = std::filesystem;

// The page: every PIN question is answered from the script, in the order asked.
struct Page {
  std::mutex mu;
  std::deque<std::string> pins;
  std::vector<std::string> asked;
  PinPrompt* prompt = nullptr;

  shell::EventSender Sender() {
    return [this](std::string_view name, std::string_view payload) {
      if (name != "orvane:pin" || payload == "null") return;
      auto need = base::json::Parse(payload);
      std::string pin;
      {
        std::lock_guard g(mu);
        asked.push_back(need ? (*need)["need"].get<std::string>() : "?");
        if (pins.empty()) return;
        pin = pins.front();
        pins.pop_front();
      }
      // The person types the PIN and presses Enter.
      prompt->Answer(pin);
    };
  }
};

class ThisComputer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testsupport::StartForSuite();
    ASSERT_TRUE(started) << started.error().Message();
    tpm_ = *started;
  }
  // Other suites of this program choose their authenticator without a TPM.
  static void TearDownTestSuite() { testsupport::StopForSuite(tpm_); }
  void SetUp() override {
    ASSERT_NE(tpm_, nullptr) << "swtpm is required for these tests";
    char tmpl[] = "/tmp/orvane-thiscomputer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    ::unsetenv("ORVANE_DEV_AUTHENTICATOR");
    ::unsetenv("ORVANE_PROFILE");
    // Generous tries and a long interval, so that nothing is forgiven while a test runs.
    auto da = tpm_->DictionaryAttack(5, 600);
    ASSERT_TRUE(da) << da.error().Message();

    auto svc = standin::Service::Open(standin::Options{});
    ASSERT_TRUE(svc) << svc.error().Message();
    std::shared_ptr<standin::Service> service(std::move(*svc));
    server_ = std::make_unique<standin::Server>(service);
    ASSERT_TRUE(server_->Start("127.0.0.1", 0));
    // The passkey site is "localhost", so the profile names the stand-in by that name; the
    // invites it makes name it too.
    api_ = "http://localhost:" + std::to_string(server_->Port());
    standin::SetInviteURL(service.get(), api_);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static testsupport::Swtpm* tpm_;
  std::string dir_, api_;
  std::unique_ptr<standin::Server> server_;
};

testsupport::Swtpm* ThisComputer::tpm_ = nullptr;

TEST_F(ThisComputer, CreateSignInAndAStepUpWithThisComputersPasskey) {
  app::Bridge bridge(nullptr, nullptr, app::ErrNoProfile);
  Page page;
  PinPrompt pin([&page] { return page.Sender(); });
  page.prompt = &pin;
  Accounts accounts(bridge);
  accounts.ProfileDir = [this]() -> base::Result<std::string> { return dir_ + "/profiles"; };
  accounts.Deps.Platform = [&pin] { return pin.Platform(); };
  accounts.Deps.DeviceName = "test-host";

  // With a TPM and no security key, the window names this computer's passkey.
  auto start = app::ToJSON(bridge.Start());
  EXPECT_EQ(start.value("authenticator", ""), "this computer's passkey");

  // Creating the org makes the passkey: its PIN is chosen on first use, and the stand-in
  // verifies the registration before it makes the org.
  auto legal = accounts.GetSignupLegal(api_);
  ASSERT_TRUE(legal.Error.empty()) << legal.Error;
  page.pins = {"2468", "2468"};
  Made made = accounts.CreateOrg(
      NewOrg{"Thistle", "thistle", "Ann Owner", "ann", api_, "orvane-standin", "localhost", false}, true,
      legal.Texts, true);
  ASSERT_TRUE(made.OK) << made.Code << ": " << made.Error;
  ASSERT_TRUE(made.UseError.empty()) << made.UseError;
  EXPECT_EQ(page.asked, (std::vector<std::string>{std::string(signin::words::kTpmPinNew),
                                                  std::string(signin::words::kTpmPinConfirm)}));
  auto store = signin::TpmPlatform::Open({}, dir_ + "/data/Orvane/passkeys.json");
  ASSERT_TRUE(store);
  ASSERT_EQ((*store)->List()->size(), 1u);

  // Signing in asks the PIN once.
  auto started = bridge.Start();
  ASSERT_TRUE(started.Error.empty()) << started.Error;
  page.asked.clear();
  page.pins = {"2468"};
  app::Entry signedIn = accounts.SignIn(false);
  ASSERT_TRUE(signedIn.OK) << signedIn.Code << ": " << signedIn.Error;
  EXPECT_EQ(page.asked, std::vector<std::string>{std::string(signin::words::kTpmPinNeeded)});

  // A write control steps up: a wrong PIN is refused by the TPM, the right one confirms it.
  ASSERT_TRUE(bridge.Start().Error.empty());
  page.asked.clear();
  page.pins = {"1357", "2468"};
  app::Result r = bridge.Run("user", "invite", {{"role", "viewer", false}, {"name", "Bob", false}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  // The write happened: control made the invite and its link.
  EXPECT_NE(r.ResultJSON.find("orvane://invite?"), std::string::npos) << r.ResultJSON;
  EXPECT_EQ(page.asked, (std::vector<std::string>{std::string(signin::words::kTpmPinNeeded),
                                                  std::string(signin::words::kTpmPinRetry) + " (4 tries left)"}));

  // The passkey signed twice: the sign-in and the step-up (the refused PIN signed nothing, but
  // its counter value was spent).
  auto listed = (*store)->List();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].SignCount, 2u);

  // Changing the PIN from the window: the one in use, then the new one twice; the next step-up
  // takes only the new one.
  page.asked.clear();
  page.pins = {"2468", "1111", "1111"};
  EXPECT_EQ(pin.ChangePasskeyPin(), "");
  EXPECT_EQ(page.asked, (std::vector<std::string>{std::string(signin::words::kTpmPinOld),
                                                  std::string(signin::words::kTpmPinNew),
                                                  std::string(signin::words::kTpmPinConfirm)}));
  page.asked.clear();
  page.pins = {"1111"};
  app::Result renamed = bridge.Run("user", "invite", {{"role", "viewer", false}, {"name", "Cleo", false}});
  ASSERT_TRUE(renamed.OK) << renamed.Code << ": " << renamed.Error;
  EXPECT_EQ(page.asked, std::vector<std::string>{std::string(signin::words::kTpmPinNeeded)});

  // A PIN question the person closes ends the step-up as a cancellation, and nothing runs.
  page.asked.clear();
  page.pins.clear();
  std::thread closer([&] {
    while (true) {
      {
        std::lock_guard g(page.mu);
        if (!page.asked.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pin.Cancel();
  });
  app::Result cancelled = bridge.Run("user", "invite", {{"role", "viewer", false}, {"name", "Dan", false}});
  closer.join();
  EXPECT_FALSE(cancelled.OK);
  EXPECT_NE(cancelled.Error.find("cancelled"), std::string::npos) << cancelled.Error;
}

}  // namespace
}  // namespace orvane::session
