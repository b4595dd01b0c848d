// Small helpers shared by the core's source files.
#pragma once

#include <optional>
#include <string>

#include "control/base/json.h"

namespace orvane::app::detail {

// Control's result as the admin client reads it generically: every number a 64-bit float.
base::json::Value AsFloats(const base::json::Value& v);
// The owner approval id of a "pending" answer: "approval.id", else "approval_id".
std::string ApprovalIDOf(const std::optional<base::json::Value>& result);
// "1 device", "0 devices", "12 devices" for an array (or null) result; else "".
std::string Summary(const base::json::Value& result, const std::string& noun);
// The verb maps' key: noun, one blank, verb.
std::string Key(const std::string& noun, const std::string& verb);
// The two commands that carry the SSO token.
bool SendsSSO(const std::string& noun, const std::string& verb);

}  // namespace orvane::app::detail
