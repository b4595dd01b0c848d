/*
 * Opens a profile's device key, either a software Ed25519 signer built from its stored seed or the
 * key its key store holds, and reads that key's id.
 */
#include "control/cliprofile/key.h"

#include "control/protocol/keys.h"

namespace orvane::cliprofile {

base::Result<std::unique_ptr<devkey::DeviceKey>> OpenKey(const Profile& p, bool create) {
  if (p.KeyName.empty()) {
    auto signer = protocol::Ed25519Signer::FromSeed(ProfileAccess::Seed(p));
    if (!signer) return base::Wrap("profile " + p.Path(), signer.error());
    return std::unique_ptr<devkey::DeviceKey>(std::make_unique<devkey::SignerKey>(
        std::make_shared<protocol::Ed25519Signer>(std::move(*signer))));
  }
  return devkey::OpenStore(p.KeyStore, p.KeyName, create);
}

base::Result<std::string> KeyID(const Profile& p) {
  ORVANE_TRY(auto key, OpenKey(p, false));
  std::string kid = key->Public().Kid();
  // The key is closed before returning; only the copied kid string outlives it.
  key->Close();
  return kid;
}

}  // namespace orvane::cliprofile
