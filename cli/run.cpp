/*
 * Turns one command, or a list of command lines, into signed calls to control, and folds the
 * answers into an Outcome with its exit status. Run and Batch each open a fresh client from the
 * profile file through OpenClient and send with the step-up prover. They then call Keep so the
 * counter and session go back to the file, and only after that read the answers, through Learn or
 * the batch's own loop. The confirm callback given to OpenClient runs while a call is in flight,
 * checking the step-up ticket against the Wanted entries of what is being sent, so those entries
 * must be complete before the call.
 */
#include "cli/run.h"

#include <fmt/format.h>

#include "cli/words.h"
#include "control/adminclient/outcome.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/profile.h"

namespace orvane::cli {

namespace json = base::json;

namespace {

// Writes per signed batch call, each chunk under its own step-up; 45 writes go out as 20, 20 and
// 5.
constexpr std::size_t kChunk = 20;
// Upper bound on the lines of one Batch, checked before any line is parsed.
constexpr std::size_t kMaxWrites = 100;

// What the person asked to run, for holding a step-up ticket against: line is the command as
// shown, verb is "noun verb", hash is the ArgsHash of the encoded arguments.
struct Wanted {
  std::string line;
  std::string verb;  // noun blank verb
  std::string hash;
};

// The check before a passkey is asked: the ticket must be for exactly what is being run.
base::Status checkTicket(const adminclient::StepUpTicket& t, const std::vector<Wanted>& chunk) {
  // A ticket without Items is for one call and is compared with the last wanted write only.
  if (t.Items.empty()) {
    const Wanted& w = chunk.back();
    if (t.Verb != w.verb) {
      if (chunk.size() == 1) {
        return base::Error(fmt::format("the step-up is for {}, not {}", base::Quote(t.Verb),
                                       base::Quote(w.verb)));
      }
      return base::Error(fmt::format("the step-up isn't for {}", w.line));
    }
    if (t.ArgsHash != w.hash) {
      return base::Error(fmt::format("the step-up is for other arguments than {}", w.line));
    }
    return {};
  }
  // A ticket with Items covers the tail of the chunk: with m = 20 and n = 5 its items are compared
  // in order with chunk[15] to chunk[19]. A single item, or more items than the chunk holds, is
  // refused.
  const std::size_t n = t.Items.size(), m = chunk.size();
  if (!(m >= n && n > 1)) {
    return base::Error(fmt::format("the step-up is for {} writes, not the {} you picked", n, m));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Wanted& w = chunk[m - n + i];
    if (t.Items[i].Verb != w.verb || t.Items[i].ArgsHash != w.hash) {
      return base::Error(fmt::format("the step-up's write {} isn't {}", i + 1, w.line));
    }
  }
  return {};
}

// The lines the ticket covers, for the Passkey hook: the chunk's last line for a single-call
// ticket, else its last n.
std::vector<std::string> linesOf(const adminclient::StepUpTicket& t, const std::vector<Wanted>& chunk) {
  std::vector<std::string> out;
  const std::size_t n = t.Items.empty() ? 1 : t.Items.size();
  for (std::size_t i = chunk.size() - n; i < chunk.size(); ++i) out.push_back(chunk[i].line);
  return out;
}

// Marks o failed; Result, Approval and Summary are left as they were.
void fail(Outcome& o, std::string code, std::string err, int exit) {
  o.OK = false;
  o.Code = std::move(code);
  o.Error = std::move(err);
  o.Exit = exit;
}

}  // namespace

// The profile is loaded only to check it and to take its org as the default; the Runner keeps the
// path, not the profile, and later steps load it again.
base::Result<Runner> Runner::Open(std::string path) {
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path));
  Runner r(std::move(path));
  r.Org = p.Org;
  return r;
}

base::Result<std::vector<adminclient::VerbInfo>> Runner::Verbs(const base::Context& ctx) {
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path_));
  // The table is an unsigned read: a client without a counter reserves nothing.
  adminclient::Client c;
  c.BaseURL = p.API;
  return c.Verbs(ctx);
}

