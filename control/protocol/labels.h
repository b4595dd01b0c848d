// The short labels the console builds for orgs and for the passkeys it registers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::protocol {

// The first non-empty label of the display name and the handle; otherwise the id.
std::string OrgLabel(std::string_view displayName, std::string_view handle, std::string_view id);

// "person · org · Owner", kept to 64 bytes: the org is shortened first, the person only when
// there is no room.
std::string PasskeyLabel(std::string_view person, std::string_view org, bool owner);

namespace detail {
// Trimmed, with dot-like separators turned to "-", and a trailing "owner" word dropped.
std::string labelPart(std::string_view s);
// The non-empty parts joined by " · ".
std::string joinLabel(const std::vector<std::string>& parts);
// At most n bytes, cut on a character boundary and ended with "…"; empty when nothing fits.
std::string shortenLabel(std::string_view s, std::size_t n);
}  // namespace detail

}  // namespace orvane::protocol
