// Which authenticator answers passkey prompts on this computer, and how the window names it.
#include "control/devkey/devkey.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/fido2_request.h"
#include "control/signin/platform.h"
#include "control/signin/tpm_platform.h"

namespace orvane::signin {

// Priority runs development, then a plugged-in security key, then the TPM. For example, a machine
// with both a security key and a TPM gets kSecurityKey, and one with nothing detected gets kNone.
AuthenticatorKind ChooseAuthenticator(const AuthenticatorPresence& present) {
  if (present.Development) return AuthenticatorKind::kDevelopment;
  if (present.SecurityKey) return AuthenticatorKind::kSecurityKey;
  if (present.Tpm) return AuthenticatorKind::kThisComputer;
  return AuthenticatorKind::kNone;
}

// After the development check, both the security key and the TPM are probed, so both flags can be
// true at once; ChooseAuthenticator settles which one wins.
AuthenticatorPresence DetectAuthenticators() {
  AuthenticatorPresence p;
  p.Development = DevAuthenticatorPath().has_value();
  // The development authenticator never shares its place: nothing else is looked for.
  if (p.Development) return p;
  p.SecurityKey = detail::SecurityKeyPresent();
  p.Tpm = devkey::TpmPresent();
  return p;
}

// kSecurityKey and kNone fall through to the security-key wording, matching NewPlatform, which
// gives both kinds the same libfido2-backed authenticator.
AuthenticatorWords WordsFor(AuthenticatorKind kind) {
  switch (kind) {
    case AuthenticatorKind::kThisComputer:
      return {words::kWhoThisComputer, "Creating your passkey: this computer's passkey asks for its PIN."};
    case AuthenticatorKind::kDevelopment:
      return {words::kWhoDevelopment, "Creating your passkey in the development authenticator."};
    case AuthenticatorKind::kSecurityKey:
    case AuthenticatorKind::kNone:
      break;
  }
  return {words::kWhoSecurityKey, "Creating your passkey: your security key asks for its PIN or a touch."};
}

// Detection runs again on each call, so a key plugged in since the last call changes the result.
// kSecurityKey and kNone both end in Fido2Platform, which reports a missing key only when it is
// asked to do something.
base::Result<std::unique_ptr<Authenticator>> NewPlatform(PlatformOptions options) {
  switch (ChooseAuthenticator(DetectAuthenticators())) {
    case AuthenticatorKind::kDevelopment: {
      // The path is read again here; DetectAuthenticators found it present moments before.
      auto dev = DevAuthenticator::Open(*DevAuthenticatorPath());
      if (!dev) return base::Wrap("signin: ORVANE_DEV_AUTHENTICATOR", dev.error());
      return std::unique_ptr<Authenticator>(std::move(*dev));
    }
    case AuthenticatorKind::kThisComputer: {
      auto tpm = TpmPlatform::Open(std::move(options));
      if (!tpm) return tpm.error();
      return std::unique_ptr<Authenticator>(std::move(*tpm));
    }
    case AuthenticatorKind::kSecurityKey:
    case AuthenticatorKind::kNone:
      break;
  }
  // Without a key plugged in, this one says so when it's asked.
  return std::unique_ptr<Authenticator>(new Fido2Platform(std::move(options)));
}

// This is the same test DetectAuthenticators makes first.
bool DevAuthenticatorInUse() { return DevAuthenticatorPath().has_value(); }

}  // namespace orvane::signin