base::Result<Runner::Opened> Runner::OpenClient(
    std::function<base::Status(const base::Context&, const adminclient::StepUpTicket&)> confirm) {
  // Loaded afresh so the client starts from the counter and session on disk now, not from what
  // Open saw.
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path_));
  ORVANE_TRY(auto client, cliprofile::Client(p));
  // An Org set on the Runner (from --org) overrides the profile's.
  if (!Org.empty()) client->Org = Org;
  Opened out;
  out.Client = client;
  // Every profile steps up from the terminal: its pinned passkey, else any passkey of the site
  // that the authenticator offers.
  cliprofile::Prompt prompt;
  prompt.Confirm = std::move(confirm);
  prompt.Browser = On.Browser;
  out.Prover = cliprofile::NewProver(path_, std::move(prompt));
  if (p.SSO) {
    // The token callback holds its own copy of the path and reloads the profile on every call, so
    // it does not refer back to this Runner; a profile that no longer loads gives an empty token.
    const std::string path = path_;
    client->SSOToken = [path](const base::Context& ctx) {
      auto fresh = cliprofile::Load(path);
      return fresh ? cliprofile::SilentAccessToken(*fresh, ctx, path) : std::string();
    };
  }
  return out;
}

base::Status Runner::Keep(const adminclient::Client& c) {
  if (!c.Counter) return {};  // nothing was signed
  // Reloaded rather than reusing the profile of OpenClient, so the write-back starts from the file
  // as it stands after the call.
  ORVANE_TRY(cliprofile::Profile now, cliprofile::Load(path_));
  return now.Keep(path_, c.Counter->Last(), c.Session);
}

// Three cases. With no answer (a transport error), OK stays false and Code is "unreachable" or
// "error". An OK answer gets its Result as floats (json null when control sent none) and a
// Summary. A refusal keeps its Result when present and takes the approval id when the code is
// "pending".
void Learn(Outcome& o, const std::string& noun, const base::Result<adminclient::Answer>& ans) {
  if (!ans) {
    o.Code = base::Is(ans.error(), base::http::ErrUnreachable) ? "unreachable" : "error";
    o.Error = ans.error().Message();
  } else if (ans->Response.OK) {
    o.OK = true;
    o.Code.clear();
    o.Result = ans->Response.Result ? adminclient::AsFloats(*ans->Response.Result) : json::Value(nullptr);
    o.Summary = adminclient::Summary(*o.Result, noun);
  } else {
    o.Code = ans->Response.Code;
    o.Error = ans->Response.Error;
    if (ans->Response.Result) o.Result = adminclient::AsFloats(*ans->Response.Result);
    if (o.Code == "pending") o.Approval = adminclient::ApprovalIDOf(ans->Response.Result);
  }
  o.Exit = adminclient::ExitOf(o.OK, o.Code);
}

Outcome Runner::Run(const base::Context& ctx, const std::vector<adminclient::VerbInfo>& verbs,
                    const std::string& noun, const std::string& verb,
                    const std::vector<command::Flag>& flags, bool dryRun, bool stepUp) {
  Outcome o;
  // A first Command of noun and verb alone, so an unknown verb still reports what was tried; it is
  // replaced by the full line once the flags are applied.
  o.Command = "orvane " + noun + " " + verb;
  auto cmd = command::New(verbs, noun, verb);
  if (!cmd) {
    fail(o, "error", cmd.error().Message(), kExitError);
    return o;
  }
  command::Command c = *cmd;
  for (const auto& f : flags) c = f.Empty ? c.Empty(f.Name) : c.With(f.Name, f.Value);
  o.Command = c.String();
  auto req = c.Request();
  // Errors of the command itself end the run here, before any client is opened or anything is
  // sent.
  if (!req) {
    fail(o, "error", req.error().Message(), kExitError);
    return o;
  }
  req->DryRun = dryRun;
  if (dryRun) o.Command += " --dry-run";

  // The hash stays blank until sso_token may have been added below. The confirm callback captures
  // want by reference and runs only inside CallStepUp, so it sees the final hash.
  Wanted want{o.Command, noun + " " + verb, ""};
  auto opened = OpenClient([&](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    ORVANE_CHECK(checkTicket(t, {want}));
    if (On.Passkey) On.Passkey({want.line});
    return {};
  });
  if (!opened) {
    // A profile that can't open a client is a sign-in problem (exit 2), not a bad command.
    fail(o, "error", opened.error().Message(), kExitSignIn);
    return o;
  }
  auto& client = *opened->Client;
  // The SSO token is added only for verbs that send it, when the profile gives a token callback
  // and the person passed none; an empty token leaves the arguments unchanged.
  if (client.SSOToken && adminclient::SendsSSO(noun, verb) && !req->Args.Has("sso_token")) {
    std::string tok = client.SSOToken(ctx);
    if (!tok.empty()) req->Args.Set("sso_token", json::String(tok));
  }
  want.hash = adminclient::ArgsHash(req->Args);
  // A dry run, or a call with stepUp false, goes out with an empty prover, so no passkey is asked
  // for.
  auto ans = client.CallStepUp(ctx, noun, verb, *req, dryRun || !stepUp ? adminclient::Prover() : opened->Prover);
  // Keep runs whether or not the call worked. Its error replaces the answer only when the call
  // itself succeeded, so a call's own error is never hidden.
  auto kept = Keep(client);
  if (!kept && ans) ans = kept.error();
  Learn(o, noun, ans);
  return o;
}

