// Filling libfido2's request records from our requests (kept apart so tests can read them
// back without a device).
#pragma once

#include <fido.h>

#include <functional>

#include "control/base/result.h"
#include "control/signin/platform.h"

namespace orvane::signin::detail {

base::Status FillCredential(fido_cred_t* cred, const MakeCredentialRequest& req);
base::Status FillAssertion(fido_assert_t* assert, const GetAssertionRequest& req);

// What the PIN handling needs to know of a key, and how to cancel its pending request.
struct KeyTraits {
  bool HasPin = false;                // a PIN is set on it
  bool HasUV = false;                 // it verifies the person itself (e.g. a fingerprint)
  std::function<int()> RetriesLeft;   // PIN tries left, or -1
  std::function<void()> Cancel;       // cancels the pending request (from another thread)
};

// Runs one CTAP2 operation (op gets the PIN, or nullptr), asking options.Pin for the PIN when
// the key wants one and again after a wrong one, and cancelling when options.Ctx ends. Gives
// the libfido2 status of the last attempt, or the error that ended it.
base::Result<int> RunWithPin(const KeyTraits& key, const PlatformOptions& options,
                             const std::function<int(const char* pin)>& op);

// Tests only: the platform authenticator talks to a device through these HID functions
// instead of the first security key plugged in (nullptr: the plugged-in keys again).
void SetDeviceIOForTesting(const fido_dev_io_t* io);

// Whether a security key is plugged in now (or the test device is set).
bool SecurityKeyPresent();

// The error a failed registration or assertion gives for a libfido2 status.
base::Error RegisterFailure(int status);
base::Error AssertFailure(int status);

}  // namespace orvane::signin::detail
