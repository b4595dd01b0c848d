/*
 * Tests the FIDO2 side of sign-in. It checks the requests built for libfido2, read back from
 * libfido2's own records, and the error given when no device is present. It checks how NewPlatform
 * picks the dev authenticator from an environment variable, and the PIN loop in RunWithPin, driven
 * by a scripted key and a scripted asker. It also checks how libfido2 status codes map to sign-in
 * errors. Only the device test touches real hardware, and it skips when a key is plugged in.
 */
#include <fido.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "control/base/crypto.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/fido2_request.h"
#include "control/signin/platform.h"
#include "test_util.h"

using namespace orvane;
using namespace orvane::signin;

namespace {

// Lists up to four devices. Any device found means a key is present, and the no-device test could
// not hold.
bool securityKeyPluggedIn() {
  fido_init(0);
  fido_dev_info_t* list = fido_dev_info_new(4);
  std::size_t n = 0;
  fido_dev_info_manifest(list, 4, &n);
  fido_dev_info_free(&list, 4);
  return n > 0;
}

// The third field, the name, is empty, so requests built from it fall back to the id as the RP
// name.
const RP kRP{"example.com", "https://example.com", ""};
// The user ID starts with a zero byte, so it is built with an explicit length and compared as
// bytes, never as a C string.
const User kUser{std::string("\x00\x01\x02", 3), "ada@example.com", "Ada"};

// Turns a libfido2 byte pointer and length into a string that can be compared with EXPECT_EQ.
std::string view(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

TEST(Fido2Request, MakeCredentialCarriesClientDataHashRpUserAndOptions) {
  auto req = BuildMakeCredential(kRP, kUser, "abc");
  EXPECT_EQ(req.ClientDataJSON,
            R"({"challenge":"YWJj","crossOrigin":false,"origin":"https://example.com","type":"webauthn.create"})");
  // The hash is SHA-256 over the exact JSON bytes, so the JSON returned later must match them byte
  // for byte.
  EXPECT_EQ(req.ClientDataHash, base::Sha256(req.ClientDataJSON));
  EXPECT_EQ(req.RPID, "example.com");
  EXPECT_EQ(req.RPName, "example.com");  // no name: the id
  EXPECT_EQ(BuildMakeCredential(RP{"example.com", "https://example.com", "Acme"}, kUser, "abc").RPName,
            "Acme");
  EXPECT_EQ(req.UserID, kUser.ID);
  EXPECT_EQ(req.Algorithm, COSE_ES256);
  EXPECT_TRUE(req.ResidentKey);
  EXPECT_TRUE(req.UserVerification);
  EXPECT_EQ(req.Attestation, "direct");
  // 120000 ms is two minutes.
  EXPECT_EQ(req.TimeoutMs, 120000);

  // What libfido2 would send, read back from its record.
  fido_cred_t* cred = fido_cred_new();
  // FillCredential copies the request into libfido2's record. Reading the fields back checks what
  // the device would receive, not just the request struct.
  ASSERT_TRUE(detail::FillCredential(cred, req));
  EXPECT_EQ(view(fido_cred_clientdata_hash_ptr(cred), fido_cred_clientdata_hash_len(cred)),
            req.ClientDataHash);
  EXPECT_STREQ(fido_cred_rp_id(cred), "example.com");
  EXPECT_STREQ(fido_cred_rp_name(cred), "example.com");
  EXPECT_EQ(view(fido_cred_user_id_ptr(cred), fido_cred_user_id_len(cred)), kUser.ID);
  EXPECT_STREQ(fido_cred_user_name(cred), "ada@example.com");
  EXPECT_STREQ(fido_cred_display_name(cred), "Ada");
  EXPECT_EQ(fido_cred_type(cred), COSE_ES256);
  fido_cred_free(&cred);
}

TEST(Fido2Request, GetAssertionCarriesClientDataHashRpAndAllowList) {
  auto req = BuildGetAssertion(kRP, "abc", AllowList("cred-1"));
  EXPECT_EQ(req.ClientDataJSON,
            R"({"challenge":"YWJj","crossOrigin":false,"origin":"https://example.com","type":"webauthn.get"})");
  EXPECT_EQ(req.ClientDataHash, base::Sha256(req.ClientDataJSON));
  EXPECT_THAT(req.AllowList, ::testing::ElementsAre("cred-1"));
  EXPECT_TRUE(req.UserVerification);
  EXPECT_EQ(req.TimeoutMs, 120000);
  // With no allowed IDs given, the request carries an empty allow list.
  EXPECT_TRUE(BuildGetAssertion(kRP, "abc", {}).AllowList.empty());

  fido_assert_t* a = fido_assert_new();
  ASSERT_TRUE(detail::FillAssertion(a, req));
  EXPECT_STREQ(fido_assert_rp_id(a), "example.com");
  EXPECT_EQ(view(fido_assert_clientdata_hash_ptr(a), fido_assert_clientdata_hash_len(a)),
            req.ClientDataHash);
  fido_assert_free(&a);
}

// With no device, both ceremonies fail at once with ErrNoPlatformAuthenticator.
TEST(Fido2Platform, WithoutADeviceNoPlatformAuthenticator) {
  if (securityKeyPluggedIn()) GTEST_SKIP() << "a security key is plugged in";
  Fido2Platform p;
  auto reg = p.Register(kRP, kUser, "abc");
  ASSERT_FALSE(reg);
  EXPECT_TRUE(base::Is(reg.error(), ErrNoPlatformAuthenticator)) << reg.error().Message();
  auto as = p.Assert(kRP, "abc", {});
  ASSERT_FALSE(as);
  EXPECT_TRUE(base::Is(as.error(), ErrNoPlatformAuthenticator)) << as.error().Message();
}

// Only the environment variable selects the dev authenticator. Unset, it gives Fido2Platform; set
// to a path, it gives DevAuthenticator even though dev.json was never created. A store holding
// junk is an error rather than a fall back to the security key.
TEST(NewPlatform, DevAuthenticatorOnlyWhenNamedAndNeverAFallback) {
  orvane::signin::testing::TempDir dir;
  ::unsetenv(kDevAuthenticatorEnv);
  auto plain = NewPlatform();
  ASSERT_TRUE(plain);
  EXPECT_NE(dynamic_cast<Fido2Platform*>(plain->get()), nullptr);
  EXPECT_FALSE(DevAuthenticatorInUse());

  ::setenv(kDevAuthenticatorEnv, dir.File("dev.json").c_str(), 1);
  auto dev = NewPlatform();
  ASSERT_TRUE(dev);
  EXPECT_NE(dynamic_cast<DevAuthenticator*>(dev->get()), nullptr);
  EXPECT_TRUE(DevAuthenticatorInUse());

  // A store that can't be used is an error, not a switch to the security key.
  ASSERT_TRUE(std::system(("echo junk > " + dir.File("bad.json") + " && chmod 600 " +
                           dir.File("bad.json")).c_str()) == 0);
  ::setenv(kDevAuthenticatorEnv, dir.File("bad.json").c_str(), 1);
  auto bad = NewPlatform();
  EXPECT_FALSE(bad);
  ::unsetenv(kDevAuthenticatorEnv);
}

namespace {

// A scripted key: each attempt gives the next status and records the PIN it got.
struct ScriptedKey {
  // Returned in order, one per attempt. Once they run out, each further attempt returns FIDO_OK.
  std::vector<int> statuses;
  std::vector<std::string> pins;  // "-" for none
  std::size_t next = 0;
  // A null PIN is recorded as "-", so "no PIN sent" can be told apart from an empty PIN.
  int operator()(const char* pin) {
    pins.push_back(pin ? pin : "-");
    return next < statuses.size() ? statuses[next++] : FIDO_OK;
  }
};

// Gives its answers in order and records each prompt it was shown. Once the answers run out it
// returns ErrCancelled, as a closed prompt window would.
struct PinAsker {
  std::vector<std::string> answers;
  std::vector<std::string> asked;
  std::size_t next = 0;
  base::Result<std::string> operator()(std::string_view need) {
    asked.emplace_back(need);
    if (next >= answers.size()) return ErrCancelled;
    return answers[next++];
  }
};

}  // namespace

// Trace of "wrong PIN, then right": the first attempt sends 0000 and gets FIDO_ERR_PIN_INVALID.
// The asker is then shown kPinRetry with "(2 tries left)", taken from the third KeyTraits field.
// The second attempt sends 1234 and gets FIDO_OK.
TEST(Fido2Pin, AskedWhenTheKeyWantsItAndAgainAfterAWrongOne) {
  struct Case {
    const char* name;
    detail::KeyTraits key;
    std::vector<int> statuses;
    std::vector<std::string> answers;
    int want;
    std::vector<std::string> wantPins;
    std::vector<std::string> wantAsked;
  } cases[] = {
      {"no PIN set", {}, {FIDO_OK}, {}, FIDO_OK, {"-"}, {}},
      {"PIN set, asked first", {true, false, nullptr, nullptr}, {FIDO_OK}, {"1234"}, FIDO_OK,
       {"1234"}, {std::string(words::kPinNeeded)}},
      {"built-in verification: no PIN", {true, true, nullptr, nullptr}, {FIDO_OK}, {}, FIDO_OK, {"-"}, {}},
      {"key asks for it", {true, true, nullptr, nullptr}, {FIDO_ERR_PIN_REQUIRED, FIDO_OK}, {"9999"},
       FIDO_OK, {"-", "9999"}, {std::string(words::kPinNeeded)}},
      {"wrong PIN, then right", {true, false, [] { return 2; }, nullptr}, {FIDO_ERR_PIN_INVALID, FIDO_OK},
       {"0000", "1234"}, FIDO_OK, {"0000", "1234"},
       {std::string(words::kPinNeeded), std::string(words::kPinRetry) + " (2 tries left)"}},
      {"other failure returned", {}, {FIDO_ERR_NO_CREDENTIALS}, {}, FIDO_ERR_NO_CREDENTIALS, {"-"}, {}},
  };
  for (auto& c : cases) {
    // A fresh key and asker for each case, so the counters and records start empty.
    ScriptedKey key{c.statuses, {}, 0};
    PinAsker asker{c.answers, {}, 0};
    PlatformOptions opts;
    // std::ref makes RunWithPin call this asker rather than a copy, so its records are visible
    // here afterwards.
    opts.Pin = std::ref(asker);
    // Key statuses that are not PIN problems, such as FIDO_ERR_NO_CREDENTIALS, come back as the
    // result value, not as an error.
    auto r = detail::RunWithPin(c.key, opts, std::ref(key));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.name;
    EXPECT_EQ(key.pins, c.wantPins) << c.name;
    EXPECT_EQ(asker.asked, c.wantAsked) << c.name;
  }
}

// With a PIN set and no Pin callback the result is ErrPinNeeded. With an asker that has no answers
// the result is ErrCancelled, and the key is never called.
TEST(Fido2Pin, NoAnswerEndsTheCeremony) {
  ScriptedKey key{{FIDO_OK}, {}, 0};
  // Nobody to ask: the key's need is the error.
  auto none = detail::RunWithPin({true, false, nullptr, nullptr}, PlatformOptions{}, std::ref(key));
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrPinNeeded));
  // The window closes the PIN prompt: a cancellation, and the key is never asked.
  PinAsker asker{{}, {}, 0};
  PlatformOptions opts;
  opts.Pin = std::ref(asker);
  auto cancelled = detail::RunWithPin({true, false, nullptr, nullptr}, opts, std::ref(key));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), ErrCancelled));
  EXPECT_TRUE(key.pins.empty());
}

