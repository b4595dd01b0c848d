// A URL reader that splits a URL the way the control plane's own tools do (scheme lower-cased,
// "//authority", user info, host with an optional port, path, query, fragment, or an opaque
// part), so that two sides comparing profile URLs agree on what a host or a path is.
#pragma once

#include <string>
#include <string_view>

#include "control/base/result.h"

namespace orvane::cliprofile::detail {

struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;
  bool HasUser = false;
  std::string Host;  // host and port as written, e.g. "example.com:8443" or "[::1]:80"
  std::string Path;  // unescaped
  std::string RawQuery;
  bool ForceQuery = false;  // "?" with nothing after it
  std::string Fragment;
  bool HasFragment = false;

  // The host without port or brackets.
  std::string Hostname() const;
  // The port after the host; empty when none. HasPort is true also for a bare ":".
  std::string Port() const;
  bool HasPort() const;
};

base::Result<URL> ParseURL(std::string_view raw);

// True when s is an IPv4 or IPv6 address (no zone).
bool IsIP(std::string_view s);

}  // namespace orvane::cliprofile::detail
