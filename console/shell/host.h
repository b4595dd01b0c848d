// What the core asks of the desktop it runs on, whichever shell hosts the page. Every call may
// come from any thread; a backend marshals onto its UI thread itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"
#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::shell {

inline const base::Error ErrUnavailable =
    base::Error::Sentinel("shell: not available in this shell");
inline const base::Error ErrPickCancelled = base::Error::Sentinel("shell: nothing was picked");

// One file-type choice in a file picker: a label and its patterns ("*.json").
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
};

class Host {
 public:
  virtual ~Host() = default;

  // A folder or a file chosen by the person; ErrPickCancelled when they close the picker.
  virtual base::Result<std::string> PickFolder(std::string_view title) = 0;
  virtual base::Result<std::string> PickFile(std::string_view title,
                                             const std::vector<FileFilter>& filters) = 0;

  virtual base::Result<std::string> ClipboardText() = 0;
  virtual base::Status SetClipboardText(std::string_view text) = 0;

  // Opens an http or https address in the desktop's browser; other schemes are refused so a
  // page can never launch a local handler.
  virtual base::Status OpenURL(std::string_view url) = 0;

  // The colour the window shows before and around the page, "#rrggbb".
  virtual base::Status SetBackground(std::string_view colour) = 0;

  // Brings the window to the person's notice: presented and marked urgent, except that a
  // minimised window that was maximised is only marked.
  virtual void Attention() = 0;

  // Ends the shell's run (the window closes, the server stops).
  virtual void Quit() = 0;
};

// Sends one named event with one JSON payload to the page; any thread. Dropped when the page
// is not there to hear it.
using EventSender = std::function<void(std::string_view name, std::string_view payloadJson)>;

// Runs once the page has loaded: the window's context (cancelled when the shell ends), the host
// and the event sender.
using StartupHook = std::function<void(const base::Context& ctx, Host& host, EventSender emit)>;

// What Attention does to a window in a given state.
struct AttentionPlan {
  bool present = false;  // raise (and un-minimise) the window
  bool urgent = false;   // mark it as wanting attention
};
AttentionPlan PlanAttention(bool minimised, bool maximised);

// "#rrggbb" only (lower or upper case hex).
bool ValidColour(std::string_view colour);

// http:// or https:// with a host, no control characters or spaces.
bool OpenableURL(std::string_view url);

}  // namespace orvane::shell