// After 100 ms the context ends and RunWithPin calls Cancel. The key's loop sees the flag and
// returns FIDO_ERR_KEEPALIVE_CANCEL, which comes back as the result and which AssertFailure maps
// to ErrCancelled. The loop's 500 × 10 ms caps the test at five seconds if Cancel never comes.
TEST(Fido2Pin, ContextEndCancelsThePendingRequest) {
  std::atomic<bool> cancelled{false};
  detail::KeyTraits key;
  key.Cancel = [&] { cancelled = true; };
  PlatformOptions opts;
  opts.Ctx = base::Context::Background().WithTimeout(std::chrono::milliseconds(100));
  std::vector<std::string> status;
  opts.Status = [&](std::string_view s) { status.emplace_back(s); };
  auto r = detail::RunWithPin(key, opts, [&](const char*) {
    // A key waiting for a touch until it is cancelled.
    for (int i = 0; i < 500 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cancelled ? FIDO_ERR_KEEPALIVE_CANCEL : FIDO_OK;
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(*r, FIDO_ERR_KEEPALIVE_CANCEL);
  EXPECT_TRUE(base::Is(detail::AssertFailure(*r), ErrCancelled));
  // Default KeyTraits need no PIN, so the touch prompt is the only status shown.
  EXPECT_THAT(status, ::testing::ElementsAre(std::string(words::kTouchNeeded)));
}

TEST(Fido2Errors, CancellationAndRefusals) {
  // Timeouts, keepalive cancel and operation denied all count as cancellation in both ceremonies.
  for (int r : {FIDO_ERR_KEEPALIVE_CANCEL, FIDO_ERR_ACTION_TIMEOUT, FIDO_ERR_USER_ACTION_TIMEOUT,
                FIDO_ERR_TIMEOUT, FIDO_ERR_OPERATION_DENIED}) {
    EXPECT_TRUE(base::Is(detail::RegisterFailure(r), ErrCancelled)) << r;
    EXPECT_TRUE(base::Is(detail::AssertFailure(r), ErrCancelled)) << r;
  }
  base::Error notSaved = detail::RegisterFailure(FIDO_ERR_INVALID_CBOR);
  EXPECT_TRUE(base::Is(notSaved, ErrNotSaved));
  // Other failures keep the base message and append the libfido2 code in hex.
  EXPECT_THAT(notSaved.Message(), ::testing::StartsWith(ErrNotSaved.Message() + " (libfido2 0x"));
  base::Error refused = detail::AssertFailure(FIDO_ERR_NO_CREDENTIALS);
  // A refusal is not a cancellation: its message carries the hex code of FIDO_ERR_NO_CREDENTIALS.
  EXPECT_THAT(refused.Message(), ::testing::StartsWith("signin: the security key refused the passkey prompt (libfido2 0x2e"));
  EXPECT_FALSE(base::Is(refused, ErrCancelled));
  // A blocked PIN gets its own message instead of the generic refusal.
  EXPECT_THAT(detail::AssertFailure(FIDO_ERR_PIN_BLOCKED).Message(),
              ::testing::StartsWith("signin: the security key's PIN is blocked"));
}
