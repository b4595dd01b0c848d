// How one admin call's outcome is read by whoever runs commands (the console's core and the
// command-line tool alike), so both show the same result, summary and exit status.
#pragma once

#include <optional>
#include <string>

#include "control/base/json.h"

namespace orvane::adminclient {

// Control's result as the admin client reads it generically: every number a 64-bit float.
base::json::Value AsFloats(const base::json::Value& v);
// The owner approval id of a "pending" answer: "approval.id", else "approval_id".
std::string ApprovalIDOf(const std::optional<base::json::Value>& result);
// "1 device", "0 devices", "12 devices" for an array (or null) result; else "".
std::string Summary(const base::json::Value& result, const std::string& noun);
// The two commands that carry the SSO token.
bool SendsSSO(const std::string& noun, const std::string& verb);
// The exit status of a finished run: ok 0, a failure with no code or "unreachable" 1, else
// ExitCode.
int ExitOf(bool ok, const std::string& code);

}  // namespace orvane::adminclient
