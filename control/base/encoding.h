// Byte-to-text encodings. Decoders are strict: base64url refuses padding and non-zero unused
// trailing bits, skipping only CR and LF; standard base64 requires its padding.
#pragma once

#include <string>
#include <string_view>

#include "control/base/result.h"

namespace orvane::base {

std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// RFC 4648 base32 (A–Z, 2–7) without padding.
std::string Base32Encode(std::string_view bytes);
Result<std::string> Base32Decode(std::string_view text);

std::string HexEncode(std::string_view bytes);  // lower case
Result<std::string> HexDecode(std::string_view text);

}  // namespace orvane::base
