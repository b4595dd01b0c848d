/*
 * Hands out strictly increasing replay counter values under one mutex, either by incrementing in
 * memory or by asking the reserve callback for a durable value above the last; a reserved value
 * not above the last is an error. The other methods read the last value or only raise it.
 */
#include "control/protocol/counter.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace orvane::protocol {

base::Result<std::uint64_t> DeviceCounter::Take() {
  std::lock_guard lock(mu_);
  if (!reserve_) return ++last_;
  ORVANE_TRY(std::uint64_t n, reserve_(last_));
  if (n <= last_) {
    return base::Error(fmt::format("protocol: counter reserved {}, not above {}", n, last_));
  }
  last_ = n;
  return n;
}

std::uint64_t DeviceCounter::Next() {
  auto n = Take();
  if (!n) std::abort();  // only for callers that cannot fail by construction
  return *n;
}

std::uint64_t DeviceCounter::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

void DeviceCounter::ResumeFromHWM(std::uint64_t mark) {
  std::lock_guard lock(mu_);
  if (last_ < mark) last_ = mark;
}

void DeviceCounter::RecoverFromLoss(std::uint64_t lastKnown, base::TimePoint now) {
  std::lock_guard lock(mu_);
  auto ms = static_cast<std::uint64_t>(base::UnixMillis(now));
  // With now at 1,700,000,000,000 ms and lastKnown 5, v is 1,700,000,000,000,000 and last_ becomes
  // v - 1, so the next Take without a reserve callback returns v.
  std::uint64_t v = std::max(ms * 1000, lastKnown + 1);
  last_ = v - 1;
}

}  // namespace orvane::protocol
