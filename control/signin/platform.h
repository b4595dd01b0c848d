// The platform authenticator. On Linux passkeys live on CTAP2 security keys, reached through
// libfido2, or in this computer's TPM; the development authenticator answers instead only when
// ORVANE_DEV_AUTHENTICATOR names its store.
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

// Which authenticator answers passkey prompts.
enum class AuthenticatorKind {
  kNone,          // nothing here can hold a passkey
  kSecurityKey,   // a plugged-in CTAP2 security key
  kThisComputer,  // this computer's TPM
  kDevelopment,   // the development authenticator (ORVANE_DEV_AUTHENTICATOR)
};

// What is there to answer.
struct AuthenticatorPresence {
  bool Development = false;  // ORVANE_DEV_AUTHENTICATOR names a store
  bool SecurityKey = false;  // a security key is plugged in
  bool Tpm = false;          // the computer has a TPM (or TPM2OPENSSL_TCTI names one)
};

// The development authenticator when named (never a fallback to anything else); else a
// plugged-in security key; else this computer's passkey when there is a TPM; else none.
AuthenticatorKind ChooseAuthenticator(const AuthenticatorPresence& present);

// Looks at this computer now.
AuthenticatorPresence DetectAuthenticators();

// The words of the window for each authenticator.
struct AuthenticatorWords {
  std::string_view Who;       // "your security key", "this computer's passkey"
  std::string_view Creating;  // the sign-up and join screens' line while a passkey is made
};
AuthenticatorWords WordsFor(AuthenticatorKind kind);

// The platform authenticator: the development authenticator when ORVANE_DEV_AUTHENTICATOR
// names a store (an unusable store is an error, never a quiet switch to anything else), else
// the security-key authenticator when a key is plugged in, else this computer's passkey when
// there is a TPM, else the security-key authenticator (which says no key is plugged in).
base::Result<std::unique_ptr<Authenticator>> NewPlatform(PlatformOptions options = {});

// True when NewPlatform gives the development authenticator (the window says so).
bool DevAuthenticatorInUse();

}  // namespace orvane::signin
