// Device keys: a P-256 key held by this computer's TPM (through the tpm2 OpenSSL provider)
// and found again by its name, or an Ed25519 software key whose seed the profile keeps. A TPM
// key is refused unless the TPM really holds it and its private half can't be exported.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "control/base/error.h"
#include "control/base/result.h"
#include "control/protocol/keys.h"

namespace orvane::devkey {

inline const base::Error ErrUnsupported =
    base::Error::Sentinel("devkey: no TPM-held device key on this platform");
inline const base::Error ErrNotFound = base::Error::Sentinel("devkey: no such key");
inline const base::Error ErrClosed = base::Error::Sentinel("devkey: closed");

// What a profile needs of any device key. Every Signer becomes one through SignerKey.
class DeviceKey : public protocol::Signer {
 public:
  virtual void Close() = 0;
};

// A software signer seen as a device key; Close does nothing.
class SignerKey : public DeviceKey {
 public:
  explicit SignerKey(std::shared_ptr<protocol::Signer> signer) : signer_(std::move(signer)) {}
  protocol::PublicKey Public() const override { return signer_->Public(); }
  base::Result<std::string> Sign(std::string_view message) override { return signer_->Sign(message); }
  void Close() override {}

 private:
  std::shared_ptr<protocol::Signer> signer_;
};

// One opened TPM-held key.
class Key : public DeviceKey {
 public:
  ~Key() override;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // The P-256 ECDSA signature of SHA-256(message), r then s, 32 bytes each.
  base::Result<std::string> Sign(std::string_view message) override;
  // es256 and the 65-byte uncompressed point; fixed at opening.
  protocol::PublicKey Public() const override { return pub_; }
  // Frees the key and its provider; always succeeds, may be called again.
  void Close() override;

  const std::string& Name() const { return name_; }
  // Whether this opening created the key.
  bool Created() const { return created_; }

  struct Handles;  // provider and key handles (devkey.cpp)

 private:
  Key(std::string name, std::unique_ptr<Handles> handles, protocol::PublicKey pub, bool created);
  friend base::Result<std::unique_ptr<Key>> Open(const std::string& name, bool create);
  friend base::Status Delete(const std::string& name);

  std::mutex mu_;
  std::string name_;
  std::unique_ptr<Handles> h_;
  protocol::PublicKey pub_;
  bool created_ = false;
};

// Opens the TPM key of that name; with create, makes it when there is none. A key that fails
// the hardware checks is refused, and deleted again when this opening made it.
base::Result<std::unique_ptr<Key>> Open(const std::string& name, bool create);

// Removes a TPM key for good (after the same checks as Open).
base::Status Delete(const std::string& name);

// Opens a profile's key by its key store: "" is the TPM key store; "browser" keys are kept by
// a browser shell, which this build doesn't provide.
base::Result<std::unique_ptr<DeviceKey>> OpenStore(const std::string& keyStore,
                                                   const std::string& keyName, bool create);

// The key id of a profile's stored key: opened without creating, read, closed.
base::Result<std::string> KeyID(const std::string& keyStore, const std::string& keyName);

// Whether this computer has a TPM the provider can reach: TPM2OPENSSL_TCTI names one, or the
// kernel's resource manager is there.
bool TpmPresent();

// The user's Orvane data folder: $XDG_DATA_HOME/Orvane (default ~/.local/share/Orvane).
base::Result<std::string> DataDir();
// The folder of TPM key blobs: $XDG_DATA_HOME/Orvane/keys (default ~/.local/share/...).
base::Result<std::string> KeysDir();
// The blob file of a key name inside KeysDir (the name escaped so that it stays one file name).
base::Result<std::string> KeyFile(const std::string& name);

// A P-256 key made inside the TPM whose every use needs an authorization value (a passkey's
// PIN): the TPM itself refuses a signature without it, and counts each refusal towards its
// dictionary-attack lockout. The caller keeps the blob, which is useless outside this TPM.
struct AuthKey {
  std::string Blob;    // "TSS2 PRIVATE KEY" PEM
  std::string Public;  // the 65-byte uncompressed point
};

// The TPM refused the authorization value (TPM_RC_AUTH_FAIL, TPM_RC_BAD_AUTH).
inline const base::Error ErrAuthFail =
    base::Error::Sentinel("devkey: the TPM refused the key's authorization value");
// The TPM refuses every authorization for now: too many failures (TPM_RC_LOCKOUT).
inline const base::Error ErrLockout =
    base::Error::Sentinel("devkey: the TPM is locked after too many wrong authorizations");

// Makes a new key with auth as its authorization value, after the same hardware checks as Open.
base::Result<AuthKey> CreateAuthKey(std::string_view auth);
// The DER ECDSA signature of SHA-256(message) by the key of blob, authorised by auth. A refusal
// by the TPM is ErrAuthFail or ErrLockout, carrying the TPM's own answer.
base::Result<std::string> SignWithAuth(std::string_view blob, std::string_view auth,
                                       std::string_view message);

// The blob of the same key with newAuth as its authorization value, changed inside the TPM
// (TPM2_ObjectChangeAuth, authorised by oldAuth). The old blob keeps working with oldAuth: the
// caller replaces it.
base::Result<std::string> ChangeAuth(std::string_view blob, std::string_view oldAuth,
                                     std::string_view newAuth);

// The TPM's dictionary-attack state, read from its variable properties.
struct Lockout {
  std::uint32_t Failures = 0;         // authorization failures counted now
  std::uint32_t MaxTries = 0;         // failures allowed before the lockout
  std::uint32_t IntervalSeconds = 0;  // one failure is forgiven after each interval
  std::uint32_t RecoverySeconds = 0;  // the lockout hierarchy's own wait
  bool InLockout = false;
};
base::Result<Lockout> LockoutState();

namespace detail {
// The TPM response code carried in an OpenSSL error's data from the tpm2 provider ("2446 tpm:
// ..."), or 0.
std::uint32_t TpmCodeOf(std::string_view data);
// The TPM object attributes of a key blob ("TSS2 PRIVATE KEY").
base::Result<std::uint32_t> BlobAttributes(std::string_view pem);
// Tests only: the provider that makes new keys ("tpm2" unless changed), to see the refusal of
// a key that isn't held in hardware.
void SetKeygenProviderForTesting(std::string provider);
// Tests only: the TPM device looked for when no TCTI is set ("" puts back /dev/tpmrm0), so
// that a computer without any TPM can be shown on one that has one.
void SetTpmDeviceForTesting(std::string device);
}  // namespace detail

}  // namespace orvane::devkey
