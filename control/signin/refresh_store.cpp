/*
 * Keeps the SSO refresh token encrypted on disk. SaveRefreshWith gets a 32-byte key from a
 * KeyStore, creating one if needed, and seals the token with AES-256-GCM, using
 * settings::kRefreshEntropy as additional authenticated data. The sealed bytes, nonce then
 * ciphertext then tag, are written through WriteSecretFile. LoadRefreshWith reads the file first,
 * then asks for the key without creating one, and opens it. The default store keeps the key
 * base64url-encoded in the desktop secret service under one "purpose" attribute.
 */
#include "control/signin/refresh_store.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/signin/secret_file.h"
#include "control/signin/settings.h"
#include "control/signin/sso.h"

namespace orvane::signin {
namespace {

// Sealed layout: a 12-byte nonce, ciphertext as long as the plaintext, then a 16-byte tag. For
// example, a 100-byte token seals to 128 bytes.
constexpr std::size_t kNonce = 12, kTag = 16;

// The schema is built once. Its name is a static string, so the c_str pointer stays valid for as
// long as the schema does; the null attribute entry ends the attribute list.
const SecretSchema* schema() {
  static const std::string name(settings::kRefreshSchema);
  static const SecretSchema s = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

class SecretService : public KeyStore {
 public:
  // A lookup error is reported first. A stored value that doesn't decode to exactly 32 bytes is
  // reported as damaged, not replaced. Only when nothing is stored and create is set is a fresh
  // random key stored in the default collection.
  base::Result<std::string> Key(bool create) override {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "purpose",
                                               "sso-refresh-key", nullptr);
    if (err != nullptr) return noStore(err);
    if (found != nullptr) {
      std::string text = found;
      secret_password_free(found);
      auto key = base::Base64URLDecode(text);
      if (!key || key->size() != 32) return base::Error("signin: the stored token key is damaged");
      return *key;
    }
    if (!create) return base::Detail(ErrNoProtectedStore, "no token key stored yet");
    std::string key = base::RandomBytes(32);
    std::string text = base::Base64URLEncode(key);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Orvane SSO refresh token key",
                               text.c_str(), nullptr, &err, "purpose", "sso-refresh-key", nullptr);
    if (err != nullptr) return noStore(err);
    return key;
  }

 private:
  // Takes the GError, frees it and keeps only its message.
  static base::Error noStore(GError* err) {
    std::string msg = err->message ? err->message : "unknown";
    g_error_free(err);
    return base::Detail(ErrNoProtectedStore, msg);
  }
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// A fresh nonce per call means sealing the same token twice gives different bytes. The tag is
// placed at kNonce + plain.size(), since GCM's update emits one output byte per input byte.
base::Result<std::string> seal(const std::string& key, std::string_view plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> c(EVP_CIPHER_CTX_new());
  std::string nonce = base::RandomBytes(kNonce);
  std::string out = nonce;
  out.resize(kNonce + plain.size() + kTag);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(settings::kRefreshEntropy.data());
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()),
                                    reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &len, aad, static_cast<int>(settings::kRefreshEntropy.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), o + kNonce, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), o + kNonce + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + kNonce + plain.size()) == 1;
  if (!ok) return base::Error("signin: protect: encryption failed");
  return out;
}

// Anything shorter than 28 bytes is rejected before decryption; the nonce is the first 12 bytes. A
// wrong key, different additional data and altered bytes all fail at the tag check with the same
// message.
base::Result<std::string> open(const std::string& key, std::string_view sealed) {
  if (sealed.size() < kNonce + kTag) return base::Error("signin: unprotect: the token file is damaged");
  std::string tag(sealed.substr(sealed.size() - kTag));
  std::string_view body = sealed.substr(kNonce, sealed.size() - kNonce - kTag);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> c(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int len = 0, fin = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(settings::kRefreshEntropy.data());
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()),
                                    reinterpret_cast<const unsigned char*>(sealed.data())) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &len, aad, static_cast<int>(settings::kRefreshEntropy.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(body.data()),
                              static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  if (!ok) return base::Error("signin: unprotect: the token file doesn't open with this user's key");
  return out;
}

}  // namespace

std::shared_ptr<KeyStore> SecretServiceKeys() { return std::make_shared<SecretService>(); }

// The first save creates the key.
base::Status SaveRefreshWith(KeyStore& keys, const std::string& path, std::string_view token) {
  auto key = keys.Key(true);
  if (!key) return base::Wrap("signin: protect", key.error());
  ORVANE_TRY(std::string sealed, seal(*key, token));
  return WriteSecretFile(path, sealed);
}

// The file is read before the key is looked up, so a missing file reports ErrNoFile even when no
// key exists. Key(false) doesn't create one.
base::Result<std::string> LoadRefreshWith(KeyStore& keys, const std::string& path) {
  ORVANE_TRY(std::string sealed, ReadFile(path));
  auto key = keys.Key(false);
  if (!key) return base::Wrap("signin: unprotect", key.error());
  return open(*key, sealed);
}

base::Status SaveRefresh(const std::string& path, std::string_view token) {
  return SaveRefreshWith(*SecretServiceKeys(), path, token);
}

base::Result<std::string> LoadRefresh(const std::string& path) {
  return LoadRefreshWith(*SecretServiceKeys(), path);
}

}  // namespace orvane::signin
