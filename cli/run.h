// Running admin commands from the terminal on a profile file: the same command model, admin
// client, step-up prover and keep as the console, so a command gives the same result and exit
// status in both. The profile is read afresh for every run and written back (counter and
// session) under its lock, so the tool and a console may use one profile at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/base/result.h"
#include "control/command/command.h"

namespace orvane::cli {

// Exit statuses of problems found before anything is sent.
inline constexpr int kExitError = 1;   // a bad command, a bad value, a file that can't be read
inline constexpr int kExitSignIn = 2;  // no profile, or one that can't sign requests

struct Outcome {
  std::string Command;
  bool OK = false;
  std::string Code;
  std::string Error;
  int Exit = 0;
  std::optional<base::json::Value> Result;  // control's result, numbers read as floats
  std::string Approval;                     // the owner approval of a "pending" answer
  std::string Summary;
};

// One write of a batch and what became of it.
struct BatchLine {
  int Index = 0;
  std::string Command;
  std::string Status = "not_run";
  std::string Code;
  std::string Error;
  std::string Approval;
};

struct BatchOutcome : Outcome {
  std::vector<BatchLine> Items;
};

struct Hooks {
  // Told the command lines a passkey is about to be asked for.
  std::function<void(const std::vector<std::string>& lines)> Passkey;
  // Told the identity provider when a browser is opened for SSO.
  std::function<void(const std::string& issuer)> Browser;
};

class Runner {
 public:
  // The profile at path (never empty) must load.
  static base::Result<Runner> Open(std::string path);

  const std::string& Path() const { return path_; }
  // The org calls go to when they name none: --org, else the profile's.
  std::string Org;
  Hooks On;

  // The control plane's verb table (an unsigned read).
  base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context& ctx);

  // The run path: build, encode, send with step-up (never for a dry run), keep, read the
  // answer. Errors of the command itself are found before anything is sent or written.
  Outcome Run(const base::Context& ctx, const std::vector<adminclient::VerbInfo>& verbs,
              const std::string& noun, const std::string& verb,
              const std::vector<command::Flag>& flags, bool dryRun, bool stepUp = true);

  // Writes given as command lines; 2 to 100 of them, in chunks of 20 under one passkey each.
  BatchOutcome Batch(const base::Context& ctx, const std::vector<adminclient::VerbInfo>& verbs,
                     const std::vector<std::string>& lines);

  // The admin client on this profile and its step-up prover, for the commands that call it
  // directly; keep afterwards.
  struct Opened {
    std::shared_ptr<adminclient::Client> Client;
    adminclient::Prover Prover;
  };
  base::Result<Opened> OpenClient(
      std::function<base::Status(const base::Context&, const adminclient::StepUpTicket&)> confirm);
  base::Status Keep(const adminclient::Client& c);

 private:
  explicit Runner(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The outcome from a finished call: learn the answer, set the exit status.
void Learn(Outcome& o, const std::string& noun, const base::Result<adminclient::Answer>& ans);

}  // namespace orvane::cli
