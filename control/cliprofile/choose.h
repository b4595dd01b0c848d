// Which profile a program opens when it is given none: the console and the command-line tool
// choose the same way, so a sign-in made by one is the one the other opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::cliprofile {

inline constexpr const char* kProfileEnv = "ORVANE_PROFILE";

inline constexpr std::string_view kNoProfileText = "no profile on this computer yet: set it up first";
inline const base::Error ErrNoProfile = base::Error::Sentinel(std::string(kNoProfileText));

// A ".json" file name (any letter case) whose stem ends in "_" and digits and isn't an org id.
bool AnotherPersonsFileName(const std::string& path);

// The env value as it stands, else the newest fitting file of folder; ErrNoProfile when there
// is none.
base::Result<std::string> FindProfile(const std::string& envValue, const std::string& folder);
// The newest loadable, non-empty sign-in of this person over the folders.
base::Result<std::string> FindSaved(const std::vector<std::string>& folders);

// FindProfile, falling back to FindSaved over savedFolders when the env value is empty and the
// folder gave none or a file that doesn't load.
base::Result<std::string> ChooseProfile(const std::string& envValue, const std::string& folder,
                                        const std::vector<std::string>& savedFolders);
// The same with ORVANE_PROFILE, folder (the folder also searched first for a saved one) and
// LegacyDir.
base::Result<std::string> ChooseProfileIn(const std::string& folder);
// The same in DefaultDir.
base::Result<std::string> ChooseProfile();

}  // namespace orvane::cliprofile
