// Fixed hosts and names this program compares against or builds addresses from. They are
// settings, kept in one place so a deployment can change them together.
#pragma once

#include <string_view>

namespace orvane::settings {

// The registry's domain: a checked handle "acme" is known as "acme.<domain>". Its letters are a
// prefix of the company name, so a name rule against it also covers the company.
inline constexpr std::string_view kRegistryDomain = "orvane.net";

// The product's short alias domain; no org name may spell it.
inline constexpr std::string_view kAliasDomain = "orv.sh";

// The company's name as names are tested against it.
inline constexpr std::string_view kCompanyName = "Orvane Networks";

// The Microsoft identity platform's login host: issuers read "https://<host>/<tenant>/v2.0".
inline constexpr std::string_view kMicrosoftLoginHost = "login.microsoftonline.com";

// The release store of the agent's installers: each release lives in "<store>/<version>/", and
// an install line names only files of that folder.
inline constexpr std::string_view kReleaseStore = "https://releases.orvane.net/agent";

}  // namespace orvane::settings
