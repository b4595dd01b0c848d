// Fakes of the core's three seams (Session, Caller, Prover) for unit tests. The fake control
// plane answers from a handler, records every call, and runs batches the way the admin client
// does: exempt writes first, then one batch ticket for the rest, answered once by the prover.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "console/app/app.h"
#include "control/base/json.h"

namespace orvane::app::testing {

namespace json = base::json;
using adminclient::Answer;
using adminclient::Response;

// A builds an Arg whose last field is left empty. The type defaults to "string", and the arg is
// optional unless req is true.
inline adminclient::Arg A(std::string name, std::string type = "string", bool req = false) {
  return adminclient::Arg{std::move(name), std::move(type), req, ""};
}

// TestVerbs is the verb table both fakes serve. Only device list, device suspend, device tag and
// approval approve carry a role. Only device tag, session add and approval approve carry exemption
// text. Only device suspend and device tag are batchable. The rows with write false are the reads.
inline std::vector<adminclient::VerbInfo> TestVerbs() {
  using V = adminclient::VerbInfo;
  std::vector<V> v;
  // In add, exempt, batch and role default to "", false and "", so a row leaves them out unless it
  // needs them.
  auto add = [&](std::string noun, std::string verb, bool write, std::vector<adminclient::Arg> args,
                 std::string exempt = "", bool batch = false, std::string role = "") {
    V row;
    row.Noun = std::move(noun);
    row.Verb = std::move(verb);
    row.Write = write;
    row.Args = std::move(args);
    row.StepUpExempt = std::move(exempt);
    row.Batch = batch;
    row.Role = std::move(role);
    v.push_back(std::move(row));
  };
  add("device", "list", false, {A("org"), A("limit", "int")}, "", false, "viewer");
  add("device", "show", false, {A("org"), A("id", "string", true)});
  add("device", "suspend", true, {A("org"), A("id", "string", true)}, "", true, "admin");
  add("device", "tag", true, {A("org"), A("id", "string", true), A("tags", "list")}, "tags only",
      true, "admin");
  add("site", "list", false, {A("org")});
  add("tag", "list", false, {A("org")});
  add("me", "show", false, {A("org"), A("sso_token")});
  add("session", "add", true, {A("sso_token")}, "it signs in");
  add("approval", "list", false, {A("org")});
  add("approval", "approve", true, {A("org"), A("id", "string", true), A("assertion", "json")},
      "the assertion is the proof", false, "owner");
  add("org", "register", true, {A("org")});
  return v;
}

inline Response Ok(json::Value result) {
  Response r;
  r.OK = true;
  r.Result = std::move(result);
  return r;
}
// A null result leaves Result unset, so a refusal given no details carries no result.
inline Response Refuse(std::string code, std::string error, json::Value result = nullptr) {
  Response r;
  r.OK = false;
  r.Code = std::move(code);
  r.Error = std::move(error);
  if (!result.is_null()) r.Result = std::move(result);
  return r;
}
// The status depends only on OK: 200 for success and 403 for every refusal, whatever its code. A
// test that wants a transport failure returns a base::Error from its answer handler instead.
inline base::Result<Answer> Ans(Response r) {
  long status = r.OK ? 200 : 403;
  return Answer{std::move(r), status};
}

// Call records one request as the fake control plane saw it. argsJSON holds the args as text so
// tests can compare them exactly. withProver is whether CallStepUp was handed a prover; batch
// items always set it.
struct Call {
  std::string verb;  // "noun verb"
  std::string argsJSON;
  bool dryRun = false;
  bool withProver = false;
};

// The fake control plane.
class FakeCaller : public Caller {
 public:
  // mu guards calls. record, Calls and CountOf all take it, so reads and batches on other threads
  // can record while a test reads.
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<adminclient::VerbInfo> verbs = TestVerbs();
  // Answers a call: given the call and whether a proof was given; default ok with {}.
  std::function<base::Result<Answer>(const Call&)> answer;
  // Which writes control wants stepped up ("noun verb" → true); default every write that isn't
  // exempt in the table.
  std::function<bool(const Call&)> needsStepUp;
  // Changes a ticket before the prover sees it (tests of the checks).
  std::function<void(StepUpTicket&)> tamper;
  // batches counts CallBatch invocations. inFlight and maxInFlight track only overlapping
  // CallStepUp calls; batch items are not counted.
  std::atomic<int> batches{0};
  std::atomic<int> inFlight{0}, maxInFlight{0};
  // during runs while the call is counted in flight. A sleep there widens the overlap that
  // maxInFlight measures, and a clock advance there sets the elapsed time the core measures.
  std::function<void()> during;  // runs inside each call, between in-flight counts

