// ES256 (ECDSA P-256 over SHA-256) keys as passkeys use them: public keys as the 65-byte
// uncompressed point, signatures in DER as WebAuthn carries them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "control/base/result.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace orvane::signin {

class ES256Key {
 public:
  static base::Result<ES256Key> Generate();
  // From the DER private key that PrivateDer gives.
  static base::Result<ES256Key> FromPrivateDer(std::string_view der);

  std::string PrivateDer() const;
  // The 65-byte uncompressed public point.
  std::string PublicRaw() const;
  // A DER ECDSA signature over SHA-256(message).
  base::Result<std::string> Sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const;
  };
  explicit ES256Key(EVP_PKEY* k) : key_(k, Free{}) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// True when raw is a P-256 point in uncompressed form that lies on the curve.
bool ValidES256Point(std::string_view raw);

// True when der is a DER ECDSA signature by raw over SHA-256(message). Never an error.
bool VerifyES256(std::string_view raw, std::string_view message, std::string_view der);

// True when der is a signature over SHA-256(message) by the key of the DER X.509 certificate.
bool VerifyWithCertificate(std::string_view certDer, std::string_view message,
                           std::string_view der);

}  // namespace orvane::signin
