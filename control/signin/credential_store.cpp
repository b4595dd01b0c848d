#include "control/signin/credential_store.h"

#include <sys/stat.h>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/signin/secret_file.h"

namespace orvane::signin {
namespace {

constexpr std::size_t kStoreLimit = 16 << 20;

}  // namespace

base::Error CredentialStore::Problem(std::string_view what) const {
  return base::Error("signin: " + who_ + " " + path_ + ": " + std::string(what));
}

base::Result<std::vector<HeldCredential>> CredentialStore::Load() const {
  struct stat st{};
  if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    return Problem("others may read it: make it owner-only (chmod 600)");
  }
  auto bytes = ReadFile(path_);
  if (!bytes) {
    if (base::Is(bytes.error(), ErrNoFile)) return std::vector<HeldCredential>{};
    return bytes.error();
  }
  auto doc = base::json::DecodeStrict(*bytes, kStoreLimit);
  if (!doc) return Problem("not a store file: " + doc.error().Message());
  std::vector<HeldCredential> out;
  try {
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
    base::json::Ordered o = base::json::Ordered::object();
    o["created"] = c.Created;
    o["display_name"] = c.DisplayName;
    o["id"] = base::Base64URLEncode(c.ID);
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
  auto lock = base::files::FileLock::Acquire(path_ + ".lock");
  if (!lock) return Problem("lock: " + lock.error().Message());
  return lock;
}

}  // namespace orvane::signin
