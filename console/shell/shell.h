// One shell interface, two backends: the desktop window (GTK 4 + WebKitGTK) and browser mode
// (the same page and bindings over loopback HTTP). The core binds its methods and a start-up
// hook and never learns which backend runs it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/shell/bindings.h"
#include "console/shell/host.h"
#include "control/base/result.h"

namespace orvane::shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs until the window closes or the server is stopped.
  virtual base::Status Run() = 0;
  // Sends an event to the page; any thread.
  virtual void Emit(std::string_view name, std::string_view payloadJson) = 0;
  virtual Host& GetHost() = 0;
};

// Extra pages served beside the embedded ones, by path ("/probe.html" → content); for tests
// and benchmarks that need a page of their own under the same policy.
using ExtraAssets = std::map<std::string, std::string, std::less<>>;

struct WindowOptions {
  std::string title = "Orvane";
  int width = 1280;
  int height = 800;
  int minWidth = 1024;
  int minHeight = 640;
  // The first page, a path under the app's own address.
  std::string startPath = "/index.html";
  // Forces the theme of the window's own background; unset follows the desktop.
  std::optional<bool> dark;
  StartupHook onStartup;
  ExtraAssets extraAssets;
};

// Fails at once, with a message saying so, when there is no display.
base::Status RunWindow(const Bindings& bindings, const WindowOptions& options);

struct BrowserOptions {
  // host:port; the host must be a loopback address. Port 0 picks a free one.
  std::string listen = "127.0.0.1:0";
  // Told the page's address (with its token) once the server listens.
  std::function<void(const std::string& url)> onListening;
  StartupHook onStartup;
  ExtraAssets extraAssets;
};

base::Status RunBrowserMode(const Bindings& bindings, const BrowserOptions& options);

}  // namespace orvane::shell
