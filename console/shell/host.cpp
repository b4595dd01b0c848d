#include "console/shell/host.h"

#include <cctype>

namespace orvane::shell {

AttentionPlan PlanAttention(bool minimised, bool maximised) {
  // Restoring a window that was maximised before it was minimised would bring it back at the
  // wrong size on some desktops; leave it where it is and only ask for attention.
  if (minimised && maximised) return {.present = false, .urgent = true};
  return {.present = true, .urgent = true};
}

bool ValidColour(std::string_view colour) {
  if (colour.size() != 7 || colour[0] != '#') return false;
  for (char c : colour.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool OpenableURL(std::string_view url) {
  std::string_view rest;
  auto lower = [](std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++) {
      if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (lower(url, "https://")) {
    rest = url.substr(8);
  } else if (lower(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace orvane::shell
