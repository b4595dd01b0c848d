/*
 * Turns profiles into their file form and back, loads and saves them, and reserves device-counter
 * values durably. Every write goes through writeLocked while the ".lock" side file is held via
 * lockProfile. Save and the ReserveFunc callback both reread the file under that lock, so the
 * counter stored for the same key is never lowered. Encode builds the JSON by hand in a fixed key
 * order, and Decode accepts keys in any letter case, reporting type errors in a "json: cannot
 * unmarshal" wording. Test hooks change the lock's wait limit and the rename used by atomic
 * writes.
 */
#include "control/cliprofile/profile.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "control/base/encoding.h"
#include "control/base/files.h"
#include "control/base/json.h"
#include "control/cliprofile/rp.h"
#include "control/protocol/keys.h"

namespace orvane::cliprofile {

namespace files = base::files;

namespace {

// Atomic so a test can change the limit while other threads take the lock; the default is 10000
// ms.
std::atomic<long long> lockLimitMs{10000};

// Guards renameHook, which stays an empty function unless a test sets it.
std::mutex renameHookMu;
std::function<int(const std::string&, const std::string&)> renameHook;

// ---- the file form ----

void field(std::string& out, bool& first, std::string_view key, std::string_view rawValue) {
  // The first field follows "{" with a newline and two spaces, and later ones are preceded by a
  // comma, giving {\n  "api": ...,\n  "aud": ...
  out += first ? "\n  " : ",\n  ";
  first = false;
  base::json::AppendString(out, key);
  out += ": ";
  // The value is appended verbatim, so callers pass text that is already JSON.
  out += rawValue;
}

std::string str(std::string_view s) { return base::json::String(s); }

// Only ASCII capitals are lowered; other bytes pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every type not listed, null included, is reported as "number".
std::string typeName(const base::json::Value& v) {
  switch (v.type()) {
    case base::json::Value::value_t::string: return "string";
    case base::json::Value::value_t::boolean: return "bool";
    case base::json::Value::value_t::object: return "object";
    case base::json::Value::value_t::array: return "array";
    default: return "number";
  }
}

base::Error typeError(const base::json::Value& v, std::string_view want, std::string_view key) {
  return base::Error(fmt::format("json: cannot unmarshal {} into Go struct field {} of type {}",
                                 typeName(v), key, want));
}

base::Status getString(const base::json::Value& v, std::string_view key, std::string& out) {
  // A null value leaves out unchanged, so the field keeps whatever it already held.
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, "string", key);
  out = v.get<std::string>();
  return {};
}

base::Status getBytes(const base::json::Value& v, std::string_view key, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, "[]uint8", key);
  auto decoded = base::Base64Decode(v.get<std::string>());
  if (!decoded) return base::Wrap(fmt::format("json: field {}", key), decoded.error());
  out = std::move(*decoded);
  return {};
}

base::Status getBool(const base::json::Value& v, std::string_view key, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return typeError(v, "bool", key);
  out = v.get<bool>();
  return {};
}

base::Status getCounter(const base::json::Value& v, std::string_view key, std::uint64_t& out) {
  if (v.is_null()) return {};
  // Only unsigned integers are accepted; a negative or fractional counter is a type error.
  if (!v.is_number_unsigned()) return typeError(v, "uint64", key);
  out = v.get<std::uint64_t>();
  return {};
}

base::Status decodeSSO(const base::json::Value& v, std::optional<SSO>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError(v, "cliprofile.SSO", "sso");
  // Decoding starts from any value already held, so a second "sso" key differing only in letter
  // case overwrites just the fields it names.
  SSO s = out.value_or(SSO{});
  for (const auto& [k, item] : v.items()) {
    std::string key = lower(k);
    if (key == "issuer") ORVANE_CHECK(getString(item, "sso.issuer", s.Issuer));
    else if (key == "client_id") ORVANE_CHECK(getString(item, "sso.client_id", s.ClientID));
    else if (key == "api_scope") ORVANE_CHECK(getString(item, "sso.api_scope", s.APIScope));
  }
  out = std::move(s);
  return {};
}

// ---- writing and locking ----

base::Result<files::FileLock> lockProfile(const std::string& path) {
  files::FileLock::Options opts;
  // The lock is retried every 2 ms until the limit is reached.
  opts.poll = std::chrono::milliseconds(2);
  opts.limit = std::chrono::milliseconds(lockLimitMs.load());
  auto lock = files::FileLock::Acquire(CtrLockFile(path), opts);
  if (!lock) {
    // A timeout is mapped to ErrCounterLocked so callers can test for it with Is.
    if (base::Is(lock.error(), files::ErrLocked)) {
      return base::Wrap("profile " + path, ErrCounterLocked);
    }
    return base::Wrap("profile " + path, lock.error());
  }
  return lock;
}

