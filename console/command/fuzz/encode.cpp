// Encode and the command line must hold up for any value and type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/command/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kTypes[] = {"int", "bool", "json", "list", "string"};
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)orvane::command::Encode("f", value, kTypes[data[0] % 5]);
  (void)orvane::command::Quote(value);
  return 0;
}
