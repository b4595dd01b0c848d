// The strict checker must refuse or accept any input without crashing or recursing deeply, and
// what it accepts must decode (only a number out of range may fail) and survive a write and a
// second read as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = orvane::base::json;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto st = json::CheckStrict(in, 1 << 20);
  if (st.has_value()) {
    auto v = json::DecodeStrict(in, 1 << 20);
    if (!v) {
      if (v.error().Message().find("out of range") == std::string::npos) std::abort();
    } else {
      std::string out = json::Marshal(*v);
      auto again = json::DecodeStrict(out, 1 << 22);
      if (!again || *again != *v) std::abort();
    }
  }
  (void)json::Valid(in);
  return 0;
}
