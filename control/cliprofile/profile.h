// A profile: one administrator's sign-in on this computer, kept as one JSON file that the
// console and the command-line tool share. Every write replaces the file atomically, and every
// counter reservation and Save is serialised across processes by the profile's ".lock" file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/base/error.h"
#include "control/base/result.h"
#include "control/protocol/counter.h"

namespace orvane::cliprofile {

// The lock file stayed locked for the whole wait.
inline const base::Error ErrCounterLocked =
    base::Error::Sentinel("another orvane process holds the profile's counter lock");

// The org's SSO provider as the profile keeps it: all three keys are always written.
struct SSO {
  std::string Issuer;    // "issuer"
  std::string ClientID;  // "client_id"
  std::string APIScope;  // "api_scope"
  bool operator==(const SSO&) const = default;
};

struct RP;

class Profile {
 public:
  std::string API;
  std::string Aud;
  std::string Org;
  std::string KeyName;
  std::string KeyStore;  // "" for the TPM key store, "browser" for a browser-kept key
  std::uint64_t Ctr = 0;
  std::string RPID;
  std::string RPOrigin;
  std::optional<cliprofile::SSO> SSO;
  std::string Ident;
  std::string PasskeyID;  // raw bytes
  bool Another = false;

  // The file the profile was loaded from or last written to; empty for a profile never saved.
  const std::string& Path() const { return path_; }

  // "api" and "aud" set, and a device key: a key name or a 32-byte seed.
  bool Complete() const;
  // "software", "browser" or "tpm".
  std::string KeyKind() const;

  // The checked passkey relying party (rp.h).
  base::Result<cliprofile::RP> RP() const;

  // Writes the profile to path under the profile lock; never lowers the counter that the file
  // already holds for the same key.
  base::Status Save(const std::string& path);
  // Takes the last counter value and the session of a finished admin client, then saves.
  base::Status Keep(const std::string& path, std::uint64_t lastCtr, std::string session);

  // A counter starting at Ctr. With a path, each value is reserved durably in the file under
  // the lock (ReserveFunc); without one it counts in memory only.
  std::unique_ptr<protocol::DeviceCounter> NewCounter() const;

  // Draws a new Ed25519 key, keeps its seed in the profile and gives its key id.
  std::string NewSoftwareKey();

  // Whether the profile signs with a software key whose seed it holds, and that key's public
  // half; seeds never leave the profile.
  bool HasSeed() const { return !seed_.empty(); }
  bool SameKey(const Profile& other) const;

 private:
  std::string seed_;
  std::string session_;
  std::string path_;

  friend struct ProfileAccess;
  friend base::Result<Profile> Load(const std::string& path);
};

// The one door to a profile's seed and session, for the codec and the sign-in code of this
// module (the admin client and Keep). Nothing else should include a use of it.
struct ProfileAccess {
  static const std::string& Seed(const Profile& p) { return p.seed_; }
  static void SetSeed(Profile& p, std::string seed) { p.seed_ = std::move(seed); }
  static const std::string& Session(const Profile& p) { return p.session_; }
  static void SetSession(Profile& p, std::string session) { p.session_ = std::move(session); }
  static void SetPath(Profile& p, std::string path) { p.path_ = std::move(path); }
};

// Reads and checks a profile file (takes no lock).
base::Result<Profile> Load(const std::string& path);

// The reserve callback of a profile's counter: each call reserves one value above both `last`
// and the file's counter, under the lock, and records it in the file before giving it.
protocol::DeviceCounter::Reserve ReserveFunc(std::string path, std::string keyName,
                                             std::string seed);

// Side files of a profile file.
std::string CtrLockFile(const std::string& profilePath);  // path + ".lock"
std::string RefreshFile(const std::string& profilePath);  // path + ".sso"

// Limits a file to the current user (mode 0600).
base::Status Restrict(const std::string& path);

// The file form, seed and session included: two-space indent, fixed key order, no trailing
// newline.
std::string Encode(const Profile& p);
// The file form read back: keys in any letter case, unknown keys ignored. No completeness or
// relying-party checks (Load adds those).
base::Result<Profile> Decode(std::string_view data);

namespace detail {
// Test hooks: the lock's wait limit, and a replacement for rename(2) in the atomic write.
void SetLockLimitForTesting(std::chrono::milliseconds limit);
void SetRenameForTesting(std::function<int(const std::string&, const std::string&)> rename);
}  // namespace detail

}  // namespace orvane::cliprofile
