// Which profile the console opens at start: ORVANE_PROFILE when set, else the newest sign-in
// saved in the profile folder (never another person's), else the newest usable one in the
// profile folder and the older tools' folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "control/base/result.h"

namespace orvane::session {

inline constexpr const char* kProfileEnv = "ORVANE_PROFILE";

// A ".json" file name (any letter case) whose stem ends in "_" and digits and isn't an org id.
bool AnotherPersonsFileName(const std::string& path);

// The env value as it stands, else the newest fitting file of folder; app::ErrNoProfile when
// there is none.
base::Result<std::string> FindProfile(const std::string& envValue, const std::string& folder);
// The newest loadable, non-empty sign-in of this person over the folders.
base::Result<std::string> FindSaved(const std::vector<std::string>& folders);

struct Started {
  std::shared_ptr<app::App> App;
  std::shared_ptr<ProfileSession> Session;
};

// Chooses the profile, makes its session and the App (which learns the ".orgid" pin).
base::Result<Started> FromEnv();
// The same for the env value and folders given (FromEnv reads ORVANE_PROFILE, DefaultDir and
// LegacyDir).
base::Result<Started> FromEnvWith(const std::string& envValue, const std::string& folder,
                                  const std::vector<std::string>& savedFolders);

}  // namespace orvane::session
