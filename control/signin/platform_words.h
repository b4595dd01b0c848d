// Words that name this platform's own facilities where the product's texts name a system
// facility. Linux: passkeys live on security keys (libfido2) or in this computer's TPM;
// refresh tokens in the secret service; URLs open through the desktop's handler.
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
// Which authenticator asks, as the passkey card and the sign-in screens name it.
inline constexpr std::string_view kWhoSecurityKey = "your security key";
inline constexpr std::string_view kWhoThisComputer = "this computer's passkey";
inline constexpr std::string_view kWhoDevelopment = "the development authenticator";
// What the PIN prompt says for this computer's passkey (the PIN is its TPM keys' authorization).
inline constexpr std::string_view kTpmPinNew = "Choose a PIN for this computer's passkey";
inline constexpr std::string_view kTpmPinConfirm = "Enter the same PIN again";
inline constexpr std::string_view kTpmPinMismatch =
    "The two PINs differ: choose a PIN for this computer's passkey again";
inline constexpr std::string_view kTpmPinShort =
    "A PIN has at least 4 characters: choose a PIN for this computer's passkey";
inline constexpr std::string_view kTpmPinNeeded = "Enter this computer's passkey PIN";
inline constexpr std::string_view kTpmPinRetry =
    "That PIN wasn't accepted: enter this computer's passkey PIN again";
inline constexpr std::string_view kTpmPinOld = "Enter this computer's passkey PIN you use now";
// What the window says while the development authenticator answers passkey prompts.
inline constexpr std::string_view kDevAuthenticatorInUse =
    "Passkeys come from the development authenticator (ORVANE_DEV_AUTHENTICATOR)";

}  // namespace orvane::signin::words
