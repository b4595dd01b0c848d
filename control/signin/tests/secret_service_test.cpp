// The refresh token's key in a real secret service: gnome-keyring on a session bus of this test
// program's own, or no service at all on that bus. Never the desktop's own bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/signin/refresh_store.h"
#include "control/signin/secret_file.h"
#include "control/signin/sso.h"
#include "tests/support/env.h"
#include "tests/support/session_bus.h"

using namespace orvane;
using namespace orvane::signin;

namespace {

namespace fs = std::filesystem;

// Every byte of every file below folder, one after another.
std::string everything(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

class OtherKeys : public KeyStore {
 public:
  base::Result<std::string> Key(bool) override { return key; }
  std::string key = base::RandomBytes(32);
};

}  // namespace

TEST(SecretService, NoServiceOnTheBusIsNoProtectedStore) {
  auto bus = testsupport::SessionBusForProcess();
  ASSERT_TRUE(bus) << bus.error().Message();
  (*bus)->StopSecretService();
  auto answers = (*bus)->SecretServiceAnswers();
  ASSERT_TRUE(answers) << answers.error().Message();
  ASSERT_FALSE(*answers) << "a secret service answers on the test's own bus";

  testsupport::TempDir dir("orvane-secret");
  auto saved = SaveRefresh(dir.File("p.json.sso"), "t");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), ErrNoProtectedStore)) << saved.error().Message();
  EXPECT_FALSE(fs::exists(dir.File("p.json.sso")));
}

TEST(SecretService, ARefreshTokenIsSavedUnderTheServicesKeyAndReadBack) {
  auto bus = testsupport::SessionBusForProcess();
  ASSERT_TRUE(bus) << bus.error().Message();
  auto started = (*bus)->StartSecretService();
  ASSERT_TRUE(started) << started.error().Message();
  auto answers = (*bus)->SecretServiceAnswers();
  ASSERT_TRUE(answers && *answers) << "the secret service didn't start";

  testsupport::TempDir dir("orvane-secret");
  const std::string path = RefreshPath(dir.File("work.json"));
  const std::string token = "rt-" + base::HexEncode(base::RandomBytes(24));
  auto saved = SaveRefresh(path, token);
  ASSERT_TRUE(saved) << saved.error().Message();

  // On disk: owner-only, and the token nowhere in the clear, in any usual spelling.
  auto raw = ReadFile(path);
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& form : {token, base::Base64URLEncode(token), base::Base64Encode(token),
                                  base::HexEncode(token)}) {
    EXPECT_EQ(raw->find(form), std::string::npos) << form;
  }
  auto loaded = LoadRefresh(path);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, token);

  // The key lives in the service (32 bytes, kept between saves), the token only in our file.
  auto key = SecretServiceKeys()->Key(false);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->size(), 32u);
  const std::string next = token + "-2";
  ASSERT_TRUE(SaveRefresh(path, next));
  EXPECT_EQ(SecretServiceKeys()->Key(false).value_or(""), *key);
  EXPECT_EQ(LoadRefresh(path).value_or(""), next);
  EXPECT_EQ(everything((*bus)->KeyringFolder()).find(token), std::string::npos);
  EXPECT_FALSE(everything((*bus)->KeyringFolder()).empty()) << "the keyring kept nothing on disk";

  // Another key doesn't open the file; with the service gone nothing does.
  OtherKeys other;
  EXPECT_FALSE(LoadRefreshWith(other, path));
  (*bus)->StopSecretService();
  auto gone = LoadRefresh(path);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNoProtectedStore)) << gone.error().Message();
}
