// Control's answers as a generic reader holds them: every number a 64-bit float.
#pragma once

#include <string>

#include "control/base/json.h"

namespace orvane::base::json {

// Marshal with every number written as that float: 1 stays "1", 2^53+1 becomes
// "9007199254740992", 1e21 "1e+21". The same text as converting the value's numbers to
// doubles and marshalling it, without the copy.
std::string MarshalFloats(const Value& v);

}  // namespace orvane::base::json
