// Owner approvals from the terminal: the statements shown in full, then the Owner's passkey
// over the approval's challenge only if a fresh copy still says exactly what was shown.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/show.h"
#include "control/approvalprompt/approvalprompt.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/command/command.h"
#include "control/base/time.h"

namespace orvane::cli {

namespace json = base::json;
namespace ap = approvalprompt;

namespace {

// What present showed and what the passkey step is later held to: the org id used to find the
// approval, the statements as ap::Words renders them (compared with the step-up ticket's Summary),
// and the approval's challenge (compared with the ticket's Challenge).
struct Shown {
  std::string orgID;
  std::string words;
  std::string challenge;  // base64url
};

// The org id of the org in use: an id as it stands, else the one `me show` gives its handle.
std::string orgIDOf(Runner& r, const base::Context& ctx, const std::vector<adminclient::VerbInfo>& verbs) {
  // An org already given as an id (it starts with "org_") is used without asking control.
  if (r.Org.starts_with("org_")) return r.Org;
  // Otherwise `me show` is run, and its orgs array is searched for the entry whose handle equals
  // r.Org and whose org field is itself an id. For example, handle "acme" with org "org_7" gives
  // "org_7".
  Outcome me = r.Run(ctx, verbs, "me", "show", {}, false, false);
  if (me.OK && me.Result && me.Result->is_object()) {
    auto orgs = me.Result->find("orgs");
    if (orgs != me.Result->end() && orgs->is_array()) {
      for (const auto& o : *orgs) {
        if (!o.is_object()) continue;
        auto h = o.find("handle");
        auto id = o.find("org");
        if (h != o.end() && h->is_string() && id != o.end() && id->is_string() &&
            h->get<std::string>() == r.Org && id->get<std::string>().starts_with("org_")) {
          return id->get<std::string>();
        }
      }
    }
  }
  // When `me show` fails or no entry matches, the handle is returned as it stands.
  return r.Org;
}

// Reads the approval afresh and prints its statements; gives what the passkey must match.
base::Result<Shown> present(Fixed& f, Runner& r, const std::vector<adminclient::VerbInfo>& verbs,
                            const std::string& id, int& exit) {
  // The list is fetched anew on every call, so approve checks the approval as control holds it
  // now.
  Outcome list = r.Run(f.ctx, verbs, "approval", "list", {}, false, false);
  if (!list.OK) {
    // Show turns the failed outcome into the exit code and prints it itself; the error is still
    // returned so the caller stops.
    exit = Show(f.io, {}, list);
    return base::Error(list.Error);
  }
  Shown s;
  s.orgID = orgIDOf(r, f.ctx, verbs);
  // Pending looks for approval id in the marshalled list for this org as of now; a missing list
  // result is marshalled as JSON null.
  auto view = ap::Pending(json::Marshal(list.Result.value_or(json::Value(nullptr))), s.orgID, id,
                          base::Clock::now());
  // exit stays kExitError on every early return below and becomes 0 only after printing. Callers
  // print the error themselves only when exit is kExitError.
  exit = kExitError;
  if (!view) return view.error();
  // Approvals of this purpose are refused here, before any statement is printed.
  if (view->Purpose == "owner-rotate") {
    return base::Error("Owner rotate is CLI-only (decision 480): orvane owner rotate");
  }
  ORVANE_TRY(auto bodies, ap::Bodies(*view));
  // Words gives the text that the step-up ticket's Summary must later equal exactly.
  ORVANE_TRY(s.words, ap::Words(*view, bodies));
  // Encoded so it can be compared as a string with the ticket's Challenge.
  s.challenge = base::Base64URLEncode(ap::ApprovalChallenge(view->Approval));
  // One JSON object: id, purpose, not_after, and for each statement its what, kind and its fields
  // as key/value pairs.
  if (f.opts.JSON) {
    json::Ordered out;
    out["id"] = id;
    out["purpose"] = view->Purpose;
    out["not_after"] = view->Approval.Expiry();
    out["statements"] = json::Ordered::array();
    for (const auto& b : bodies) {
      json::Ordered st;
      st["what"] = b.What;
      st["kind"] = ap::KindOf(view->Purpose, b.Bytes);
      st["fields"] = json::Ordered::array();
      for (const auto& fl : ap::FieldsOf(b.Bytes)) st["fields"].push_back({fl.Key, fl.Value});
      out["statements"].push_back(st);
    }
    f.io.Out << json::Marshal(out) << "\n";
  } else {
    // Every string that comes from control is passed through Visible before it is printed.
    f.io.Out << "Owner approval " << Visible(id) << " (" << Visible(view->Purpose) << "), open until "
             << Visible(view->Approval.Expiry()) << "\n";
    int n = 0;
    for (const auto& b : bodies) {
      std::string kind = ap::KindOf(view->Purpose, b.Bytes);
      // Statements are numbered from 1, and the kind is bracketed only when KindOf gives a
      // non-empty one.
      f.io.Out << "\n" << ++n << ". " << Visible(b.What) << (kind.empty() ? "" : " [" + Visible(kind) + "]")
               << "\n";
      for (const auto& fl : ap::FieldsOf(b.Bytes)) {
        f.io.Out << "   " << Visible(fl.Key) << ": " << Visible(fl.Value) << "\n";
      }
    }
  }
  exit = 0;
  return s;
}

// ParseFixed's result is returned by callers when it is 0 or more (help shown or a bad command
// line); a negative result means go on with id filled.
int parseID(Fixed& f, const char* what, const char* name, std::vector<std::string> rest, std::string& id) {
  CLI::App app{what, name};
  app.add_option("--id", id, "the approval's id")->required();
  return ParseFixed(f.io, app, std::move(rest), f.opts.Help);
}

}  // namespace

// Only reads and prints: no client is opened and no passkey is asked.
int ApprovalShow(Fixed& f, const std::vector<std::string>& rest) {
  std::string id;
  if (int e = parseID(f, "Shows an Owner approval's statements: what your passkey would vouch for.",
                      "orvane approval show", rest, id);
      e >= 0)
    return e;
  int exit = 0;
  auto ready = OpenReady(f.io, f.opts, f.ctx, exit);
  if (!ready) return exit;
  Runner* r = &ready->Run;
  const auto* verbs = &ready->Verbs;
  auto shown = present(f, *r, *verbs, id, exit);
  // A failed list was already printed by Show inside present; only errors left at kExitError are
  // printed here.
  if (!shown && exit == kExitError) PrintError(f.io, "", shown.error().Message());
  return exit;
}

int ApprovalApprove(Fixed& f, const std::vector<std::string>& rest) {
  std::string id;
  if (int e = parseID(f, "Shows an Owner approval's statements, then asks your passkey over its "
                         "challenge and sends the approval.",
                      "orvane approval approve", rest, id);
      e >= 0)
    return e;
  int exit = 0;
  auto ready = OpenReady(f.io, f.opts, f.ctx, exit);
  if (!ready) return exit;
  Runner* r = &ready->Run;
  const auto* verbs = &ready->Verbs;
  // The statements are printed as text even under --json, through a copy of the options with JSON
  // off.
  Options quiet = f.opts;
  quiet.JSON = false;
  // Statements go to standard error when standard output carries the JSON answer.
  IO errIO{f.io.In, f.opts.JSON ? f.io.Err : f.io.Out, f.io.Err};
  Fixed view{errIO, quiet, f.ctx};
  auto shown = present(view, *r, *verbs, id, exit);
  if (!shown) {
    if (exit == kExitError) PrintError(f.io, "", shown.error().Message());
    return exit;
  }
  IO& io = f.io;
  // The step-up callback is the gate. The passkey is asked only for a plain approval (no ticket,
  // verb or args hash) whose Summary and Challenge equal what was just shown; any mismatch returns
  // an error instead.
  auto opened = r->OpenClient([&](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    if (!t.Ticket.empty() || !t.Verb.empty() || !t.ArgsHash.empty())
      return base::Error(fmt::format("the passkey was asked for a step-up ({}), not approval {}",
                                     base::Quote(t.Verb), id));
    if (t.Summary != shown->words)
      return base::Error(fmt::format("approval {} changed since it was shown: open it again", id));
    if (t.Challenge != shown->challenge)
      return base::Error(fmt::format("the passkey was asked over another challenge than approval {}'s", id));
    io.Err << "orvane: waiting for your passkey: orvane approval approve --id " << command::Quote(id) << "\n";
    return {};
  });
  if (!opened) return FixedError(io, opened.error(), kExitSignIn);
  if (!opened->Prover) return FixedError(io, ap::ErrNoProver, kExitSignIn);
  auto& client = *opened->Client;
  // Assert is given this list function, which calls approval list on the opened client and returns
  // its Response.
  ap::ListFunc list = [&client](const base::Context& c) -> base::Result<adminclient::Response> {
    ORVANE_TRY(auto a, client.Call(c, "approval", "list", adminclient::Request{}));
    return a.Response;
  };
  auto assertion = ap::Assert(f.ctx, opened->Prover, list, shown->orgID, id, base::Clock::now());
  // Keep is called before either result is checked, so it runs even when the assertion failed; the
  // assertion's error is reported ahead of Keep's.
  auto kept = r->Keep(client);
  if (!assertion) return FixedError(io, assertion.error(), kExitError);
  if (!kept) return FixedError(io, kept.error(), kExitError);
  // The assertion is the proof: no step-up.
  Outcome o = r->Run(f.ctx, *verbs, "approval", "approve",
                     {command::Flag{"id", id, false}, command::Flag{"assertion", *assertion, false}}, false,
                     false);
  o.Summary.clear();
  return Show(io, f.opts, o);
}

}  // namespace orvane::cli
