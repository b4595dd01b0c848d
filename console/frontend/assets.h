// The web UI's files, compiled into the program at build time (never read from disk at run
// time). The table is generated from the bundler's output.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::frontend {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view data;
};

std::span<const Asset> AllAssets();

// The file at this path exactly, or nullptr.
const Asset* FindAsset(std::string_view path);

}  // namespace orvane::frontend
