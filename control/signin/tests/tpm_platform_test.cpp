// This computer's passkey against a real software TPM (swtpm): every credential is a TPM key
// whose PIN the TPM itself checks, and every answer goes through the relying party's verifier.
#include "control/signin/tpm_platform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/base/json.h"
#include "control/devkey/devkey.h"
#include "tests/support/swtpm.h"
#include "control/signin/tests/test_util.h"
#include "control/signin/webauthn_verify.h"

using namespace orvane;
using namespace orvane::signin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const RP kRP{"example.com", "https://example.com", "Example"};
const User kUser{std::string("\x01\x02\x03", 3), "ada@example.com", "Ada"};

// The PIN prompt of the window, played from a script: each answer in turn (an empty optional
// cancels), and every request's words kept.
struct PinScript {
  PinScript() = default;
  explicit PinScript(std::deque<std::optional<std::string>> a) : answers(std::move(a)) {}

  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> asked;

  PlatformOptions Options() {
    PlatformOptions o;
    o.Pin = [this](std::string_view need) -> base::Result<std::string> {
      asked.emplace_back(need);
      if (answers.empty() || !answers.front()) {
        if (!answers.empty()) answers.pop_front();
        return ErrCancelled;
      }
      std::string pin = *answers.front();
      answers.pop_front();
      return pin;
    };
    return o;
  }
};

std::string retry(int left) { return fmt::format("{} ({} tries left)", words::kTpmPinRetry, left); }

class TpmPlatformTest : public ::testing::Test {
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
    ::setenv("XDG_DATA_HOME", (dir_.Path() + "/data").c_str(), 1);
    // Generous tries and a long interval, so that nothing is forgiven while a test runs.
    dictionaryAttack(5, 600);
  }

  static void dictionaryAttack(int maxTries, int intervalSeconds) {
    auto st = tpm_->DictionaryAttack(maxTries, intervalSeconds);
    ASSERT_TRUE(st) << st.error().Message();
  }

  std::unique_ptr<TpmPlatform> open(PinScript& pins) {
    auto p = TpmPlatform::Open(pins.Options(), store());
    EXPECT_TRUE(p) << (p ? "" : p.error().Message());
    return p ? std::move(*p) : nullptr;
  }
  std::string store() const { return dir_.Path() + "/data/Orvane/passkeys.json"; }

  // Registers kUser with PIN 1234 on a fresh store; gives the credential as control keeps it.
  signin::StoredCredential registerFirst() {
    PinScript pins{{"1234", "1234"}};
    auto p = open(pins);
    auto reg = p->Register(kRP, kUser, "register");
    EXPECT_TRUE(reg) << reg.error().Message();
    auto v = VerifyRegistration(*reg, Expected{kRP.ID, kRP.Origin, "register"});
    EXPECT_TRUE(v) << v.error().Message();
    return signin::StoredCredential{v->CredentialID, v->PublicKey, v->SignCount};
  }

  static testsupport::Swtpm* tpm_;
  signin::testing::TempDir dir_;
};

testsupport::Swtpm* TpmPlatformTest::tpm_ = nullptr;

