/*
 * Thin wrappers over OpenSSL that return hashes, MACs and random bytes as raw byte strings sized
 * to their outputs.
 */
#include "control/base/crypto.h"

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace orvane::base {

std::string Sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  // SHA-256 gives a 32-byte tag, so out is sized for it up front and HMAC fills it in place.
  std::string out(32, '\0');
  unsigned int len = 32;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // A request for zero bytes skips the call and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    std::abort();  // no secure randomness: nothing safe can continue
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Sizes are compared first because CRYPTO_memcmp needs equal lengths, so only where equal-length
  // inputs differ stays hidden.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orvane::base