BatchOutcome Runner::Batch(const base::Context& ctx, const std::vector<adminclient::VerbInfo>& verbs,
                           const std::vector<std::string>& lines) {
  BatchOutcome o;
  o.Command = "orvane batch run --file -";
  // stop records the failure on o and returns a copy, so each early return carries the items
  // listed so far.
  auto stop = [&](std::string code, std::string err, int exit) {
    fail(o, std::move(code), std::move(err), exit);
    return o;
  };
  if (lines.size() < 2 || lines.size() > kMaxWrites) {
    return stop("error", fmt::format("a batch is 2 to {} writes (it has {})", kMaxWrites, lines.size()),
                kExitError);
  }
  std::vector<adminclient::BatchItem> items;
  std::vector<Wanted> wanted;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Writes are numbered from 1 in messages, in BatchLine.Index and in the results of a chunk.
    const int n = static_cast<int>(i + 1);
    auto words = SplitLine(lines[i]);
    if (!words) return stop("error", fmt::format("write {}: {}", n, words.error().Message()), kExitError);
    // A line may start with the program name, as copied from a shell.
    if (!words->empty() && (*words)[0] == "orvane") words->erase(words->begin());
    auto parsed = FindVerb(verbs, *words);
    if (!parsed) return stop("error", fmt::format("write {}: {}", n, parsed.error().Message()), kExitError);
    const auto& p = *parsed;
    auto cmd = command::New(verbs, p.Noun, p.Verb);
    command::Command c = *cmd;  // FindVerb found the row
    for (const auto& f : p.Flags) c = f.Empty ? c.Empty(f.Name) : c.With(f.Name, f.Value);
    auto req = c.Request();
    if (!req) {
      return stop("error", fmt::format("write {} ({} {}): {}", n, p.Noun, p.Verb, req.error().Message()),
                  kExitError);
    }
    const auto* row = RowOf(verbs, p.Noun, p.Verb);
    // Reads are refused: a batch carries writes only.
    if (!row->Write) {
      return stop("error", fmt::format("write {} ({} {}) is a read: a batch runs writes only", n, p.Noun, p.Verb),
                  kExitError);
    }
    // Two org checks. An org argument must match the line's --org, or the Runner's Org when the
    // line names none, and a line's --org must also equal the Runner's Org. With Org "acme", a
    // line with --org beta fails the second check even when its arguments agree.
    const std::string use = p.Org.empty() ? Org : p.Org;
    if (req->Args.Has("org") && req->Args.Str("org") != use) {
      return stop("error",
                  fmt::format("write {} ({} {}) names another org ({}): a batch runs in {} only", n,
                              p.Noun, p.Verb, req->Args.Str("org"), use),
                  kExitError);
    }
    if (!p.Org.empty() && p.Org != Org) {
      return stop("error", fmt::format("write {} ({} {}) names another org ({}): a batch runs in {} only",
                                       n, p.Noun, p.Verb, p.Org, Org),
                  kExitError);
    }
    BatchLine item;
    item.Index = n;
    item.Command = c.String();
    // Each item starts as "not_run" (BatchLine's default), which is what stays on writes after a
    // halt.
    o.Items.push_back(item);
    items.push_back({p.Noun + " " + p.Verb, req->Args});
    wanted.push_back({item.Command, p.Noun + " " + p.Verb, adminclient::ArgsHash(req->Args)});
  }

  // The confirm callback captures chunk by reference, and chunk is reassigned before each chunk is
  // sent, so every ticket is checked against the writes of its own chunk.
  std::vector<Wanted> chunk;
  auto opened = OpenClient([&](const base::Context&, const adminclient::StepUpTicket& t) -> base::Status {
    ORVANE_CHECK(checkTicket(t, chunk));
    if (On.Passkey) On.Passkey(linesOf(t, chunk));
    return {};
  });
  if (!opened) return stop("error", opened.error().Message(), kExitSignIn);
  auto& client = *opened->Client;
  // Batches are always signed, so a profile without a prover is refused before anything is sent.
  if (!opened->Prover) {
    return stop("error", adminclient::ErrBatchNeedsProver.Message(), kExitSignIn);
  }

  std::vector<adminclient::BatchResult> results;
  std::optional<base::Error> err;
  // Chunks are sent in order; the next goes out only when the one before it neither failed nor
  // left a write refused or unrun.
  for (std::size_t start = 0; start < items.size(); start += kChunk) {
    const std::size_t end = std::min(items.size(), start + kChunk);
    chunk.assign(wanted.begin() + static_cast<std::ptrdiff_t>(start), wanted.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<adminclient::BatchItem> part(items.begin() + static_cast<std::ptrdiff_t>(start),
                                             items.begin() + static_cast<std::ptrdiff_t>(end));
    std::vector<adminclient::BatchResult> got;
    // A chunk of one write (the tail of 21 writes, for example) is sent as a plain step-up call,
    // since checkTicket takes item lists of two or more only. Its verb is split back into noun and
    // verb at the first space.
    if (part.size() == 1) {
      const auto sp = part[0].Verb.find(' ');
      adminclient::Request req;
      req.Args = part[0].Args;
      auto ans = client.CallStepUp(ctx, part[0].Verb.substr(0, sp), part[0].Verb.substr(sp + 1), req,
                                   opened->Prover);
      adminclient::BatchResult r;
      r.Index = 1;
      r.Verb = part[0].Verb;
      if (ans) {
        r.Status = adminclient::BatchStatus(ans->Response);
        r.Response = ans->Response;
      } else {
        // A failed call counts as refused, and its error ends the batch.
        r.Status = "refused";
        err = ans.error();
      }
      got.push_back(r);
    } else {
      auto out = client.CallBatch(ctx, part, opened->Prover);
      got = std::move(out.Results);
      err = out.Err;
    }
    bool halt = err.has_value();
    for (auto& r : got) {
      // Results are numbered within their chunk; adding start gives the place in the whole batch,
      // so write 3 of the second chunk becomes 23.
      r.Index += static_cast<int>(start);
      // A transport error, a refusal or an unrun write stops the remaining chunks.
      halt = halt || r.Status == "refused" || r.Status == "not_run";
      results.push_back(std::move(r));
    }
    if (halt) break;
  }
  auto kept = Keep(client);
  // A keep failure is reported only when nothing failed before it.
  if (!kept && !err) err = kept.error();

  for (const auto& r : results) {
    auto& item = o.Items[static_cast<std::size_t>(r.Index - 1)];
    item.Status = r.Status;
    // Code and Error are copied for refusals only; a pending write carries its approval id
    // instead.
    if (r.Response && !r.Response->OK && r.Status != "pending") {
      item.Code = r.Response->Code;
      item.Error = r.Response->Error;
    }
    if (r.Status == "pending" && r.Response) item.Approval = adminclient::ApprovalIDOf(r.Response->Result);
  }
  // A transport or keep error fails the whole batch with that error. Otherwise the first refused
  // or unrun write names the failure, with its own code, or "refused" when it has none.
  if (err) {
    o.Code = base::Is(*err, base::http::ErrUnreachable) ? "unreachable" : "error";
    o.Error = err->Message();
  } else {
    o.OK = true;
    for (const auto& item : o.Items) {
      if (item.Status != "refused" && item.Status != "not_run") continue;
      o.OK = false;
      o.Code = item.Code.empty() ? "refused" : item.Code;
      o.Error = fmt::format("write {} ({}) was refused: {}; the writes after it didn't run", item.Index,
                            item.Command, item.Error);
      break;
    }
    // A summary is given only when no write was refused or left unrun.
    if (o.OK) o.Summary = fmt::format("{} writes", o.Items.size());
  }
  o.Exit = adminclient::ExitOf(o.OK, o.Code);
  return o;
}

}  // namespace orvane::cli
