/*
 * Drives FIDO2 security keys through libfido2 to create passkeys and to answer sign-in prompts.
 * Fido2Platform::Register and Assert each build a request whose client-data hash is the SHA-256 of
 * the client data JSON. Each then opens the first listed key, or the transport set by
 * SetDeviceIOForTesting, and fills a libfido2 record. The key operation runs inside RunWithPin,
 * which asks the caller for a PIN and retries, while a Canceller thread watches the caller's
 * context and cancels the key's pending request when it ends. Result codes are sorted into
 * cancellation, PIN problems or a general failure, and a success is turned into WebAuthn JSON.
 */
#include <fido.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "control/base/crypto.h"
#include "control/signin/fido2_request.h"
#include "control/signin/platform.h"
#include "control/signin/webauthn_data.h"

namespace orvane::signin {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string copy(const unsigned char* p, std::size_t n) {
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

// fido_init runs once per process, however many threads open devices.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { fido_init(0); });
}

// When non-null, this transport replaces device discovery in both OpenFirst and
// SecurityKeyPresent. The mutex guards only the pointer, not the functions it points to.
std::mutex testIOMu;
const fido_dev_io_t* testIO = nullptr;

const fido_dev_io_t* deviceIOForTesting() {
  std::lock_guard g(testIOMu);
  return testIO;
}

// For example, r = 5 formats as "libfido2 0x05: " followed by libfido2's own text for that code.
std::string describe(int r) { return fmt::format("libfido2 {:#04x}: {}", r, fido_strerr(r)); }

// These codes mean the person or a clock ended the prompt. RegisterFailure and AssertFailure turn
// them into ErrCancelled rather than a key failure.
bool isCancellation(int r) {
  switch (r) {
    case FIDO_ERR_KEEPALIVE_CANCEL:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_TIMEOUT:
    case FIDO_ERR_OPERATION_DENIED:
      return true;
    default:
      return false;
  }
}

// The first security key plugged in.
class Device {
 public:
  // The manifest lists at most 16 devices and only the first is used. Its path is copied into a
  // std::string before the list is freed, because the path belongs to the list. A listing failure
  // and an empty list both give ErrNoPlatformAuthenticator with the "no security key" detail.
  static base::Result<std::unique_ptr<Device>> OpenFirst() {
    initOnce();
    if (const fido_dev_io_t* io = deviceIOForTesting()) return open("test", io);
    constexpr std::size_t kMax = 16;
    fido_dev_info_t* list = fido_dev_info_new(kMax);
    if (list == nullptr) return ErrNoPlatformAuthenticator;
    std::size_t n = 0;
    int r = fido_dev_info_manifest(list, kMax, &n);
    std::string path;
    if (r == FIDO_OK && n > 0) path = fido_dev_info_path(fido_dev_info_ptr(list, 0));
    fido_dev_info_free(&list, kMax);
    if (path.empty()) {
      return base::Detail(ErrNoPlatformAuthenticator, "no security key is plugged in");
    }
    return open(path, nullptr);
  }
  // open_ records whether fido_dev_close is due. The destructor also runs on every early return
  // from open once the Device exists.
  ~Device() {
    if (open_) fido_dev_close(dev_);
    fido_dev_free(&dev_);
  }
  fido_dev_t* get() const { return dev_; }

 private:
  explicit Device(fido_dev_t* d) : dev_(d) {}

  static base::Result<std::unique_ptr<Device>> open(const std::string& path,
                                                    const fido_dev_io_t* io) {
    // Owning the handle from the start lets every failure below release it through the destructor.
    std::unique_ptr<Device> d(new Device(fido_dev_new()));
    if (d->dev_ == nullptr) return ErrNoPlatformAuthenticator;
    if (io != nullptr && fido_dev_set_io_functions(d->dev_, io) != FIDO_OK) {
      return ErrNoPlatformAuthenticator;
    }
    int r = fido_dev_open(d->dev_, path.c_str());
    if (r != FIDO_OK) {
      return base::Detail(ErrNoPlatformAuthenticator, "the security key doesn't open (" + describe(r) + ")");
    }
    // open_ is set before the CTAP2 check so that a device which opened but is rejected still gets
    // closed.
    d->open_ = true;
    if (!fido_dev_is_fido2(d->dev_)) {
      return base::Detail(ErrNoPlatformAuthenticator, "the security key doesn't speak CTAP2");
    }
    fido_dev_set_timeout(d->dev_, kPromptTimeoutMs);
    return d;
  }

