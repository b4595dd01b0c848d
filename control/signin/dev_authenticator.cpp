/*
 * Implements the development authenticator on a CredentialStore file, caching nothing between
 * calls. Each public call takes the in-process mutex and then the store's file lock. It reloads
 * the full credential list from disk, changes it and writes it back before returning. Register
 * makes a fresh ES256 key, builds authenticator data and an attestation object, stores the
 * credential and returns registration JSON. Assert picks a stored credential for the relying
 * party, raises and saves its sign counter, then signs the authenticator data plus the client data
 * hash and returns assertion JSON.
 */
#include "control/signin/dev_authenticator.h"

#include <algorithm>
#include <cstdlib>

#include "control/base/crypto.h"
#include "control/signin/es256.h"
#include "control/signin/credential_store.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {
namespace {

using Credential = DevAuthenticator::Credential;

// Each call builds a new CredentialStore for path with this authenticator's label and the
// "private_key" name; no store object is kept between calls.
CredentialStore storeAt(const std::string& path) {
  return CredentialStore(path, "the development authenticator", "private_key");
}

base::Result<std::vector<Credential>> load(const std::string& path) { return storeAt(path).Load(); }

base::Status save(const std::string& path, const std::vector<Credential>& creds) {
  return storeAt(path).Save(creds);
}

}  // namespace

// An unset variable and an empty one both give nullopt, so exporting ORVANE_DEV_AUTHENTICATOR=
// with no value turns the authenticator off rather than naming an empty path.
std::optional<std::string> DevAuthenticatorPath() {
  const char* v = std::getenv(kDevAuthenticatorEnv);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

base::Result<std::unique_ptr<DevAuthenticator>> DevAuthenticator::Open(std::string path,
                                                                       Options options) {
  // Refusing an empty path here means path_ is never empty in a constructed object.
  if (path.empty()) return base::Error("signin: the development authenticator needs a file");
  // Read it once now so a broken or exposed store fails here, not at the prompt.
  ORVANE_CHECK(load(path));
  // The constructor is private, so make_unique can't reach it; new is called from inside the
  // class's own static.
  return std::unique_ptr<DevAuthenticator>(new DevAuthenticator(std::move(path), options));
}

base::Result<std::vector<Credential>> DevAuthenticator::List() {
  std::lock_guard lock(mu_);
  // The file lock fl is held until the return, so this load never sees a store another process is
  // halfway through saving; mu_ covers threads of this process.
  ORVANE_TRY(auto fl, storeAt(path_).Lock());
  return load(path_);
}

base::Result<std::string> DevAuthenticator::Register(const RP& rp, const User& user,
                                                     std::string_view challenge) {
  // Both ids are checked before any lock is taken, so a bad request touches neither the lock file
  // nor the store.
  if (rp.ID.empty()) return base::Error("signin: the passkey needs a relying party id");
  if (user.ID.empty()) return base::Error("signin: the passkey needs a user handle");
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto fl, storeAt(path_).Lock());
  // The list is read after the lock is taken and saved before it is released, so two processes
  // registering at once can't drop each other's credential.
  ORVANE_TRY(auto creds, load(path_));

  const std::string clientData = ClientData(kTypeCreate, challenge, rp.Origin);
  ORVANE_TRY(ES256Key key, ES256Key::Generate());
  Credential cred = NewHeldCredential(rp, user, key.PrivateDer());
  const std::string authData = RegistrationAuthData(cred, key.PublicRaw());

  webauthn::AttestationObject att;
  att.AuthData = authData;
  // With packed self-attestation the new key signs authData followed by SHA-256 of clientData;
  // with none, no signature or algorithm is set.
  if (options_.attestation == Attestation::kPacked) {
    att.Fmt = "packed";
    att.Alg = webauthn::kAlgES256;
    ORVANE_TRY(att.Sig, key.Sign(authData + base::Sha256(clientData)));
  } else {
    att.Fmt = "none";
  }
  ORVANE_TRY(std::string attObj, webauthn::EncodeAttestationObject(att));

  // cred.ID must not be read after cred is moved into the list, so the id is copied first.
  const std::string id = cred.ID;
  PutCredential(creds, std::move(cred));
  // The credential is on disk before any JSON is returned; if saving fails the caller gets that
  // error and no registration.
  ORVANE_CHECK(save(path_, creds));
  return RegistrationJSON(id, clientData, attObj, {"internal"});
}

base::Result<std::string> DevAuthenticator::Assert(const RP& rp, std::string_view challenge,
                                                   const std::vector<std::string>& allow) {
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto fl, storeAt(path_).Lock());
  ORVANE_TRY(auto creds, load(path_));

  Credential* pick = PickCredential(creds, rp.ID, allow);
  // No matching credential gives NoPasskey's error; the last argument tells it whether an allow
  // list narrowed the search.
  if (pick == nullptr) return NoPasskey("the development authenticator", rp.ID, !allow.empty());
  // The next value would not fit in 32 bits, so the credential stops signing rather than reporting
  // a counter that goes backwards.
  if (pick->SignCount == UINT32_MAX) {
    return base::Error("signin: the development authenticator's sign counter ran out");
  }
  // The key is decoded before the counter moves, so an unreadable key fails without using up a
  // counter value.
  ORVANE_TRY(ES256Key key, ES256Key::FromPrivateDer(pick->Key));
  pick->SignCount++;
  // The counter is stored before the signature leaves, so no value is ever given twice.
  ORVANE_CHECK(save(path_, creds));

  const std::string clientData = ClientData(kTypeGet, challenge, rp.Origin);
  // authData carries the counter just saved: a stored 4 is saved as 5 and signed as 5.
  const std::string authData = AssertionAuthData(rp.ID, pick->SignCount);
  ORVANE_TRY(std::string sig, key.Sign(authData + base::Sha256(clientData)));
  return AssertionJSON(pick->ID, clientData, authData, sig, pick->UserID);
}

}  // namespace orvane::signin
