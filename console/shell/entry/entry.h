// The program's entry into a shell: no arguments opens the window; `--serve HOST:PORT` runs
// browser mode and prints the page's address (with its token) as the first line of output.
#pragma once

#include "console/shell/bindings.h"
#include "console/shell/host.h"

namespace orvane::shell {

// Runs the chosen shell until it ends; errors are printed to standard error. Gives the exit
// status: 0 when the shell ended normally, 1 when it failed, 2 for a wrong command line.
int Main(int argc, char** argv, const Bindings& bindings, StartupHook onStartup);

}  // namespace orvane::shell
