// Values that differ between deployments, kept in one place. Each has the value the product
// ships with; tests and development builds may override the ones read from the environment.
#pragma once

#include <string_view>

namespace orvane::settings {

// Where the local agent program is installed.
inline constexpr std::string_view kAgentInstallPath = "/opt/orvane/agent/orvane";

}  // namespace orvane::settings
