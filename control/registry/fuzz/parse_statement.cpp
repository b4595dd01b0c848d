// Registry statements arrive from servers this program doesn't control.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/registry/statement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto p = orvane::registry::ParseStatement(in);
  if (p) {
    // What parses writes back to an envelope that parses to the same statement.
    auto again = orvane::registry::ParseStatement(p->Env.Marshal());
    if (!again || again->St != p->St || again->Hash != p->Hash) __builtin_trap();
  }
  return 0;
}
