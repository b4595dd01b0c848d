/*
 * Verifies es256 and ed25519 signatures from raw public-key bytes, derives key ids, and signs with
 * a software Ed25519 key. Each verification builds a fresh OpenSSL key. A P-256 point is checked
 * against the curve before it is built from OSSL parameters, and a raw r‖s signature is re-encoded
 * as DER for OpenSSL's verifier. Ed25519Signer keeps its 64-byte seed-plus-public string and an
 * OpenSSL key built once from the seed, which Sign reuses. ECDSADerToRaw does the reverse
 * conversion, turning a DER signature into the 64-byte form VerifySig accepts.
 */
#include "control/protocol/keys.h"

#include <cctype>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"

namespace orvane::protocol {
namespace {

// These deleters free keys and digest contexts on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool validP256Point(std::string_view raw) {
  // Only the uncompressed form is accepted: 65 bytes made of a 0x04 prefix and then 32-byte x and
  // y. A point off the curve or at infinity fails.
  if (raw.size() != 65 || static_cast<unsigned char>(raw[0]) != 0x04) return false;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* pt = EC_POINT_new(group);
  bool ok = EC_POINT_oct2point(group, pt, u8(raw), raw.size(), nullptr) == 1 &&
            EC_POINT_is_on_curve(group, pt, nullptr) == 1 &&
            EC_POINT_is_at_infinity(group, pt) == 0;
  EC_POINT_free(pt);
  EC_GROUP_free(group);
  return ok;
}

PkeyPtr p256Public(std::string_view raw) {
  // A bad point and a failed OpenSSL build both give nullptr, so callers cannot tell them apart.
  if (!validP256Point(raw)) return nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, raw.data(), raw.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return PkeyPtr(pkey);
}

// raw r‖s → DER, for OpenSSL's verifier.
std::string rawToDer(std::string_view sig) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  // The first 32 bytes are r and the last 32 are s, both big-endian; VerifySig has already
  // required a 64-byte signature. ECDSA_SIG_set0 hands r and ss to s, so freeing s frees them too.
  BIGNUM* r = BN_bin2bn(u8(sig), 32, nullptr);
  BIGNUM* ss = BN_bin2bn(u8(sig) + 32, 32, nullptr);
  ECDSA_SIG_set0(s, r, ss);
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(s, &der);
  std::string out;
  // An empty result means the encoding failed, and VerifySig then returns false.
  if (n > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

bool digestVerify(EVP_PKEY* pkey, const EVP_MD* md, std::string_view msg, std::string_view sig) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // md is SHA-256 for es256 and nullptr for Ed25519, which hashes internally, so the whole message
  // goes through one EVP_DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey) != 1) return false;
  return EVP_DigestVerify(ctx.get(), u8(sig), sig.size(), u8(msg), msg.size()) == 1;
}

}  // namespace

std::string Kid(std::string_view alg, std::string_view raw) {
  std::string input(alg);
  // The zero byte separates alg from raw, so the same bytes under two algorithms give different
  // ids. The 26 base32 characters carry 130 of the digest's 256 bits, and with the "k" prefix the
  // id is 27 characters.
  input.push_back('\0');
  input.append(raw);
  std::string b32 = base::Base32Encode(base::Sha256(input)).substr(0, 26);
  for (char& c : b32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "k" + b32;
}

base::Status PublicKey::Validate() const {
  if (Alg == kAlgES256) {
    if (!validP256Point(Raw)) return ErrInvalidPublicKey;
    return {};
  }
  if (Alg == kAlgEd25519) {
    if (Raw.size() != 32) return ErrInvalidPublicKey;
    return {};
  }
  return base::Error("protocol: unknown algorithm " + base::Quote(Alg));
}

bool PublicKey::VerifySig(std::string_view message, std::string_view sig) const {
  // Both algorithms use 64-byte signatures: r‖s for es256 and the native form for Ed25519. Any
  // other length returns false before a key is built.
  if (sig.size() != 64) return false;
  if (Alg == kAlgES256) {
    PkeyPtr pkey = p256Public(Raw);
    if (!pkey) return false;
    std::string der = rawToDer(sig);
    return !der.empty() && digestVerify(pkey.get(), EVP_sha256(), message, der);
  }
  if (Alg == kAlgEd25519) {
    if (Raw.size() != 32) return false;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(Raw), Raw.size()));
    return pkey && digestVerify(pkey.get(), nullptr, message, sig);
  }
  return false;
}

Ed25519Signer::Ed25519Signer(std::string key) : key_(std::move(key)) {
  // A key of any other length leaves pkey_ empty, and Sign then reports the length. Only the first
  // 32 bytes, the seed, build the OpenSSL key, while Public returns the stored second half.
  if (key_.size() != 64) return;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(key_), 32);
  if (pkey != nullptr) pkey_ = std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free);
}

base::Result<Ed25519Signer> Ed25519Signer::FromSeed(std::string_view seed) {
  if (seed.size() != 32) return base::Error("protocol: ed25519 seed must be 32 bytes");
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(seed), seed.size()));
  if (!pkey) return base::Error("protocol: ed25519 key from seed failed");
  // The public half comes from OpenSSL's own expansion of the seed, so the 64-byte key built here
  // pairs the seed with its actual public key.
  std::string pub(32, '\0');
  std::size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()),
                                  &len) != 1 ||
      len != 32)
    return base::Error("protocol: ed25519 public key failed");
  return Ed25519Signer(std::string(seed) + pub);
}

PublicKey Ed25519Signer::Public() const {
  // A signer built from a wrong-length key reports an empty Raw, which Validate rejects for
  // ed25519.
  return PublicKey{std::string(kAlgEd25519), key_.size() == 64 ? key_.substr(32) : std::string()};
}

base::Result<std::string> Ed25519Signer::Sign(std::string_view message) {
  if (key_.size() != 64) return base::Error("protocol: ed25519 key must be 64 bytes");
  if (!pkey_) return base::Error("protocol: ed25519 key failed");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 signs the message itself with no separate digest, so md is nullptr and the signature
  // is always 64 bytes.
  std::string sig(64, '\0');
  std::size_t len = 64;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, u8(message),
                     message.size()) != 1 ||
      len != 64)
    return base::Error("protocol: ed25519 signing failed");
  return sig;
}

Ed25519Signer NewEd25519Signer() {
  auto s = Ed25519Signer::FromSeed(base::RandomBytes(32));
  return std::move(*s);
}

base::Result<std::string> ECDSADerToRaw(std::string_view der) {
  const unsigned char* p = u8(der);
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  // The DER must be consumed exactly: trailing bytes after a valid signature are rejected, just
  // like input d2i cannot parse.
  if (sig == nullptr || p != u8(der) + der.size()) {
    ECDSA_SIG_free(sig);
    return base::Error("protocol: malformed ECDSA signature");
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  std::string out(64, '\0');
  // r and s are each left-padded to 32 bytes, so a 31-byte r gets one leading zero. BN_bn2binpad
  // returns -1 for a value longer than 32 bytes, and that fails the conversion.
  bool ok = BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32) == 32 &&
            BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return base::Error("protocol: malformed ECDSA signature");
  return out;
}

}  // namespace orvane::protocol
