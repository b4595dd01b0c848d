// Times as the console writes them: RFC 3339 to the second in the local offset ("Z" in UTC);
// signed timestamps are Unix milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/base/result.h"

namespace orvane::base {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

std::int64_t UnixMillis(TimePoint t);
std::int64_t NowMillis();
TimePoint FromUnixMillis(std::int64_t ms);

// 2026-12-15T07:07:11+01:00 (local offset) or ...Z when the local zone is UTC.
std::string FormatRFC3339(TimePoint t);
// Same, always in UTC with "Z".
std::string FormatRFC3339UTC(TimePoint t);
// Accepts RFC 3339 with "Z" or an offset, optional fractional seconds.
Result<TimePoint> ParseRFC3339(const std::string& text);

}  // namespace orvane::base