TEST_F(TpmPlatformTest, RegistrationAndAssertionsPassTheVerifierAndTheCounterSurvivesARestart) {
  PinScript pins{{"1234", "1234"}};
  auto p = open(pins);
  auto reg = p->Register(kRP, kUser, "register");
  ASSERT_TRUE(reg) << reg.error().Message();
  // First use: the PIN is chosen, then typed again.
  EXPECT_THAT(pins.asked, ElementsAre(words::kTpmPinNew, words::kTpmPinConfirm));

  auto v = VerifyRegistration(*reg, Expected{kRP.ID, kRP.Origin, "register"});
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Format, "packed");
  EXPECT_THAT(v->Transports, ElementsAre("internal"));
  EXPECT_EQ(v->SignCount, 0u);
  signin::StoredCredential kept{v->CredentialID, v->PublicKey, v->SignCount};

  // Each assertion asks the PIN once, carries UP and UV, and raises the counter.
  for (std::uint32_t want = 1; want <= 2; ++want) {
    pins = PinScript{{"1234"}};
    auto p2 = open(pins);
    auto as = p2->Assert(kRP, "step-up", {kept.ID});
    ASSERT_TRUE(as) << as.error().Message();
    EXPECT_THAT(pins.asked, ElementsAre(words::kTpmPinNeeded));
    auto ok = VerifyAssertion(*as, Expected{kRP.ID, kRP.Origin, "step-up"}, kept);
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_EQ(ok->SignCount, want);
    EXPECT_EQ(ok->UserHandle, kUser.ID);
    kept.SignCount = ok->SignCount;
  }

  // A new process (a new authenticator on the same store) goes on from the stored counter; a
  // replayed counter would be refused by the verifier.
  p.reset();
  pins = PinScript{{"1234"}};
  auto restarted = open(pins);
  auto as = restarted->Assert(kRP, "after restart", {});
  ASSERT_TRUE(as) << as.error().Message();
  auto ok = VerifyAssertion(*as, Expected{kRP.ID, kRP.Origin, "after restart"}, kept);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->SignCount, 3u);
}

TEST_F(TpmPlatformTest, StoreIsOwnerOnlyAndHoldsNoPin) {
  registerFirst();
  struct stat st{};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.Path() + "/data/Orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto bytes = base::files::ReadFile(store());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("1234"), std::string::npos);
  auto doc = base::json::Parse(*bytes);
  ASSERT_TRUE(doc);
  const auto& c = (*doc)["credentials"][0];
  EXPECT_EQ(c["rp_id"], "example.com");
  EXPECT_EQ(c["sign_count"], 0);
  EXPECT_EQ(*base::Base64URLDecode(c["user_id"].get<std::string>()), kUser.ID);
  auto blob = base::Base64URLDecode(c["key_blob"].get<std::string>());
  ASSERT_TRUE(blob);
  EXPECT_THAT(*blob, HasSubstr("TSS2 PRIVATE KEY"));

  // A store others may read is refused before any prompt.
  ::chmod(store().c_str(), 0640);
  PinScript pins;
  auto reopened = TpmPlatform::Open(pins.Options(), store());
  ASSERT_FALSE(reopened);
  EXPECT_THAT(reopened.error().Message(), HasSubstr("owner-only"));
  EXPECT_TRUE(pins.asked.empty());
}

TEST_F(TpmPlatformTest, KeyIsRefusedForExportAndGuardedByTheTPM) {
  registerFirst();
  PinScript none;
  auto listed = open(none)->List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const std::string blob = (*listed)[0].Key;

  // The TPM keeps the key to itself: fixed to this TPM and its parent, made inside it, used
  // only with its authorization value, and under dictionary-attack protection (no noDA).
  auto attrs = devkey::detail::BlobAttributes(blob);
  ASSERT_TRUE(attrs) << attrs.error().Message();
  constexpr std::uint32_t kFixedTPM = 0x2, kFixedParent = 0x10, kSensitiveDataOrigin = 0x20,
                          kUserWithAuth = 0x40, kNoDA = 0x400;
  EXPECT_EQ(*attrs & (kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth),
            kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth);
  EXPECT_EQ(*attrs & kNoDA, 0u);

  // Outside the TPM the blob is no key at all.
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
  BIO* bio = BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size()));
  EVP_PKEY* soft = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, lib, nullptr);
  BIO_free(bio);
  EXPECT_EQ(soft, nullptr);
  EVP_PKEY_free(soft);
  // Through the TPM, even with the right PIN, the private scalar can't be had.
  OSSL_PROVIDER* tpm = OSSL_PROVIDER_load(lib, "tpm2");
  ASSERT_NE(tpm, nullptr);
  EVP_PKEY* held = nullptr;
  OSSL_DECODER_CTX* dc = OSSL_DECODER_CTX_new_for_pkey(&held, "PEM", nullptr, "EC", 0, lib, nullptr);
  ASSERT_NE(dc, nullptr);
  OSSL_DECODER_CTX_set_passphrase(dc, reinterpret_cast<const unsigned char*>("1234"), 4);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(blob.data());
  std::size_t len = blob.size();
  ASSERT_EQ(OSSL_DECODER_from_data(dc, &data, &len), 1);
  OSSL_DECODER_CTX_free(dc);
  ASSERT_NE(held, nullptr);
  BIGNUM* priv = nullptr;
  EXPECT_NE(EVP_PKEY_get_bn_param(held, OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
  BN_free(priv);
  OSSL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(held, EVP_PKEY_KEYPAIR, &params) == 1) {
    EXPECT_EQ(OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PRIV_KEY), nullptr);
    OSSL_PARAM_free(params);
  }
  EVP_PKEY_free(held);
  OSSL_PROVIDER_unload(tpm);
  OSSL_PROVIDER_unload(def);
  OSSL_LIB_CTX_free(lib);
}

