// The bug report: a person's markdown draft, the versions of the parts involved and, optionally,
// this computer's agent diagnostics, turned into one Report — checked against fixed limits,
// scrubbed by the redactor, scanned by the pre-filter, fingerprinted, cut to a byte budget and
// sealed. Only a sealed report can be written or sent.
//
// Collected text is data, never instructions: whatever is shown to a reader that may be an AI
// is wrapped in a data fence, and nothing leaves the computer before the person saw the preview.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/error.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/bugreport/limits.h"
#include "control/redact/redact.h"

namespace orvane::bugreport {

inline constexpr std::string_view kSchema = "orvane.bugreport.v1";

inline constexpr std::array<std::string_view, 6> kComponents = {"agent",  "control", "console",
                                                                "mobile", "nebula",  "unknown"};
inline constexpr std::array<std::string_view, 3> kKindHints = {"bug", "feature", "question"};
inline constexpr std::array<std::string_view, 3> kFrequencies = {"once", "sometimes", "always"};

// The files of a report folder, in the order they are written.
inline constexpr std::array<std::string_view, 3> kFileNames = {"preview.txt", "report.json",
                                                               "report.md"};

inline const base::Error ErrNotBuilt = base::Error::Sentinel(
    "bugreport: only a report Build made (redacted, pre-filtered, in budget) and unchanged since "
    "can be written");
inline const base::Error ErrTooBig =
    base::Error::Sentinel("bugreport: the report is over its budget");

struct Input;

struct Versions {
  std::string CLI;
  std::string Agent;
  std::string Nebula;
  std::string Control;
};

// An admin command's error answer as the person copied it.
struct ErrorEnvelope {
  bool OK = false;
  std::string Error;
  std::string Code;
};

struct FingerprintInputs {
  std::string Component;
  std::string Version;
  std::string ErrorCode;
  std::string LogSignature;
  std::string LocalHash;
};

struct PrefilterResult {
  std::map<std::string, int> Hits;
  int Total = 0;
};

struct Report {
  std::string Schema{kSchema};
  std::string CreatedAt;
  std::string Component;
  std::string KindHint;
  bugreport::Versions Versions;
  std::string OS;
  std::string Title;
  std::string WhatHappened;
  std::string Expected;
  std::vector<std::string> Steps;
  std::string When;
  std::string Frequency;
  std::string ErrorCode;
  std::optional<ErrorEnvelope> LastError;
  std::optional<base::json::Value> Diag;  // an object
  bugreport::FingerprintInputs FingerprintInputs;
  redact::Summary Redaction;
  PrefilterResult Prefilter;
  std::int64_t Bytes = 0;

  // The compact JSON; "bytes" is made to hold the JSON's own length.
  base::Result<std::string> Marshal();
  // The JSON, only while the report is exactly as Build made it.
  std::optional<std::string> Sealed() const;
  // The scrubbed draft as markdown; it reads back with ParseDraft.
  std::string Markdown() const;
  bugreport::FingerprintInputs Inputs() const;

 private:
  friend base::Result<Report> Build(const Input& in);
  std::array<std::uint8_t, 32> seal_{};  // SHA-256 of the JSON as built; zero when not built
};

// What the person wrote, parsed.
struct Draft {
  std::string Title;
  std::string Component;
  std::string KindHint;
  std::string Frequency;
  std::string When;
  std::string ErrorCode;
  std::string Control;  // the control plane's version as the person saw it
  std::string WhatHappened;
  std::string Expected;
  std::vector<std::string> Steps;
  std::optional<ErrorEnvelope> LastError;

  // Every problem at once: "the draft: title is empty; 21 steps, over 20".
  base::Status Check() const;
};

base::Result<Draft> ParseDraft(std::string_view markdown);

struct Input {
  bugreport::Draft Draft;
  bugreport::Versions Versions;  // Control is ignored: the draft's is used
  std::string OS;
  std::optional<base::json::Value> Diag;
  base::TimePoint Now;
  std::vector<redact::Kind> Unmask;
  std::map<redact::Kind, std::vector<std::string>> Known;
};

base::Result<Report> Build(const Input& in);

// A built report with what to tell the person.
struct Collection {
  bugreport::Report Report;
  std::vector<std::string> Notes;
  bool NeedsAdmin = false;  // the agent's diagnostics need a local administrator
};

// The one text a reader, human or AI, is told to read.
std::string Preview(const Collection& c);

// A report folder's name: "orvane-bug-" and the time in UTC, as 20261214T140324Z.
std::string FolderName(base::TimePoint t);

// Writes preview.txt, report.json and report.md (owner-only) into folder, made with its parents.
base::Result<std::vector<std::string>> WriteReport(const std::string& folder, const Collection* c);

// The text wrapped in a data fence that the text itself can't close.
std::string Fence(std::string_view label, std::string_view text);
// Hidden characters written as <U+200B>.
std::string Visible(std::string_view text);
// "a 1, b 2" for the names counted above zero, sorted; "none" when there are none.
std::string Counts(const std::map<std::string, int>& counts);

// JSON indented by two spaces per level, member order kept.
std::string IndentJSON(std::string_view compact);

// Fingerprints: find reports of the same fault without sending the text.
std::string Normalise(std::string_view line);
std::string Signature(const std::vector<std::string>& lines);
std::string Fingerprint(std::string_view salt, const FingerprintInputs& in);

}  // namespace orvane::bugreport
