// Agent commands: the local agent program run as `tech <verb> ... --json`, its JSON lines
// (schema "orvane.tech.v1") read as it works, progress events handed on at once, the last
// result kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"

namespace orvane::agent {

inline constexpr std::string_view kSchema = "orvane.tech.v1";
inline constexpr std::string_view kLeastVersion = "2.0.8";

struct Flags {
  std::string Org;
  std::string Reason;
  std::int64_t Hours = 0;
  std::string Approval;
  std::string Link;
  std::string Name;
};
base::json::Ordered FlagsToJSON(const Flags& f);
Flags FlagsFromJSON(const base::json::Value& v);

struct Event {
  std::string Schema{kSchema};
  std::string Kind = "event";
  std::string Verb;
  std::string EventName;  // "event"
  std::string Org;
  std::string Message;
  std::string URL;
};
base::json::Ordered EventToJSON(const Event& e);

struct Org {
  std::string Handle;
  std::string OrgID;
  std::string State;
  std::string Approval;
  std::string Mint;
  std::string NotAfter;
  std::optional<std::int64_t> RemainingS;
  std::optional<std::vector<std::string>> Networks;
};
base::json::Ordered OrgToJSON(const Org& o);

struct ErrorRec {
  std::string Code;
  std::string Message;
};

struct Result {
  std::string Schema{kSchema};
  std::string Kind = "result";
  std::string Verb;
  bool OK = false;
  std::optional<Org> OrgRec;                 // "org"
  std::optional<std::vector<Org>> Orgs;      // "orgs"
  std::optional<ErrorRec> Error;             // "error"
};
base::json::Ordered ResultToJSON(const Result& r);

// The program's argument list: "tech", the verb, its flags, "--json".
base::Result<std::vector<std::string>> Args(std::string_view verb, const Flags& flags);
// The printed command line (no "--json"; a link shows as "<tech link>").
std::string Line(std::string_view verb, const Flags& flags);
// A version that can't be read counts as older.
bool Older(std::string_view version, std::string_view least);

// Where the installed agent lives on this computer.
std::string Installed();

class Runner {
 public:
  std::string Exe;
  std::chrono::milliseconds Long{300000};
  std::chrono::milliseconds Short{30000};

  struct Outcome {
    agent::Result Result;
    int Exit = 0;
  };
  Outcome Run(const base::Context& ctx, std::string_view verb, const Flags& flags,
              const std::function<void(const Event&)>& onEvent) const;
  // The agent's version, if one was read.
  std::optional<std::string> Version(const base::Context& ctx) const;
};

}  // namespace orvane::agent
