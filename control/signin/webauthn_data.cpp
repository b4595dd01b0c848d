/*
 * Encodes and decodes the binary parts of WebAuthn with libcbor: COSE ES256 public keys,
 * authenticator data and attestation objects. libcbor items are held in a unique_ptr that drops
 * one reference when it goes, so every early return releases what was built. Builders make
 * integers in their shortest width and add pairs to definite maps sized in advance, then
 * serialize. Parsers load one item, report how many bytes it took so the caller can go on after
 * it, and pick fields by key while ignoring keys they don't know. Authenticator data is laid out
 * by hand around the CBOR: RP id hash, flags, counter, then the optional credential and
 * extensions.
 */
#include "control/signin/webauthn_data.h"

#include <cbor.h>

#include <memory>

namespace orvane::signin::webauthn {
namespace {

struct ItemRef {
  // cbor_decref releases this pointer's reference; libcbor frees the item once no reference is
  // left.
  void operator()(cbor_item_t* i) const { cbor_decref(&i); }
};
using Item = std::unique_ptr<cbor_item_t, ItemRef>;

// Every parse failure here is built from ErrMalformed plus a short note naming the part that
// failed.
base::Error malformed(std::string_view what) { return base::Detail(ErrMalformed, what); }

std::string bytesOf(cbor_item_t* i) {
  // Callers check isBytes first: handle and length describe one contiguous buffer only for a
  // definite byte string.
  return std::string(reinterpret_cast<const char*>(cbor_bytestring_handle(i)),
                     cbor_bytestring_length(i));
}

// Chunked (indefinite) byte strings are refused so that bytesOf can read a single buffer.
bool isBytes(cbor_item_t* i) { return cbor_isa_bytestring(i) && cbor_bytestring_is_definite(i); }

bool isText(cbor_item_t* i, std::string_view want) {
  // Compares in place without copying; a key that isn't a definite text string never matches.
  if (!cbor_isa_string(i) || !cbor_string_is_definite(i)) return false;
  return std::string_view(reinterpret_cast<const char*>(cbor_string_handle(i)),
                          cbor_string_length(i)) == want;
}

std::optional<std::string> textOf(cbor_item_t* i) {
  if (!cbor_isa_string(i) || !cbor_string_is_definite(i)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(i)), cbor_string_length(i));
}

// An integer key or value as a signed number.
std::optional<std::int64_t> intOf(cbor_item_t* i) {
  // CBOR stores a negative integer as n meaning -1-n, so negint 6 reads as -7 (ES256). A magnitude
  // above INT64_MAX gives nullopt instead of wrapping.
  if (cbor_isa_uint(i)) {
    auto v = cbor_get_int(i);
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (cbor_isa_negint(i)) {
    auto v = cbor_get_int(i);
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return -1 - static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// An integer in its shortest form, as CTAP2's canonical CBOR asks: authenticators and
// relying parties may refuse a wider encoding (a COSE "alg" of 8 bytes is not read as -7).
Item buildInt(std::int64_t v) {
  const bool negative = v < 0;
  // The magnitude as CBOR wants it: v = -7 gives n = 6, and INT64_MIN gives INT64_MAX, so the
  // subtraction can't overflow.
  const std::uint64_t n = negative ? static_cast<std::uint64_t>(-1 - v) : static_cast<std::uint64_t>(v);
  // The first width that holds n is used: 6 takes 8 bits, 300 takes 16, 70000 takes 32.
  if (n <= UINT8_MAX) {
    return Item(negative ? cbor_build_negint8(static_cast<std::uint8_t>(n))
                         : cbor_build_uint8(static_cast<std::uint8_t>(n)));
  }
  if (n <= UINT16_MAX) {
    return Item(negative ? cbor_build_negint16(static_cast<std::uint16_t>(n))
                         : cbor_build_uint16(static_cast<std::uint16_t>(n)));
  }
  if (n <= UINT32_MAX) {
    return Item(negative ? cbor_build_negint32(static_cast<std::uint32_t>(n))
                         : cbor_build_uint32(static_cast<std::uint32_t>(n)));
  }
  return Item(negative ? cbor_build_negint64(n) : cbor_build_uint64(n));
}

Item buildBytes(std::string_view b) {
  return Item(cbor_build_bytestring(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
}

// False when either item failed to build. A definite map takes only as many pairs as it was
// created with, so counts at the call sites must match the pairs added.
bool add(cbor_item_t* map, Item key, Item value) {
  if (!key || !value) return false;
  return cbor_map_add(map, cbor_pair{.key = key.get(), .value = value.get()});
}

base::Result<std::string> serialize(cbor_item_t* item) {
  unsigned char* buf = nullptr;
  std::size_t cap = 0;
  // cbor_serialize_alloc gives 0 on failure; the malloc'd buffer is freed on both paths after its
  // bytes are copied.
  std::size_t n = cbor_serialize_alloc(item, &buf, &cap);
  if (n == 0) {
    free(buf);
    return base::Error("signin: CBOR encoding failed");
  }
  std::string out(reinterpret_cast<char*>(buf), n);
  free(buf);
  return out;
}

// Loads one CBOR item from the start of bytes.
base::Result<Item> load(std::string_view bytes, std::size_t* used) {
  cbor_load_result res{};
  cbor_item_t* item =
      cbor_load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &res);
  if (item == nullptr || res.error.code != CBOR_ERR_NONE) {
    if (item) cbor_decref(&item);
    return malformed("CBOR doesn't decode");
  }
  *used = res.read;
  return Item(item);
}

void putU16(std::string& out, std::size_t v) {
  // Big-endian, low 16 bits of v; used for the credential id length.
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// Big-endian; b must hold at least 4 bytes.
std::uint32_t readU32(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[3])};
}

}  // namespace

std::string EncodeCoseES256(std::string_view rawPoint) {
  // rawPoint is an uncompressed P-256 point: 0x04, 32 bytes of x, 32 bytes of y, 65 in all. Keys
  // go in the order 1, 3, -1, -2, -3, whose encodings ascend bytewise as canonical CBOR asks.
  Item map(cbor_new_definite_map(5));
  bool ok = add(map.get(), buildInt(1), buildInt(2)) &&           // kty: EC2
            add(map.get(), buildInt(3), buildInt(kAlgES256)) &&   // alg: ES256
            add(map.get(), buildInt(-1), buildInt(1)) &&          // crv: P-256
            add(map.get(), buildInt(-2), buildBytes(rawPoint.substr(1, 32))) &&
            add(map.get(), buildInt(-3), buildBytes(rawPoint.substr(33, 32)));
  // An empty string means the point wasn't 65 bytes or building failed.
  if (!ok || rawPoint.size() != 65) return {};
  auto out = serialize(map.get());
  return out ? *out : std::string();
}

base::Result<std::string> DecodeCoseES256(std::string_view bytes, std::size_t* used) {
  // used tells ParseAuthData where the key ends, since the key's length isn't written before it.
  ORVANE_TRY(Item item, load(bytes, used));
  if (!cbor_isa_map(item.get()) || !cbor_map_is_definite(item.get())) {
    return malformed("the public key isn't a COSE key");
  }
  std::optional<std::int64_t> kty, alg, crv;
  std::string x, y;
  cbor_pair* pairs = cbor_map_handle(item.get());
  for (std::size_t i = 0; i < cbor_map_size(item.get()); ++i) {
    auto key = intOf(pairs[i].key);
    // Keys that aren't integers are skipped; a repeated key keeps its last value.
    if (!key) continue;
    cbor_item_t* v = pairs[i].value;
    switch (*key) {
      case 1: kty = intOf(v); break;
      case 3: alg = intOf(v); break;
      case -1: crv = intOf(v); break;
      case -2: if (isBytes(v)) x = bytesOf(v); break;
      case -3: if (isBytes(v)) y = bytesOf(v); break;
      default: break;
    }
  }
  // A missing field is an empty optional and compares unequal, so an absent kty, alg or crv fails
  // here too.
  if (kty != 2 || alg != kAlgES256 || crv != 1) {
    return malformed("the public key isn't ES256 (EC2, P-256, alg -7)");
  }
  if (x.size() != 32 || y.size() != 32) return malformed("the public key's coordinates");
  // Rebuilds the 65-byte uncompressed point that EncodeCoseES256 takes.
  return "\x04" + x + y;
}

std::string EncodeAuthData(const AuthData& d) {
  // RPIDHash is copied as given, so it must already be 32 bytes for the fixed offsets
  // ParseAuthData reads.
  std::string out = d.RPIDHash;
  std::uint8_t flags = d.Flags;
  // AT is set whenever a credential is present, even if d.Flags lacks it.
  if (d.Credential) flags |= kFlagAT;
  out.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((d.SignCount >> shift) & 0xff));
  }
  if (d.Credential) {
    out += d.Credential->AAGUID;
    putU16(out, d.Credential->CredentialID.size());
    out += d.Credential->CredentialID;
    out += EncodeCoseES256(d.Credential->PublicKey);
  }
  return out;
}

base::Result<AuthData> ParseAuthData(std::string_view b) {
  // 37 = 32-byte RP id hash + 1 flags byte + 4-byte counter.
  if (b.size() < 37) return malformed("authenticator data too short");
  AuthData d;
  d.RPIDHash = std::string(b.substr(0, 32));
  d.Flags = static_cast<std::uint8_t>(b[32]);
  d.SignCount = readU32(b.substr(33, 4));
  std::string_view rest = b.substr(37);
  if (d.Flags & kFlagAT) {
    // 18 = 16-byte AAGUID + 2-byte big-endian credential id length.
    if (rest.size() < 18) return malformed("attested credential data too short");
    AttestedCredential c;
    c.AAGUID = std::string(rest.substr(0, 16));
    std::size_t idLen = (std::size_t{static_cast<unsigned char>(rest[16])} << 8) |
                        static_cast<unsigned char>(rest[17]);
    rest = rest.substr(18);
    // A zero-length id, or one longer than what is left, is refused before it is copied.
    if (idLen == 0 || rest.size() < idLen) return malformed("credential id");
    c.CredentialID = std::string(rest.substr(0, idLen));
    rest = rest.substr(idLen);
    std::size_t used = 0;
    ORVANE_TRY(c.PublicKey, DecodeCoseES256(rest, &used));
    rest = rest.substr(used);
    d.Credential = std::move(c);
  }
  if (d.Flags & kFlagED) {
    std::size_t used = 0;
    // Extensions are only checked to be a map and skipped; their contents aren't kept.
    ORVANE_TRY(Item ext, load(rest, &used));
    if (!cbor_isa_map(ext.get())) return malformed("extensions");
    rest = rest.substr(used);
  }
  // Only the parts the flags announce may appear: any leftover byte fails the parse.
  if (!rest.empty()) return malformed("bytes after the authenticator data");
  return d;
}

base::Result<std::string> EncodeAttestationObject(const AttestationObject& a) {
  Item stmt;
  if (a.Fmt == "packed") {
    // Two pairs (alg, sig), or three when certificates go in as x5c; the size must match.
    stmt.reset(cbor_new_definite_map(a.X5C.empty() ? 2 : 3));
    bool ok = add(stmt.get(), Item(cbor_build_string("alg")), buildInt(a.Alg.value_or(kAlgES256))) &&
              add(stmt.get(), Item(cbor_build_string("sig")), buildBytes(a.Sig));
    if (ok && !a.X5C.empty()) {
      Item arr(cbor_new_definite_array(a.X5C.size()));
      for (const auto& c : a.X5C) {
        Item cert = buildBytes(c);
        ok = ok && cbor_array_push(arr.get(), cert.get());
      }
      ok = ok && add(stmt.get(), Item(cbor_build_string("x5c")), std::move(arr));
    }
    if (!ok) return base::Error("signin: CBOR encoding failed");
  } else {
    // Any other format gets an empty statement map.
    stmt.reset(cbor_new_definite_map(0));
  }
  // Keys by length, shortest first: fmt (3), attStmt (7), authData (8).
  Item map(cbor_new_definite_map(3));
  // Canonical CBOR order: shorter keys first.
  bool ok = add(map.get(), Item(cbor_build_string("fmt")), Item(cbor_build_string(a.Fmt.c_str()))) &&
            add(map.get(), Item(cbor_build_string("attStmt")), std::move(stmt)) &&
            add(map.get(), Item(cbor_build_string("authData")), buildBytes(a.AuthData));
  if (!ok) return base::Error("signin: CBOR encoding failed");
  return serialize(map.get());
}

base::Result<std::string> EncodeAttestationObjectRaw(std::string_view fmt,
                                                     std::string_view attStmtCbor,
                                                     std::string_view authData) {
  std::size_t used = 0;
  // The statement arrives already encoded; it must be exactly one map and is nested unchanged.
  ORVANE_TRY(Item stmt, load(attStmtCbor, &used));
  if (used != attStmtCbor.size() || !cbor_isa_map(stmt.get())) {
    return malformed("the attestation statement isn't one CBOR map");
  }
  std::string f(fmt);
  Item map(cbor_new_definite_map(3));
  bool ok = add(map.get(), Item(cbor_build_string("fmt")), Item(cbor_build_string(f.c_str()))) &&
            add(map.get(), Item(cbor_build_string("attStmt")), std::move(stmt)) &&
            add(map.get(), Item(cbor_build_string("authData")), buildBytes(authData));
  if (!ok) return base::Error("signin: CBOR encoding failed");
  return serialize(map.get());
}

// The bytes inside a CBOR byte string (libfido2 gives assertion authenticator data wrapped).
base::Result<std::string> UnwrapByteString(std::string_view cbor) {
  std::size_t used = 0;
  // Trailing bytes after the string are refused, as is anything that isn't a definite byte string.
  ORVANE_TRY(Item item, load(cbor, &used));
  if (used != cbor.size() || !isBytes(item.get())) return malformed("not one CBOR byte string");
  return bytesOf(item.get());
}

base::Result<AttestationObject> ParseAttestationObject(std::string_view bytes) {
  std::size_t used = 0;
  ORVANE_TRY(Item item, load(bytes, &used));
  if (used != bytes.size()) return malformed("bytes after the attestation object");
  if (!cbor_isa_map(item.get()) || !cbor_map_is_definite(item.get())) {
    return malformed("the attestation object isn't a map");
  }
  AttestationObject a;
  bool haveFmt = false, haveAuth = false;
  // Borrowed from item, so it stays valid only while item lives.
  cbor_item_t* stmt = nullptr;
  cbor_pair* pairs = cbor_map_handle(item.get());
  for (std::size_t i = 0; i < cbor_map_size(item.get()); ++i) {
    cbor_item_t* k = pairs[i].key;
    cbor_item_t* v = pairs[i].value;
    // Keys are matched by name in any order; unknown keys are ignored and a repeated key
    // overwrites the earlier value.
    if (isText(k, "fmt")) {
      auto t = textOf(v);
      if (!t) return malformed("fmt");
      a.Fmt = *t;
      haveFmt = true;
    } else if (isText(k, "authData")) {
      if (!isBytes(v)) return malformed("authData");
      a.AuthData = bytesOf(v);
      haveAuth = true;
    } else if (isText(k, "attStmt")) {
      if (!cbor_isa_map(v) || !cbor_map_is_definite(v)) return malformed("attStmt");
      stmt = v;
    }
  }
  // All three fields are required; a statement's own fields are optional here.
  if (!haveFmt || !haveAuth || stmt == nullptr) {
    return malformed("the attestation object needs fmt, attStmt and authData");
  }
  cbor_pair* sp = cbor_map_handle(stmt);
  for (std::size_t i = 0; i < cbor_map_size(stmt); ++i) {
    cbor_item_t* k = sp[i].key;
    cbor_item_t* v = sp[i].value;
    if (isText(k, "alg")) {
      // An alg that isn't an integer fails; an absent alg leaves Alg empty.
      a.Alg = intOf(v);
      if (!a.Alg) return malformed("attStmt alg");
    } else if (isText(k, "sig")) {
      if (!isBytes(v)) return malformed("attStmt sig");
      a.Sig = bytesOf(v);
    } else if (isText(k, "x5c")) {
      // Each certificate must be a definite byte string, or the whole object is refused.
      if (!cbor_isa_array(v) || !cbor_array_is_definite(v)) return malformed("attStmt x5c");
      cbor_item_t** certs = cbor_array_handle(v);
      for (std::size_t j = 0; j < cbor_array_size(v); ++j) {
        if (!isBytes(certs[j])) return malformed("attStmt x5c");
        a.X5C.push_back(bytesOf(certs[j]));
      }
    }
  }
  return a;
}

}  // namespace orvane::signin::webauthn
