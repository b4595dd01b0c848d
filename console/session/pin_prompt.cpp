/*
 * Connects the passkey code's PIN requests to the page: Ask holds ask_ for its whole wait, numbers
 * the question in open_, sends the need as an event and sleeps on cv_ until Answer or Cancel,
 * reached through the Bridge bindings, sets answer_ or cancelled_ under mu_. Platform and
 * ChangePasskeyPin hand Ask to the authenticator as its PIN callback.
 */
#include "console/session/pin_prompt.h"

#include <openssl/crypto.h>

#include "control/base/json.h"
#include "control/signin/passkey.h"
#include "control/signin/tpm_platform.h"

namespace orvane::session {

base::Result<std::string> PinPrompt::Ask(std::string_view need) {
  std::lock_guard one(ask_);
  // The sender is fetched again for each question; an empty one means no page can answer, so the
  // question ends at once.
  auto emit = emitter_ ? emitter_() : shell::EventSender{};
  if (!emit) return base::Detail(signin::ErrCancelled, "no window to ask the PIN");
  std::unique_lock lock(mu_);
  open_ = ++next_;
  answer_.reset();
  cancelled_ = false;
  base::json::Ordered payload = base::json::Ordered::object();
  payload["need"] = std::string(need);
  // mu_ is dropped around emit so the page's reply can take it; the state was reset first, so a
  // reply that arrives before wait_for starts still satisfies the predicate.
  lock.unlock();
  emit("orvane:pin", base::json::Marshal(payload));
  lock.lock();
  bool answered = cv_.wait_for(lock, limit_, [this] { return answer_.has_value() || cancelled_; });
  // Closing the question here makes Answer and Cancel refuse any late reply.
  open_ = 0;
  if (!answered || cancelled_ || !answer_) {
    // Only a timeout tells the page to close its question; a cancel came from the page itself.
    if (emit && !answered) {
      lock.unlock();
      emit("orvane:pin", "null");  // the page closes the question that ran out
    }
    return signin::ErrCancelled;
  }
  std::string pin = std::move(*answer_);
  OPENSSL_cleanse(answer_->data(), answer_->size());
  answer_.reset();
  return pin;
}

bool PinPrompt::Answer(std::string pin) {
  std::lock_guard g(mu_);
  // A refused PIN is wiped before its string is freed.
  if (open_ == 0 || answer_ || cancelled_) {
    OPENSSL_cleanse(pin.data(), pin.size());
    return false;
  }
  answer_ = std::move(pin);
  cv_.notify_all();
  return true;
}

void PinPrompt::Cancel() {
  std::lock_guard g(mu_);
  if (open_ == 0) return;
  cancelled_ = true;
  cv_.notify_all();
}

base::Result<std::unique_ptr<signin::Authenticator>> PinPrompt::Platform() {
  signin::PlatformOptions o;
  o.Pin = [this](std::string_view need) { return Ask(need); };
  return signin::NewPlatform(std::move(o));
}

std::string PinPrompt::ChangePasskeyPin() {
  if (signin::ChooseAuthenticator(signin::DetectAuthenticators()) != signin::AuthenticatorKind::kThisComputer) {
    return "this computer's passkey isn't the one in use here";
  }
  signin::PlatformOptions o;
  o.Pin = [this](std::string_view need) { return Ask(need); };
  auto tpm = signin::TpmPlatform::Open(std::move(o));
  if (!tpm) return tpm.error().Message();
  auto st = (*tpm)->ChangePin();
  return st ? "" : st.error().Message();
}

void PinPrompt::Bind(shell::Bindings& b) {
  b.Bind("Pin", [this](std::string_view json) -> base::Result<std::string> {
    auto args = base::json::Parse(json);
    // Malformed arguments answer "false", the same as a refused PIN.
    if (!args || !args->is_array() || args->empty() || !(*args)[0].is_string()) return std::string("false");
    std::string pin = (*args)[0].get<std::string>();
    return std::string(Answer(std::move(pin)) ? "true" : "false");
  });
  b.Bind("PinCancel", [this](std::string_view) -> base::Result<std::string> {
    Cancel();
    return std::string("null");
  });
  b.Bind("ChangePasskeyPin", [this](std::string_view) -> base::Result<std::string> {
    return base::json::String(ChangePasskeyPin());
  });
}

}  // namespace orvane::session
