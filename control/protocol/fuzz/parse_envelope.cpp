// ParseEnvelope and everything it leads to must never crash on any input, and an envelope it
// accepts must come back unchanged from its own Marshal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/protocol/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace protocol = orvane::protocol;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto env = protocol::ParseEnvelope(in, protocol::kEnvelopeLimit);
  if (env) {
    (void)env->Body();
    auto key = env->EmbeddedKey();
    if (key) (void)env->Verify(*key);
    auto again = protocol::ParseEnvelope(env->Marshal(), protocol::kEnvelopeLimit);
    if (!again || again->TV != env->TV || again->P != env->P || again->Kid != env->Kid ||
        again->Alg != env->Alg || again->Pub != env->Pub || again->B != env->B ||
        again->S != env->S)
      std::abort();
  }
  (void)protocol::NormalizeCode(in);
  return 0;
}
