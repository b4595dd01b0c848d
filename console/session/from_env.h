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
#include "control/cliprofile/choose.h"

namespace orvane::session {

// The choice itself is shared with the command-line tool.
using cliprofile::AnotherPersonsFileName;
using cliprofile::FindProfile;
using cliprofile::FindSaved;
using cliprofile::kProfileEnv;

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
