// The few hash and random primitives everything shares (OpenSSL underneath).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::base {

std::string Sha256(std::string_view data);                          // 32 raw bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string RandomBytes(std::size_t n);  // from the system's secure source; aborts if it fails
// Constant-time comparison of two byte strings.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace orvane::base
