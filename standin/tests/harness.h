// A stand-in on a free loopback port for the handler tests: one Owner (Ann) with a device key,
// a session and a passkey held by a development authenticator, plus whatever the test seeds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "control/adminclient/client.h"
#include "control/base/json.h"
#include "standin/service.h"
#include "tests/support/admin.h"
#include "tests/support/env.h"
#include "tests/support/standin.h"

namespace orvane::standin::testing {

using testsupport::kRP;

class Harness : public ::testing::Test {
 protected:
  // Starts the stand-in with the base seed merged with `extra` (its arrays appended).
  void Start(const base::json::Value& extra, const std::string& seed = "empty",
             std::function<void(Options&)> tune = nullptr);

  adminclient::Client NewClient(const std::string& org = "acme");
  // Answers a step-up ticket with the passkey.
  adminclient::Prover Prover();
  // A passkey assertion over any challenge bytes.
  std::string Assert(const std::string& challenge);

  // One call; a write steps up with the passkey.
  adminclient::Response Run(const std::string& nounVerb, const base::json::Value& args = {},
                            const std::string& org = "acme");
  // The same call without a prover (a read, or a write carried by the write window).
  adminclient::Response Plain(const std::string& nounVerb, const base::json::Value& args = {},
                              const std::string& org = "acme");
  // A write's dry run: it changes nothing and asks no passkey.
  adminclient::Response Dry(const std::string& nounVerb, const base::json::Value& args = {},
                            const std::string& org = "acme");

  testsupport::TempDir tmp_{"orvane-standin-test"};
  std::unique_ptr<testsupport::Admin> ann_;
  std::unique_ptr<testsupport::Standin> standin_;
  std::shared_ptr<protocol::Ed25519Signer> key_;
  std::shared_ptr<Service> svc_;
  std::string url_;
  // The passkey prompts answered so far.
  int prompts() const { return ann_ ? ann_->Prompts.load() : 0; }
};

}  // namespace orvane::standin::testing
