// The report guide: the fixed text an AI assistant is given to help a person write a bug report
// draft — rules, questions, the draft template and the limits.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "control/base/json.h"

namespace orvane::bugreport {

struct GuideLimits {
  std::size_t ReportBytes = 0;
  std::size_t Title = 0;
  std::size_t WhatHappened = 0;
  std::size_t Expected = 0;
  std::size_t Steps = 0;
  std::size_t Step = 0;
  std::size_t When = 0;
  bool DiagTrimFirst = false;
};

struct GuideCollect {
  std::string Command;        // without this computer's diagnostics
  std::string DeviceCommand;  // with them
  std::vector<std::pair<std::string, std::string>> Flags;  // flag -> help line
  std::vector<std::pair<std::string, std::string>> Files;  // file name -> what to do with it
};

struct Guide {
  std::string Schema;
  std::vector<std::string> Rules;
  std::vector<std::string> Steps;
  std::vector<std::string> Questions;
  std::string Template;
  GuideCollect Collect;
  std::vector<std::string> Removed;
  std::vector<std::string> Masked;
  std::string Unmask;
  GuideLimits Limits;

  // The guide as the command-line tool prints it.
  base::json::Ordered ToJSON() const;
};

const Guide& TheGuide();

}  // namespace orvane::bugreport
