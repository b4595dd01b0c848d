// The page side of the bindings, shared by both backends: the content security policy every
// page is served under, the scripts that give the page its bound object, and the asset lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/shell/shell.h"

namespace orvane::shell {

// Only the program's own files run: no inline script; styles from its own files plus style
// attributes; images from itself or data URLs; fonts and connections to itself only; no base
// URL and no form targets.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// One file the page may load.
struct PageFile {
  std::string_view type;  // the media type
  std::string_view data;
};

// "/" means "/index.html"; the query and fragment are ignored. Extra assets win over the
// embedded ones. Paths with ".." or a backslash find nothing.
std::optional<PageFile> FindPageFile(std::string_view path, const ExtraAssets& extra);

// The media type for a file name by its extension.
std::string_view MediaType(std::string_view path);

// The window's start script: `app.Bridge` with one promise-returning function per method,
// posted to the script message handler `orvane`, and the event entry point.
std::string WindowBootstrapScript(const std::vector<std::string>& methods);

// The script the window shell evaluates to deliver an event; nullopt when the payload is not
// JSON (it is never put into a script then).
std::optional<std::string> WindowEventScript(std::string_view name, std::string_view payloadJson);

// Browser mode: the `OrvaneBridge` shim (calls POST /bridge/<Method>, events from /events).
std::string BrowserShimScript(const std::vector<std::string>& methods);

// Browser mode: the page with the shim's script element put before its first script.
std::string InjectShim(std::string_view html, std::string_view shimPath);

}  // namespace orvane::shell
