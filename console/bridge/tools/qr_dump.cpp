// Reads texts (one JSON string per line) on standard input and prints, for each, its QR rows
// as a JSON array on one line.
#include <iostream>
#include <string>

#include "console/bridge/qr.h"
#include "control/base/json.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto v = orvane::base::json::Parse(line);
    if (!v || !v->is_string()) return 2;
    std::cout << orvane::base::json::Marshal(orvane::base::json::Value(orvane::app::QR(v->get<std::string>())))
              << "\n";
  }
  return 0;
}
