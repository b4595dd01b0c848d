/*
 * Keeps a device's signing key inside a TPM. OpenSSL's tpm2 provider, in a library context of its
 * own, generates a P-256 key whose wrapped blob is stored as a PEM file under the data directory.
 * A key is used only after checks that the provider holds it and that its attributes forbid
 * export. Open finds or creates the blob, checks it and returns a Key whose Handles own the
 * context, providers and key; Sign turns the DER signature into 64 raw bytes. Other calls make
 * keys guarded by an authorization value, sign with them, change that value through the Esys
 * interface, and read the lockout state.
 */
#include "control/devkey/devkey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ecdsa.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include "control/base/files.h"
#include "control/base/quote.h"

namespace orvane::devkey {

namespace files = base::files;

namespace {

// The implementation-type bit that says the TPM holds the key.
constexpr unsigned kImplHardware = 1;

// Guards both process-wide settings below. The ForTesting setters change them, and every reader
// copies them under the lock.
std::mutex keygenMu;
std::string keygenProvider = "tpm2";
std::string tpmDevice = "/dev/tpmrm0";  // the kernel's TPM resource manager

std::string currentKeygenProvider() {
  std::lock_guard<std::mutex> g(keygenMu);
  return keygenProvider;
}

std::string currentTpmDevice() {
  std::lock_guard<std::mutex> g(keygenMu);
  return tpmDevice;
}

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(v);
}

// The OpenSSL error queue as one text (and cleared), or `fallback` when it is empty.
std::string sslErrors(std::string_view fallback) {
  std::string out;
  // ERR_get_error removes each entry as it reads it, so the queue is empty afterwards. The entries
  // are joined with "; ".
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string(fallback) : out;
}

// The characters KeyFile copies into a file name unchanged. Every other byte, '/' and '.'
// included, becomes %XX, so the name part has no '/' and the only '.' is the one before the
// suffix.
bool keepChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '_' || c == '-';
}

// TPM object attributes that keep a key's private half inside the TPM that made it.
constexpr std::uint32_t kFixedTPM = 0x2, kFixedParent = 0x10, kSensitiveDataOrigin = 0x20;
// A blob passes only when all three bits are set.
constexpr std::uint32_t kNonDuplicable = kFixedTPM | kFixedParent | kSensitiveDataOrigin;

}  // namespace

namespace detail {

// Reads the objectAttributes word from the blob's public area without touching the TPM. The PEM
// label must be exactly "TSS2 PRIVATE KEY". The first OCTET STRING in the sequence is taken as the
// public area. If it is missing or shorter than 10 bytes, the result is the cut-short error.
base::Result<std::uint32_t> BlobAttributes(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio, &name, &header, &der, &len);
  BIO_free(bio);
  std::string pemName = ok == 1 && name != nullptr ? name : "";
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (ok != 1 || pemName != "TSS2 PRIVATE KEY") {
    OPENSSL_free(der);
    ERR_clear_error();
    return base::Error("devkey: the key file isn't a TPM key blob");
  }
  // SEQUENCE { type OID, [0] emptyAuth OPTIONAL, parent INTEGER, pubkey OCTET STRING,
  // privkey OCTET STRING }: the public area is the first octet string.
  const unsigned char* p = der;
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, len);
  std::string pub;
  for (int i = 0; seq != nullptr && i < sk_ASN1_TYPE_num(seq); ++i) {
    ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
    if (ASN1_TYPE_get(t) == V_ASN1_OCTET_STRING) {
      pub.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.octet_string)),
                 static_cast<std::size_t>(ASN1_STRING_length(t->value.octet_string)));
      break;
    }
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  OPENSSL_free(der);
  ERR_clear_error();
  // TPM2B_PUBLIC: size (2), then TPMT_PUBLIC: type (2), nameAlg (2), objectAttributes (4).
  if (pub.size() < 10) return base::Error("devkey: the key file's public area is cut short");
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(pub[i])); };
  // Bytes 6 to 9 follow the 2-byte size, type and nameAlg fields and are read big-endian: bytes 00
  // 04 00 72 give 0x00040072.
  return (byte(6) << 24) | (byte(7) << 16) | (byte(8) << 8) | byte(9);
}

}  // namespace detail

// Owns one key's library context, both providers and the EVP key. Free nulls every pointer, so a
// second Free, or the destructor after Free, does nothing. The context is freed last because the
// providers and the key belong to it.
struct Key::Handles {
  OSSL_LIB_CTX* lib = nullptr;
  OSSL_PROVIDER* tpm = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_PKEY* pkey = nullptr;

  ~Handles() { Free(); }
  void Free() {
    // The key goes first: freeing it flushes its object out of the TPM through the provider.
    if (pkey != nullptr) EVP_PKEY_free(pkey);
    if (tpm != nullptr) OSSL_PROVIDER_unload(tpm);
    if (base != nullptr) OSSL_PROVIDER_unload(base);
    if (lib != nullptr) OSSL_LIB_CTX_free(lib);
    pkey = nullptr;
    tpm = nullptr;
    base = nullptr;
    lib = nullptr;
  }
};

