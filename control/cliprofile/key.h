// A profile's device key: its software key when it names no key, else the key its key store
// holds under KeyName.
#pragma once

#include <memory>
#include <string>

#include "control/base/result.h"
#include "control/cliprofile/profile.h"
#include "control/devkey/devkey.h"

namespace orvane::cliprofile {

// Opens the profile's key; `create` makes a missing TPM key (software keys are made with
// Profile::NewSoftwareKey instead).
base::Result<std::unique_ptr<devkey::DeviceKey>> OpenKey(const Profile& p, bool create);

// The key id of the profile's key, opened without creating it.
base::Result<std::string> KeyID(const Profile& p);

}  // namespace orvane::cliprofile
