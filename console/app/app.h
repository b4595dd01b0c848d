// The console core: one App per current profile. It holds the verb table, turns a noun, a verb
// and flags from the web UI into an admin command, runs it through the Session's Caller with a
// step-up when control asks for one, learns what it needs from the answers, maps the outcome
// to the command-line tool's exit status and keeps the history of what ran.
//
// Locking: mu_ serialises every run, batch, read set and approval, across network calls and
// passkey prompts, so two commands never overlap. The callbacks are called with mu_ held; they
// only hand an event to the window and return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/agent/agent.h"
#include "console/app/session.h"
#include "control/command/command.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/time.h"

namespace orvane::bugreport {
struct Report;
}

namespace orvane::app {

using command::Flag;
struct BugSendState;

// One row of the history.
struct Entry {
  std::string Command;
  bool OK = false;
  std::string Code;
  std::string Error;
  int Exit = 0;
  std::string Summary;
  std::int64_t Ms = 0;
  std::string At;
  std::string AdminDevice;

  bool operator==(const Entry&) const = default;
};

// What a run gives the web UI: the entry's fields, control's result and an approval id.
struct Result : Entry {
  std::string ResultJSON;  // "result": control's result re-encoded; "" when none
  std::string Approval;    // the owner approval id a "pending" answer carries

  const Entry& AsEntry() const { return *this; }
  bool operator==(const Result&) const = default;
};

struct Preview {
  std::string Command;
  std::string Error;
};

// One command as the web UI sends it in a batch or a read set.
struct BatchCmd {
  std::string Noun;
  std::string Verb;
  std::vector<Flag> Flags;
};
using ReadCmd = BatchCmd;

// One write's outcome in a batch (the web UI's record).
struct BatchItem {
  int Index = 0;
  std::string Command;
  std::string Status;  // "done", "pending", "refused", "not_run"
  std::string Code;
  std::string Error;
  std::string Approval;
  bool operator==(const BatchItem&) const = default;
};

struct BatchResult : Entry {
  std::vector<BatchItem> Items;
};

struct OwnerStatement {
  std::string What;
  std::string Kind;
  std::vector<std::pair<std::string, std::string>> Fields;  // key, value
};

// An owner approval as the web UI shows it.
struct OwnerPrompt {
  std::string ID;
  std::string Purpose;
  std::string Command;
  std::string NotAfter;
  std::vector<OwnerStatement> Statements;
  std::string Error;
};

base::json::Ordered ToJSON(const Entry& e);
base::json::Ordered ToJSON(const Result& r);
base::json::Ordered ToJSON(const app::Preview& p);
base::json::Ordered ToJSON(const BatchItem& i);
base::json::Ordered ToJSON(const BatchResult& b);
base::json::Ordered ToJSON(const OwnerPrompt& p);
// Flags and commands as the web UI sends them; unknown keys are ignored.
base::Result<std::vector<Flag>> FlagsFromJSON(const base::json::Value& v);
base::Result<BatchCmd> CmdFromJSON(const base::json::Value& v);

// The exit status the command-line tool would give: ok (or no code) 0, "unreachable" 1, else
// the admin client's table.
int ExitOf(bool ok, const std::string& code);

// Limits of batches and read sets.
inline constexpr int kMaxBatch = 100;
inline constexpr int kChunk = 20;
inline constexpr int kMaxReads = 16;
inline constexpr int kReadsInFlight = 4;

// A refusal of the setup pre-check (exit status 2, not an error).
inline const base::Error ErrSetupRefused = base::Error::Sentinel("refused");

class App {
 public:
  explicit App(std::shared_ptr<Session> sess,
               std::function<base::TimePoint()> now = [] { return base::Clock::now(); });
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Callbacks, filled by the Bridge when the window starts; empty ones are skipped.
  std::function<void(const std::string& issuer)> Browser;           // "orvane:browser"
  std::function<void(const std::string& step)> SignInStep;          // "orvane:signin"
  std::function<void()> Attention;                                  // bring the window back
  std::function<void(const std::string& line)> Passkey;             // "orvane:passkey"
  std::function<void(const std::vector<std::string>&)> PasskeyBatch;  // "orvane:passkey-batch"
  std::function<void(const agent::Event&)> TechEvent;               // "orvane:tech"

  // The org in use (asks the session outside the core lock).
  std::string Org();

  base::Status LoadVerbs(const base::Context& ctx);
  std::map<std::string, std::string> VerbRoles();
  std::map<std::string, bool> StepUpExempt();
  std::map<std::string, bool> ReadVerbs();
  std::map<std::string, bool> BatchVerbs();

