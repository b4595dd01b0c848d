// Words that name this platform's own facilities where the product's texts name a system
// facility. Linux: passkeys live on security keys (libfido2); refresh tokens in the secret
// service; URLs open through the desktop's handler.
#pragma once

#include <string_view>

namespace orvane::signin::words {

// What "this computer's own" passkey facility is called.
inline constexpr std::string_view kOwnAuthenticator = "security key";
// What the prompt says while a security key waits for its PIN.
inline constexpr std::string_view kPinNeeded = "Your security key asks for its PIN";
inline constexpr std::string_view kPinRetry = "That PIN wasn't accepted: enter your security key's PIN again";
// What the prompt says while a security key waits for a touch.
inline constexpr std::string_view kTouchNeeded = "Touch your security key";
// What the window says while the development authenticator answers passkey prompts.
inline constexpr std::string_view kDevAuthenticatorInUse =
    "Passkeys come from the development authenticator (ORVANE_DEV_AUTHENTICATOR)";

}  // namespace orvane::signin::words
