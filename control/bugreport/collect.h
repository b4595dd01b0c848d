// Collecting a report: the person's draft, optionally this computer's agent diagnostics, built
// into a sealed report with the notes the person must read. Everything that can go wrong with
// the agent ends in a note; only a bad draft or a report that can't fit fails the collection.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/bugreport/report.h"
#include "control/redact/redact.h"

namespace orvane::bugreport {

// Where the agent program is installed (a setting).
inline constexpr std::string_view kInstalledAgentPath = "/opt/orvane/agent/orvane";

inline constexpr std::chrono::seconds kAgentDiagTimeout{90};

inline constexpr std::string_view kNotAdminNote =
    "device diagnostics need a member of the local Administrators group (no elevation needed); "
    "on Linux run with sudo. The report was written without the device section.";
inline constexpr std::string_view kPrefilterNote =
    "the pre-filter found text that looks like instructions to an AI or hides from people: the "
    "report will go to a person, not straight to triage";

struct CollectInput {
  std::string Draft;
  bool Device = false;                     // also ask this computer's agent
  std::string AgentExe;                    // empty: find it
  std::function<std::string()> FindAgent;  // none: InstalledAgentExe
  std::chrono::milliseconds Timeout{0};    // zero or less: 90 seconds
  std::vector<redact::Kind> Unmask;        // also passed to the agent
  std::map<redact::Kind, std::vector<std::string>> Known;
  bugreport::Versions Versions;
  std::string OS;  // empty: this system, e.g. "linux/amd64"
  base::TimePoint Now;
  std::vector<std::string> Notes;
};

base::Result<Collection> Collect(const base::Context& ctx, const CollectInput& in);

struct AgentDiag {
  std::optional<base::json::Value> Diag;  // the diagnostics object, when it came
  std::string Note;                       // why it didn't; empty when it came
};

// Runs "<program> tech diag --json [--unmask kinds]" and reads its answer line.
AgentDiag RunAgentDiag(const base::Context& ctx, const std::string& program,
                       const std::vector<redact::Kind>& unmask, std::chrono::milliseconds limit);

std::string InstalledAgentExe();

// This system as os/arch ("linux/amd64").
std::string RunningOS();

}  // namespace orvane::bugreport
