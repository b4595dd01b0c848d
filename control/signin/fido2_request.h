// Filling libfido2's request records from our requests (kept apart so tests can read them
// back without a device).
#pragma once

#include <fido.h>

#include "control/base/result.h"
#include "control/signin/platform.h"

namespace orvane::signin::detail {

base::Status FillCredential(fido_cred_t* cred, const MakeCredentialRequest& req);
base::Status FillAssertion(fido_assert_t* assert, const GetAssertionRequest& req);

}  // namespace orvane::signin::detail
