// A software TPM for tests: swtpm on a free loopback port, with its state in a temporary
// folder, stopped and removed when the fixture goes. Tests point the tpm2 provider at it with
// TPM2OPENSSL_TCTI (UseForProcess), so the keys they make are real TPM keys.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "control/base/result.h"

namespace orvane::testsupport {

class Swtpm {
 public:
  // Starts swtpm and waits until it answers (at most 10 seconds). Fails when swtpm isn't
  // installed or doesn't come up.
  static base::Result<std::unique_ptr<Swtpm>> Start();
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  int Port() const { return port_; }
  // "swtpm:port=P", the provider's TCTI for this TPM.
  std::string Tcti() const;
  // Sets TPM2OPENSSL_TCTI for this process (before any key is opened).
  void UseForProcess() const;
  // Sets the TPM's dictionary-attack protection (tpm2_dictionarylockout of tpm2-tools): the
  // failures allowed before a lockout and the seconds after which one is forgiven; the
  // failures counted so far (and a lockout) are cleared.
  base::Status DictionaryAttack(int maxTries, int intervalSeconds) const;
  // Stops swtpm now (also done by the destructor).
  void Stop();

 private:
  Swtpm() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// The program's one software TPM, started on first use and pointed at by TPM2OPENSSL_TCTI;
// stopped when the program ends. Fails as Start does.
base::Result<Swtpm*> SwtpmForProcess();

// A software TPM for one test suite of a program whose other suites run without one: started and
// pointed at by SetUpTestSuite's StartForSuite, stopped and forgotten (TPM2OPENSSL_TCTI unset, so
// later suites see no TPM) by TearDownTestSuite's StopForSuite.
base::Result<Swtpm*> StartForSuite();
void StopForSuite(Swtpm*& tpm);

}  // namespace orvane::testsupport
