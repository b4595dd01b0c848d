// Files that hold secrets: owner-only before any byte is written, written to a temporary file
// in the same folder, flushed, renamed over the target, and the folder flushed.
#pragma once

#include <string>
#include <string_view>

#include "control/base/result.h"

namespace orvane::signin {

// Replaces path with bytes atomically (mode 0600). A failure removes the temporary file.
base::Status WriteSecretFile(const std::string& path, std::string_view bytes);

// Reads a whole file; a missing file is base::Is(err, ErrNoFile).
base::Result<std::string> ReadFile(const std::string& path);

inline const base::Error ErrNoFile = base::Error::Sentinel("signin: no such file");

}  // namespace orvane::signin
