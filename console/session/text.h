// The console's sessions use the text helpers of the profile library under their own name.
#pragma once

#include "control/cliprofile/text.h"

namespace orvane::session {
namespace text = cliprofile::text;
}  // namespace orvane::session
