/*
 * Keeps a software authenticator's passkeys in a JSON store file and builds the authenticator data
 * they sign. NewHeldCredential makes a credential, PutCredential files it in place of its
 * account's earlier one, and PickCredential chooses the one that answers an assertion. Load reads
 * and checks the file, and Save rewrites all of it. A caller holds Lock across a Load, change and
 * Save so that two writers cannot overwrite each other's changes.
 */
#include "control/signin/credential_store.h"

#include <sys/stat.h>

#include <algorithm>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/signin/secret_file.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {
namespace {

// 16 << 20 is 16 MiB, the most the strict decoder accepts from the store file.
constexpr std::size_t kStoreLimit = 16 << 20;

}  // namespace

HeldCredential NewHeldCredential(const RP& rp, const User& user, std::string key) {
  HeldCredential c;
  c.ID = base::RandomBytes(32);
  c.RPID = rp.ID;
  c.UserID = user.ID;
  c.UserName = user.Name;
  c.DisplayName = user.DisplayName;
  c.Key = std::move(key);
  c.SignCount = 0;
  c.Created = base::FormatRFC3339UTC(base::Clock::now());
  return c;
}

void PutCredential(std::vector<HeldCredential>& creds, HeldCredential cred) {
  // Removing every match on both relying party and user before appending leaves at most one
  // credential per account and relying party, and puts the new one last.
  std::erase_if(creds, [&](const HeldCredential& c) { return c.RPID == cred.RPID && c.UserID == cred.UserID; });
  creds.push_back(std::move(cred));
}

HeldCredential* PickCredential(std::vector<HeldCredential>& creds, std::string_view rpID,
                               const std::vector<std::string>& allow) {
  HeldCredential* pick = nullptr;
  // The loop never breaks, so the last match wins. Because PutCredential appends, that is the
  // newest: with A then B for the same relying party, B is picked. The result is nullptr when
  // nothing matches, and it points into creds, so it is invalid once the vector changes.
  for (auto& c : creds) {
    if (c.RPID != rpID) continue;
    if (!allow.empty() && std::find(allow.begin(), allow.end(), c.ID) == allow.end()) continue;
    pick = &c;
  }
  return pick;
}

std::string RegistrationAuthData(const HeldCredential& cred, std::string_view publicKey) {
  webauthn::AuthData ad;
  ad.RPIDHash = base::Sha256(cred.RPID);
  ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV | webauthn::kFlagAT;
  ad.SignCount = cred.SignCount;
  ad.Credential = webauthn::AttestedCredential{
      .AAGUID = std::string(16, '\0'), .CredentialID = cred.ID, .PublicKey = std::string(publicKey)};
  return webauthn::EncodeAuthData(ad);
}

std::string AssertionAuthData(std::string_view rpID, std::uint32_t signCount) {
  webauthn::AuthData ad;
  ad.RPIDHash = base::Sha256(rpID);
  ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV;
  ad.SignCount = signCount;
  return webauthn::EncodeAuthData(ad);
}

base::Error NoPasskey(std::string_view holder, std::string_view rpID, bool limited) {
  return base::Error("signin: " + std::string(holder) + " holds no passkey for " + base::Quote(rpID) +
                     (limited ? " among the allowed ones" : ""));
}

base::Error CredentialStore::Problem(std::string_view what) const {
  return base::Error("signin: " + who_ + " " + path_ + ": " + std::string(what));
}

base::Result<std::vector<HeldCredential>> CredentialStore::Load() const {
  struct stat st{};
  // The mask tests the group and other permission bits: 0644 gives 044 and is refused, while 0600
  // gives 0 and passes. A failed stat, as for a missing file, falls through to ReadFile.
  if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    return Problem("others may read it: make it owner-only (chmod 600)");
  }
  auto bytes = ReadFile(path_);
  if (!bytes) {
    // A store that was never written reads as empty rather than as an error.
    if (base::Is(bytes.error(), ErrNoFile)) return std::vector<HeldCredential>{};
    return bytes.error();
  }
  auto doc = base::json::DecodeStrict(*bytes, kStoreLimit);
  if (!doc) return Problem("not a store file: " + doc.error().Message());
  std::vector<HeldCredential> out;
  // at() and get<>() throw on a missing field or a wrong type. The catch turns any such throw into
  // a "not a store file" Problem, so a bad record rejects the whole file.
  try {
    // A document without "version" reads as 0 and is refused like any other version.
    if (doc->value("version", 0) != 1) return Problem("unknown store version");
    for (const auto& c : doc->at("credentials")) {
      HeldCredential cred;
      auto bytesOf = [&](const std::string& key) -> base::Result<std::string> {
        auto b = base::Base64URLDecode(c.at(key).get<std::string>());
        if (!b) return Problem("credential " + key + " doesn't decode");
        return *b;
      };
      ORVANE_TRY(cred.ID, bytesOf("id"));
      ORVANE_TRY(cred.UserID, bytesOf("user_id"));
      ORVANE_TRY(cred.Key, bytesOf(keyField_));
      cred.RPID = c.at("rp_id").get<std::string>();
      cred.UserName = c.value("user_name", "");
      cred.DisplayName = c.value("display_name", "");
      cred.SignCount = c.at("sign_count").get<std::uint32_t>();
      cred.Created = c.value("created", "");
      out.push_back(std::move(cred));
    }
  } catch (const std::exception& e) {
    return Problem(std::string("not a store file: ") + e.what());
  }
  return out;
}

base::Status CredentialStore::Save(const std::vector<HeldCredential>& creds) const {
  base::json::Ordered list = base::json::Ordered::array();
  for (const auto& c : creds) {
    // The keys are set in alphabetical order, so each record is written the same way every time.
    base::json::Ordered o = base::json::Ordered::object();
    o["created"] = c.Created;
    o["display_name"] = c.DisplayName;
    o["id"] = base::Base64URLEncode(c.ID);
    // keyField_ must match the field that Load reads through bytesOf(keyField_), or the key cannot
    // be read back.
    o[keyField_] = base::Base64URLEncode(c.Key);
    o["rp_id"] = c.RPID;
    o["sign_count"] = c.SignCount;
    o["user_id"] = base::Base64URLEncode(c.UserID);
    o["user_name"] = c.UserName;
    list.push_back(std::move(o));
  }
  base::json::Ordered doc = base::json::Ordered::object();
  doc["credentials"] = std::move(list);
  doc["version"] = 1;
  return WriteSecretFile(path_, base::json::Marshal(doc));
}

base::Result<base::files::FileLock> CredentialStore::Lock() const {
  // The lock lives in its own file beside the store, so the store itself can be replaced while the
  // lock is held.
  auto lock = base::files::FileLock::Acquire(path_ + ".lock");
  if (!lock) return Problem("lock: " + lock.error().Message());
  return lock;
}

}  // namespace orvane::signin
