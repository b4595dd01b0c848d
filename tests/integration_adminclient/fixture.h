// A stand-in control plane on a free loopback port, seeded with one administrator: a device
// key, a session and a passkey held by a development authenticator in a temporary folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/adminclient/client.h"
#include "control/protocol/keys.h"
#include "standin/service.h"
#include "tests/support/admin.h"
#include "tests/support/env.h"
#include "tests/support/standin.h"

namespace orvane::testing {

inline constexpr const char* kSession = "sess-ann-1";
inline constexpr const char* kSilentToken = "silent-sso-token";
using testsupport::kAud;

// A plain HTTP server answering from a callback (for answers no control plane gives).
class RawServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };
  using Fn = std::function<Answer(const std::string& method, const std::string& path,
                                  const std::string& body)>;
  explicit RawServer(Fn fn);
  ~RawServer();
  std::string URL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Forwards to another server; lets a test see or change what passes.
RawServer::Answer Forward(const std::string& base, const std::string& method,
                          const std::string& path, const std::string& body);

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A client signed in as Ann with a fresh counter above what the stand-in saw.
  adminclient::Client NewClient(const std::string& org = "demo");
  // A prover that asks the development authenticator and counts its calls.
  adminclient::Prover Prover();
  // A prover that signs another challenge than the ticket's.
  adminclient::Prover WrongChallengeProver();

  testsupport::TempDir dir_{"orvane-aitest"};
  std::string tmp_ = dir_.Path();
  std::unique_ptr<testsupport::Admin> ann_;
  std::unique_ptr<testsupport::Standin> standin_;
  std::shared_ptr<protocol::Ed25519Signer> key_;
  std::shared_ptr<protocol::DeviceCounter> counter_;
  std::shared_ptr<standin::Service> svc_;
  std::string url_;
  std::atomic<int> prompts_{0};
  std::vector<adminclient::StepUpTicket> tickets_;
};

}  // namespace orvane::testing
