// Trust and discovery documents come from servers: parsing, evaluating and verifying must
// refuse or accept any bytes without crashing, and an accepted document must match its state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/base/time.h"
#include "control/protocol/trust.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::protocol;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto now = orvane::base::FromUnixMillis(1765756800000);
  TrustState state;
  if (auto parsed = ParseTrustDoc(in)) {
    state.PinnedAnchor = parsed->Env.Kid;  // reach the signature and chain checks
    (void)parsed->Doc.ControllerKey(parsed->Env.Kid, now);
    (void)parsed->Doc.OwnCAs();
  }
  if (auto ev = state.Evaluate(in, now)) {
    if (ev->Next.CurrentRaw != in || !ev->Next.Current) __builtin_trap();
  }
  (void)VerifyDiscovery(in, now, state);
  if (auto disc = ParseDiscoveryBody(in)) {
    // What parses writes back to a body that parses to the same discovery.
    auto again = ParseDiscoveryBody(MarshalDiscovery(*disc));
    if (!again || !(*again == *disc)) __builtin_trap();
  }
  return 0;
}
