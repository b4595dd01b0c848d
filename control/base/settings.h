// Values that differ between deployments, kept in one place. Each has the value the product
// ships with; tests and development builds may override the ones read from the environment.
#pragma once

#include <string_view>

namespace orvane::settings {

// Where the local agent program is installed.
inline constexpr std::string_view kAgentInstallPath = "/opt/orvane/agent/orvane";
// Development and tests: an absolute path here runs that agent program in its place (the fake
// agent in tools/); read only by the console's Connect commands.
inline constexpr const char* kAgentPathEnv = "ORVANE_DEV_AGENT";

}  // namespace orvane::settings