  app::Preview Preview(const std::string& noun, const std::string& verb,
                       const std::vector<Flag>& flags);
  Result Run(const base::Context& ctx, const std::string& noun, const std::string& verb,
             const std::vector<Flag>& flags);
  Result DryRun(const base::Context& ctx, const std::string& noun, const std::string& verb,
                const std::vector<Flag>& flags);
  // A read that leaves no trace in the history; a write is refused unsent.
  Result Peek(const base::Context& ctx, const std::string& noun, const std::string& verb,
              const std::vector<Flag>& flags);
  std::vector<Entry> History();

  // Several writes under one passkey per chunk of 20.
  BatchResult RunBatch(const base::Context& ctx, const std::vector<BatchCmd>& cmds);
  // `org register` after checking that the org is still unregistered.
  BatchResult RunSetup(const base::Context& ctx);

  // A page's reads: at most 16, four in flight, one history entry each.
  std::vector<Result> RunReads(const base::Context& ctx, const std::vector<ReadCmd>& cmds);

  // Owner approvals: show one in full, then approve exactly what was shown.
  OwnerPrompt OwnerApproval(const std::string& id);
  Result ApproveOwner(const base::Context& ctx, const std::string& id);
  // Pins an org id learned elsewhere (sign-in, org creation, joining).
  void KnowOrg(const std::string& handle, const std::string& id);

  // Agent commands ("orvane tech ..."): run outside the core lock, one at a time.
  app::Preview TechPreview(const std::string& verb, const agent::Flags& flags);
  Result TechRun(const base::Context& ctx, const std::string& verb, const agent::Flags& flags);
  // Replaces the agent runner (tests; the console always uses the installed agent).
  void UseAgent(agent::Runner r);

  // For the sign-in and org steps that record their own entries.
  void Record(const Entry& e);
  // Entries made before this App existed go first.
  void AdoptHistory(const std::vector<Entry>& early);
  // Switches to another profile: keeps the history, forgets the verb table, the approvals,
  // what was shown and the learned org ids, then reads the session's pinned org id.
  void UseSession(std::shared_ptr<Session> sess);

  // Bug reports (bugdesk.cpp): whether this control takes them, and sending one with the
  // passkey, refused when control's step-up words would carry the report's text.
  BugSendState BugSendable(const base::Context& ctx);
  Result SubmitBug(const base::Context& ctx, const std::string& reportJSON,
                   const bugreport::Report& report);

 private:
  struct Shown {
    std::string words;
    std::string challenge;  // base64url
  };
  struct Wanted {  // a write a batch ticket must cover
    std::string verb;
    std::string argsHash;
    std::string line;
  };
  using Answer = base::Result<adminclient::Answer>;

  base::Result<command::Command> build(const std::string& noun, const std::string& verb,
                                       const std::vector<Flag>& flags) const;
  Result runLocked(const base::Context& ctx, const std::string& noun, const std::string& verb,
                   const std::vector<Flag>& flags, bool dryRun);
  void learn(Result& r, const std::string& noun, const std::string& verb, const Answer& ans);
  void finish(Entry& e, base::TimePoint start);
  void attend();
  std::function<void(const std::string&)> browserCallback();
  bool isWrite(const std::string& noun, const std::string& verb) const;

  BatchResult runBatchLocked(const base::Context& ctx, const std::string& line,
                             const std::vector<BatchCmd>& cmds, bool preCheck);
  base::Status setupCheck(const base::Context& ctx, Caller& caller, const Prover& prover);
  base::Status batchConfirm(const StepUpTicket& t, const std::vector<Wanted>& chunk);

  std::string orgIDLocked();
  void pinOrgLocked(const std::string& handle, const std::string& id);
  void learnOrgsLocked(const base::json::Value& result);
  void readPinsLocked();

  std::atomic<bool> browsed_{false};
  std::function<base::TimePoint()> now_;
  std::mutex mu_;
  std::shared_ptr<Session> sess_;
  std::vector<adminclient::VerbInfo> verbs_;
  std::vector<Entry> log_;
  std::optional<std::string> approvals_;
  std::map<std::string, Shown> shown_;
  std::map<std::string, std::string> orgIDs_;

  // The agent runner keeps its own lock: agent commands run outside mu_, one at a time.
  std::mutex techMu_;
  agent::Runner tech_;
};

}  // namespace orvane::app
