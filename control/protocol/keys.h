// Public keys, key ids and signers. Two algorithms: "es256" (P-256, raw r‖s signatures over
// SHA-256) and "ed25519" (plain Ed25519 over the message).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "control/base/error.h"
#include "control/base/result.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace orvane::protocol {

inline const base::Error ErrInvalidPublicKey = base::Error::Sentinel("protocol: invalid public key");
inline const base::Error ErrUnauthenticated = base::Error::Sentinel("unauthenticated");

inline constexpr std::string_view kAlgES256 = "es256";
inline constexpr std::string_view kAlgEd25519 = "ed25519";

// "k" + the first 26 base32 characters (lower case) of SHA-256(alg ‖ 0x00 ‖ raw).
std::string Kid(std::string_view alg, std::string_view raw);

struct PublicKey {
  std::string Alg;
  std::string Raw;  // es256: 65-byte uncompressed point; ed25519: 32 bytes

  std::string Kid() const { return protocol::Kid(Alg, Raw); }
  // "protocol: invalid public key" or "protocol: unknown algorithm %q".
  base::Status Validate() const;
  // Never an error: false for anything that doesn't verify.
  bool VerifySig(std::string_view message, std::string_view sig) const;
  bool operator==(const PublicKey&) const = default;
};

// Anything that signs: the software key, the TPM-held device key, the serialising wrapper.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual PublicKey Public() const = 0;
  virtual base::Result<std::string> Sign(std::string_view message) = 0;
};

// A software Ed25519 key: Key is the 32-byte seed followed by the 32-byte public key.
class Ed25519Signer : public Signer {
 public:
  // From a 64-byte key (seed ‖ public).
  explicit Ed25519Signer(std::string key);
  // By the standard seed expansion from a 32-byte seed.
  static base::Result<Ed25519Signer> FromSeed(std::string_view seed);

  PublicKey Public() const override;
  base::Result<std::string> Sign(std::string_view message) override;
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
  // OpenSSL's form of the key, made once: making it derives the public point, which costs
  // about as much as a signature.
  std::shared_ptr<evp_pkey_st> pkey_;
};

// A new key from the system's secure random source.
Ed25519Signer NewEd25519Signer();

// Converts an ECDSA signature in DER form to raw r‖s (64 bytes); used by es256 signers.
base::Result<std::string> ECDSADerToRaw(std::string_view der);

}  // namespace orvane::protocol
