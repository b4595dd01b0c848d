// orvane signup: creates a new org with a new profile, as the console's create-an-org form does.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"

namespace orvane::cli {

int Signup(Fixed& f, const std::vector<std::string>& rest);

}  // namespace orvane::cli