// The inner write. Callers hold the profile lock, which is what makes removing leftover
// temporary files of this profile safe: no other writer can be between create and rename.
base::Status writeLocked(Profile& p, const std::string& path) {
  files::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.removeStale = true;
  {
    std::lock_guard<std::mutex> g(renameHookMu);
    // The hook is copied under the mutex, so a test replacing it mid-write does not affect this
    // write.
    opts.rename = renameHook;
  }
  auto st = files::WriteFileAtomic(path, Encode(p), opts);
  // The path is recorded only once the write has succeeded.
  if (st) ProfileAccess::SetPath(p, path);
  return st;
}

}  // namespace

// ---- Profile ----

bool Profile::Complete() const {
  if (API.empty() || Aud.empty()) return false;
  // A profile without a key name needs exactly a 32-byte seed; a seed of any other length leaves
  // it incomplete.
  return !KeyName.empty() || seed_.size() == 32;
}

std::string Profile::KeyKind() const {
  // No key name means the profile signs with its own software seed.
  if (KeyName.empty()) return "software";
  if (KeyStore == "browser") return "browser";
  return "tpm";
}

bool Profile::SameKey(const Profile& other) const {
  // Two software profiles both have empty key names, so their seeds decide whether the key is the
  // same.
  return KeyName == other.KeyName && seed_ == other.seed_;
}

std::string Encode(const Profile& p) {
  std::string out = "{";
  bool first = true;
  field(out, first, "api", str(p.API));
  field(out, first, "aud", str(p.Aud));
  field(out, first, "org", str(p.Org));
  // api, aud, org and ctr are always written; the other fields are omitted when empty.
  if (!p.KeyName.empty()) field(out, first, "key_name", str(p.KeyName));
  if (!p.KeyStore.empty()) field(out, first, "key_store", str(p.KeyStore));
  // The counter is written as an unquoted decimal integer.
  field(out, first, "ctr", std::to_string(p.Ctr));
  if (!p.RPID.empty()) field(out, first, "rp_id", str(p.RPID));
  if (!p.RPOrigin.empty()) field(out, first, "rp_origin", str(p.RPOrigin));
  if (p.SSO) {
    // The nested object is indented four spaces, and all three keys are written even when empty.
    std::string sso = "{\n    \"issuer\": " + str(p.SSO->Issuer) + ",\n    \"client_id\": " +
                      str(p.SSO->ClientID) + ",\n    \"api_scope\": " + str(p.SSO->APIScope) +
                      "\n  }";
    field(out, first, "sso", sso);
  }
  if (!p.Ident.empty()) field(out, first, "ident", str(p.Ident));
  // The passkey id and the seed are base64 in the file and raw bytes in memory.
  if (!p.PasskeyID.empty()) field(out, first, "passkey_id", str(base::Base64Encode(p.PasskeyID)));
  if (p.Another) field(out, first, "another", "true");
  const std::string& seed = ProfileAccess::Seed(p);
  if (!seed.empty()) field(out, first, "seed", str(base::Base64Encode(seed)));
  const std::string& session = ProfileAccess::Session(p);
  if (!session.empty()) field(out, first, "session", str(session));
  out += "\n}";
  return out;
}

base::Result<Profile> Decode(std::string_view data) {
  auto parsed = base::json::Parse(data);
  if (!parsed) return parsed.error();
  const base::json::Value& v = *parsed;
  if (!v.is_object()) return typeError(v, "cliprofile.Profile", "");
  Profile p;
  std::string seed, session;
  for (const auto& [k, item] : v.items()) {
    // Keys are compared lowercased, so "API" and "api" both fill API.
    std::string key = lower(k);
    if (key == "api") ORVANE_CHECK(getString(item, "api", p.API));
    else if (key == "aud") ORVANE_CHECK(getString(item, "aud", p.Aud));
    else if (key == "org") ORVANE_CHECK(getString(item, "org", p.Org));
    else if (key == "key_name") ORVANE_CHECK(getString(item, "key_name", p.KeyName));
    else if (key == "key_store") ORVANE_CHECK(getString(item, "key_store", p.KeyStore));
    else if (key == "seed") ORVANE_CHECK(getBytes(item, "seed", seed));
    else if (key == "ctr") ORVANE_CHECK(getCounter(item, "ctr", p.Ctr));
    else if (key == "session") ORVANE_CHECK(getString(item, "session", session));
    else if (key == "rp_id") ORVANE_CHECK(getString(item, "rp_id", p.RPID));
    else if (key == "rp_origin") ORVANE_CHECK(getString(item, "rp_origin", p.RPOrigin));
    else if (key == "sso") ORVANE_CHECK(decodeSSO(item, p.SSO));
    else if (key == "ident") ORVANE_CHECK(getString(item, "ident", p.Ident));
    else if (key == "passkey_id") ORVANE_CHECK(getBytes(item, "passkey_id", p.PasskeyID));
    else if (key == "another") ORVANE_CHECK(getBool(item, "another", p.Another));
  }
  // The seed and session are set through ProfileAccess only after every key decodes.
  ProfileAccess::SetSeed(p, std::move(seed));
  ProfileAccess::SetSession(p, std::move(session));
  return p;
}

