// The console's entry: find the current profile and make its App (or keep why there is none),
// wrap it in the Bridge, bind the Bridge's methods and run the window (or browser mode).
#include "console/session/console.h"
#include "console/shell/entry/entry.h"

int main(int argc, char** argv) {
  using namespace orvane;
  auto c = session::MakeConsole();
  return shell::Main(argc, argv, c.bindings, std::move(c.onStartup));
}
