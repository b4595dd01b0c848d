// The programs a test starts beside itself: loopback ports for their servers (in-process
// servers bind port 0 themselves), and their end.
#pragma once

#include <sys/types.h>

namespace orvane::testsupport {

// A loopback port that was free a moment ago (0 when none could be had).
int FreePort();

// Whether something accepts connections on the loopback port.
bool Answers(int port);

// Whether process pid itself listens on the loopback TCP port. Under parallel tests another
// program may take a port between our probe and the child's bind; then the child exits, but the
// port still answers, so answering alone proves nothing.
bool ListensOn(pid_t pid, int port);

// Ends child pid: SIGTERM, up to 5 seconds to go, then SIGKILL; reaped, and pid set to -1.
void StopChild(pid_t& pid);

}  // namespace orvane::testsupport
