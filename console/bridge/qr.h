// A text as a QR code: level M, the smallest version and the mode a standard encoder picks, no
// quiet zone. One string per module row, "1" dark and "0" light; an empty list when the text
// is too long for any version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

std::vector<std::string> QR(std::string_view text);

}  // namespace orvane::app
