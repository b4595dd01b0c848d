// Window test programs keep the web view's storage (the page's theme choice among it) and GTK's
// settings in a folder of their own, made before the first window: what an earlier run or the
// person running the tests left in the real home must not change what the page shows.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::windowtest {

inline const bool kOwnHome = [] {
  char tmpl[] = "/tmp/orvane-window-home-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  static const std::string root = tmpl;
  for (const char* sub : {"data", "cache", "config"}) std::filesystem::create_directories(root + "/" + sub);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  return true;
}();

}  // namespace orvane::windowtest