namespace {

// The TPM through the tpm2 provider, in a library context of its own so that nothing else in
// the process picks TPM algorithms by accident. The provider reads TPM2OPENSSL_TCTI itself.
base::Result<std::unique_ptr<Key::Handles>> openProvider() {
  // Refuses early with ErrUnsupported when there is neither a TCTI setting nor the device, so a
  // machine without a TPM gets that error rather than a provider failure. If either provider fails
  // to load, returning frees h and whatever was loaded.
  const std::string device = currentTpmDevice();
  if (env("TPM2OPENSSL_TCTI").empty() && ::access(device.c_str(), F_OK) != 0) {
    return base::Detail(ErrUnsupported,
                        fmt::format("no TPM device (no {}, and TPM2OPENSSL_TCTI is not set)", device));
  }
  auto h = std::make_unique<Key::Handles>();
  h->lib = OSSL_LIB_CTX_new();
  if (h->lib == nullptr) return base::Detail(ErrUnsupported, sslErrors("no library context"));
  h->base = OSSL_PROVIDER_load(h->lib, "default");
  h->tpm = OSSL_PROVIDER_load(h->lib, "tpm2");
  if (h->base == nullptr || h->tpm == nullptr) {
    return base::Detail(ErrUnsupported, sslErrors("the tpm2 provider didn't load"));
  }
  // Clears leftovers so later error texts don't include them.
  ERR_clear_error();
  return h;
}

// Exports only the public half and expects an uncompressed P-256 point: 65 bytes, a first byte of
// 4, then the 32-byte X and Y. Anything else is an error, including a missing parameter, which
// leaves raw empty.
base::Result<std::string> readPublic(EVP_PKEY* pkey) {
  OSSL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pkey, EVP_PKEY_PUBLIC_KEY, &params) != 1) {
    return base::Error("export public key: " + sslErrors("no public key"));
  }
  std::string raw;
  if (const OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PUB_KEY)) {
    const void* data = nullptr;
    std::size_t len = 0;
    if (OSSL_PARAM_get_octet_string_ptr(p, &data, &len) == 1) {
      raw.assign(static_cast<const char*>(data), len);
    }
  }
  OSSL_PARAM_free(params);
  if (raw.size() != 65 || raw[0] != 4) {
    return base::Error(fmt::format("devkey: unexpected public blob ({} bytes)", raw.size()));
  }
  return raw;
}

// The checks every TPM key passes before use: held by the TPM, private half not exportable.
base::Status checkHardware(EVP_PKEY* pkey, std::string_view blob) {
  // Refuses in three cases: the key's provider isn't tpm2; the provider hands out a private
  // scalar, either in the key-pair data or as a BIGNUM; or the blob lacks one of the three
  // non-duplicable bits. implType is 1 only for tpm2, so a refusal prints 0x0.
  const OSSL_PROVIDER* prov = EVP_PKEY_get0_provider(pkey);
  unsigned implType =
      prov != nullptr && std::string_view(OSSL_PROVIDER_get0_name(prov)) == "tpm2" ? kImplHardware : 0;
  if ((implType & kImplHardware) == 0) {
    return base::Error(
        fmt::format("devkey: the key isn't held in hardware (impl type 0x{:x}): refused", implType));
  }
  bool exportable = false;
  OSSL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pkey, EVP_PKEY_KEYPAIR, &params) == 1) {
    exportable = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PRIV_KEY) != nullptr;
    OSSL_PARAM_free(params);
  }
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1) {
    exportable = true;
    BN_clear_free(priv);
  }
  ERR_clear_error();  // the refusals above are the expected outcome
  // The TPM itself must refuse to let the key move: fixed to this TPM and its parent, made
  // inside it. A duplicable key could be exported under another parent.
  auto attrs = detail::BlobAttributes(blob);
  // A blob whose attributes can't be read is treated as exportable and refused.
  if (!attrs || (*attrs & kNonDuplicable) != kNonDuplicable) exportable = true;
  if (exportable) return base::Error("devkey: the key's private half can be exported: refused");
  return {};
}

