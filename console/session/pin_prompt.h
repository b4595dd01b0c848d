// The window's PIN prompt for passkeys: the authenticator asks (on the thread that runs the
// ceremony), the page is told with "orvane:pin" and the words of what is needed, and the
// person's answer (Pin) or refusal (PinCancel) comes back through the Bridge. One question is
// open at a time; it ends with ErrCancelled after the passkey prompt's time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "console/shell/bindings.h"
#include "console/shell/host.h"
#include "control/base/result.h"
#include "control/signin/platform.h"

namespace orvane::session {

class PinPrompt {
 public:
  // emit sends the event to the page (empty: no window, every question is cancelled).
  explicit PinPrompt(std::function<shell::EventSender()> emitter,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(signin::kPromptTimeoutMs))
      : emitter_(std::move(emitter)), limit_(limit) {}

  // Asks the page and waits for its answer; the PlatformOptions.Pin of the console.
  base::Result<std::string> Ask(std::string_view need);
  // The page's answer to the open question; false when none is open.
  bool Answer(std::string pin);
  // The page closed the question.
  void Cancel();

  // The platform authenticator with this prompt as its PIN callback.
  base::Result<std::unique_ptr<signin::Authenticator>> Platform();

  // Changes this computer's passkey PIN, asking through this prompt; "" when changed, else why
  // not.
  std::string ChangePasskeyPin();

  // Binds "Pin" ([pin]: bool), "PinCancel" ([]: null) and "ChangePasskeyPin" ([]: "" or why not).
  void Bind(shell::Bindings& b);

 private:
  std::function<shell::EventSender()> emitter_;
  std::chrono::milliseconds limit_;
  std::mutex ask_;  // one question at a time
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t open_ = 0;  // the open question's number; 0: none
  std::uint64_t next_ = 0;
  std::optional<std::string> answer_;
  bool cancelled_ = false;
};

}  // namespace orvane::session