TEST_F(TpmPlatformTest, WrongPinIsRefusedByTheTPM) {
  auto kept = registerFirst();

  // Three wrong PINs: the TPM refuses each (its own answer in the error), the prompt says how
  // many tries the TPM has left, and nothing is signed.
  PinScript wrong{{"9999", "0000", "4321"}};
  auto as = open(wrong)->Assert(kRP, "c", {});
  ASSERT_FALSE(as);
  EXPECT_TRUE(base::Is(as.error(), ErrWrongPin)) << as.error().Message();
  EXPECT_THAT(as.error().Message(), HasSubstr("the authorization HMAC check failed"));
  EXPECT_THAT(wrong.asked, ElementsAre(words::kTpmPinNeeded, retry(4), retry(3)));

  // A wrong PIN, then the right one: signed, and the counter skipped the refused attempt.
  PinScript second{{"9999", "1234"}};
  auto ok = open(second)->Assert(kRP, "c2", {});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(second.asked, ElementsAre(words::kTpmPinNeeded, retry(1)));
  auto v = VerifyAssertion(*ok, Expected{kRP.ID, kRP.Origin, "c2"}, kept);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->SignCount, 2u);
}

TEST_F(TpmPlatformTest, LockoutAfterRepeatedWrongPinsSaysHowLongTheTPMWaits) {
  registerFirst();
  dictionaryAttack(3, 600);

  PinScript wrong{{"1111", "2222", "3333"}};
  auto as = open(wrong)->Assert(kRP, "c", {});
  ASSERT_FALSE(as);
  EXPECT_TRUE(base::Is(as.error(), ErrPinLocked)) << as.error().Message();
  EXPECT_THAT(as.error().Message(), HasSubstr("the TPM takes a PIN again in 10 minutes"));
  EXPECT_EQ(wrong.asked.size(), 3u);
  auto state = devkey::LockoutState();
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_TRUE(state->InLockout);

  // Locked, the TPM refuses even the right PIN, in its own words.
  PinScript right{{"1234"}};
  auto still = open(right)->Assert(kRP, "c", {});
  ASSERT_FALSE(still);
  EXPECT_TRUE(base::Is(still.error(), ErrPinLocked)) << still.error().Message();
  EXPECT_THAT(still.error().Message(), HasSubstr("DA lockout mode"));

  // Once the lockout ends, the right PIN works again.
  dictionaryAttack(5, 600);
  PinScript after{{"1234"}};
  EXPECT_TRUE(open(after)->Assert(kRP, "c", {}));
}

