// Encode and the command line must hold up for any value and type: what encodes is one JSON
// value ("json" values byte for byte as given), and a quoted value reads back to the original.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/command/command.h"
#include "control/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kTypes[] = {"int", "bool", "json", "list", "string"};
  const std::string type = kTypes[data[0] % 5];
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto raw = orvane::command::Encode("f", value, type);
  if (raw) {
    if (!orvane::base::json::Valid(*raw)) std::abort();
    if (type == "json" && *raw != value) std::abort();
  }
  std::string q = orvane::command::Quote(value);
  if (q != value) {
    // Single-quoted with inner quotes doubled: undo it and get the value back.
    if (q.size() < 2 || q.front() != '\'' || q.back() != '\'') std::abort();
    std::string back;
    for (std::size_t i = 1; i + 1 < q.size(); ++i) {
      back.push_back(q[i]);
      if (q[i] == '\'') {
        if (q[i + 1] != '\'') std::abort();
        ++i;
      }
    }
    if (back != value) std::abort();
  }
  return 0;
}
