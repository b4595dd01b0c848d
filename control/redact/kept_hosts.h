// Public host names that appear in ordinary diagnostics and say nothing about who wrote them.
// A setting: a deployment may change the list. Entries are compared lower-cased, without a
// trailing dot.
#pragma once

#include <array>
#include <string_view>

namespace orvane::redact {

inline constexpr std::array<std::string_view, 10> kKeptHostNames = {
    "github.com",                     // code hosting
    "api.github.com",                 // its API
    "objects.githubusercontent.com",  // its downloads
    "proxy.golang.org",               // module host
    "pkg.go.dev",                     // documentation host
    "microsoft.com",                  // operating system vendor
    "www.microsoft.com",
    "windowsupdate.com",              // its update host
    "update.microsoft.com",
    "orvane.net",                     // our own web domain
};

}  // namespace orvane::redact
