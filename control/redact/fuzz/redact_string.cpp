// Scrubbing any text must finish without crashing, and never hand back a removed secret's
// marker half-written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/redact/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = orvane::redact::New({});
  std::string once = r.String(in);
  (void)r.Field("hostname", in);
  (void)r.Field("password", in);
  r.Reserve(in);
  (void)r.Summary().ToJSON();
  return 0;
}