base::Result<Profile> Load(const std::string& path) {
  ORVANE_TRY(std::string data, files::ReadFile(path));
  auto decoded = Decode(data);
  if (!decoded) {
    return base::Error(fmt::format("profile {}: {}", path, decoded.error().Message()));
  }
  Profile p = std::move(*decoded);
  // The path is set before the checks; only a profile with a key name has its relying party
  // checked.
  p.path_ = path;
  if (!p.Complete()) return base::Error(fmt::format("profile {} is incomplete", path));
  if (!p.KeyName.empty()) {
    auto rp = p.RP();
    if (!rp) return base::Wrap("profile " + path, rp.error());
  }
  return p;
}

base::Status Profile::Save(const std::string& path) {
  // The relying party is checked before the lock is taken, so a bad profile never waits on the
  // lock.
  if (!KeyName.empty()) {
    auto rp = RP();
    if (!rp) return rp.error();
  }
  ORVANE_TRY(files::FileLock lock, lockProfile(path));
  // If the file holds the same key with a higher counter, that counter is adopted: in memory 5 and
  // on disk 9 gives 9 written. A file that fails to load (for example, a missing one) is simply
  // overwritten.
  if (auto onDisk = Load(path); onDisk && SameKey(*onDisk) && onDisk->Ctr > Ctr) {
    Ctr = onDisk->Ctr;
  }
  auto st = writeLocked(*this, path);
  lock.Release();
  return st;
}

base::Status Profile::Keep(const std::string& path, std::uint64_t lastCtr, std::string session) {
  // Keep overwrites the counter with lastCtr, and Save may still raise it to the value on disk.
  Ctr = lastCtr;
  session_ = std::move(session);
  return Save(path);
}

protocol::DeviceCounter::Reserve ReserveFunc(std::string path, std::string keyName,
                                             std::string seed) {
  // Path, key name and seed are captured by value, so the callback does not depend on the profile
  // outliving it.
  return [path = std::move(path), keyName = std::move(keyName),
          seed = std::move(seed)](std::uint64_t last) -> base::Result<std::uint64_t> {
    ORVANE_TRY(files::FileLock lock, lockProfile(path));
    ORVANE_TRY(Profile loaded, Load(path));
    // If the file now holds another key, the reservation is refused rather than raising that key's
    // counter.
    if (loaded.KeyName != keyName || ProfileAccess::Seed(loaded) != seed) {
      return base::Error(
          fmt::format("profile {} now holds another device key: run the command again", path));
    }
    // The new value is one above the larger of the two: a file holding 7 with last 4 gives 8,
    // which is both written and returned.
    std::uint64_t floor = std::max(loaded.Ctr, last);
    // Wrapping to zero would write a lowered counter before the caller could refuse it.
    if (floor == std::numeric_limits<std::uint64_t>::max()) {
      return base::Error(fmt::format("profile {}: the replay counter is used up", path));
    }
    loaded.Ctr = floor + 1;
    // The value is written to the file before it is handed out, so a crash after signing cannot
    // reuse it.
    ORVANE_CHECK(writeLocked(loaded, path));
    lock.Release();
    return loaded.Ctr;
  };
}

std::unique_ptr<protocol::DeviceCounter> Profile::NewCounter() const {
  // A profile never saved has no file to reserve in, so its counter lives in memory only.
  if (path_.empty()) return std::make_unique<protocol::DeviceCounter>(Ctr);
  return std::make_unique<protocol::DeviceCounter>(Ctr, ReserveFunc(path_, KeyName, seed_));
}

std::string Profile::NewSoftwareKey() {
  protocol::Ed25519Signer signer = protocol::NewEd25519Signer();
  // The first 32 bytes of the signer's key are kept as the seed.
  seed_ = signer.Key().substr(0, 32);
  return signer.Public().Kid();
}

std::string CtrLockFile(const std::string& profilePath) { return profilePath + ".lock"; }
std::string RefreshFile(const std::string& profilePath) { return profilePath + ".sso"; }

base::Status Restrict(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::Wrap("signin: restrict " + path, files::SysError("chmod", path, errno));
  }
  return {};
}

namespace detail {
// The limit is stored as a count of milliseconds, which lockProfile reads on each acquisition.
void SetLockLimitForTesting(std::chrono::milliseconds limit) { lockLimitMs = limit.count(); }
void SetRenameForTesting(std::function<int(const std::string&, const std::string&)> rename) {
  // The hook is set under the same mutex that writeLocked holds while copying it.
  std::lock_guard<std::mutex> g(renameHookMu);
  renameHook = std::move(rename);
}
}  // namespace detail

}  // namespace orvane::cliprofile
