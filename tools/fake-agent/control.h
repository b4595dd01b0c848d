// The fake agent's own calls to a control plane: what a real agent asks control on a person's
// behalf, signed with the computer's tunnel key.
#pragma once

#include <string>
#include <vector>

#include "control/base/json.h"

// Runs `what` ("mint") against the control plane of `control` ({"url", "user", "seed", "aud"};
// the tunnel key is the one the join proof uses) with the run's arguments, and gives the
// result's fields: {"ok", "org"} or {"ok": false, "error": {"code", "message"}}.
orvane::base::json::Value AskControl(const std::string& what, const std::vector<std::string>& args,
                                     const orvane::base::json::Value& control);
