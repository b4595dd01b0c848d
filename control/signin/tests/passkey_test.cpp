/*
 * Checks the passkey helpers that produce WebAuthn JSON: client data with sorted keys and unpadded
 * base64url fields, registration and assertion responses, reading a credential ID back from a
 * response, the allow list built from one ID, and how Pinned wraps a failure. Each test compares
 * exact strings, so any change in key order, spacing or encoding fails them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/signin/passkey.h"

using namespace orvane;
using namespace orvane::signin;

// The three bytes encode to four characters with no padding, and the - and _ in the result show
// the URL-safe alphabet.
TEST(ClientData, ThreeByteChallengeIsCompactInKeyOrder) {
  EXPECT_EQ(ClientData(kTypeCreate, std::string("\xfb\xff\x01", 3), "https://example.com"),
            R"({"challenge":"-_8B","crossOrigin":false,"origin":"https://example.com","type":"webauthn.create"})");
  EXPECT_EQ(ClientData(kTypeGet, "abc", "https://a.example"),
            R"({"challenge":"YWJj","crossOrigin":false,"origin":"https://a.example","type":"webauthn.get"})");
}

// An empty transports list is written as ["internal"]; a given list is kept in its order.
TEST(PasskeyJSON, RegistrationWithoutTransportsSaysInternal) {
  EXPECT_EQ(RegistrationJSON("\x01\x02", "{}", "att", {}),
            R"({"id":"AQI","rawId":"AQI","response":{"attestationObject":"YXR0","clientDataJSON":"e30","transports":["internal"]},"type":"public-key"})");
  EXPECT_EQ(RegistrationJSON("\x01", "{}", "a", {"usb", "nfc"}),
            R"({"id":"AQ","rawId":"AQ","response":{"attestationObject":"YQ","clientDataJSON":"e30","transports":["usb","nfc"]},"type":"public-key"})");
}

// An empty user handle drops the userHandle key altogether rather than writing an empty string.
TEST(PasskeyJSON, AssertionLeavesOutMissingUserHandle) {
  EXPECT_EQ(AssertionJSON("\x01", "{}", "ad", "sg", ""),
            R"({"id":"AQ","rawId":"AQ","response":{"authenticatorData":"YWQ","clientDataJSON":"e30","signature":"c2c"},"type":"public-key"})");
  EXPECT_EQ(AssertionJSON("\x01", "{}", "ad", "sg", "u"),
            R"({"id":"AQ","rawId":"AQ","response":{"authenticatorData":"YWQ","clientDataJSON":"e30","signature":"c2c","userHandle":"dQ"},"type":"public-key"})");
}

// A non-empty rawId is preferred over id. Padding, a bad character, text that isn't JSON, or JSON
// that isn't an object all give an empty ID.
TEST(PasskeyJSON, CredentialID) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"id":"AQI","rawId":"AQI"})", "\x01\x02"},
      {R"({"id":"AQI","rawId":""})", "\x01\x02"},   // empty rawId: id
      {R"({"id":"AQI"})", "\x01\x02"},
      {R"({"id":"AQI","rawId":"Aw"})", "\x03"},      // rawId wins
      {R"({"id":"AQI="})", ""},                       // padding refused
      {R"({"id":""})", ""},
      {R"({"rawId":"!!"})", ""},
      {R"(not json)", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CredentialID(c.json), c.want) << c.json;
}

TEST(Pinning, AllowList) {
  // An empty credential ID gives an empty list, not a list holding one empty entry.
  EXPECT_TRUE(AllowList("").empty());
  EXPECT_THAT(AllowList("\x01\x02"), ::testing::ElementsAre("\x01\x02"));
}

// A cancellation passes through unchanged, message included. Any other failure is tagged
// ErrPinnedPasskey, with the name and the cause folded into a hint about --any-passkey.
TEST(Pinning, CancellationStaysOtherFailuresSayPinned) {
  base::Error cancelled = base::Wrap("x", ErrCancelled);
  base::Error p = Pinned("acme", cancelled);
  EXPECT_TRUE(base::Is(p, ErrCancelled));
  EXPECT_FALSE(base::Is(p, ErrPinnedPasskey));
  EXPECT_EQ(p.Message(), cancelled.Message());

  base::Error other = Pinned("acme", base::Error("signin: no credentials"));
  EXPECT_TRUE(base::Is(other, ErrPinnedPasskey));
  EXPECT_EQ(other.Message(),
            "the passkey this profile signs in with didn't answer for acme (signin: no "
            "credentials): if you removed or replaced it, sign in with `orvane login "
            "--any-passkey` to pick another and keep it");
}
