// Errors are values. An Error carries a message, an optional wrapped cause and, for the fixed
// errors that callers test for, an identity. Is() looks through every layer of wrapping.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane::base {

class Error {
 public:
  // A plain error with this message.
  explicit Error(std::string message);

  // A fixed error that callers compare by identity (define once, at namespace scope).
  static Error Sentinel(std::string message);

  const std::string& Message() const { return rep_->message; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return rep_->cause.get(); }
  bool IsSentinel() const { return rep_->sentinel; }

  // Identity: two errors are the same sentinel when they come from one Sentinel() call.
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Error> cause;
    bool sentinel = false;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;

  friend Error WrapAs(std::string message, const Error& cause);
};

// An error with its own message that keeps `cause` testable through Is().
Error WrapAs(std::string message, const Error& cause);

// "prefix: cause" — the usual way a caller adds where an error happened.
Error Wrap(std::string_view prefix, const Error& cause);

// "cause: detail" — a fixed error followed by what exactly went wrong, still Is(cause).
Error Detail(const Error& cause, std::string_view detail);

// True when err, or anything it wraps, is the sentinel target.
bool Is(const Error& err, const Error& target);

}  // namespace orvane::base
