// Passkeys: the relying party and user of a ceremony, the authenticator that makes and uses
// passkeys, the client data bytes, and the JSON shapes control receives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "control/base/error.h"
#include "control/base/result.h"
#include "control/signin/platform_words.h"

namespace orvane::signin {

// The relying party of a ceremony as the passkey code needs it. Profiles check and give it
// (cliprofile); this is the plain record every ceremony takes.
struct RP {
  std::string ID;      // the rpId, a domain
  std::string Origin;  // the origin named in the client data
  std::string Name;    // shown by the authenticator
};

// The account of a new passkey.
struct User {
  std::string ID;  // the user handle (bytes)
  std::string Name;
  std::string DisplayName;
};

inline const base::Error ErrCancelled =
    base::Error::Sentinel("signin: the passkey prompt was cancelled or timed out");
inline const base::Error ErrNotSaved = base::Error::Sentinel(
    "your passkey wasn't saved. If you use Bitwarden or another passkey manager, unlock it "
    "(under a company policy, personal vaults must be allowed for passkeys), or pick this "
    "computer's own " + std::string(words::kOwnAuthenticator));
inline const base::Error ErrNoPlatformAuthenticator =
    base::Error::Sentinel("signin: no platform passkey authenticator here");
inline const base::Error ErrPinnedPasskey =
    base::Error::Sentinel("the passkey this profile signs in with didn't answer");

// What makes and uses passkeys. Calls are synchronous: they block until the prompt closes
// (at most 120 seconds).
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // The registration JSON of a new passkey for rp and user over challenge.
  virtual base::Result<std::string> Register(const RP& rp, const User& user,
                                             std::string_view challenge) = 0;
  // The assertion JSON over challenge, limited to the allowed credential ids when any.
  virtual base::Result<std::string> Assert(const RP& rp, std::string_view challenge,
                                           const std::vector<std::string>& allow) = 0;
};

inline constexpr std::string_view kTypeCreate = "webauthn.create";
inline constexpr std::string_view kTypeGet = "webauthn.get";
// A passkey prompt's time limit.
inline constexpr int kPromptTimeoutMs = 120000;

// The exact client data bytes: {"challenge":…,"crossOrigin":false,"origin":…,"type":…}.
std::string ClientData(std::string_view type, std::string_view challenge,
                       std::string_view origin);

// The JSON control receives for a registration; no transports means ["internal"].
std::string RegistrationJSON(std::string_view credentialId, std::string_view clientDataJSON,
                             std::string_view attestationObject,
                             const std::vector<std::string>& transports);

// The JSON control receives for an assertion; an empty user handle is left out.
std::string AssertionJSON(std::string_view credentialId, std::string_view clientDataJSON,
                          std::string_view authenticatorData, std::string_view signature,
                          std::string_view userHandle);

// The credential id bytes of a registration or assertion JSON ("rawId", else "id"), or an
// empty text when there is none or it doesn't decode.
std::string CredentialID(std::string_view json);

// The allow list of a profile: empty when nothing is pinned, else that one id.
std::vector<std::string> AllowList(std::string_view pinnedPasskeyId);

// The error of an assertion that was limited to the pinned passkey: a cancellation stays as
// it is, anything else becomes the pinned-passkey message for org.
base::Error Pinned(std::string_view org, const base::Error& cause);

}  // namespace orvane::signin
