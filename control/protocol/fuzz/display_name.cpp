// Org names are chosen by whoever runs an org: the rules must decide on any bytes, and the
// labels built from names must stay within their byte limits and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/base/utf8.h"
#include "control/protocol/display_name.h"
#include "control/protocol/labels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::protocol;
  if (size == 0) return 0;
  bool own = (data[0] & 1) != 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto st = validDisplayName(in, own);
  if (st && !orvane::base::utf8::Valid(in)) __builtin_trap();
  (void)detail::nameSkeleton(in);
  auto person = in.substr(0, in.size() / 2), org = in.substr(in.size() / 2);
  std::string label = PasskeyLabel(person, org, own);
  if (label.size() > 64) __builtin_trap();
  if (orvane::base::utf8::Valid(person) && orvane::base::utf8::Valid(org) &&
      !orvane::base::utf8::Valid(label))
    __builtin_trap();
  (void)OrgLabel(in, in, "id");
  return 0;
}
