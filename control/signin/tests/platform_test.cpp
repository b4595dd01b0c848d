#include <fido.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "control/base/crypto.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/fido2_request.h"
#include "control/signin/platform.h"
#include "test_util.h"

using namespace orvane;
using namespace orvane::signin;

namespace {

bool securityKeyPluggedIn() {
  fido_init(0);
  fido_dev_info_t* list = fido_dev_info_new(4);
  std::size_t n = 0;
  fido_dev_info_manifest(list, 4, &n);
  fido_dev_info_free(&list, 4);
  return n > 0;
}

const RP kRP{"example.com", "https://example.com", ""};
const User kUser{std::string("\x00\x01\x02", 3), "ada@example.com", "Ada"};

std::string view(const unsigned char* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

TEST(Fido2Request, MakeCredentialCarriesClientDataHashRpUserAndOptions) {
  auto req = BuildMakeCredential(kRP, kUser, "abc");
  EXPECT_EQ(req.ClientDataJSON,
            R"({"challenge":"YWJj","crossOrigin":false,"origin":"https://example.com","type":"webauthn.create"})");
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
  EXPECT_EQ(req.TimeoutMs, 120000);

  // What libfido2 would send, read back from its record.
  fido_cred_t* cred = fido_cred_new();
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
  EXPECT_TRUE(BuildGetAssertion(kRP, "abc", {}).AllowList.empty());

  fido_assert_t* a = fido_assert_new();
  ASSERT_TRUE(detail::FillAssertion(a, req));
  EXPECT_STREQ(fido_assert_rp_id(a), "example.com");
  EXPECT_EQ(view(fido_assert_clientdata_hash_ptr(a), fido_assert_clientdata_hash_len(a)),
            req.ClientDataHash);
  fido_assert_free(&a);
}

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
