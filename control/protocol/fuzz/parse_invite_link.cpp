// Invite links are pasted by people from wherever they were sent: any text must parse or be
// refused, and whatever parses must print to a text that parses back to the same link.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/protocol/invite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto l = orvane::protocol::ParseInviteLink(in);
  if (!l) {
    // Also try it behind the prefix, where the query rules do the work.
    l = orvane::protocol::ParseInviteLink(std::string(orvane::protocol::kInvitePrefix) +
                                          std::string(in));
    if (!l) return 0;
  }
  auto back = orvane::protocol::ParseInviteLink(l->String());
  if (!back || !(*back == *l)) __builtin_trap();
  return 0;
}
