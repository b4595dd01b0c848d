// The admin API's wire records that the command model, the client and the stand-in share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"

namespace orvane::adminclient {

// An admin call's arguments: argument name → one raw JSON value (the exact bytes).
class Args {
 public:
  using Map = std::map<std::string, std::string>;
  Args() = default;
  explicit Args(Map m) : m_(std::move(m)) {}

  // Readers ignore decoding errors and give the zero value.
  std::string Str(const std::string& name) const;
  std::int64_t Int(const std::string& name) const;
  bool Bool(const std::string& name) const;
  // A JSON array of strings; failing that the Str reading split at commas; absent/empty: {}.
  std::vector<std::string> List(const std::string& name) const;
  bool Has(const std::string& name) const { return m_.contains(name); }

  void Set(const std::string& name, std::string rawJSON) { m_[name] = std::move(rawJSON); }
  const Map& Raw() const { return m_; }
  Map& Raw() { return m_; }
  bool empty() const { return m_.empty(); }
  bool operator==(const Args&) const = default;

 private:
  Map m_;
};

// Encodes each plain value as JSON.
Args ArgsOf(const base::json::Value& plain);

struct Arg {
  std::string Name;
  std::string Type;  // "int", "bool", "json", "list"; anything else is a JSON string
  bool Required = false;
  std::string Help;
  bool operator==(const Arg&) const = default;
};

struct VerbInfo {
  std::string Noun;
  std::string Verb;
  std::string Help;
  std::vector<Arg> Args;
  bool Write = false;
  bool DryRun = false;
  std::string Role;
  bool Bootstrap = false;
  std::string StepUpExempt;
  bool Batch = false;
  bool operator==(const VerbInfo&) const = default;
};

base::json::Ordered VerbInfoToJSON(const VerbInfo& v);
base::Result<VerbInfo> VerbInfoFromJSON(const base::json::Value& v);

struct Request {
  adminclient::Args Args;
  std::string IdempotencyKey;  // omitted when empty
  bool DryRun = false;         // omitted when false
};

}  // namespace orvane::adminclient
