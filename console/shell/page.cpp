/*
 * Builds the page side of the bindings for both shells. It makes the scripts that give the page
 * one function per bound method, the script that delivers one event into the window, the script
 * element put into the browser-mode index, and the lookup from a request path to a file and its
 * media type. Both script templates carry one @NAMES@ slot, which is filled with a JSON array of
 * method names.
 */
#include "console/shell/page.h"

#include <array>
#include <utility>

#include "console/frontend/assets.h"
#include "control/base/json.h"

namespace orvane::shell {
namespace {

// Names that fail ValidMethodName are left out, so the page gets no function for them. The result
// is JSON text such as ["Count","Fail"], in the order given.
std::string namesJson(const std::vector<std::string>& methods) {
  base::json::Value names = base::json::Value::array();
  for (const auto& m : methods) {
    if (ValidMethodName(m)) names.push_back(m);
  }
  return base::json::Marshal(names);
}

// Only the first occurrence is replaced. When the marker is absent, the text comes back unchanged.
std::string replaceOnce(std::string text, std::string_view marker, std::string_view with) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
  return text;
}

// Returns at once, defining nothing, when there is no script message handler named orvane. Each
// call posts {m, a} as JSON text and parses the reply text. app and __orvaneEvent are defined
// through defineProperty with frozen values, so the page cannot replace them. orvaneShell exists
// only when the orvaneShell handler does.
constexpr std::string_view kWindowBootstrap = R"JS((() => {
  "use strict";
  const names = @NAMES@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orvane;
  if (!handler) return;
  const call = (method, args) =>
    handler.postMessage(JSON.stringify({ m: method, a: args })).then((text) => JSON.parse(text));
  const bridge = {};
  for (const name of names) bridge[name] = (...args) => call(name, args);
  Object.defineProperty(window, "app", { value: Object.freeze({ Bridge: Object.freeze(bridge) }) });
  const shell = handlers.orvaneShell;
  if (shell) {
    const send = (msg) => { shell.postMessage(JSON.stringify(msg)); };
    Object.defineProperty(window, "orvaneShell", {
      value: Object.freeze({
        setBackground: (colour) => send({ op: "background", colour }),
        quit: () => send({ op: "quit" }),
      }),
    });
  }
  Object.defineProperty(window, "__orvaneEvent", {
    value: (name, detail) => { window.dispatchEvent(new CustomEvent(name, { detail })); },
  });
})();
)JS";

// The token comes from the page's own query and goes out as X-Orvane-Token on every call. A
// non-2xx answer is thrown as an Error carrying the JSON "error" field, or the raw text when the
// body is not JSON. Event messages that do not parse are skipped; the rest are dispatched as
// window events named by their "name".
constexpr std::string_view kBrowserShim = R"JS((() => {
  "use strict";
  const names = @NAMES@;
  const token = new URLSearchParams(window.location.search).get("token") || "";
  const call = async (method, args) => {
    const answer = await fetch("/bridge/" + method, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
      body: JSON.stringify(args),
      cache: "no-store",
      credentials: "same-origin",
    });
    const text = await answer.text();
    if (!answer.ok) {
      let message = text;
      try { message = JSON.parse(text).error || text; } catch (_) { /* plain text */ }
      throw new Error(message);
    }
    return JSON.parse(text);
  };
  const bridge = {};
  for (const name of names) bridge[name] = (...args) => call(name, args);
  window.OrvaneBridge = Object.freeze(bridge);
  const events = new EventSource("/events?token=" + encodeURIComponent(token));
  events.onmessage = (e) => {
    let ev;
    try { ev = JSON.parse(e.data); } catch (_) { return; }
    window.dispatchEvent(new CustomEvent(ev.name, { detail: ev.payload }));
  };
})();
)JS";

}  // namespace

std::string_view MediaType(std::string_view path) {
  // Matching is by suffix, in table order, and is case-sensitive, so "INDEX.HTML" gets the
  // fallback type. The array size must equal the number of entries.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".md", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> FindPageFile(std::string_view path, const ExtraAssets& extra) {
  // The query and fragment are cut first, so "/?token=abc" becomes "/" and then "/index.html".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  // Any ".." is refused, even inside a name such as "/a..b.js", and so is a path that does not
  // begin with "/".
  if (path[0] != '/' || path.find("..") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  if (auto it = extra.find(path); it != extra.end()) {
    // The returned data views the string held in extra, so it stays valid only while that map and
    // its entry live.
    return PageFile{MediaType(path), it->second};
  }
  if (const auto* asset = frontend::FindAsset(path)) {
    return PageFile{MediaType(path), asset->data};
  }
  return std::nullopt;
}

std::string WindowBootstrapScript(const std::vector<std::string>& methods) {
  return replaceOnce(std::string(kWindowBootstrap), "@NAMES@", namesJson(methods));
}

// The && guard makes the script do nothing on a page where the bootstrap did not define
// __orvaneEvent.
std::optional<std::string> WindowEventScript(std::string_view name, std::string_view payloadJson) {
  auto payload = base::json::Parse(payloadJson);
  if (!payload.has_value()) return std::nullopt;
  // Written again by our own encoder, so the script holds nothing but a JSON literal.
  return "window.__orvaneEvent && window.__orvaneEvent(" + base::json::String(name) + "," +
         base::json::Marshal(*payload) + ");";
}

std::string BrowserShimScript(const std::vector<std::string>& methods) {
  return replaceOnce(std::string(kBrowserShim), "@NAMES@", namesJson(methods));
}

// The markers are tried in the listed order, not by position in the page. The tag goes before the
// first "<script" if there is one, else before "</head>", else before "</body>", else at the end.
// The search is case-sensitive. Example: `<script src="brand.js">` becomes `<script
// src="/orvane-bridge.js"></script><script src="brand.js">`.
std::string InjectShim(std::string_view html, std::string_view shimPath) {
  std::string tag = "<script src=\"" + std::string(shimPath) + "\"></script>";
  std::string out(html);
  for (std::string_view marker : {"<script", "</head>", "</body>"}) {
    if (auto at = out.find(marker); at != std::string::npos) {
      out.insert(at, tag);
      return out;
    }
  }
  return out + tag;
}

}  // namespace orvane::shell
