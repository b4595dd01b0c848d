// The desktop window's own extras beyond Host, for the end-to-end tests and the benchmark that
// drive a real window: evaluate script in the page, take a picture of it, count drop targets.
// Each runs on the UI thread and answers through its callback there.
#pragma once

#include <functional>
#include <string>

#include "console/shell/host.h"
#include "control/base/result.h"

namespace orvane::shell {

class WindowHost : public Host {
 public:
  // The page's value of the script as JSON.
  virtual void Evaluate(std::string script,
                        std::function<void(base::Result<std::string>)> done) = 0;
  // The visible page as a PNG file.
  virtual void Snapshot(std::string pngPath, std::function<void(base::Status)> done) = 0;
  // The window's own frame (title bar and background) as a PNG file; the page's pixels come
  // from Snapshot.
  virtual base::Status WindowSnapshot(const std::string& pngPath) = 0;
  // How many drop targets the web view still has (none: dropped files are refused).
  virtual int DropTargets() = 0;
};

}  // namespace orvane::shell
