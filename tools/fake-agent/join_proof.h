// The fake agent's answer to `tech join-proof` (join_proof.cpp).
#pragma once

#include <string>
#include <vector>

#include "control/base/json.h"

// args: the whole argument list ("tech", "join-proof", flags...); scenario: its "join_proof".
int RunJoinProof(const std::vector<std::string>& args, const orvane::base::json::Value& scenario);