// The key of a blob; auth, when not empty, is handed to the provider as the key's authorization
// value (the TPM checks it only when the key is used).
base::Result<EVP_PKEY*> decodeBlob(Key::Handles& h, const std::string& name, std::string_view pem,
                                   std::string_view auth = {}) {
  // Decodes inside the handles' own context, so only the providers loaded there can produce the
  // key. The passphrase is set only when auth is not empty. On success the caller owns the
  // returned key.
  EVP_PKEY* pkey = nullptr;
  OSSL_DECODER_CTX* dc = OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", nullptr, "EC", 0, h.lib, nullptr);
  if (dc == nullptr) return base::Error(fmt::format("open key {}: {}", name, sslErrors("no decoder")));
  if (!auth.empty() &&
      OSSL_DECODER_CTX_set_passphrase(dc, reinterpret_cast<const unsigned char*>(auth.data()),
                                      auth.size()) != 1) {
    OSSL_DECODER_CTX_free(dc);
    return base::Error(fmt::format("open key {}: {}", name, sslErrors("no passphrase")));
  }
  const unsigned char* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t len = pem.size();
  int ok = OSSL_DECODER_from_data(dc, &data, &len);
  OSSL_DECODER_CTX_free(dc);
  if (ok != 1 || pkey == nullptr) {
    return base::Error(fmt::format("open key {}: {}", name, sslErrors("the key file doesn't decode")));
  }
  return pkey;
}

// A new P-256 key made by the keygen provider, with its blob; auth, when not empty, becomes the
// key's authorization value inside the TPM.
base::Result<EVP_PKEY*> generate(Key::Handles& h, std::string& pem, std::string_view auth = {}) {
  // The property query pins both generation and the later encoding to the keygen provider, which
  // is tpm2 unless a test changed it. The copy of auth is wiped after generation whether or not it
  // worked.
  const std::string provider = currentKeygenProvider();
  const std::string propq = "provider=" + provider;
  EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_name(h.lib, "EC", propq.c_str());
  EVP_PKEY* pkey = nullptr;
  char group[] = "P-256";
  std::string userAuth(auth);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_utf8_string("user-auth", userAuth.data(), userAuth.size()),
                         OSSL_PARAM_construct_end()};
  // Ending the list at index 1 drops user-auth, so the key gets no authorization value.
  if (auth.empty()) params[1] = OSSL_PARAM_construct_end();
  bool ok = kc != nullptr && EVP_PKEY_keygen_init(kc) == 1 && EVP_PKEY_CTX_set_params(kc, params) == 1 &&
            EVP_PKEY_generate(kc, &pkey) == 1;
  EVP_PKEY_CTX_free(kc);
  OPENSSL_cleanse(userAuth.data(), userAuth.size());
  if (!ok) {
    EVP_PKEY_free(pkey);
    return base::Detail(ErrUnsupported, "create key: " + sslErrors("key generation failed"));
  }
  // The blob the TPM hands out is the key wrapped under its storage key: useless elsewhere.
  BIO* bio = BIO_new(BIO_s_mem());
  OSSL_ENCODER_CTX* ec =
      OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_KEYPAIR, "PEM", nullptr, propq.c_str());
  ok = ec != nullptr && OSSL_ENCODER_to_bio(ec, bio) == 1;
  OSSL_ENCODER_CTX_free(ec);
  if (ok) {
    char* data = nullptr;
    // The pointer points into the BIO, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  // An encoder that writes nothing also counts as failure. The key is freed so the caller has
  // nothing to clean up.
  if (!ok || pem.empty()) {
    EVP_PKEY_free(pkey);
    return base::Error("persist key: " + sslErrors("the key has no blob"));
  }
  return pkey;
}

// Writes the blob atomically with mode 0600 before the key is used. If the write fails, the key is
// freed and the error is wrapped as "persist key".
base::Result<EVP_PKEY*> createKey(Key::Handles& h, const std::string& file, std::string& pem) {
  ORVANE_TRY(EVP_PKEY* pkey, generate(h, pem));
  files::AtomicWriteOptions opts;
  opts.mode = 0600;
  if (auto st = files::WriteFileAtomic(file, pem, opts); !st) {
    EVP_PKEY_free(pkey);
    return base::Wrap("persist key", st.error());
  }
  return pkey;
}

// The TPM's answer in the OpenSSL error queue (cleared): each error's reason with the data the
// tpm2 provider adds (the TPM response code and its decoded text), and the TPM code itself.
struct TpmAnswer {
  std::string text;
  std::uint32_t code = 0;
};
// Builds one text from every queued error: its reason plus the provider's text data. Each data
// text that starts with a stand-alone number sets code, so the last TPM code in the queue wins. An
// error with neither a reason nor data falls back to OpenSSL's generic string.
TpmAnswer tpmAnswer(std::string_view fallback) {
  TpmAnswer a;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    std::string one;
    if (const char* reason = ERR_reason_error_string(e)) one = reason;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
      if (std::uint32_t c = detail::TpmCodeOf(data)) a.code = c;
      one += (one.empty() ? "" : ": ") + std::string(data);
    }
    if (one.empty()) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      one = buf;
    }
    if (!a.text.empty()) a.text += "; ";
    a.text += one;
  }
  if (a.text.empty()) a.text = std::string(fallback);
  return a;
}

// TPM response codes of a refused authorization (the format-one codes without their session
// number, and the warning of a lockout).
constexpr std::uint32_t kRcAuthFail = 0x08E, kRcBadAuth = 0x0A2, kRcLockout = 0x921;

