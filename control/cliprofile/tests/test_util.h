// Small helpers shared by the profile tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/base/files.h"
#include "control/cliprofile/profile.h"

namespace cliprofile_test {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvane-profile-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A complete software-key profile; `seedByte` picks the key.
inline orvane::cliprofile::Profile softwareProfile(char seedByte = 's') {
  orvane::cliprofile::Profile p;
  p.API = "https://admin.orvane.example.com";
  p.Aud = "orvane";
  orvane::cliprofile::ProfileAccess::SetSeed(p, std::string(32, seedByte));
  return p;
}

// Writes the file form as it is, without the lock or the counter rule (another process's write).
inline bool writeProfile(const std::string& path, const orvane::cliprofile::Profile& p) {
  return orvane::base::files::WriteFileAtomic(path, orvane::cliprofile::Encode(p)).has_value();
}

// The temporary files of in-flight writes in a folder.
inline std::vector<std::string> tempFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace cliprofile_test
