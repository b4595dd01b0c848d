// The SSO refresh token beside a profile: encrypted (AES-256-GCM) with a key that the
// desktop's secret service keeps for the current user, in an owner-only file.
#pragma once

#include <memory>
#include <string>

#include "control/base/result.h"

namespace orvane::signin {

// Where the encryption key lives.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The 32-byte key; with create, one is made and kept when there is none yet. Without a
  // store: ErrNoProtectedStore.
  virtual base::Result<std::string> Key(bool create) = 0;
};

// The desktop's secret service (libsecret).
std::shared_ptr<KeyStore> SecretServiceKeys();

base::Status SaveRefreshWith(KeyStore& keys, const std::string& path, std::string_view token);
base::Result<std::string> LoadRefreshWith(KeyStore& keys, const std::string& path);

}  // namespace orvane::signin
