// Shared test helpers: temporary folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::signin::testing {

class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place through data() and creates the directory with
  // mode 0700.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvane::signin::testing