// Keeps the low 12 bits. When bit 0x80 is set it also drops bit 6 and bits 8 to 11. For example,
// 0x98E becomes 0x80 | 0x0E = 0x8E, which is kRcAuthFail. 0x921 has bit 0x80 clear and stays
// 0x921, which is kRcLockout.
std::uint32_t baseCode(std::uint32_t rc) {
  rc &= 0xFFF;
  return (rc & 0x80) != 0 ? (0x80 | (rc & 0x3F)) : rc;
}

// A DER ECDSA signature of SHA-256(message) from the tpm2 provider; the TPM's refusals are told
// apart so that callers can name a wrong authorization or a lockout.
base::Result<std::string> digestSign(Key::Handles& h, std::string_view message) {
  // Sizes the buffer with EVP_PKEY_get_size and signs in one call. On success len holds the real
  // DER length and the string is cut to it. On failure the TPM code in the error queue picks the
  // error: a failed or bad authorization gives ErrAuthFail, a lockout gives ErrLockout, and
  // anything else a plain error.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The provider can't tell a signature's size in advance; the key's maximum DER size can. The
  // signature must come from the tpm2 provider: any other would only see the public half.
  int max = EVP_PKEY_get_size(h.pkey);
  std::string der(max > 0 ? static_cast<std::size_t>(max) : 0, '\0');
  std::size_t len = der.size();
  // When max <= 0 the provider is never called; the text then comes from whatever is queued, or
  // from the fallback.
  bool ok = md != nullptr && max > 0 &&
            EVP_DigestSignInit_ex(md, nullptr, "SHA256", h.lib, "provider=tpm2", h.pkey, nullptr) == 1 &&
            EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) {
    TpmAnswer a = tpmAnswer("the TPM refused to sign");
    const std::uint32_t c = baseCode(a.code);
    if (c == kRcAuthFail || c == kRcBadAuth) return base::WrapAs("sign: " + a.text, ErrAuthFail);
    if (c == kRcLockout) return base::WrapAs("sign: " + a.text, ErrLockout);
    return base::Error("sign: " + a.text);
  }
  der.resize(std::min(len, der.size()));
  return der;
}

// Best effort: the results of unlink and of the directory sync are ignored, since the callers
// already return an error.
void removeBlob(const std::string& file) {
  ::unlink(file.c_str());
  auto slash = file.find_last_of('/');
  if (slash != std::string::npos) (void)files::SyncDir(file.substr(0, slash));
}

}  // namespace

// The same test openProvider makes before it loads anything.
bool TpmPresent() {
  return !env("TPM2OPENSSL_TCTI").empty() || ::access(currentTpmDevice().c_str(), F_OK) == 0;
}

// An empty or relative XDG_DATA_HOME is ignored in favour of $HOME/.local/share. For example,
// HOME=/home/u gives /home/u/.local/share/Orvane.
base::Result<std::string> DataDir() {
  std::string data = env("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') {
    std::string home = env("HOME");
    if (home.empty()) return base::Error("devkey: neither $XDG_DATA_HOME nor $HOME are defined");
    data = home + "/.local/share";
  }
  return data + "/Orvane";
}

base::Result<std::string> KeysDir() {
  ORVANE_TRY(std::string data, DataDir());
  return data + "/keys";
}

// Escapes with uppercase hex: "a.b" becomes "a%2Eb.tss2" and "x/y" becomes "x%2Fy.tss2". Different
// names therefore map to different files.
base::Result<std::string> KeyFile(const std::string& name) {
  ORVANE_TRY(std::string dir, KeysDir());
  std::string file;
  for (char c : name) {
    if (keepChar(c)) {
      file.push_back(c);
    } else {
      file += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return dir + "/" + file + ".tss2";
}

Key::Key(std::string name, std::unique_ptr<Handles> handles, protocol::PublicKey pub, bool created)
    : name_(std::move(name)), h_(std::move(handles)), pub_(std::move(pub)), created_(created) {}

Key::~Key() { Close(); }

// Freeing the handles flushes the key and frees the context; Sign afterwards returns ErrClosed.
// The destructor calls Close too, and a second call finds nothing to free.
void Key::Close() {
  std::lock_guard<std::mutex> g(mu_);
  h_.reset();
}

// Holds mu_ across the whole TPM call, so one Key signs one message at a time and Close waits for
// a signature in progress.
base::Result<std::string> Key::Sign(std::string_view message) {
  std::lock_guard<std::mutex> g(mu_);
  if (!h_) return ErrClosed;
  ORVANE_TRY(std::string der, digestSign(*h_, message));
  const std::size_t len = der.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  if (sig == nullptr) {
    return base::Error(fmt::format("devkey: the provider returned a {}-byte signature", len));
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  // r and s are each left-padded to 32 bytes, so an r of 31 bytes gets one leading zero, giving
  // the fixed 64-byte r||s form. Either value over 32 bytes is refused, and the message shows
  // their combined length.
  std::string raw(64, '\0');
  bool fits = BN_num_bytes(r) <= 32 && BN_num_bytes(s) <= 32 &&
              BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), 32) == 32 &&
              BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) == 32;
  int size = BN_num_bytes(r) + BN_num_bytes(s);
  ECDSA_SIG_free(sig);
  if (!fits) return base::Error(fmt::format("devkey: the provider returned a {}-byte signature", size));
  return raw;
}

