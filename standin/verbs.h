// The stand-in's verb table: one row per admin command the console runs, with its flags and
// their types, the least role, whether it writes, may run in a batch, or skips step-up.
#pragma once

#include <string>
#include <vector>

#include "control/adminclient/types.h"

namespace orvane::standin {

// Roles from least to most: viewer, tech, admin, owner. "" means any member.
int RoleRank(const std::string& role);

const std::vector<adminclient::VerbInfo>& VerbTable();
// The row for "noun verb", or nullptr.
const adminclient::VerbInfo* FindVerb(const std::string& noun, const std::string& verb);

}  // namespace orvane::standin
