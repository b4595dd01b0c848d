// Scanning and folding any text must finish without crashing; counts never go negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/bugreport/prefilter.h"
#include "control/bugreport/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  orvane::bugreport::Prefilter p;
  p.Scan(in);
  if (p.Total() < 0) std::abort();
  (void)orvane::bugreport::Fold(in);
  (void)orvane::bugreport::Visible(in);
  (void)orvane::bugreport::Fence("fuzz", in);
  return 0;
}