// Three cases for the file. If it reads, it is decoded. If it doesn't exist (ENOENT) and create is
// set, a key is made under a 0700 keys directory. If it exists but can't be read, that is an
// error. Every key, old or new, then passes checkHardware and readPublic, and a refused new key
// has its blob removed.
base::Result<std::unique_ptr<Key>> Open(const std::string& name, bool create) {
  if (name.empty()) return base::Error("devkey: a key name is required");
  ORVANE_TRY(std::string file, KeyFile(name));
  ORVANE_TRY(auto handles, openProvider());

  bool created = false;
  EVP_PKEY* pkey = nullptr;
  std::string pem;
  auto blob = files::ReadFile(file);
  if (blob) {
    pem = *blob;
    ORVANE_TRY(pkey, decodeBlob(*handles, name, pem));
  } else if (::access(file.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (!create) return ErrNotFound;
    ORVANE_TRY(std::string dir, KeysDir());
    if (auto st = files::MakeDirs(dir, 0700); !st) return base::Wrap("devkey", st.error());
    ORVANE_TRY(pkey, createKey(*handles, file, pem));
    created = true;
  } else {
    return base::Error(fmt::format("open key {}: {}", name, blob.error().Message()));
  }
  // From here the handles own pkey, so every error return below frees it with them.
  handles->pkey = pkey;

  auto discard = [&](const base::Error& err) -> base::Error {
    handles.reset();
    if (created) removeBlob(file);  // a refused attempt leaves no key behind
    return err;
  };
  if (auto st = checkHardware(pkey, pem); !st) return discard(st.error());
  auto raw = readPublic(pkey);
  if (!raw) return discard(raw.error());
  // The key is tagged ES256 and carries the 65-byte point from readPublic.
  protocol::PublicKey pub{std::string(protocol::kAlgES256), std::move(*raw)};
  return std::unique_ptr<Key>(new Key(name, std::move(handles), std::move(pub), created));
}

// Opens the key first, so only a name whose blob decodes and passes the checks can be deleted; a
// missing file gives ErrNotFound. The file is unlinked under the key's lock. The handles are freed
// only after a successful unlink, and then the directory is synced.
base::Status Delete(const std::string& name) {
  ORVANE_TRY(auto key, Open(name, false));
  ORVANE_TRY(std::string file, KeyFile(name));
  std::lock_guard<std::mutex> g(key->mu_);
  if (::unlink(file.c_str()) != 0) return files::SysError("delete key", file, errno);
  key->h_.reset();
  auto slash = file.find_last_of('/');
  // KeyFile always puts a '/' before the file name, so slash is found.
  return files::SyncDir(file.substr(0, slash));
}

// An empty store means the local TPM. "browser" and any other name are refused with different
// messages.
base::Result<std::unique_ptr<DeviceKey>> OpenStore(const std::string& keyStore,
                                                   const std::string& keyName, bool create) {
  if (keyStore.empty()) {
    ORVANE_TRY(auto key, Open(keyName, create));
    return std::unique_ptr<DeviceKey>(std::move(key));
  }
  if (keyStore == "browser") {
    return base::Error(
        "this profile's key is kept by a browser: sign in there, or with orvane login on this computer");
  }
  return base::Error(
      fmt::format("the profile's key store {} isn't one this build knows", base::Quote(keyStore)));
}

// Opens without create, so a missing key gives ErrNotFound instead of a new key.
base::Result<std::string> KeyID(const std::string& keyStore, const std::string& keyName) {
  ORVANE_TRY(auto key, OpenStore(keyStore, keyName, false));
  std::string kid = key->Public().Kid();
  key->Close();
  return kid;
}

// Makes a key with an authorization value but writes no file; the blob is returned in out.Blob for
// the caller to keep. The handles, and the key with them, are freed on return.
base::Result<AuthKey> CreateAuthKey(std::string_view auth) {
  if (auth.empty()) return base::Error("devkey: a key's authorization value can't be empty");
  ORVANE_TRY(auto handles, openProvider());
  AuthKey out;
  // Putting the key straight into the handles means a failed check below still frees it.
  ORVANE_TRY(handles->pkey, generate(*handles, out.Blob, auth));
  ORVANE_CHECK(checkHardware(handles->pkey, out.Blob));
  ORVANE_TRY(out.Public, readPublic(handles->pkey));
  return out;
}

// Each call loads the providers, decodes the blob with auth, checks it and signs once; everything
// is freed on return. A wrong auth shows up at signing as ErrAuthFail. Unlike Key::Sign, the DER
// signature is returned unchanged.
base::Result<std::string> SignWithAuth(std::string_view blob, std::string_view auth,
                                       std::string_view message) {
  ORVANE_TRY(auto handles, openProvider());
  ORVANE_TRY(handles->pkey, decodeBlob(*handles, "passkey", blob, auth));
  // A blob planted in the store is refused as a device key would be.
  ORVANE_CHECK(checkHardware(handles->pkey, blob));
  return digestSign(*handles, message);
}

namespace {

struct EsysFree {
  void operator()(ESYS_CONTEXT* c) const { Esys_Finalize(&c); }
};
struct TctiFree {
  void operator()(TSS2_TCTI_CONTEXT* t) const { Tss2_TctiLdr_Finalize(&t); }
};

// The TPM through its own interface, for what the tpm2 provider doesn't do: the same TPM the
// provider talks to (its TCTI, else the kernel's resource manager).
struct Esys {
  // tcti is declared before ctx so that ctx, which uses the TCTI, is destroyed first.
  std::unique_ptr<TSS2_TCTI_CONTEXT, TctiFree> tcti;
  std::unique_ptr<ESYS_CONTEXT, EsysFree> ctx;
};

// Uses the provider's TCTI string when it is set, else "device:" plus the device path. On failure,
// the contexts already made are freed by e's members.
base::Result<Esys> openEsys() {
  std::string conf = env("TPM2OPENSSL_TCTI");
  if (conf.empty()) {
    const std::string device = currentTpmDevice();
    if (::access(device.c_str(), F_OK) != 0) return base::Detail(ErrUnsupported, "no TPM device");
    conf = "device:" + device;
  }
  Esys e;
  TSS2_TCTI_CONTEXT* tctiRaw = nullptr;
  TSS2_RC rc = Tss2_TctiLdr_Initialize(conf.c_str(), &tctiRaw);
  if (rc != TSS2_RC_SUCCESS) {
    return base::Detail(ErrUnsupported, fmt::format("the TPM doesn't answer: {}", Tss2_RC_Decode(rc)));
  }
  e.tcti.reset(tctiRaw);
  ESYS_CONTEXT* esysRaw = nullptr;
  rc = Esys_Initialize(&esysRaw, e.tcti.get(), nullptr);
  if (rc != TSS2_RC_SUCCESS) {
    return base::Detail(ErrUnsupported, fmt::format("the TPM doesn't answer: {}", Tss2_RC_Decode(rc)));
  }
  e.ctx.reset(esysRaw);
  return e;
}

// A TPM refusal of an authorization, told apart as digestSign does.
base::Error tpmRefusal(std::string_view what, TSS2_RC rc) {
  const std::string text = fmt::format("{}: {} {}", what, rc, Tss2_RC_Decode(rc));
  // Only codes with nothing above bit 15 are classed. A code with a layer number set gets 0 and
  // becomes a plain error.
  const std::uint32_t c = (rc >> 16) == 0 ? baseCode(rc) : 0;
  if (c == kRcAuthFail || c == kRcBadAuth) return base::WrapAs(text, ErrAuthFail);
  if (c == kRcLockout) return base::WrapAs(text, ErrLockout);
  return base::Error("devkey: " + text);
}

}  // namespace

// Reads the properties from TPM2_PT_PERMANENT through TPM2_PT_LOCKOUT_RECOVERY in one call and
// picks five by tag. Any that the TPM doesn't return keep Lockout's defaults.
base::Result<Lockout> LockoutState() {
  ORVANE_TRY(Esys esys, openEsys());
  TPMS_CAPABILITY_DATA* data = nullptr;
  TPMI_YES_NO more = 0;
  TSS2_RC rc = Esys_GetCapability(esys.ctx.get(), ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                  TPM2_CAP_TPM_PROPERTIES, TPM2_PT_PERMANENT,
                                  TPM2_PT_LOCKOUT_RECOVERY - TPM2_PT_PERMANENT + 1, &more, &data);
  if (rc != TSS2_RC_SUCCESS) {
    return base::Error(fmt::format("devkey: the TPM's lockout state: {}", Tss2_RC_Decode(rc)));
  }
  Lockout out;
  for (UINT32 i = 0; i < data->data.tpmProperties.count; ++i) {
    const TPMS_TAGGED_PROPERTY& p = data->data.tpmProperties.tpmProperty[i];
    switch (p.property) {
      case TPM2_PT_PERMANENT: out.InLockout = (p.value & TPMA_PERMANENT_INLOCKOUT) != 0; break;
      case TPM2_PT_LOCKOUT_COUNTER: out.Failures = p.value; break;
      case TPM2_PT_MAX_AUTH_FAIL: out.MaxTries = p.value; break;
      case TPM2_PT_LOCKOUT_INTERVAL: out.IntervalSeconds = p.value; break;
      case TPM2_PT_LOCKOUT_RECOVERY: out.RecoverySeconds = p.value; break;
      default: break;
    }
  }
  Esys_Free(data);
  return out;
}

namespace {

// The storage key the tpm2 provider makes its keys under when their parent is the owner
// hierarchy: an ECC P-256 restricted decryption key with AES-128 CFB, made afresh each time
// from the same template (so it is the same key).
TPM2B_PUBLIC storageTemplate() {
  // Must match the provider's template field for field; otherwise CreatePrimary makes a different
  // parent and loading the blob under it fails.
  TPM2B_PUBLIC t{};
  t.publicArea.type = TPM2_ALG_ECC;
  t.publicArea.nameAlg = TPM2_ALG_SHA256;
  t.publicArea.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM |
                                  TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                                  TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
  t.publicArea.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  t.publicArea.parameters.eccDetail.symmetric.keyBits.aes = 128;
  t.publicArea.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  t.publicArea.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  t.publicArea.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  t.publicArea.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  return t;
}

// The five fields of a "TSS2 PRIVATE KEY": type, [0] emptyAuth, parent, public, private.
struct TssKeyFile {
  STACK_OF(ASN1_TYPE)* seq = nullptr;
  // Frees the parsed sequence, and with it every ASN1_TYPE that octets hands out.
  ~TssKeyFile() { sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free); }
  // The octet strings: the first is the public area, the second the private one.
  ASN1_TYPE* octets(int which) const {
    // which counts from zero over octet strings only, skipping the type OID, emptyAuth and parent.
    int seen = 0;
    for (int i = 0; seq != nullptr && i < sk_ASN1_TYPE_num(seq); ++i) {
      ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
      if (ASN1_TYPE_get(t) == V_ASN1_OCTET_STRING && seen++ == which) return t;
    }
    return nullptr;
  }
  static std::string bytes(const ASN1_TYPE* t) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.octet_string)),
                       static_cast<std::size_t>(ASN1_STRING_length(t->value.octet_string)));
  }
};

