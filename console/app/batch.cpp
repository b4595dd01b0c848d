// Batches of writes: each write built and checked like a single command, all of them shown,
// and one passkey confirmation per chunk of at most 20 (a batch step-up). `org register` runs
// through the same path after a pre-check of the org's registry state.
#include <set>
#include <utility>

#include <fmt/format.h>

#include "console/app/app.h"
#include "console/app/internal.h"
#include "control/base/http.h"

namespace orvane::app {

namespace json = base::json;

// preCheck is false here, so a batch needs at least two writes and no registry check runs.
BatchResult App::RunBatch(const base::Context& ctx, const std::vector<BatchCmd>& cmds) {
  std::lock_guard lock(mu_);
  return runBatchLocked(ctx, "orvane batch run --file -", cmds, false);
}

BatchResult App::RunSetup(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // A single `org register` with preCheck set lowers the minimum to one and runs setupCheck on the
  // batch's own caller before sending.
  return runBatchLocked(ctx, "orvane org register", {BatchCmd{"org", "register", {}}}, true);
}

base::Status App::batchConfirm(const StepUpTicket& t, const std::vector<Wanted>& chunk) {
  // A ticket with Items is a batch step-up; one without is a single-write step-up, checked against
  // the chunk's last write.
  if (!t.Items.empty()) {
    if (!t.RunUntil.empty()) {
      auto until = base::ParseRFC3339(t.RunUntil);
      // An unparsable or past RunUntil refuses; an empty one skips the time check.
      if (!until || !(*until > now_()))
        return base::Error(fmt::format(
            "the step-up's time to run the batch is over ({}): pick them again", t.RunUntil));
    }
    const std::size_t n = t.Items.size();
    const std::size_t m = chunk.size();
    // The ticket must name at least two writes and no more than the chunk holds; with a chunk of
    // 20 and a ticket for 5, writes 16 to 20 are compared in order.
    if (!(m >= n && n > 1))
      return base::Error(
          fmt::format("the step-up is for {} writes, not the {} you picked", n, m));
    // The ticket covers the chunk's last n writes; those before them ran without a step-up.
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < n; ++k) {
      const auto& w = chunk[m - n + k];
      if (t.Items[k].Verb != w.verb || t.Items[k].ArgsHash != w.argsHash)
        return base::Error(fmt::format("the step-up's write {} isn't {}", k + 1, w.line));
      lines.push_back(w.line);
    }
    if (PasskeyBatch) PasskeyBatch(lines);
    return {};
  }
  // An empty chunk yields an empty Wanted only so the message can be formatted; that case always
  // refuses.
  const Wanted last = chunk.empty() ? Wanted{} : chunk.back();
  if (chunk.empty() || t.Verb != last.verb)
    return base::Error(fmt::format("the step-up isn't for {}", last.line));
  if (t.ArgsHash != last.argsHash)
    return base::Error(fmt::format("the step-up is for other arguments than {}", last.line));
  if (Passkey) Passkey(last.line);
  return {};
}

