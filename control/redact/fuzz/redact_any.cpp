// Scrubbing any decoded JSON tree must finish without crashing and give a tree of the same shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/base/json.h"
#include "control/redact/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = orvane::base::json::Parse(in);
  if (!v.has_value()) return 0;
  auto r = orvane::redact::New({});
  auto out = r.Any(*v);
  if (out.type() != v->type()) std::abort();
  if (out.is_array() && out.size() != v->size()) std::abort();
  (void)orvane::base::json::Marshal(out);
  return 0;
}