// Needs both octet strings. A PEM with another label leaves seq null and fails with the same
// message BlobAttributes uses.
base::Status readKeyFile(std::string_view pem, TssKeyFile& out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  int ok = PEM_read_bio(bio, &name, &header, &der, &len);
  BIO_free(bio);
  const bool tss = ok == 1 && name != nullptr && std::string_view(name) == "TSS2 PRIVATE KEY";
  OPENSSL_free(name);
  OPENSSL_free(header);
  const unsigned char* p = der;
  if (tss) out.seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, len);
  OPENSSL_free(der);
  ERR_clear_error();
  if (out.seq == nullptr || out.octets(0) == nullptr || out.octets(1) == nullptr) {
    return base::Error("devkey: the key file isn't a TPM key blob");
  }
  return {};
}

// Re-encodes the whole sequence, so every field except the replaced private area comes back as it
// was read.
base::Result<std::string> writeKeyFile(const TssKeyFile& f) {
  unsigned char* der = nullptr;
  int len = i2d_ASN1_SEQUENCE_ANY(f.seq, &der);
  if (len <= 0) return base::Error("devkey: the key file can't be written: " + sslErrors("encoding failed"));
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio(out, "TSS2 PRIVATE KEY", "", der, len);
  OPENSSL_free(der);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  return pem;
}