  fido_dev_t* dev_;
  bool open_ = false;
};

// Cancels the key's pending request when the context ends, for the life of one call.
class Canceller {
 public:
  // A background thread polls ctx every 20 ms. When it sees Done, it sets fired_, calls cancel
  // once and exits. Leaving the Canceller's scope makes the jthread request stop and join, so
  // polling ends with the call it guards.
  Canceller(std::function<void()> cancel, const base::Context& ctx)
      : thread_([cancel = std::move(cancel), ctx, this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (ctx.Done()) {
              fired_ = true;
              if (cancel) cancel();
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  bool Fired() const { return fired_; }

 private:
  std::atomic<bool> fired_{false};
  std::jthread thread_;  // last: stopped and joined before fired_ goes away
};

// Both lambdas keep the raw device pointer, so they are only valid while the Device lives;
// Register and Assert keep dev alive across RunWithPin. RetriesLeft gives -1 when the key can't
// report a count.
detail::KeyTraits traitsOf(fido_dev_t* dev) {
  detail::KeyTraits t;
  t.HasPin = fido_dev_has_pin(dev);
  t.HasUV = fido_dev_has_uv(dev);
  t.RetriesLeft = [dev] {
    int left = -1;
    return fido_dev_get_retry_count(dev, &left) == FIDO_OK ? left : -1;
  };
  t.Cancel = [dev] { fido_dev_cancel(dev); };
  return t;
}

// An Error with an empty message means "no PIN problem"; callers test Message().empty() before
// falling back.
base::Error pinProblem(int r) {
  switch (r) {
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
      return base::Error("signin: the security key's PIN is blocked (" + describe(r) + ")");
    case FIDO_ERR_PIN_NOT_SET:
    case FIDO_ERR_UNSUPPORTED_OPTION:
      return base::Error("signin: the security key can't verify you: set a PIN on it first (" +
                         describe(r) + ")");
    default:
      return base::Error("");
  }
}

}  // namespace

namespace detail {

// step keeps the first non-OK code, so the reported error is the earliest failing setter, although
// the later setters still run. The rk and uv options are either set TRUE or omitted, never FALSE.
base::Status FillCredential(fido_cred_t* cred, const MakeCredentialRequest& req) {
  int r = FIDO_OK;
  auto step = [&](int v) { if (r == FIDO_OK) r = v; };
  step(fido_cred_set_type(cred, req.Algorithm));
  step(fido_cred_set_clientdata_hash(cred, bytes(req.ClientDataHash), req.ClientDataHash.size()));
  step(fido_cred_set_rp(cred, req.RPID.c_str(), req.RPName.c_str()));
  step(fido_cred_set_user(cred, bytes(req.UserID), req.UserID.size(), req.UserName.c_str(),
                          req.UserDisplayName.c_str(), nullptr));
  step(fido_cred_set_rk(cred, req.ResidentKey ? FIDO_OPT_TRUE : FIDO_OPT_OMIT));
  step(fido_cred_set_uv(cred, req.UserVerification ? FIDO_OPT_TRUE : FIDO_OPT_OMIT));
  if (r != FIDO_OK) return base::Error("signin: the passkey request: " + describe(r));
  return {};
}

// Returns the key's last libfido2 code, not an error, unless the context ends before a try
// (ErrCancelled), there is no PIN callback (ErrPinNeeded) or the callback itself fails.
base::Result<int> RunWithPin(const KeyTraits& key, const PlatformOptions& opts,
                             const std::function<int(const char* pin)>& op) {
  std::optional<std::string> pin;
  auto askPin = [&](std::string_view need) -> base::Status {
    if (!opts.Pin) return ErrPinNeeded;
    ORVANE_TRY(std::string p, opts.Pin(need));
    pin = std::move(p);
    return {};
  };
  // A key with a PIN and no verification of its own can only verify through its PIN.
  if (key.HasPin && !key.HasUV) ORVANE_CHECK(askPin(words::kPinNeeded));
  // Attempts run from 0 to 3, so op runs at most four times. For example, with a wrong PIN each
  // time: attempts 0, 1 and 2 each ask again, and attempt 3 returns FIDO_ERR_PIN_INVALID as is.
  for (int attempt = 0;; ++attempt) {
    if (opts.Ctx.Done()) return ErrCancelled;
    if (opts.Status) opts.Status(words::kTouchNeeded);
    int r = 0;
    {
      Canceller cancel(key.Cancel, opts.Ctx);
      r = op(pin ? pin->c_str() : nullptr);
      // A cancelled prompt reports FIDO_ERR_KEEPALIVE_CANCEL whatever op returned, so the caller's
      // isCancellation check maps it to ErrCancelled. The inner block joins the watcher thread
      // before any retry starts.
      if (cancel.Fired()) return FIDO_ERR_KEEPALIVE_CANCEL;
    }
    if (attempt >= 3) return r;
    // These codes mean the key wants a PIN. An unsupported-option answer to a PIN-less try on a
    // key that has a PIN is treated the same way.
    if (r == FIDO_ERR_PIN_REQUIRED || r == FIDO_ERR_UV_INVALID || r == FIDO_ERR_UV_BLOCKED ||
        (r == FIDO_ERR_UNSUPPORTED_OPTION && !pin && key.HasPin)) {
      ORVANE_CHECK(askPin(words::kPinNeeded));
      continue;
    }
    if (r == FIDO_ERR_PIN_INVALID || r == FIDO_ERR_PIN_AUTH_INVALID) {
      // For example, RetriesLeft returning 5 makes the prompt kPinRetry followed by " (5 tries
      // left)"; a -1 leaves the count off.
      int left = key.RetriesLeft ? key.RetriesLeft() : -1;
      std::string need(words::kPinRetry);
      if (left >= 0) need += fmt::format(" ({} tries left)", left);
      ORVANE_CHECK(askPin(need));
      continue;
    }
    return r;
  }
}

// True when a test transport is set; otherwise true only when libfido2 lists at least one device.
bool SecurityKeyPresent() {
  initOnce();
  if (deviceIOForTesting() != nullptr) return true;
  constexpr std::size_t kMax = 16;
  fido_dev_info_t* list = fido_dev_info_new(kMax);
  if (list == nullptr) return false;
  std::size_t n = 0;
  bool present = fido_dev_info_manifest(list, kMax, &n) == FIDO_OK && n > 0;
  fido_dev_info_free(&list, kMax);
  return present;
}

void SetDeviceIOForTesting(const fido_dev_io_t* io) {
  std::lock_guard g(testIOMu);
  testIO = io;
}

// Cancellation is checked first, then PIN problems. Anything else is ErrNotSaved carrying the
// code's description.
base::Error RegisterFailure(int r) {
  if (isCancellation(r)) return base::Detail(ErrCancelled, describe(r));
  base::Error pinErr = pinProblem(r);
  if (!pinErr.Message().empty()) return pinErr;
  return base::WrapAs(ErrNotSaved.Message() + " (" + describe(r) + ")", ErrNotSaved);
}

// Same order as RegisterFailure, but the fallback is a plain error not tied to ErrNotSaved.
base::Error AssertFailure(int r) {
  if (isCancellation(r)) return base::Detail(ErrCancelled, describe(r));
  base::Error pinErr = pinProblem(r);
  if (!pinErr.Message().empty()) return pinErr;
  return base::Error("signin: the security key refused the passkey prompt (" + describe(r) + ")");
}

// Each allowed credential id is added in order; an empty AllowList adds none.
base::Status FillAssertion(fido_assert_t* a, const GetAssertionRequest& req) {
  int r = FIDO_OK;
  auto step = [&](int v) { if (r == FIDO_OK) r = v; };
  step(fido_assert_set_rp(a, req.RPID.c_str()));
  step(fido_assert_set_clientdata_hash(a, bytes(req.ClientDataHash), req.ClientDataHash.size()));
  for (const auto& id : req.AllowList) step(fido_assert_allow_cred(a, bytes(id), id.size()));
  step(fido_assert_set_uv(a, req.UserVerification ? FIDO_OPT_TRUE : FIDO_OPT_OMIT));
  if (r != FIDO_OK) return base::Error("signin: the passkey request: " + describe(r));
  return {};
}

}  // namespace detail

// The RP name falls back to the RP id when it is empty. Algorithm, ResidentKey and
// UserVerification are not set here, so they keep MakeCredentialRequest's defaults.
MakeCredentialRequest BuildMakeCredential(const RP& rp, const User& user,
                                          std::string_view challenge) {
  MakeCredentialRequest req;
  req.ClientDataJSON = ClientData(kTypeCreate, challenge, rp.Origin);
  req.ClientDataHash = base::Sha256(req.ClientDataJSON);
  req.RPID = rp.ID;
  req.RPName = rp.Name.empty() ? rp.ID : rp.Name;
  req.UserID = user.ID;
  req.UserName = user.Name;
  req.UserDisplayName = user.DisplayName;
  return req;
}

GetAssertionRequest BuildGetAssertion(const RP& rp, std::string_view challenge,
                                      const std::vector<std::string>& allow) {
  GetAssertionRequest req;
  req.ClientDataJSON = ClientData(kTypeGet, challenge, rp.Origin);
  req.ClientDataHash = base::Sha256(req.ClientDataJSON);
  req.RPID = rp.ID;
  req.AllowList = allow;
  return req;
}

Fido2Platform::Fido2Platform(PlatformOptions options) : options_(std::move(options)) {}

base::Result<std::string> Fido2Platform::Register(const RP& rp, const User& user,
                                                  std::string_view challenge) {
  const MakeCredentialRequest req = BuildMakeCredential(rp, user, challenge);
  ORVANE_TRY(auto dev, Device::OpenFirst());
  fido_cred_t* cred = fido_cred_new();
  if (cred == nullptr) return base::Detail(ErrNotSaved, "out of memory");
  // fido_cred_free takes a pointer to the pointer, so the deleter passes the address of its own
  // copy.
  std::unique_ptr<fido_cred_t, void (*)(fido_cred_t*)> owned(cred, [](fido_cred_t* c) { fido_cred_free(&c); });
  ORVANE_CHECK(detail::FillCredential(cred, req));
  ORVANE_TRY(int r, detail::RunWithPin(traitsOf(dev->get()), options_, [&](const char* pin) {
    return fido_dev_make_cred(dev->get(), cred, pin);
  }));
  if (r != FIDO_OK) return detail::RegisterFailure(r);
  // Results are copied before the record is freed.
  std::string id = copy(fido_cred_id_ptr(cred), fido_cred_id_len(cred));
  std::string authData = copy(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred));
  std::string attStmt = copy(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred));
  const char* fmtName = fido_cred_fmt(cred);
  // A credential id, authenticator data and a format name are required; an empty attestation
  // statement is allowed.
  if (id.empty() || authData.empty() || fmtName == nullptr) {
    return base::WrapAs(ErrNotSaved.Message() + " (the security key gave an empty answer)", ErrNotSaved);
  }
  // With no attestation statement, the object is encoded in "none" format holding only authData;
  // otherwise the key's own format and statement go in unchanged.
  webauthn::AttestationObject none;
  none.Fmt = "none";
  none.AuthData = authData;
  base::Result<std::string> attObj =
      attStmt.empty() ? webauthn::EncodeAttestationObject(none)
                      : webauthn::EncodeAttestationObjectRaw(fmtName, attStmt, authData);
  if (!attObj) return base::Wrap("signin: the security key's attestation", attObj.error());
  // Security keys on this platform are reached over USB HID.
  return RegistrationJSON(id, req.ClientDataJSON, *attObj, {"usb"});
}

base::Result<std::string> Fido2Platform::Assert(const RP& rp, std::string_view challenge,
                                                const std::vector<std::string>& allow) {
  const GetAssertionRequest req = BuildGetAssertion(rp, challenge, allow);
  ORVANE_TRY(auto dev, Device::OpenFirst());
  fido_assert_t* a = fido_assert_new();
  if (a == nullptr) return base::Error("signin: out of memory");
  std::unique_ptr<fido_assert_t, void (*)(fido_assert_t*)> owned(a, [](fido_assert_t* p) { fido_assert_free(&p); });
  ORVANE_CHECK(detail::FillAssertion(a, req));
  ORVANE_TRY(int r, detail::RunWithPin(traitsOf(dev->get()), options_, [&](const char* pin) {
    return fido_dev_get_assert(dev->get(), a, pin);
  }));
  // A success that carries no assertion is treated as "no credentials", so AssertFailure reports
  // it.
  if (r == FIDO_OK && fido_assert_count(a) == 0) r = FIDO_ERR_NO_CREDENTIALS;
  if (r != FIDO_OK) return detail::AssertFailure(r);
  // The key's first credential answers, as a single-account key's only one.
  std::string id = copy(fido_assert_id_ptr(a, 0), fido_assert_id_len(a, 0));
  if (id.empty() && allow.size() == 1) id = allow.front();  // keys may omit the only allowed id
  // Unlike Register's raw authdata, the authdata here goes through webauthn::UnwrapByteString
  // before it enters the JSON.
  auto authData = webauthn::UnwrapByteString(
      copy(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0)));
  if (!authData) return base::Wrap("signin: the security key's answer", authData.error());
  std::string sig = copy(fido_assert_sig_ptr(a, 0), fido_assert_sig_len(a, 0));
  // copy returns an empty string for a null pointer, so a key that sends no user id yields an
  // empty userHandle.
  std::string userHandle = copy(fido_assert_user_id_ptr(a, 0), fido_assert_user_id_len(a, 0));
  return AssertionJSON(id, req.ClientDataJSON, *authData, sig, userHandle);
}

}  // namespace orvane::signin
