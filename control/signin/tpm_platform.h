// This computer's passkey: a platform authenticator whose credentials are P-256 keys made
// inside the TPM (through the tpm2 OpenSSL provider, never exportable), each with the person's
// PIN as its authorization value. The TPM itself refuses a signature without the right PIN and
// its dictionary-attack lockout limits guessing; this code never keeps or checks the PIN.
//
// Registration answers with "packed" self-attestation. Assertions carry UP because every
// ceremony follows the window's explicit confirm, and UV because a signature exists only when
// the TPM accepted the PIN. The credentials (id, relying party, user handle, sign counter, the
// key's TPM blob) live in an owner-only store in the user's data folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/signin/credential_store.h"
#include "control/signin/passkey.h"
#include "control/signin/platform.h"

namespace orvane::signin {

// The TPM refused the PIN (TPM_RC_AUTH_FAIL): the message carries the TPM's answer.
inline const base::Error ErrWrongPin =
    base::Error::Sentinel("signin: the TPM didn't accept this computer's passkey PIN");
// The TPM refuses every PIN for now after too many wrong ones (TPM_RC_LOCKOUT).
inline const base::Error ErrPinLocked =
    base::Error::Sentinel("signin: this computer's passkey is locked after too many wrong PINs");
// No window to ask the PIN.
inline const base::Error ErrTpmPinNeeded =
    base::Error::Sentinel("signin: this computer's passkey asks for its PIN");

// $XDG_DATA_HOME/Orvane/passkeys.json (default ~/.local/share/...).
base::Result<std::string> TpmStorePath();

class TpmPlatform : public Authenticator {
 public:
  // The store at path (empty: TpmStorePath()). A store others may read is refused.
  static base::Result<std::unique_ptr<TpmPlatform>> Open(PlatformOptions options,
                                                         std::string path = "");

  base::Result<std::string> Register(const RP& rp, const User& user,
                                     std::string_view challenge) override;
  base::Result<std::string> Assert(const RP& rp, std::string_view challenge,
                                   const std::vector<std::string>& allow) override;

  // Changes the PIN of every passkey this computer holds: the PIN in use first (the TPM checks
  // it), then the new one, typed twice. The store keeps the old blobs unless every passkey took
  // the new PIN.
  base::Status ChangePin();

  // Key: the TPM blob ("TSS2 PRIVATE KEY").
  base::Result<std::vector<HeldCredential>> List();
  const std::string& Path() const { return store_.Path(); }

 private:
  TpmPlatform(PlatformOptions options, std::string path);
  base::Result<std::string> ask(std::string_view need);
  // Asks the PIN until the TPM accepts it for blob's key, signing message; gives the PIN and
  // the signature.
  base::Result<std::pair<std::string, std::string>> signWithPin(const std::string& blob,
                                                                std::string_view message,
                                                                std::string_view firstNeed);
  base::Result<std::string> choosePin();

  PlatformOptions options_;
  CredentialStore store_;
  std::mutex mu_;  // one ceremony at a time in this process; the lock file serialises processes
};

namespace detail {
// "N seconds", "N minutes" or "N hours", rounded up: how long the TPM waits.
std::string Wait(std::uint32_t seconds);
}  // namespace detail

}  // namespace orvane::signin
