// Any draft text must parse or fail cleanly; what parses must check, and a built report's
// markdown must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/bugreport/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto d = orvane::bugreport::ParseDraft(in);
  if (!d.has_value()) return 0;
  if (!d->Check().has_value()) return 0;
  orvane::bugreport::Input input;
  input.Draft = *d;
  auto r = orvane::bugreport::Build(input);
  if (!r.has_value()) return 0;
  if (!r->Sealed()) std::abort();
  if (!orvane::bugreport::ParseDraft(r->Markdown()).has_value()) std::abort();
  return 0;
}
