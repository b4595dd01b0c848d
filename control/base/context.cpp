/*
 * Contexts form a chain of shared State nodes, where each With* call puts a new node over the
 * current one. Err, Deadline and Remaining walk from that node up to the root on every call, so a
 * cancel or passed deadline higher up is seen below without any notification.
 */
#include "control/base/context.h"

namespace orvane::base {

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  return Context(s);
}

Context Context::WithDeadline(SteadyClock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  s->deadline = deadline;
  return Context(s);
}

Context Context::WithTimeout(std::chrono::milliseconds timeout) const {
  return WithDeadline(SteadyClock::now() + timeout);
}

void Context::Cancel() const { s_->canceled.store(true); }

std::optional<Error> Context::Err() const {
  auto now = SteadyClock::now();
  // Nodes are checked from child to root, so a cancel here is reported before a deadline further
  // up; now is read once so every node is judged at the same instant.
  for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->canceled.load()) return ErrCanceled;
    if (s->deadline && now >= *s->deadline) return ErrDeadlineExceeded;
  }
  return std::nullopt;
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Context::SteadyClock::time_point> Context::Deadline() const {
  std::optional<SteadyClock::time_point> best;
  for (const State* s = s_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - SteadyClock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

}  // namespace orvane::base