// Flushes a loaded TPM object when it goes out of scope. In ChangeAuth, key is destroyed before
// parent and both before esys, so ctx is still live.
struct Flush {
  ESYS_CONTEXT* ctx;
  ESYS_TR handle = ESYS_TR_NONE;
  ~Flush() {
    if (handle != ESYS_TR_NONE) Esys_FlushContext(ctx, handle);
  }
};

}  // namespace

// Changes a key's authorization value inside the TPM and returns a new blob; the input is
// untouched, so the caller must store the result. Steps: read both areas, refuse duplicable keys,
// recreate the storage key as parent, load the key, authorize with oldAuth, get a new private area
// from ObjectChangeAuth, and write it into the parsed sequence.
base::Result<std::string> ChangeAuth(std::string_view blob, std::string_view oldAuth,
                                     std::string_view newAuth) {
  if (newAuth.empty()) return base::Error("devkey: a key's authorization value can't be empty");
  // Both values must fit a TPM2B_AUTH buffer, which the memcpy calls below rely on.
  if (oldAuth.size() > sizeof(TPM2B_AUTH::buffer) || newAuth.size() > sizeof(TPM2B_AUTH::buffer)) {
    return base::Error("devkey: an authorization value is too long for the TPM");
  }
  TssKeyFile f;
  ORVANE_CHECK(readKeyFile(blob, f));
  ORVANE_TRY(std::uint32_t attrs, detail::BlobAttributes(blob));
  if ((attrs & kNonDuplicable) != kNonDuplicable) {
    return base::Error("devkey: the key's private half can be exported: refused");
  }
  const std::string pubBytes = TssKeyFile::bytes(f.octets(0));
  const std::string privBytes = TssKeyFile::bytes(f.octets(1));
  TPM2B_PUBLIC pub{};
  TPM2B_PRIVATE priv{};
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(reinterpret_cast<const uint8_t*>(pubBytes.data()), pubBytes.size(),
                                     nullptr, &pub) != TSS2_RC_SUCCESS ||
      Tss2_MU_TPM2B_PRIVATE_Unmarshal(reinterpret_cast<const uint8_t*>(privBytes.data()), privBytes.size(),
                                      nullptr, &priv) != TSS2_RC_SUCCESS) {
    return base::Error("devkey: the key file's areas don't read");
  }

  ORVANE_TRY(Esys esys, openEsys());
  ESYS_CONTEXT* ctx = esys.ctx.get();
  TPM2B_SENSITIVE_CREATE sensitive{};
  TPM2B_PUBLIC tmpl = storageTemplate();
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION pcrs{};
  Flush parent{ctx};
  TSS2_RC rc = Esys_CreatePrimary(ctx, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                  &sensitive, &tmpl, &outside, &pcrs, &parent.handle, nullptr, nullptr,
                                  nullptr, nullptr);
  if (rc != TSS2_RC_SUCCESS) return tpmRefusal("the storage key", rc);
  Flush key{ctx};
  rc = Esys_Load(ctx, parent.handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &priv, &pub, &key.handle);
  if (rc != TSS2_RC_SUCCESS) return tpmRefusal("load key", rc);
  TPM2B_AUTH old{};
  old.size = static_cast<UINT16>(oldAuth.size());
  std::memcpy(old.buffer, oldAuth.data(), oldAuth.size());
  // The old value is only attached to the handle here. The TPM checks it during ObjectChangeAuth,
  // where a wrong value comes back through tpmRefusal as ErrAuthFail.
  Esys_TR_SetAuth(ctx, key.handle, &old);
  OPENSSL_cleanse(old.buffer, sizeof old.buffer);
  TPM2B_AUTH fresh{};
  fresh.size = static_cast<UINT16>(newAuth.size());
  std::memcpy(fresh.buffer, newAuth.data(), newAuth.size());
  TPM2B_PRIVATE* changed = nullptr;
  rc = Esys_ObjectChangeAuth(ctx, key.handle, parent.handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                             &fresh, &changed);
  OPENSSL_cleanse(fresh.buffer, sizeof fresh.buffer);
  if (rc != TSS2_RC_SUCCESS) return tpmRefusal("change auth", rc);
  // sizeof(TPM2B_PRIVATE) bounds the marshalled size, and used gives the real length.
  std::string out(sizeof(TPM2B_PRIVATE), '\0');
  std::size_t used = 0;
  rc = Tss2_MU_TPM2B_PRIVATE_Marshal(changed, reinterpret_cast<uint8_t*>(out.data()), out.size(), &used);
  Esys_Free(changed);
  if (rc != TSS2_RC_SUCCESS) return base::Error("devkey: the changed key doesn't write");
  out.resize(used);
  // ObjectChangeAuth returns only a new private area, so only the second octet string is replaced
  // and the public area stays as read.
  ASN1_OCTET_STRING_set(f.octets(1)->value.octet_string, reinterpret_cast<const unsigned char*>(out.data()),
                        static_cast<int>(out.size()));
  return writeKeyFile(f);
}

