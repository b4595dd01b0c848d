/*
 * Builds Errors as immutable shared records, where wrapping stores the cause inside the new
 * record, so Is walks a linked list of causes comparing record identity.
 */
#include "control/base/error.h"

namespace orvane::base {

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr, false})) {}

// Each call makes a new record, so two sentinels with equal text still differ under Is.
Error Error::Sentinel(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr, true}));
}

Error WrapAs(std::string message, const Error& cause) {
  return Error(std::make_shared<const Error::Rep>(
      Error::Rep{std::move(message), std::make_shared<const Error>(cause), false}));
}

Error Wrap(std::string_view prefix, const Error& cause) {
  std::string msg(prefix);
  msg += ": ";
  msg += cause.Message();
  return WrapAs(std::move(msg), cause);
}

Error Detail(const Error& cause, std::string_view detail) {
  std::string msg = cause.Message();
  msg += ": ";
  msg += detail;
  return WrapAs(std::move(msg), cause);
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace orvane::base