TEST_F(TpmPlatformTest, LaterPasskeysShareThePinAndProveItToTheTPM) {
  auto first = registerFirst();

  // A second account: the PIN in use is asked (not chosen again), and a wrong one is refused by
  // the TPM before any key is made.
  const User bob{"bob-handle", "bob@example.com", "Bob"};
  PinScript wrong{{"9999", std::nullopt}};
  auto refused = open(wrong)->Register(kRP, bob, "r2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrCancelled)) << refused.error().Message();
  EXPECT_THAT(wrong.asked, ElementsAre(words::kTpmPinNeeded, retry(4)));

  PinScript right{{"1234"}};
  auto p = open(right);
  auto reg = p->Register(kRP, bob, "r2");
  ASSERT_TRUE(reg) << reg.error().Message();
  EXPECT_THAT(right.asked, ElementsAre(words::kTpmPinNeeded));
  auto v = VerifyRegistration(*reg, Expected{kRP.ID, kRP.Origin, "r2"});
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(p->List()->size(), 2u);

  // The allow list picks which one answers; both take the same PIN.
  for (const auto& [id, key] : {std::pair{first.ID, first.PublicKey}, std::pair{v->CredentialID, v->PublicKey}}) {
    PinScript pins{{"1234"}};
    auto as = open(pins)->Assert(kRP, "which", {id});
    ASSERT_TRUE(as) << as.error().Message();
    EXPECT_EQ(CredentialID(*as), id);
    EXPECT_TRUE(VerifyAssertion(*as, Expected{kRP.ID, kRP.Origin, "which"}, {id, key, 0}));
  }
}

TEST_F(TpmPlatformTest, ChangingThePinKeepsTheKeysAndTheTPMTakesOnlyTheNewOne) {
  auto ann = registerFirst();
  PinScript second{{"1234"}};
  auto reg = open(second)->Register(kRP, User{"bob-handle", "bob", "Bob"}, "r2");
  ASSERT_TRUE(reg) << reg.error().Message();
  auto bob = VerifyRegistration(*reg, Expected{kRP.ID, kRP.Origin, "r2"});
  ASSERT_TRUE(bob);

  // A wrong PIN in use: the TPM refuses it and nothing changes.
  PinScript wrong{{"9999", std::nullopt}};
  auto refused = open(wrong)->ChangePin();
  ASSERT_FALSE(refused);
  EXPECT_THAT(wrong.asked, ElementsAre(words::kTpmPinOld, retry(4)));

  PinScript change{{"1234", "5678", "5678"}};
  auto changed = open(change)->ChangePin();
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_THAT(change.asked, ElementsAre(words::kTpmPinOld, words::kTpmPinNew, words::kTpmPinConfirm));

  // The old PIN no longer opens either passkey; the new one does, and they are the same keys
  // control registered.
  PinScript old{{"1234", std::nullopt}};
  auto stale = open(old)->Assert(kRP, "c", {ann.ID});
  ASSERT_FALSE(stale);
  EXPECT_THAT(old.asked, ElementsAre(words::kTpmPinNeeded, retry(3)));
  for (const auto& cred : {ann, signin::StoredCredential{bob->CredentialID, bob->PublicKey, 0}}) {
    PinScript pins{{"5678"}};
    auto as = open(pins)->Assert(kRP, "after", {cred.ID});
    ASSERT_TRUE(as) << as.error().Message();
    EXPECT_TRUE(VerifyAssertion(*as, Expected{kRP.ID, kRP.Origin, "after"}, cred));
  }
}

TEST_F(TpmPlatformTest, ChoosingThePin) {
  struct Case {
    const char* name;
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked;
    bool made;
  };
  const std::string tooLong(33, '7');
  const std::vector<Case> cases = {
      {"typed twice", {"2468", "2468"}, {"Choose a PIN for this computer's passkey", "Enter the same PIN again"}, true},
      {"too short, then good",
       {"12", "2468", "2468"},
       {std::string(words::kTpmPinNew), std::string(words::kTpmPinShort), std::string(words::kTpmPinConfirm)},
       true},
      {"too long for the TPM", {tooLong, "2468", "2468"},
       {std::string(words::kTpmPinNew), std::string(words::kTpmPinShort), std::string(words::kTpmPinConfirm)},
       true},
      {"the two differ",
       {"2468", "2469", "2468", "2468"},
       {std::string(words::kTpmPinNew), std::string(words::kTpmPinConfirm), std::string(words::kTpmPinMismatch),
        std::string(words::kTpmPinConfirm)},
       true},
      {"never settled", {"1", "2", "3"},
       {std::string(words::kTpmPinNew), std::string(words::kTpmPinShort), std::string(words::kTpmPinShort)},
       false},
      {"cancelled", {std::nullopt}, {std::string(words::kTpmPinNew)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(store());
    PinScript pins{c.answers};
    auto reg = open(pins)->Register(kRP, kUser, "r");
    EXPECT_EQ(static_cast<bool>(reg), c.made) << (reg ? "" : reg.error().Message());
    EXPECT_EQ(pins.asked, c.asked);
    // Nothing is kept of a registration that didn't finish.
    PinScript none;
    EXPECT_EQ(open(none)->List()->size(), c.made ? 1u : 0u);
  }
}

TEST_F(TpmPlatformTest, WithoutAWindowToAskOrAPasskeyForTheSite) {
  registerFirst();
  auto bare = TpmPlatform::Open(PlatformOptions{}, store());
  ASSERT_TRUE(bare);
  auto as = (*bare)->Assert(kRP, "c", {});
  ASSERT_FALSE(as);
  EXPECT_TRUE(base::Is(as.error(), ErrTpmPinNeeded)) << as.error().Message();

  PinScript pins{{"1234"}};
  auto other = open(pins)->Assert(RP{"other.example", "https://other.example", ""}, "c", {});
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().Message(), HasSubstr("holds no passkey for \"other.example\""));
  EXPECT_TRUE(pins.asked.empty());
  auto notAllowed = open(pins)->Assert(kRP, "c", {"not-this-one"});
  ASSERT_FALSE(notAllowed);
  EXPECT_THAT(notAllowed.error().Message(), HasSubstr("among the allowed ones"));
}

TEST(TpmWait, RoundsUpToAUnitAPersonReads) {
  struct Case {
    std::uint32_t seconds;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{1, "1 second"},
                                         {5, "5 seconds"},
                                         {119, "119 seconds"},
                                         {120, "2 minutes"},
                                         {600, "10 minutes"},
                                         {601, "11 minutes"},
                                         {7199, "120 minutes"},
                                         {7200, "2 hours"},
                                         {86400, "24 hours"}}) {
    EXPECT_EQ(detail::Wait(c.seconds), c.want) << c.seconds;
  }
}

TEST(AuthenticatorChoice, Table) {
  using K = AuthenticatorKind;
  struct Case {
    bool dev, key, tpm;
    K want;
  };
  for (const auto& c : std::vector<Case>{
           {false, false, false, K::kNone},
           {false, true, false, K::kSecurityKey},
           {false, false, true, K::kThisComputer},
           {false, true, true, K::kSecurityKey},  // a plugged-in key comes first
           {true, false, false, K::kDevelopment},
           {true, true, true, K::kDevelopment},  // only ever when named, and then always
       }) {
    EXPECT_EQ(ChooseAuthenticator({c.dev, c.key, c.tpm}), c.want) << c.dev << c.key << c.tpm;
  }
}

TEST(AuthenticatorChoice, Words) {
  using K = AuthenticatorKind;
  struct Case {
    K kind;
    const char* who;
    const char* creating;
  };
  for (const auto& c : std::vector<Case>{
           {K::kSecurityKey, "your security key",
            "Creating your passkey: your security key asks for its PIN or a touch."},
           {K::kNone, "your security key", "Creating your passkey: your security key asks for its PIN or a touch."},
           {K::kThisComputer, "this computer's passkey",
            "Creating your passkey: this computer's passkey asks for its PIN."},
           {K::kDevelopment, "the development authenticator",
            "Creating your passkey in the development authenticator."},
       }) {
    EXPECT_EQ(WordsFor(c.kind).Who, c.who);
    EXPECT_EQ(WordsFor(c.kind).Creating, c.creating);
  }
}

}  // namespace
