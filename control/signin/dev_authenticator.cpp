#include "control/signin/dev_authenticator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/signin/es256.h"
#include "control/signin/secret_file.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {
namespace {

using Credential = DevAuthenticator::Credential;

constexpr std::size_t kStoreLimit = 16 << 20;

base::Error storeError(const std::string& path, std::string_view what) {
  return base::Error("signin: the development authenticator " + path + ": " + std::string(what));
}

// Holds an exclusive lock on "<store>.lock" for one read-modify-write across processes.
class FileLock {
 public:
  static base::Result<FileLock> Take(const std::string& store) {
    std::string path = store + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return storeError(store, std::string("lock: ") + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(fd);
        return storeError(store, std::string("lock: ") + std::strerror(err));
      }
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

base::Result<std::vector<Credential>> load(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    return storeError(path, "others may read it: make it owner-only (chmod 600)");
  }
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (base::Is(bytes.error(), ErrNoFile)) return std::vector<Credential>{};
    return bytes.error();
  }
  auto doc = base::json::DecodeStrict(*bytes, kStoreLimit);
  if (!doc) return storeError(path, "not a store file: " + doc.error().Message());
  std::vector<Credential> out;
  try {
    if (doc->value("version", 0) != 1) return storeError(path, "unknown store version");
    for (const auto& c : doc->at("credentials")) {
      Credential cred;
      auto bytesOf = [&](const char* key) -> base::Result<std::string> {
        auto b = base::Base64URLDecode(c.at(key).get<std::string>());
        if (!b) return storeError(path, std::string("credential ") + key + " doesn't decode");
        return *b;
      };
      ORVANE_TRY(cred.ID, bytesOf("id"));
      ORVANE_TRY(cred.UserID, bytesOf("user_id"));
      ORVANE_TRY(cred.PrivateKey, bytesOf("private_key"));
      cred.RPID = c.at("rp_id").get<std::string>();
      cred.UserName = c.value("user_name", "");
      cred.DisplayName = c.value("display_name", "");
      cred.SignCount = c.at("sign_count").get<std::uint32_t>();
      cred.Created = c.value("created", "");
      out.push_back(std::move(cred));
    }
  } catch (const std::exception& e) {
    return storeError(path, std::string("not a store file: ") + e.what());
  }
  return out;
}

base::Status save(const std::string& path, const std::vector<Credential>& creds) {
  base::json::Ordered list = base::json::Ordered::array();
  for (const auto& c : creds) {
    base::json::Ordered o = base::json::Ordered::object();
    o["created"] = c.Created;
    o["display_name"] = c.DisplayName;
    o["id"] = base::Base64URLEncode(c.ID);
    o["private_key"] = base::Base64URLEncode(c.PrivateKey);
    o["rp_id"] = c.RPID;
    o["sign_count"] = c.SignCount;
    o["user_id"] = base::Base64URLEncode(c.UserID);
    o["user_name"] = c.UserName;
    list.push_back(std::move(o));
  }
  base::json::Ordered doc = base::json::Ordered::object();
  doc["credentials"] = std::move(list);
  doc["version"] = 1;
  return WriteSecretFile(path, base::json::Marshal(doc));
}

}  // namespace

