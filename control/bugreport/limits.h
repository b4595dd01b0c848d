// The fixed limits of a bug report. The report guide hands the same numbers to the assistant
// that helps a person write the draft, so both read them from here.
#pragma once

#include <cstddef>

namespace orvane::bugreport {

// The byte budget of a report's JSON: 42.625 KiB.
inline constexpr std::size_t kReportBytes = 43648;

// Lengths in characters (Unicode code points).
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kWhatHappenedChars = 4000;
inline constexpr std::size_t kExpectedChars = 2000;
inline constexpr std::size_t kWhenChars = 200;
inline constexpr std::size_t kErrorCodeChars = 64;
inline constexpr std::size_t kControlVersionChars = 64;
inline constexpr std::size_t kMaxSteps = 20;
inline constexpr std::size_t kStepChars = 500;
inline constexpr std::size_t kLastErrorChars = 2000;
inline constexpr std::size_t kLastErrorCodeChars = 64;

}  // namespace orvane::bugreport
