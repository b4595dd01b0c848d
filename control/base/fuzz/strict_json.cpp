// The strict checker must refuse or accept any input without crashing or recursing deeply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto st = orvane::base::json::CheckStrict(in, 1 << 20);
  if (st.has_value()) {
    // What passes the check must parse.
    auto v = orvane::base::json::DecodeStrict(in, 1 << 20);
    (void)v;
  }
  (void)orvane::base::json::Valid(in);
  return 0;
}
