// The owner-only file in which a software-kept authenticator lists its passkeys: each
// credential's id, relying party, user, sign counter and key (a private key, or a TPM's wrapped
// blob). Written atomically (0600 before any byte, temporary file, fsync, rename, folder fsync);
// "<store>.lock" serialises the read-modify-writes of processes and threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/base/files.h"
#include "control/base/result.h"
#include "control/signin/passkey.h"

namespace orvane::signin {

struct HeldCredential {
  std::string ID;
  std::string RPID;
  std::string UserID;
  std::string UserName;
  std::string DisplayName;
  std::string Key;  // bytes; what they are is the authenticator's business
  std::uint32_t SignCount = 0;
  std::string Created;  // RFC 3339
};

// A new credential of rp and user holding key: a random 32-byte id, the counter at 0.
HeldCredential NewHeldCredential(const RP& rp, const User& user, std::string key);
// A resident credential replaces the one its account already had with its relying party.
void PutCredential(std::vector<HeldCredential>& creds, HeldCredential cred);
// The credential that answers an assertion: the newest for the relying party among the allowed
// ids (any when none are given), as a discoverable-credential picker's first choice.
HeldCredential* PickCredential(std::vector<HeldCredential>& creds, std::string_view rpID,
                               const std::vector<std::string>& allow);

// "signin: <holder> holds no passkey for <rp>" (" among the allowed ones" when limited).
base::Error NoPasskey(std::string_view holder, std::string_view rpID, bool limited);

// The authenticator data these authenticators sign: a registration's (UP, UV, AT, counter 0,
// a zero AAGUID, the credential and its 65-byte public point) and an assertion's (UP, UV, the
// counter).
std::string RegistrationAuthData(const HeldCredential& cred, std::string_view publicKey);
std::string AssertionAuthData(std::string_view rpID, std::uint32_t signCount);

class CredentialStore {
 public:
  // who names the authenticator in messages ("the development authenticator"); keyField is the
  // record key under which each credential's key is kept.
  CredentialStore(std::string path, std::string who, std::string keyField)
      : path_(std::move(path)), who_(std::move(who)), keyField_(std::move(keyField)) {}

  // The credentials; a missing file is an empty store. A file that others may read is refused.
  base::Result<std::vector<HeldCredential>> Load() const;
  // Replaces the file (its folder is made owner-only when missing).
  base::Status Save(const std::vector<HeldCredential>& creds) const;
  // Takes "<store>.lock" for one read-modify-write.
  base::Result<base::files::FileLock> Lock() const;

  const std::string& Path() const { return path_; }
  base::Error Problem(std::string_view what) const;

 private:
  std::string path_;
  std::string who_;
  std::string keyField_;
};

}  // namespace orvane::signin
