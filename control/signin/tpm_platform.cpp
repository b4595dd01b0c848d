#include "control/signin/tpm_platform.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <map>

#include "control/base/crypto.h"
#include "control/base/files.h"
#include "control/devkey/devkey.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {
namespace {

// PIN tries in one ceremony before the error goes back to the window.
constexpr int kPinTries = 3;
// The TPM takes an authorization value no longer than its name digest (SHA-256).
constexpr std::size_t kPinMaxBytes = 32;
constexpr std::size_t kPinMinChars = 4;
// What the PIN is checked against when a new passkey joins ones that already have a PIN.
constexpr std::string_view kPinProbe = "orvane/1/passkey-pin-check";

// A PIN that is wiped from memory when it goes.
struct Secret {
  std::string v;
  ~Secret() { OPENSSL_cleanse(v.data(), v.size()); }
};

std::size_t codePoints(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The lockout's words: how long the TPM waits, and its own answer.
base::Error locked(const base::Error& tpm) {
  std::string msg = ErrPinLocked.Message();
  auto state = devkey::LockoutState();
  if (state && state->IntervalSeconds > 0) {
    msg += ": the TPM takes a PIN again in " + detail::Wait(state->IntervalSeconds);
  } else if (state) {
    msg += ": the TPM takes no PIN until its lockout is reset";
  }
  return base::WrapAs(msg + " (TPM: " + tpm.Message() + ")", ErrPinLocked);
}

}  // namespace

namespace detail {
std::string Wait(std::uint32_t seconds) {
  auto unit = [](std::uint64_t n, std::string_view one) {
    return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s");
  };
  if (seconds < 120) return unit(seconds, "second");
  if (seconds < 2 * 3600) return unit((seconds + 59) / 60, "minute");
  return unit((seconds + 3599) / 3600, "hour");
}
}  // namespace detail

base::Result<std::string> TpmStorePath() {
  auto dir = devkey::DataDir();
  if (!dir) return base::Wrap("signin", dir.error());
  return *dir + "/passkeys.json";
}

TpmPlatform::TpmPlatform(PlatformOptions options, std::string path)
    : options_(std::move(options)), store_(std::move(path), "this computer's passkey store", "key_blob") {}

base::Result<std::unique_ptr<TpmPlatform>> TpmPlatform::Open(PlatformOptions options, std::string path) {
  if (path.empty()) {
    ORVANE_TRY(path, TpmStorePath());
  }
  std::unique_ptr<TpmPlatform> p(new TpmPlatform(std::move(options), std::move(path)));
  // Read it once now so a broken or exposed store fails here, not at the prompt.
  ORVANE_CHECK(p->store_.Load());
  return p;
}

base::Result<std::vector<HeldCredential>> TpmPlatform::List() {
  std::lock_guard lock(mu_);
  return store_.Load();
}

base::Result<std::string> TpmPlatform::ask(std::string_view need) {
  if (options_.Ctx.Done()) return ErrCancelled;
  if (!options_.Pin) return ErrTpmPinNeeded;
  return options_.Pin(need);
}

base::Result<std::pair<std::string, std::string>> TpmPlatform::signWithPin(const std::string& blob,
                                                                           std::string_view message,
                                                                           std::string_view firstNeed) {
  std::string need(firstNeed);
  for (int attempt = 1;; ++attempt) {
    Secret pin;
    ORVANE_TRY(pin.v, ask(need));
    // The TPM alone decides whether the PIN is right.
    auto sig = devkey::SignWithAuth(blob, pin.v, message);
    if (sig) return std::make_pair(pin.v, *sig);
    if (base::Is(sig.error(), devkey::ErrLockout)) return locked(sig.error());
    if (!base::Is(sig.error(), devkey::ErrAuthFail)) {
      return base::Wrap("signin: this computer's passkey", sig.error());
    }
    auto state = devkey::LockoutState();
    if (state && (state->InLockout || state->Failures >= state->MaxTries)) return locked(sig.error());
    if (attempt >= kPinTries) {
      return base::WrapAs(ErrWrongPin.Message() + " (TPM: " + sig.error().Message() + ")", ErrWrongPin);
    }
    need = words::kTpmPinRetry;
    if (state) need += fmt::format(" ({} tries left)", state->MaxTries - state->Failures);
  }
}

base::Result<std::string> TpmPlatform::choosePin() {
  std::string need(words::kTpmPinNew);
  for (int attempt = 0; attempt < kPinTries; ++attempt) {
    Secret pin, again;
    ORVANE_TRY(pin.v, ask(need));
    if (codePoints(pin.v) < kPinMinChars || pin.v.size() > kPinMaxBytes) {
      need = words::kTpmPinShort;
      continue;
    }
    ORVANE_TRY(again.v, ask(words::kTpmPinConfirm));
    if (again.v != pin.v) {
      need = words::kTpmPinMismatch;
      continue;
    }
    return pin.v;
  }
  return base::Error("signin: no PIN was chosen for this computer's passkey");
}

base::Status TpmPlatform::ChangePin() {
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto creds, store_.Load());
  if (creds.empty()) return base::Error("signin: this computer holds no passkey yet: the first one sets the PIN");
  Secret old, fresh;
  ORVANE_TRY(auto proved, signWithPin(creds.front().Key, kPinProbe, words::kTpmPinOld));
  old.v = std::move(proved.first);
  ORVANE_TRY(fresh.v, choosePin());
  std::map<std::string, std::string> changed;
  for (const auto& c : creds) {
    auto blob = devkey::ChangeAuth(c.Key, old.v, fresh.v);
    if (!blob) return base::Wrap("signin: this computer's passkey PIN wasn't changed", blob.error());
    changed[c.ID] = std::move(*blob);
  }
  ORVANE_TRY(auto fl, store_.Lock());
  ORVANE_TRY(auto now, store_.Load());
  for (auto& c : now) {
    auto it = changed.find(c.ID);
    if (it == changed.end()) {
      return base::Error("signin: a passkey was added meanwhile: change the PIN again");
    }
    c.Key = it->second;
  }
  return store_.Save(now);
}

