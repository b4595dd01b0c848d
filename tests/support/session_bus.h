// A private D-Bus session bus for the test program, with no service started on demand, so what
// answers on it is only what the test started: gnome-keyring as the secret service, or nothing.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "control/base/result.h"
#include "tests/support/env.h"

namespace orvane::testsupport {

class SessionBus {
 public:
  // Starts dbus-daemon with a configuration of its own; waits for its address (at most 30 s).
  static base::Result<std::unique_ptr<SessionBus>> Start();
  // Stops the secret service and the bus (the process's own connection is told not to end the
  // program when the bus goes).
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const std::string& Address() const { return address_; }

  // Starts gnome-keyring's secret service on this bus with a new login keyring, unlocked, as a
  // desktop session has it; returns once org.freedesktop.secrets has an owner (at most 30 s).
  base::Status StartSecretService();
  void StopSecretService();
  // Whether org.freedesktop.secrets has an owner on this bus now.
  base::Result<bool> SecretServiceAnswers() const;
  // The folder the keyring keeps its files in.
  std::string KeyringFolder() const { return dir_.File("data/keyrings"); }

 private:
  SessionBus() : dir_("orvane-bus") {}
  TempDir dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

// The program's one private session bus, started on first use and named by
// DBUS_SESSION_BUS_ADDRESS for this process before anything connects; it lasts until the
// program ends. Call it before the first use of the session bus.
base::Result<SessionBus*> SessionBusForProcess();

}  // namespace orvane::testsupport
