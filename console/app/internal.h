// Small helpers shared by the core's source files.
#pragma once

#include <optional>
#include <string>

#include "control/adminclient/outcome.h"
#include "control/base/json.h"

namespace orvane::app::detail {

using adminclient::ApprovalIDOf;
using adminclient::AsFloats;
using adminclient::SendsSSO;
using adminclient::Summary;

// The verb maps' key: noun, one blank, verb.
std::string Key(const std::string& noun, const std::string& verb);

}  // namespace orvane::app::detail
