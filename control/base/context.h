// Context: a cancel flag and a deadline that long operations check. Copies share state; a
// child made by WithDeadline / WithCancel is done when its parent is.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "control/base/error.h"

namespace orvane::base {

inline const Error ErrCanceled = Error::Sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

class Context {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // A context that is never done.
  static Context Background();

  Context WithCancel() const;
  Context WithDeadline(SteadyClock::time_point deadline) const;
  Context WithTimeout(std::chrono::milliseconds timeout) const;

  void Cancel() const;
  bool Done() const;
  // ErrCanceled, ErrDeadlineExceeded, or nothing while still running.
  std::optional<Error> Err() const;
  // The earliest deadline on the chain, if any.
  std::optional<SteadyClock::time_point> Deadline() const;
  // Time left until the deadline (zero when past); nullopt without a deadline.
  std::optional<std::chrono::milliseconds> Remaining() const;

 private:
  struct State {
    std::shared_ptr<const State> parent;
    std::atomic<bool> canceled{false};
    std::optional<SteadyClock::time_point> deadline;
  };
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace orvane::base
