// ParseEnvelope and everything it leads to must never crash on any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/protocol/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto env = orvane::protocol::ParseEnvelope(in, orvane::protocol::kEnvelopeLimit);
  if (env) {
    (void)env->Body();
    auto key = env->EmbeddedKey();
    if (key) (void)env->Verify(*key);
    (void)env->Marshal();
  }
  (void)orvane::protocol::NormalizeCode(in);
  return 0;
}
