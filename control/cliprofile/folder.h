// Where profiles live, and the candidate profile files of this computer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/base/result.h"
#include "control/base/time.h"

namespace orvane::cliprofile {

// $XDG_CONFIG_HOME/Orvane/console, or ~/.config/Orvane/console; fails only when the per-user
// configuration folder can't be determined.
base::Result<std::string> DefaultDir();

// ~/.orvane, where older tools kept profiles; none when the home folder is unknown or empty.
std::optional<std::string> LegacyDir();

// One candidate profile file.
struct Found {
  std::string Path;
  base::TimePoint ModTime;
};

// The non-empty regular *.json files (any letter case) of DefaultDir and then the legacy
// folder, each folder in file-name order. Sub-folders and unreadable folders are skipped.
std::vector<Found> Candidates();

// The same listing for one folder.
std::vector<Found> CandidatesIn(const std::string& dir);

}  // namespace orvane::cliprofile