base::Result<std::string> TpmPlatform::Register(const RP& rp, const User& user,
                                                std::string_view challenge) {
  if (rp.ID.empty()) return base::Error("signin: the passkey needs a relying party id");
  if (user.ID.empty()) return base::Error("signin: the passkey needs a user handle");
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto creds, store_.Load());

  // Every passkey of this computer shares one PIN: the first one sets it, later ones prove it
  // to the TPM on a passkey that already has it.
  Secret pin;
  if (creds.empty()) {
    ORVANE_TRY(pin.v, choosePin());
  } else {
    ORVANE_TRY(auto proved, signWithPin(creds.back().Key, kPinProbe, words::kTpmPinNeeded));
    pin.v = std::move(proved.first);
  }

  auto key = devkey::CreateAuthKey(pin.v);
  if (!key) return base::Wrap("signin: this computer's passkey", key.error());
  HeldCredential cred = NewHeldCredential(rp, user, key->Blob);
  const std::string clientData = ClientData(kTypeCreate, challenge, rp.Origin);
  const std::string authData = RegistrationAuthData(cred, key->Public);

  // Self-attestation: the new key signs its own registration, which also shows the TPM takes
  // the PIN for it.
  auto sig = devkey::SignWithAuth(key->Blob, pin.v, authData + base::Sha256(clientData));
  if (!sig) return base::Wrap("signin: this computer's passkey", sig.error());
  webauthn::AttestationObject att;
  att.Fmt = "packed";
  att.Alg = webauthn::kAlgES256;
  att.Sig = *sig;
  att.AuthData = authData;
  ORVANE_TRY(std::string attObj, webauthn::EncodeAttestationObject(att));

  if (auto st = base::files::MakeDirs(dirOf(store_.Path()), 0700); !st) {
    return base::Wrap("signin: this computer's passkey store", st.error());
  }
  {
    ORVANE_TRY(auto fl, store_.Lock());
    ORVANE_TRY(creds, store_.Load());
    PutCredential(creds, cred);
    ORVANE_CHECK(store_.Save(creds));
  }
  return RegistrationJSON(cred.ID, clientData, attObj, {"internal"});
}

base::Result<std::string> TpmPlatform::Assert(const RP& rp, std::string_view challenge,
                                               const std::vector<std::string>& allow) {
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto seen, store_.Load());
  if (PickCredential(seen, rp.ID, allow) == nullptr) return NoPasskey("this computer", rp.ID, !allow.empty());

  // The counter is reserved and stored before the PIN is asked, so no value is ever given
  // twice, and the store isn't held while the person types.
  HeldCredential cred;
  {
    ORVANE_TRY(auto fl, store_.Lock());
    ORVANE_TRY(auto creds, store_.Load());
    HeldCredential* pick = PickCredential(creds, rp.ID, allow);
    if (pick == nullptr) return base::Error("signin: this computer's passkey was removed meanwhile");
    if (pick->SignCount == UINT32_MAX) return base::Error("signin: this computer's passkey's sign counter ran out");
    pick->SignCount++;
    cred = *pick;
    ORVANE_CHECK(store_.Save(creds));
  }

  const std::string clientData = ClientData(kTypeGet, challenge, rp.Origin);
  const std::string authData = AssertionAuthData(rp.ID, cred.SignCount);
  ORVANE_TRY(auto signedBy, signWithPin(cred.Key, authData + base::Sha256(clientData), words::kTpmPinNeeded));
  OPENSSL_cleanse(signedBy.first.data(), signedBy.first.size());
  return AssertionJSON(cred.ID, clientData, authData, signedBy.second, cred.UserID);
}

}  // namespace orvane::signin
