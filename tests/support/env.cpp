/*
 * TempDir makes a unique folder with mkdtemp and deletes it with its contents when destroyed.
 * EnvOverride keeps each variable's first value before changing it and restores them all on
 * destruction.
 */
#include "tests/support/env.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvane::testsupport {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so tmpl holds the created path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // Nothing can run without a folder of its own: a test must not go on in "" (or in /).
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror(("mkdtemp " + tmpl).c_str());
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
  std::filesystem::remove_all(path_, ec);
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, old] : saved_) {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void EnvOverride::remember(const std::string& name) {
  // Only the first value is kept, so after Set("A","1") then Set("A","2"), A returns to its value
  // from before both calls.
  if (saved_.contains(name)) return;
  const char* old = ::getenv(name.c_str());
  // nullopt marks a variable that was unset, which the destructor unsets again instead of setting
  // it empty.
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void EnvOverride::Set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvOverride::Unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void EnvOverride::HomeUnder(const std::string& root) {
  Set("XDG_CONFIG_HOME", root + "/cfg");
  Set("XDG_DATA_HOME", root + "/data");
  Set("HOME", root + "/home");
  Unset("ORVANE_PROFILE");
}

}  // namespace orvane::testsupport
