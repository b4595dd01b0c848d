// Owner approvals: shown in full from the stored approval list, then approved only if a fresh
// copy still says exactly what was shown, with the Owner's passkey over its challenge.
#include <fmt/format.h>

#include "console/app/app.h"
#include "console/app/internal.h"
#include "control/approvalprompt/approvalprompt.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"

namespace orvane::app {

namespace ap = approvalprompt;

namespace {

// Quoting the id keeps it one argument in the command line the history and the prompt show.
std::string approveLine(const std::string& id) {
  return "orvane approval approve --id " + command::Quote(id);
}

}  // namespace

OwnerPrompt App::OwnerApproval(const std::string& id) {
  std::lock_guard lock(mu_);
  OwnerPrompt p;
  p.ID = id;
  p.Command = approveLine(id);
  // The earlier showing is dropped first, so every early return below leaves the id unapprovable
  // until a view decodes in full and is recorded again at the end.
  shown_.erase(id);
  if (!approvals_) {
    p.Error = "the approvals aren't loaded";
    return p;
  }
  auto view = ap::Pending(*approvals_, orgIDLocked(), id, now_());
  if (!view) {
    p.Error = view.error().Message();
    return p;
  }
  p.Purpose = view->Purpose;
  p.NotAfter = view->Approval.Expiry();
  // An owner-rotate approval returns before anything is recorded in shown_, so ApproveOwner
  // refuses it as not shown.
  if (view->Purpose == "owner-rotate") {
    p.Command = "orvane owner rotate";
    p.Error = "Owner rotate is CLI-only (decision 480): orvane owner rotate";
    return p;
  }
  auto bodies = ap::Bodies(*view);
  if (!bodies) {
    p.Error = bodies.error().Message();
    return p;
  }
  auto words = ap::Words(*view, *bodies);
  if (!words) {
    p.Error = words.error().Message();
    return p;
  }
  // One statement per decoded body, its kind taken from the approval's purpose and the body's
  // bytes, its fields kept in the order FieldsOf gives them.
  for (const auto& b : *bodies) {
    OwnerStatement s;
    s.What = b.What;
    s.Kind = ap::KindOf(view->Purpose, b.Bytes);
    for (auto& f : ap::FieldsOf(b.Bytes)) s.Fields.emplace_back(std::move(f.Key), std::move(f.Value));
    p.Statements.push_back(std::move(s));
  }
  // The words and the base64url challenge kept here are exactly what ApproveOwner's Confirm
  // compares against the passkey request.
  shown_[id] = Shown{*words, base::Base64URLEncode(ap::ApprovalChallenge(view->Approval))};
  return p;
}

// mu_ is held across the passkey prompt and both calls; every failure inside run only sets Code
// and Error, so the attempt is always finished and logged.
Result App::ApproveOwner(const base::Context& ctx, const std::string& id) {
  std::lock_guard lock(mu_);
  const auto start = now_();
  Result r;
  r.Command = approveLine(id);
  r.At = base::FormatRFC3339(start);

  auto run = [&]() {
    auto fail = [&](const std::string& why) {
      r.Code = "error";
      r.Error = why;
    };
    // One-shot per showing: a failed attempt needs the approval opened again.
    auto it = shown_.find(id);
    if (it == shown_.end()) return fail("approval " + id + " wasn't shown: open it first");
    // The showing is copied before it is erased because Confirm captures it by value and runs
    // later, during the call.
    const Shown shown = it->second;
    shown_.erase(it);

    auto cmd = build("approval", "approve", {Flag{"id", id, false}});
    if (!cmd) return fail(cmd.error().Message());

    const std::string line = r.Command;
    Prompt prompt;
    prompt.Confirm = [this, id, shown, line](const base::Context&,
                                             const StepUpTicket& t) -> base::Status {
      // Any ticket, verb or args hash means control asked for a step-up rather than for this
      // approval, so the passkey is not offered.
      if (!t.Ticket.empty() || !t.Verb.empty() || !t.ArgsHash.empty())
        return base::Error(fmt::format("the passkey was asked for a step-up ({}), not approval {}",
                                       base::Quote(t.Verb), id));
      // Summary and challenge must equal the recorded showing: an approval whose words or
      // challenge changed since it was opened is refused here.
      if (t.Summary != shown.words)
        return base::Error(
            fmt::format("approval {} changed since it was shown: open it again", id));
      if (t.Challenge != shown.challenge)
        return base::Error(fmt::format(
            "the passkey was asked over another challenge than approval {}'s", id));
      if (Passkey) Passkey(line);
      return {};
    };
    auto opened = sess_->Open(prompt);
    if (!opened) return fail(opened.error().Message());
    Caller& caller = *opened->Caller;

    Answer ans = base::Error("no answer");
    // ap::Assert is handed this to call approval list through the same caller, with an empty
    // prover.
    ap::ListFunc list = [&caller](const base::Context& c) -> base::Result<adminclient::Response> {
      ORVANE_TRY(auto a, caller.CallStepUp(c, "approval", "list", adminclient::Request{}, Prover{}));
      return a.Response;
    };
    auto assertion = ap::Assert(ctx, opened->Prover, list, orgIDLocked(), id, now_());
    if (!assertion) {
      ans = assertion.error();
    } else {
      auto signedCmd = build("approval", "approve",
                             {Flag{"id", id, false}, Flag{"assertion", *assertion, false}});
      std::string joined;
      std::optional<adminclient::Request> req;
      if (!signedCmd) {
        joined = signedCmd.error().Message() + "\n" + command::Command().Request().error().Message();
      } else if (auto rq = signedCmd->Request(); !rq) {
        joined = rq.error().Message();
      } else {
        req = std::move(*rq);
      }
      if (!req) {
        ans = base::Error(joined);
      } else {
        // The assertion is the proof: no step-up prover.
        ans = caller.CallStepUp(ctx, "approval", "approve", *req, Prover{});
      }
    }
    // Keep's failure replaces the answer only when the call succeeded, so an earlier error stays
    // the one reported.
    if (opened->Keep) {
      auto kept = opened->Keep();
      if (!kept && ans) ans = kept.error();
    }
    learn(r, "approval", "approve", ans);
    // Any summary learn set is cleared, so the approval's entry carries none.
    r.Summary.clear();
  };
  run();
  finish(r, start);
  log_.push_back(r.AsEntry());
  return r;
}

}  // namespace orvane::app
