/*
 * Chooses the profile the console opens with and builds its session and App. FromEnv gathers the
 * environment value, the default folder and the legacy folder; FromEnvWith does the choosing on
 * values it is given.
 */
#include "console/session/from_env.h"

#include <cstdlib>

#include "console/bridge/bridge.h"
#include "control/cliprofile/folder.h"

namespace orvane::session {

base::Result<Started> FromEnvWith(const std::string& envValue, const std::string& folder,
                                  const std::vector<std::string>& savedFolders) {
  // Failing to choose or to make the session returns the error, which MakeConsole keeps as the
  // reason there is no App.
  ORVANE_TRY(std::string chosen, cliprofile::ChooseProfile(envValue, folder, savedFolders));
  ORVANE_TRY(auto sess, ProfileSession::Make(chosen));
  // The App reads the ".orgid" pin through PinnedOrg.
  auto a = std::make_shared<app::App>(sess);
  return Started{std::move(a), std::move(sess)};
}

base::Result<Started> FromEnv() {
  std::string folder;
  // A missing default dir leaves the folder empty, and that empty folder is still listed first
  // among the saved folders.
  if (auto d = cliprofile::DefaultDir()) folder = *d;
  const char* env = std::getenv(kProfileEnv);
  std::vector<std::string> saved{folder};
  if (auto l = cliprofile::LegacyDir()) saved.push_back(*l);
  return FromEnvWith(env ? env : "", folder, saved);
}

}  // namespace orvane::session