std::optional<std::string> DevAuthenticatorPath() {
  const char* v = std::getenv(kDevAuthenticatorEnv);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

base::Result<std::unique_ptr<DevAuthenticator>> DevAuthenticator::Open(std::string path,
                                                                       Options options) {
  if (path.empty()) return base::Error("signin: the development authenticator needs a file");
  // Read it once now so a broken or exposed store fails here, not at the prompt.
  ORVANE_CHECK(load(path));
  return std::unique_ptr<DevAuthenticator>(new DevAuthenticator(std::move(path), options));
}

base::Result<std::vector<Credential>> DevAuthenticator::List() {
  std::lock_guard lock(mu_);
  ORVANE_TRY(FileLock fl, FileLock::Take(path_));
  return load(path_);
}

base::Result<std::string> DevAuthenticator::Register(const RP& rp, const User& user,
                                                     std::string_view challenge) {
  if (rp.ID.empty()) return base::Error("signin: the passkey needs a relying party id");
  if (user.ID.empty()) return base::Error("signin: the passkey needs a user handle");
  std::lock_guard lock(mu_);
  ORVANE_TRY(FileLock fl, FileLock::Take(path_));
  ORVANE_TRY(auto creds, load(path_));

  const std::string clientData = ClientData(kTypeCreate, challenge, rp.Origin);
  ORVANE_TRY(ES256Key key, ES256Key::Generate());
  Credential cred;
  cred.ID = base::RandomBytes(32);
  cred.RPID = rp.ID;
  cred.UserID = user.ID;
  cred.UserName = user.Name;
  cred.DisplayName = user.DisplayName;
  cred.PrivateKey = key.PrivateDer();
  cred.SignCount = 0;
  cred.Created = base::FormatRFC3339UTC(base::Clock::now());

  webauthn::AuthData ad;
  ad.RPIDHash = base::Sha256(rp.ID);
  ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV | webauthn::kFlagAT;
  ad.SignCount = cred.SignCount;
  ad.Credential = webauthn::AttestedCredential{
      .AAGUID = std::string(16, '\0'), .CredentialID = cred.ID, .PublicKey = key.PublicRaw()};
  const std::string authData = webauthn::EncodeAuthData(ad);

  webauthn::AttestationObject att;
  att.AuthData = authData;
  if (options_.attestation == Attestation::kPacked) {
    att.Fmt = "packed";
    att.Alg = webauthn::kAlgES256;
    ORVANE_TRY(att.Sig, key.Sign(authData + base::Sha256(clientData)));
  } else {
    att.Fmt = "none";
  }
  ORVANE_TRY(std::string attObj, webauthn::EncodeAttestationObject(att));

  // A resident credential replaces the one this account already had with this relying party.
  std::erase_if(creds, [&](const Credential& c) { return c.RPID == rp.ID && c.UserID == user.ID; });
  creds.push_back(cred);
  ORVANE_CHECK(save(path_, creds));
  return RegistrationJSON(cred.ID, clientData, attObj, {"internal"});
}

base::Result<std::string> DevAuthenticator::Assert(const RP& rp, std::string_view challenge,
                                                   const std::vector<std::string>& allow) {
  std::lock_guard lock(mu_);
  ORVANE_TRY(FileLock fl, FileLock::Take(path_));
  ORVANE_TRY(auto creds, load(path_));

  // The newest matching credential answers, as a discoverable-credential picker's first choice.
  Credential* pick = nullptr;
  for (auto& c : creds) {
    if (c.RPID != rp.ID) continue;
    if (!allow.empty() && std::find(allow.begin(), allow.end(), c.ID) == allow.end()) continue;
    pick = &c;
  }
  if (pick == nullptr) {
    return base::Error("signin: the development authenticator holds no passkey for " +
                       base::Quote(rp.ID) + (allow.empty() ? "" : " among the allowed ones"));
  }
  if (pick->SignCount == UINT32_MAX) {
    return base::Error("signin: the development authenticator's sign counter ran out");
  }
  ORVANE_TRY(ES256Key key, ES256Key::FromPrivateDer(pick->PrivateKey));
  pick->SignCount++;
  // The counter is stored before the signature leaves, so no value is ever given twice.
  ORVANE_CHECK(save(path_, creds));

  const std::string clientData = ClientData(kTypeGet, challenge, rp.Origin);
  webauthn::AuthData ad;
  ad.RPIDHash = base::Sha256(rp.ID);
  ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV;
  ad.SignCount = pick->SignCount;
  const std::string authData = webauthn::EncodeAuthData(ad);
  ORVANE_TRY(std::string sig, key.Sign(authData + base::Sha256(clientData)));
  return AssertionJSON(pick->ID, clientData, authData, sig, pick->UserID);
}

}  // namespace orvane::signin
