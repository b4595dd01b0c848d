/*
 * Passes the arguments after the program name, with standard streams, to Main.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvane::cli::Main(args, {std::cin, std::cout, std::cerr});
}
