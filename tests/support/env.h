// A test's own corner of the machine: a temporary folder removed at the end, and environment
// variables set for the test and put back as they were.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane::testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets or clears variables; each one returns to what it was when this goes.
class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // The console's folders under root: XDG_CONFIG_HOME=root/cfg, XDG_DATA_HOME=root/data,
  // HOME=root/home, and no ORVANE_PROFILE, so nothing of the person running the tests is read.
  void HomeUnder(const std::string& root);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvane::testsupport
