// The platform authenticator. On Linux passkeys live on CTAP2 security keys, reached through
// libfido2; the development authenticator answers instead only when ORVANE_DEV_AUTHENTICATOR
// names its store.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"
#include "control/signin/passkey.h"

namespace orvane::signin {

struct PlatformOptions {
  // Asks the person for the security key's PIN, showing `need` (what is needed, e.g. the PIN
  // again after a wrong one). It may block until the window answers; an error (ErrCancelled)
  // ends the ceremony. Without it a key that asks for a PIN fails with ErrPinNeeded.
  std::function<base::Result<std::string>(std::string_view need)> Pin;
  // Tells the window what the key waits for ("Touch your security key").
  std::function<void(std::string_view status)> Status;
  // Ends a waiting ceremony early (reported as ErrCancelled).
  base::Context Ctx = base::Context::Background();
};

inline const base::Error ErrPinNeeded =
    base::Error::Sentinel("signin: the security key asks for its PIN");

// The CTAP2 request a registration sends, built apart from sending it.
struct MakeCredentialRequest {
  std::string ClientDataJSON;
  std::string ClientDataHash;  // SHA-256 of ClientDataJSON
  std::string RPID;
  std::string RPName;          // the RP's name, or its id when that is empty
  std::string UserID;
  std::string UserName;
  std::string UserDisplayName;
  int Algorithm = -7;          // ES256
  bool ResidentKey = true;
  bool UserVerification = true;
  std::string Attestation = "direct";
  int TimeoutMs = kPromptTimeoutMs;
};

// The CTAP2 request an assertion sends.
struct GetAssertionRequest {
  std::string ClientDataJSON;
  std::string ClientDataHash;
  std::string RPID;
  std::vector<std::string> AllowList;  // empty: any discoverable credential
  bool UserVerification = true;
  int TimeoutMs = kPromptTimeoutMs;
};

MakeCredentialRequest BuildMakeCredential(const RP& rp, const User& user,
                                          std::string_view challenge);
GetAssertionRequest BuildGetAssertion(const RP& rp, std::string_view challenge,
                                      const std::vector<std::string>& allow);

// The security-key authenticator (libfido2). It holds no state: each call finds the first
// key plugged in, or answers ErrNoPlatformAuthenticator.
class Fido2Platform : public Authenticator {
 public:
  explicit Fido2Platform(PlatformOptions options = {});
  base::Result<std::string> Register(const RP& rp, const User& user,
                                     std::string_view challenge) override;
  base::Result<std::string> Assert(const RP& rp, std::string_view challenge,
                                   const std::vector<std::string>& allow) override;

 private:
  PlatformOptions options_;
};

// The platform authenticator: the development authenticator when ORVANE_DEV_AUTHENTICATOR
// names a store (an unusable store is an error, never a quiet switch to anything else), else
// the security-key authenticator.
base::Result<std::unique_ptr<Authenticator>> NewPlatform(PlatformOptions options = {});

// True when NewPlatform gives the development authenticator (the window says so).
bool DevAuthenticatorInUse();

}  // namespace orvane::signin
