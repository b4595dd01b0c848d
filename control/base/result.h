// Result<T>: a value or an Error. The shape follows std::expected (has_value, *, ->, value(),
// error()) but is our own, because the clang that builds the fuzzers cannot compile the
// standard library's <expected>. Return an Error directly to fail; `return {};` for an ok
// Result<void>.
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "control/base/error.h"

namespace orvane::base {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(const Error& e) : v_(std::in_place_index<1>, e) {}  // NOLINT: implicit by design
  Result(Error&& e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  T&& value() && { check(); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
  }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  void check() const {
    if (!has_value()) std::abort();  // reading the value of a failed Result is a bug
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(const Error& e) : err_(e) {}  // NOLINT
  Result(Error&& e) : err_(std::move(e)) {}  // NOLINT
  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (err_) std::abort();
  }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace orvane::base

#define ORVANE_CONCAT_INNER(a, b) a##b
#define ORVANE_CONCAT(a, b) ORVANE_CONCAT_INNER(a, b)

// ORVANE_TRY(auto x, expr): evaluate a Result, return its error from the enclosing function,
// else bind the value.
#define ORVANE_TRY(decl, expr)                                  \
  auto ORVANE_CONCAT(orvane_try_, __LINE__) = (expr);           \
  if (!ORVANE_CONCAT(orvane_try_, __LINE__).has_value())        \
    return std::move(ORVANE_CONCAT(orvane_try_, __LINE__)).error(); \
  decl = std::move(*ORVANE_CONCAT(orvane_try_, __LINE__))

// ORVANE_CHECK(expr): evaluate a Result (of any type), return its error if it failed.
#define ORVANE_CHECK(expr)                                      \
  do {                                                          \
    auto orvane_check_ = (expr);                                \
    if (!orvane_check_.has_value()) return orvane_check_.error(); \
  } while (0)
