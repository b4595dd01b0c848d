// The command-line tool against a real stand-in: a development sign-in made by orvane-dev-setup
// (software device key, passkey in the development authenticator), the stand-in serving its
// seed on a free loopback port, and the tool run as its own process in a home of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/json.h"
#include "standin/server.h"
#include "standin/service.h"
#include "tests/support/env.h"

namespace orvane::testing {

struct ToolRun {
  int exit = -1;
  std::string out;
  std::string err;
};

class CliStandin : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Changes the development seed before the stand-in reads it.
  virtual void Seed(base::json::Value& /*seed*/) {}
  // Changes the stand-in's options before it opens (a store in a file a test reaches, ...).
  virtual void Configure(standin::Options& /*opts*/) {}


 public:
  // Runs the tool with args (and stdin text); extra environment as NAME=value.
  ToolRun Tool(const std::vector<std::string>& args, const std::string& in = "",
               const std::vector<std::string>& env = {});

  // Runs one command line as a person pastes it into a shell, with orvane on the PATH.
  ToolRun Shell(const std::string& line, const std::vector<std::string>& env = {});

  std::string ReadProfile() const;

 protected:
  std::unique_ptr<testsupport::TempDir> dir_;
  std::string tmp_;
  std::string profile_;
  std::string api_;
  std::shared_ptr<standin::Service> svc_;
  std::unique_ptr<standin::Server> server_;
};

}  // namespace orvane::testing