base::Status App::setupCheck(const base::Context& ctx, Caller& caller, const Prover& prover) {
  const std::string inUse = sess_->Org();
  adminclient::Request req;
  req.Args.Set("org", json::String(inUse));
  // The org in use is passed as the "org" argument, and the ids learned from the answer are pinned
  // before the pinned id is read back.
  ORVANE_TRY(auto ans, caller.CallStepUp(ctx, "me", "show", req, prover));
  const auto& resp = ans.Response;
  if (!resp.OK) return base::Error(fmt::format("me show: {}", resp.Error));
  const json::Value result = resp.Result ? *resp.Result : json::Value(nullptr);
  learnOrgsLocked(result);
  const std::string pinned = orgIDLocked();

  // A set collapses identical rows; two different pairs for the org mean its registry state can't
  // be told.
  std::set<std::pair<std::string, std::string>> pairs;  // org, registry state
  if (result.is_object()) {
    if (auto orgs = result.find("orgs"); orgs != result.end() && orgs->is_array()) {
      for (const auto& o : *orgs) {
        if (!o.is_object()) continue;
        auto text = [&](const char* key) {
          auto it = o.find(key);
          return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        std::string org = text("org");
        // A row matches by the pinned id, or by handle when the pinned id doesn't start with
        // "org_".
        if (org == pinned || (!pinned.starts_with("org_") && text("handle") == inUse))
          pairs.emplace(org, text("registry_state"));
      }
    }
  }
  if (pairs.size() > 1)
    return base::Error(fmt::format(
        "me show gives the org {} more than once: its registry state isn't certain", inUse));
  if (pairs.empty() || pairs.begin()->second.empty())
    return base::Error(fmt::format("me show doesn't give the org's registry state ({})", inUse));
  const std::string& state = pairs.begin()->second;
  // Only "unregistered" lets the setup go on; "pending" and any other state wrap ErrSetupRefused,
  // which runBatchLocked turns into code "refused".
  if (state == "unregistered") return {};
  if (state == "pending")
    return base::WrapAs(
        "the org's registration request is pending: approve it, then finish it; don't run the "
        "setup again",
        ErrSetupRefused);
  return base::WrapAs(fmt::format("the org is already {}: there is nothing to set up", state),
                      ErrSetupRefused);
}

BatchResult App::runBatchLocked(const base::Context& ctx, const std::string& line,
                                const std::vector<BatchCmd>& cmds, bool preCheck) {
  const auto start = now_();
  BatchResult b;
  b.Command = line;
  b.At = base::FormatRFC3339(start);

  auto run = [&]() {
    const int count = static_cast<int>(cmds.size());
    const int least = preCheck ? 1 : 2;
    // With 101 writes this gives "a batch is 2 to 100 writes (it has 101)", and nothing is built.
    if (count < least || count > kMaxBatch) {
      b.Code = "error";
      b.Error = fmt::format("a batch is {} to {} writes (it has {})", least, kMaxBatch, count);
      return;
    }

    // Every write is built and checked before anything is sent.
    const std::string inUse = sess_->Org();
    std::vector<Wanted> wanted;
    std::vector<adminclient::BatchItem> items;
    std::vector<adminclient::Request> reqs;
    std::vector<BatchItem> out;
    // Every write is built, checked and turned into a request before the session is opened, so one
    // bad write sends nothing.
    for (int i = 0; i < count; ++i) {
      const auto& c = cmds[i];
      auto fail = [&](const std::string& why) {
        b.Code = "error";
        b.Error = fmt::format("write {} ({} {}): {}", i + 1, c.Noun, c.Verb, why);
      };
      auto cmd = build(c.Noun, c.Verb, c.Flags);
      if (!cmd) return fail(cmd.error().Message());
      if (auto err = cmd->Err(); !err) return fail(err.error().Message());
      auto req = cmd->Request();
      if (!req) return fail(req.error().Message());
      // A batch runs in the org in use only: a write whose "org" argument names another org stops
      // the whole batch unsent.
      if (req->Args.Has("org") && req->Args.Str("org") != inUse) {
        b.Code = "error";
        b.Error = fmt::format("write {} ({} {}) names another org ({}): a batch runs in {} only",
                              i + 1, c.Noun, c.Verb, req->Args.Str("org"), inUse);
        return;
      }
      const std::string printed = cmd->String();
      const std::string key = detail::Key(c.Noun, c.Verb);
      // Each item starts as "not_run"; only results that come back overwrite it, so writes after a
      // stop keep that status.
      out.push_back(BatchItem{i + 1, printed, "not_run", "", "", ""});
      items.push_back(adminclient::BatchItem{key, req->Args});
      wanted.push_back(Wanted{key, adminclient::ArgsHash(req->Args), printed});
      reqs.push_back(std::move(*req));
    }
    b.Items = out;

    // The step-up check always looks at the chunk being sent.
    std::vector<Wanted> chunk;
    Prompt prompt;
    prompt.Confirm = [this, &chunk](const base::Context&, const StepUpTicket& t) {
      return batchConfirm(t, chunk);
    };
    prompt.Browser = browserCallback();
    auto opened = sess_->Open(prompt);
    if (!opened) {
      b.Code = "error";
      b.Error = opened.error().Message();
      return;
    }
    Caller& caller = *opened->Caller;
    const Prover& prover = opened->Prover;

    std::optional<base::Error> err;
    std::vector<adminclient::BatchResult> collected;
    // A failed call stores the error and stops; otherwise the response is collected, and only
    // "done" or "pending" let later chunks go on.
    auto sendOne = [&](int i) {
      const auto& c = cmds[i];
      auto ans = caller.CallStepUp(ctx, c.Noun, c.Verb, reqs[i], prover);
      if (!ans) {
        err = ans.error();
        return false;
      }
      const auto& resp = ans->Response;
      collected.push_back(
          adminclient::BatchResult{i + 1, detail::Key(c.Noun, c.Verb), adminclient::BatchStatus(resp), resp});
      return collected.back().Status == "done" || collected.back().Status == "pending";
    };

    if (preCheck) {
      if (auto s = setupCheck(ctx, caller, prover); !s) err = s.error();
    }
    if (!err) {
      // A single write, which only the setup path allows, takes the plain step-up path with the
      // whole list as its chunk.
      if (count == 1) {
        chunk = wanted;
        sendOne(0);
      } else {
        // Chunks are 20 writes wide: 41 writes go as 1–20, 21–40, then write 41 alone through
        // sendOne, since a batch ticket must cover more than one write.
        for (int off = 0; off < count; off += kChunk) {
          const int end = std::min(count, off + kChunk);
          chunk.assign(wanted.begin() + off, wanted.begin() + end);
          bool goOn;
          if (end - off == 1) {
            goOn = sendOne(off);
          } else {
            std::vector<adminclient::BatchItem> part(items.begin() + off, items.begin() + end);
            auto outcome = caller.CallBatch(ctx, part, prover);
            goOn = !outcome.Err.has_value();
            for (auto& r : outcome.Results) {
              // Adding off turns a chunk's result index into one over the whole batch: the second
              // chunk's first result becomes 21.
              r.Index += off;
              if (r.Status == "refused" || r.Status == "not_run") goOn = false;
              collected.push_back(std::move(r));
            }
            // After a batch call, an error, a refused write or a not-run write stops the remaining
            // chunks.
            if (outcome.Err) err = outcome.Err;
          }
          if (!goOn) break;
        }
      }
    }
    // Keep's failure is kept only when nothing failed before it, so the first error stays the one
    // reported.
    if (opened->Keep) {
      auto kept = opened->Keep();
      if (!kept && !err) err = kept.error();
    }

    for (const auto& r : collected) {
      // Results whose index falls outside 1..count are skipped rather than written out of range.
      if (r.Index < 1 || r.Index > count) continue;
      auto& item = b.Items[r.Index - 1];
      item.Status = r.Status;
      if (!r.Response) continue;
      // A pending write carries the approval id from its result; a finished write that isn't OK
      // copies control's code and error.
      if (r.Status == "pending") {
        item.Approval = detail::ApprovalIDOf(r.Response->Result);
      } else if (!r.Response->OK) {
        item.Code = r.Response->Code;
        item.Error = r.Response->Error;
      }
    }

    // A call, setup or Keep error sets the batch's code even when some writes already ran; their
    // item statuses stay as collected.
    if (err) {
      if (base::Is(*err, ErrSetupRefused))
        b.Code = "refused";
      else if (base::Is(*err, base::http::ErrUnreachable))
        b.Code = "unreachable";
      else
        b.Code = "error";
      b.Error = err->Message();
      return;
    }
    // Without such an error, the first refused or not-run write decides the outcome: its own code,
    // or "refused" when it has none.
    for (const auto& item : b.Items) {
      if (item.Status != "refused" && item.Status != "not_run") continue;
      b.Code = item.Code.empty() ? "refused" : item.Code;
      b.Error = fmt::format("write {} ({}) was refused: {}; the writes after it didn't run",
                            item.Index, item.Command, item.Error);
      return;
    }
    b.OK = true;
    b.Summary = fmt::format("{} writes", count);
  };
  run();
  finish(b, start);
  // Only the Entry part goes into the history, so the per-write items are not kept there.
  log_.push_back(static_cast<const Entry&>(b));
  attend();
  return b;
}

}  // namespace orvane::app
