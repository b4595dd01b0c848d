// The replay counter of one device key. Every signed request carries a value strictly above
// every value used before with that key, across this process and every other that shares the
// profile (the reserve callback makes each value durable before it is used).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "control/base/result.h"
#include "control/base/time.h"

namespace orvane::protocol {

class DeviceCounter {
 public:
  // Given `last`, durably reserves a number above it and returns it. Called under the
  // counter's lock, so once at a time per counter.
  using Reserve = std::function<base::Result<std::uint64_t>(std::uint64_t last)>;

  explicit DeviceCounter(std::uint64_t last) : last_(last) {}
  DeviceCounter(std::uint64_t last, Reserve reserve) : last_(last), reserve_(std::move(reserve)) {}

  base::Result<std::uint64_t> Take();
  std::uint64_t Next();  // Take, aborting on error (no console code calls it)
  std::uint64_t Last() const;
  void ResumeFromHWM(std::uint64_t mark);
  void RecoverFromLoss(std::uint64_t lastKnown, base::TimePoint now);

 private:
  mutable std::mutex mu_;
  std::uint64_t last_;
  Reserve reserve_;
};

}  // namespace orvane::protocol