  // Calls returns a copy taken under the lock, so the test can iterate it while other threads keep
  // recording.
  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  int CountOf(const std::string& verb) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& c : calls) n += c.verb == verb;
    return n;
  }

  base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context&) override {
    return verbs;
  }

  base::Result<Answer> CallStepUp(const base::Context& ctx, const std::string& noun,
                                  const std::string& verb, const adminclient::Request& req,
                                  const Prover& prover) override {
    Call c{noun + " " + verb, adminclient::ArgsJSON(req.Args), req.DryRun, bool(prover)};
    int now = ++inFlight;
    int seen = maxInFlight.load();
    // This loop raises maxInFlight to now if now is higher. On failure, compare_exchange_weak
    // reloads seen, so the loop stops once the stored peak is at least now. For example, with now
    // 3 and seen 2 the loop stores 3. If another thread had already stored 4, seen becomes 4 and
    // the loop stops.
    while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
    }
    if (during) during();
    auto out = one(ctx, c, req.Args, prover);
    // The decrement comes after one returns, so the answer handler and any prover wait both count
    // as in flight.
    --inFlight;
    return out;
  }

  // CallBatch mirrors the admin client. Every item starts as "not_run", numbered from 1. Leading
  // items that need no step-up are recorded and answered one by one. At the first item that needs
  // step-up, a single ticket covers that item and every item after it, and the prover is asked
  // once. Any refusal stops the batch and leaves the rest "not_run".
  adminclient::BatchOutcome CallBatch(const base::Context& ctx,
                                      const std::vector<adminclient::BatchItem>& items,
                                      const Prover& prover) override {
    ++batches;
    adminclient::BatchOutcome out;
    for (std::size_t i = 0; i < items.size(); ++i)
      out.Results.push_back({int(i) + 1, items[i].Verb, "not_run", std::nullopt});
    // finishItem stores the BatchStatus and the response. It returns false on "refused" so the
    // caller can stop the batch there.
    auto finishItem = [&](std::size_t i, const Response& r) {
      out.Results[i].Status = adminclient::BatchStatus(r);
      out.Results[i].Response = r;
      return out.Results[i].Status != "refused";
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
      Call c{items[i].Verb, adminclient::ArgsJSON(items[i].Args), false, true};
      if (!stepUp(c)) {
        record(c);
        if (!finishItem(i, respond(c))) return out;
        continue;
      }
      // The ticket covers this item and all after it.
      StepUpTicket t;
      t.Ticket = "tk_batch";
      t.Verb = "batch";
      t.Challenge = "Y2hhbGxlbmdl";
      for (std::size_t k = i; k < items.size(); ++k)
        t.Items.push_back({items[k].Verb, adminclient::ArgsHash(items[k].Args), ""});
      // When only one item remains, the batch ticket is replaced by a single-command ticket with
      // that item's verb and ArgsHash, the same shape one builds. For example, with 3 items where
      // only the first is exempt, i is 1 and 3-1=2, so the batch ticket lists 2 items. If only the
      // last item needs a proof, the ticket is "tk_one".
      if (items.size() - i == 1) {
        t = StepUpTicket{};
        t.Ticket = "tk_one";
        t.Verb = items[i].Verb;
        t.ArgsHash = adminclient::ArgsHash(items[i].Args);
      }
      // tamper runs after the ticket is fully built, so the prover and the core's checks see the
      // altered ticket.
      if (tamper) tamper(t);
      auto proof = prover(ctx, t);
      // A failed proof marks this item refused and sets Err. Neither this item nor any item after
      // it is recorded or answered.
      if (!proof) {
        out.Results[i].Status = "refused";
        out.Err = proof.error();
        return out;
      }
      for (std::size_t k = i; k < items.size(); ++k) {
        Call ck{items[k].Verb, adminclient::ArgsJSON(items[k].Args), false, true};
        record(ck);
        if (!finishItem(k, respond(ck))) return out;
      }
      // The return follows the ticketed tail, because that ticket already covered every remaining
      // item. The outer loop never moves past it.
      return out;
    }
    // This is reached only when no item needed a step-up, or when items is empty.
    return out;
  }

 private:
  // The needsStepUp hook wins when it is set. Otherwise the table decides: a write with no
  // exemption text needs a step-up. A verb missing from the table never does.
  bool stepUp(const Call& c) {
    if (needsStepUp) return needsStepUp(c);
    for (const auto& v : verbs)
      if (v.Noun + " " + v.Verb == c.verb) return v.Write && v.StepUpExempt.empty();
    return false;
  }
  void record(const Call& c) {
    std::lock_guard lock(mu);
    calls.push_back(c);
  }
  // Batch results hold Responses, not errors. So a handler error becomes a refusal with code
  // "error" and the error's message.
  Response respond(const Call& c) {
    if (!answer) return Ok(json::Value::object());
    auto r = answer(c);
    return r ? r->Response : Refuse("error", r.error().Message());
  }
  base::Result<Answer> one(const base::Context& ctx, const Call& c, const adminclient::Args& args,
                           const Prover& prover) {
    // A step-up write called without a prover, such as a dry run, is recorded and refused with
    // "step_up". No ticket is built.
    if (stepUp(c)) {
      if (!prover) {
        record(c);
        return Ans(Refuse("step_up", "this write needs a step-up"));
      }
      StepUpTicket t;
      t.Ticket = "tk_one";
      t.Verb = c.verb;
      t.ArgsHash = adminclient::ArgsHash(args);
      t.Challenge = "Y2hhbGxlbmdl";
      if (tamper) tamper(t);
      auto proof = prover(ctx, t);
      // A failed proof returns before record, so the refused command never shows in calls. The
      // ticket-check tests rely on this.
      if (!proof) return proof.error();
    }
    record(c);
    if (!answer) return Ans(Ok(json::Value::object()));
    return answer(c);
  }
};

