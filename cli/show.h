// Control's answers as a person reads them in a terminal: a list of records as an aligned
// table, one record as name and value lines, a plain value as it is. Text from control is
// data: control characters are shown as escapes, never sent to the terminal.
#pragma once

#include <string>
#include <string_view>

#include "control/base/json.h"

namespace orvane::cli {

std::string Readable(const base::json::Value& result);

// A text with control characters (C0, DEL, C1) written as \xNN or \u{NNNN} escapes.
std::string Visible(std::string_view s);

}  // namespace orvane::cli
