/*
 * Wraps OpenSSL EVP keys for ES256. An ES256Key owns a P-256 key through a shared_ptr with an
 * EVP_PKEY_free deleter, so copies of it share one key. Keys come from EVP_EC_gen or from a DER
 * private key. They leave as DER, as the 65-byte public point, or as DER signatures, with
 * DigestSign hashing the message with SHA-256. Verification runs the other way: publicFromRaw
 * rebuilds a public key from a raw point and checks it lies on the curve, and verifyWith runs
 * DigestVerify, both for raw points and for a certificate's key.
 */
#include "control/signin/es256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

namespace orvane::signin {
namespace {

base::Error keyError(std::string_view what) {
  return base::Error("signin: ES256 key: " + std::string(what));
}

// Deleters for unique_ptr, so each OpenSSL object is freed on every early return.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

PkeyPtr publicFromRaw(std::string_view raw) {
  // Only the uncompressed form is taken: 65 bytes with a leading 0x04 tag, then X and Y; a
  // compressed 33-byte point is refused here.
  if (raw.size() != 65 || raw[0] != 0x04) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // OSSL_PARAM takes non-const buffers, so the group name and the point are copied into local
  // storage that outlives params.
  char group[] = "P-256";
  std::string point(raw);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  // out owns the key from here, so it is freed if the public check below fails.
  PkeyPtr out(key);
  // fromdata decodes the point; a full public check also refuses points off the curve.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return out;
}

bool verifyWith(EVP_PKEY* key, std::string_view message, std::string_view der) {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  // EVP_DigestVerify returns 1 only for a valid signature; 0 and negative errors both become
  // false, so malformed DER is just a failed check.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                          der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

void ES256Key::Free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

base::Result<ES256Key> ES256Key::Generate() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) return keyError("generate");
  return ES256Key(k);
}

base::Result<ES256Key> ES256Key::FromPrivateDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_AutoPrivateKey accepts any key type it recognises, so the checks below are what reject a
  // non-EC key that parsed fine.
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (k == nullptr) return keyError("read private key");
  ES256Key key(k);
  // key is built first so k is freed when this error return drops it; a public point of any length
  // other than 65 is refused as well.
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC || key.PublicRaw().size() != 65) {
    return base::Error("signin: ES256 key: not a P-256 key");
  }
  return key;
}

std::string ES256Key::PrivateDer() const {
  unsigned char* buf = nullptr;
  int n = i2d_PrivateKey(key_.get(), &buf);
  // On failure an empty string comes back, not an error, so callers see an empty key.
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  // The buffer holds the private key, so it is wiped before it is freed.
  OPENSSL_clear_free(buf, static_cast<std::size_t>(n));
  return out;
}

std::string ES256Key::PublicRaw() const {
  unsigned char buf[65];
  std::size_t len = 0;
  // buf fits exactly a 65-byte point; a longer encoding makes the call fail and gives an empty
  // string.
  if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf,
                                      sizeof buf, &len) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(buf), len);
}

base::Result<std::string> ES256Key::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
    return keyError("sign");
  }
  std::size_t len = 0;
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  // The first call, with a null buffer, only reports the largest signature size. The second writes
  // the signature and sets len to its real size, which for DER ECDSA can be smaller, hence the
  // resize.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1) {
    return keyError("sign");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                     message.size()) != 1) {
    return keyError("sign");
  }
  sig.resize(len);
  return sig;
}

// A malformed or off-curve point gives false here and in VerifyES256, so callers can't tell a bad
// key from a bad signature.
bool ValidES256Point(std::string_view raw) { return publicFromRaw(raw) != nullptr; }

bool VerifyES256(std::string_view raw, std::string_view message, std::string_view der) {
  PkeyPtr key = publicFromRaw(raw);
  return key && verifyWith(key.get(), message, der);
}

bool VerifyWithCertificate(std::string_view certDer, std::string_view message,
                           std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (cert == nullptr) return false;
  // get0 borrows the key from cert, so it is used before X509_free and never freed on its own.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  bool ok = key != nullptr && verifyWith(key, message, der);
  X509_free(cert);
  return ok;
}

}  // namespace orvane::signin
