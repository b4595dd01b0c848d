// The bug desk: the console's side of bug reports. It hands the person a prompt for their own AI
// assistant, reads a draft back (pasted, opened, or made from a short form), collects and
// previews the report with this computer's agent diagnostics, saves it as a folder and sends it
// to control with the person's passkey.
//
// It keeps the latest previewed report, so what is saved or sent is exactly what the person
// last saw: every preview gets the next number, and only the latest number can be saved or
// sent. Its lock guards only its own fields, never the collecting, saving or sending.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/app/app.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/bugreport/collect.h"
#include "control/bugreport/files.h"
#include "control/bugreport/report.h"
#include "control/redact/redact.h"

namespace orvane::app {

// The largest draft taken from the clipboard or a file: 256 KiB.
inline constexpr std::size_t kBugDraftBytes = 262144;

// The draft used when only this computer's part is checked.
inline constexpr std::string_view kProbeDraft = "# device check\n\n## What happened\ndevice check\n";

inline constexpr std::string_view kBugSubmitLine = "orvane bug submit --report @report.json";

// ---- records exchanged with the web UI ------------------------------------------------------

struct BugGuide {
  std::string Prompt;
};

struct BugForm {
  std::string Title;
  std::string Component;
  std::string What;
  std::string Expected;
  std::vector<std::string> Steps;
  std::string Frequency;
};

struct BugRequest {
  std::string Draft;
  std::optional<BugForm> Form;
  bool Device = false;               // include this computer's diagnostics
  std::vector<std::string> Unmask;   // kind names to show as they are
  bool Probe = false;                // only this computer's part, no person's text
};

struct BugFacts {
  std::string Title;
  std::string Component;
  std::string Kind;
  std::string Frequency;
  int Steps = 0;
  std::string ErrorCode;
};

struct BugReport {
  bool OK = false;
  std::string Error;
  std::int64_t ID = 0;  // the preview's number
  std::string Preview;
  std::int64_t Bytes = 0;
  std::int64_t Budget = 0;
  // Absent only in an answer that carries nothing but its error.
  std::optional<std::map<std::string, int>> Removed;
  std::optional<std::map<std::string, int>> Masked;
  std::optional<std::vector<std::string>> Unmasked;
  std::optional<std::map<std::string, int>> Prefilter;
  std::string Device;  // "off", "none", "included", "admin", "nodiag"
  std::string Agent;
  std::string OS;
  std::optional<BugFacts> Facts;
  std::string Send;  // the words for the send button
};

struct BugSaved {
  bool OK = false;
  bool Canceled = false;
  std::string Dir;
  std::string Error;
  std::string Code;  // "unavailable": this window has no folder picker (the page downloads)
};

// The latest build's report folder as files, for a window that saves by downloading.
struct BugFiles {
  bool OK = false;
  std::string Folder;  // the folder's name, as a saved folder would be named
  std::vector<bugreport::ReportFile> Files;
  std::string Error;
};

struct BugDraftText {
  bool OK = false;
  bool Canceled = false;
  std::string Text;
  std::string Name;  // the file's base name, or "pasted"
  std::string Error;
  std::string Code;  // "unavailable": this window has no such picker or clipboard
};

struct BugSendState {
  bool Send = false;
  std::string Code;  // "not_listed" or "not_enabled"
};

struct BugSent {
  bool OK = false;
  std::string ID;
  std::string Status;
  std::string Code;
  std::string Error;
  bool NotEnabled = false;
};

base::json::Ordered ToJSON(const BugGuide& g);
base::json::Ordered ToJSON(const BugReport& r);
base::json::Ordered ToJSON(const BugSaved& s);
base::json::Ordered ToJSON(const BugFiles& f);
base::json::Ordered ToJSON(const BugDraftText& d);
base::json::Ordered ToJSON(const BugSendState& s);
base::json::Ordered ToJSON(const BugSent& s);
// The page's request; unknown keys are ignored, wrong types refused.
base::Result<BugRequest> BugRequestFromJSON(const base::json::Value& v);

// ---- the desk's rules, on their own for tests ------------------------------------------------

// The prompt for the person's own AI assistant, built from the report guide.
std::string BugPrompt();
// A markdown draft from the short form; the person's text can't open a section or a fence.
std::string BugDraftOf(const BugForm& f);
// Whether control's step-up words repeat the report (its JSON, or a long enough piece of the
// person's text): such words would carry the report into the passkey prompt.
bool BugEchoes(std::string_view summary, std::string_view reportJSON,
               const bugreport::Report& report);

// What the session knows about the person signed in.
struct SessionNames {
  std::string Org;
  std::string Ident;
};
// Optional on a Session: the names a bug report must mask.
class BugNameSource {
 public:
  virtual ~BugNameSource() = default;
  virtual SessionNames BugNames() = 0;
};
// The names to mask: the org in use (and the session's org when it differs), the sign-in identity.
std::map<redact::Kind, std::vector<std::string>> BugKnown(const std::string& appOrg,
                                                          const std::optional<SessionNames>& sess);
// The counts shown: every kind in the masked map, the report's counts unless it is a probe,
// and the agent's own counts from its diagnostics.
void BugCounts(const bugreport::Report& r, bool probe, std::map<std::string, int>& removed,
               std::map<std::string, int>& masked);
// The sealed JSON of a collection, or why it can't be had.
base::Result<std::string> BugBytes(const bugreport::Collection* c);
// "orvane-bug-20261214T140324Z".
std::string BugFolderName(base::TimePoint t);

// ---- the desktop the desk needs --------------------------------------------------------------

// Pickers and the clipboard, given by the window shell. A picker gives nothing when the person
// closes it without a choice; a window without the facility answers ErrBugNoFacility, and the
// page then uses its own (a download, the page's clipboard, a file input).
inline const base::Error ErrBugNoFacility =
    base::Error::Sentinel("bug desk: this window has no picker or clipboard of its own");
class BugDeskHost {
 public:
  virtual ~BugDeskHost() = default;
  virtual base::Result<std::optional<std::string>> PickFolder(std::string_view title) = 0;
  virtual base::Result<std::optional<std::string>> PickFile(
      std::string_view title, std::string_view filterLabel,
      const std::vector<std::string>& patterns) = 0;
  virtual base::Result<std::string> ClipboardText() = 0;
};

inline constexpr std::string_view kSaveTitle = "Save report folder";
inline constexpr std::string_view kOpenTitle = "Open your AI's draft";
inline constexpr std::string_view kDraftFilter = "Draft (*.md, *.txt)";

struct BugDeskOptions {
  std::function<std::string()> FindAgent;  // none: the installed agent
  // An agent program's version; none: asked through the agent runner.
  std::function<std::optional<std::string>(const base::Context&, const std::string& path)> Version;
  std::function<base::TimePoint()> Now;    // none: the system clock
  std::string ConsoleVersion;              // the versions' CLI is "console " + this
  std::string OS;                          // empty: this system
  std::chrono::milliseconds AgentTimeout{0};  // zero: the collector's default
};

class BugDesk {
 public:
  explicit BugDesk(BugDeskOptions opts = {});
  BugDesk(const BugDesk&) = delete;
  BugDesk& operator=(const BugDesk&) = delete;

  BugGuide Guide() const;
  // app may be null (no profile yet); names are what the session knows, when it can tell.
  BugReport Collect(const base::Context& ctx, App* app, const std::optional<SessionNames>& names,
                    const BugRequest& req);
  BugSaved Save(std::int64_t id, BugDeskHost* host);
  BugFiles Files(std::int64_t id);
  BugDraftText Paste(BugDeskHost* host);
  BugDraftText Open(BugDeskHost* host);
  BugSendState Sendable(const base::Context& ctx, App* app);
  BugSent Send(const base::Context& ctx, App* app, std::int64_t id);
  static std::string Fence(std::string_view label, std::string_view text);

 private:
  using Shared = std::shared_ptr<const bugreport::Collection>;

  BugDeskOptions opts_;
  std::mutex mu_;  // guards the four fields below
  Shared last_;
  std::int64_t id_ = 0;
  Shared sent_;
  Shared sending_;
};

}  // namespace orvane::app