// The fake profile: opens the shared fake caller and a prover that runs the prompt's check
// before "asking the passkey".
class FakeSession : public Session {
 public:
  // org defaults to "acme"; Org and SetOrg read and write it under mu.
  explicit FakeSession(std::shared_ptr<FakeCaller> c, std::string org = "acme")
      : caller(std::move(c)), org_(std::move(org)) {}

  std::shared_ptr<FakeCaller> caller;
  // With hasPasskey false, Opened carries no Prover, so FakeCaller refuses step-up writes with
  // "step_up".
  bool hasPasskey = true;
  std::optional<base::Error> openErr;
  std::optional<base::Error> keepErr;
  std::optional<std::pair<std::string, std::string>> pin;
  // opens counts every Open call, failed ones included. keeps counts every Keep call. passkeys
  // counts proofs that got past the prompt's Confirm.
  std::atomic<int> opens{0}, keeps{0}, passkeys{0};
  // open rises in Open and falls in Keep, and maxOpen is its peak. A failed Open returns before
  // open rises, so it never counts as open.
  std::atomic<int> open{0}, maxOpen{0};  // sessions open at once (runs overlapping)
  std::vector<StepUpTicket> tickets;     // what the prover was asked (under mu)
  std::mutex mu;

  base::Result<Opened> Open(const Prompt& prompt) override {
    ++opens;
    if (openErr) return *openErr;
    int now = ++open;
    int seen = maxOpen.load();
    while (now > seen && !maxOpen.compare_exchange_weak(seen, now)) {
    }
    Opened o;
    o.Caller = caller;
    if (hasPasskey) {
      // The prover copies the prompt by value and logs each ticket under mu before Confirm runs. A
      // rejected ticket is therefore still logged, but it is not counted in passkeys.
      o.Prover = [this, prompt](const base::Context& ctx,
                                const StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
        {
          std::lock_guard lock(mu);
          tickets.push_back(t);
        }
        if (prompt.Confirm) ORVANE_CHECK(prompt.Confirm(ctx, t));
        ++passkeys;
        // The proof is a fixed answer; the fakes never inspect it.
        return adminclient::ProverAnswer{std::string(R"({"id":"cred1","sig":"c2ln"})"), ""};
      };
    }
    // Keep lowers open even when keepErr is set, so a failed keep still ends the session as far as
    // maxOpen is concerned.
    o.Keep = [this]() -> base::Status {
      ++keeps;
      --open;
      if (keepErr) return *keepErr;
      return {};
    };
    // The last prompt is kept so tests can call its callbacks, such as Browser, while a run is
    // under way.
    lastPrompt = prompt;
    return o;
  }
  std::string Org() override {
    std::lock_guard lock(mu);
    return org_;
  }
  void SetOrg(std::string o) {
    std::lock_guard lock(mu);
    org_ = std::move(o);
  }
  std::optional<std::pair<std::string, std::string>> PinnedOrg() override { return pin; }

  Prompt lastPrompt;

 private:
  std::string org_;
};

// SSOSession adds a silent token source that always returns token. Tests use it to check where the
// token is sent and that it never appears in a command line.
class SSOSession : public FakeSession, public SilentTokenSource {
 public:
  using FakeSession::FakeSession;
  std::string token = "sso-secret-token";
  std::string SilentToken(const base::Context&) override { return token; }
};

// ParallelSession also opens read sessions. OpenReads(n) adds n to reserved, and each Done bumps
// dones. Neither touches open or maxOpen, so read sessions are not counted as overlapping
// sessions.
class ParallelSession : public FakeSession, public ReadOpener {
 public:
  using FakeSession::FakeSession;
  std::atomic<int> readOpens{0}, dones{0};
  std::atomic<int> reserved{0};
  std::optional<base::Error> readsErr;
  base::Result<OpenedReads> OpenReads(int n) override {
    ++readOpens;
    if (readsErr) return *readsErr;
    reserved += n;
    OpenedReads o;
    o.Caller = caller;
    o.Done = [this]() -> base::Status {
      ++dones;
      return {};
    };
    return o;
  }
};

// A clock that moves only when told to (thread-safe).
class FakeClock {
 public:
  // The clock starts at a fixed instant so At strings are the same from run to run. It moves only
  // through Advance.
  FakeClock() : t_(base::FromUnixMillis(1'800'000'000'000)) {}
  base::TimePoint Now() {
    std::lock_guard lock(mu_);
    return t_;
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    t_ += d;
  }
  // Fn captures this, so the clock must outlive whatever holds the function.
  std::function<base::TimePoint()> Fn() {
    return [this] { return Now(); };
  }

 private:
  std::mutex mu_;
  base::TimePoint t_;
};

inline base::Context Ctx() { return base::Context::Background(); }

}  // namespace orvane::app::testing