namespace detail {
// Reads up to 10 leading decimal digits, which must be followed by a space or the end of the text.
// "2446 tpm:..." gives 2446, while "24x" or text that doesn't start with a digit gives 0, which
// tpmAnswer takes as no code.
std::uint32_t TpmCodeOf(std::string_view data) {
  std::uint32_t code = 0;
  std::size_t i = 0;
  for (; i < data.size() && i < 10 && data[i] >= '0' && data[i] <= '9'; ++i) {
    code = code * 10 + static_cast<std::uint32_t>(data[i] - '0');
  }
  // The number must stand alone: "2446 tpm:session(1):...".
  if (i == 0 || (i < data.size() && data[i] != ' ')) return 0;
  return code;
}
}  // namespace detail

namespace detail {
// Lets tests send key generation to another provider. checkHardware still refuses any key not held
// by tpm2.
void SetKeygenProviderForTesting(std::string provider) {
  std::lock_guard<std::mutex> g(keygenMu);
  keygenProvider = std::move(provider);
}
void SetTpmDeviceForTesting(std::string device) {
  std::lock_guard<std::mutex> g(keygenMu);
  // An empty device restores the default path.
  tpmDevice = device.empty() ? "/dev/tpmrm0" : std::move(device);
}
}  // namespace detail

}  // namespace orvane::devkey
