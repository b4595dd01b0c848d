// Sign-in settings: the fixed values the passkey and SSO code works with, in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvane::signin::settings {

// SSO: each request to the identity provider without a caller's client.
inline constexpr std::chrono::seconds kIdentityProviderTimeout{30};
// At most this much of a discovery document or token answer is read.
inline constexpr std::size_t kIdentityProviderBodyLimit = 1 << 20;
// The loopback callback: the host it listens on, its path, and the header read time-out.
inline constexpr std::string_view kCallbackHost = "127.0.0.1";
inline constexpr std::string_view kCallbackPath = "/callback";
inline constexpr std::chrono::seconds kCallbackHeaderTimeout{10};
// Shutting the callback server down: how long the last page may take, and how often to look.
inline constexpr std::chrono::milliseconds kCallbackDrainLimit{2000};
inline constexpr std::chrono::milliseconds kCallbackDrainPoll{5};
// The scopes asked of the identity provider (the API scope follows each).
inline constexpr std::string_view kSignInScopes = "openid profile email offline_access";
inline constexpr std::string_view kRefreshScopes = "offline_access";
// Identity-provider hosts that may be reached over plain http: loopback only.
inline constexpr std::string_view kPlainHTTPHost = "localhost";

// The secret-service schema that holds SSO refresh tokens, and the fixed application entropy
// (22 ASCII characters) that binds a stored token to this program.
inline constexpr std::string_view kRefreshSchema = "org.orvane.console.SSORefresh";
inline constexpr std::string_view kRefreshEntropy = "orvane-console-sso-v1.";

// The product name and tagline shown on the callback page.
inline constexpr std::string_view kProductName = "Orvane";
inline constexpr std::string_view kTagline = "Your private web.";

}  // namespace orvane::signin::settings
