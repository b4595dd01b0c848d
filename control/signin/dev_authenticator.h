// The development authenticator: a software passkey store (ES256 keys, sign counters, resident
// credentials) in an owner-only file. It answers passkey prompts only when
// ORVANE_DEV_AUTHENTICATOR names its file; nothing ever falls back to it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/signin/credential_store.h"
#include "control/signin/passkey.h"

namespace orvane::signin {

inline constexpr const char* kDevAuthenticatorEnv = "ORVANE_DEV_AUTHENTICATOR";

// The store file named by ORVANE_DEV_AUTHENTICATOR, or nothing when it is unset or empty.
std::optional<std::string> DevAuthenticatorPath();

enum class DevAttestation {
  kPacked,  // "packed" self-attestation signed by the new credential's key
  kNone,    // "none"
};

struct DevAuthenticatorOptions {
  DevAttestation attestation = DevAttestation::kPacked;
};

class DevAuthenticator : public Authenticator {
 public:
  using Attestation = DevAttestation;
  using Options = DevAuthenticatorOptions;

  // The store at path; a missing file is an empty store, made on the first registration. A
  // file that others may read is refused.
  static base::Result<std::unique_ptr<DevAuthenticator>> Open(std::string path,
                                                               Options options = {});

  base::Result<std::string> Register(const RP& rp, const User& user,
                                     std::string_view challenge) override;
  base::Result<std::string> Assert(const RP& rp, std::string_view challenge,
                                   const std::vector<std::string>& allow) override;

  const std::string& Path() const { return path_; }

  // One stored credential, as the store tool lists it (Key: the DER private key).
  using Credential = HeldCredential;
  base::Result<std::vector<Credential>> List();

 private:
  DevAuthenticator(std::string path, Options options)
      : path_(std::move(path)), options_(options) {}

  std::string path_;
  Options options_;
  std::mutex mu_;  // one operation at a time in this process; the lock file serialises processes
};

}  // namespace orvane::signin
