// A page's reads: built and shown like single commands, sent together over one client (four
// in flight), each answered as its own Result with its own history entry.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "console/app/app.h"
#include "console/app/internal.h"

namespace orvane::app {

namespace {

// What one task hands back to the collector.
struct Answered {
  std::size_t index;
  base::Result<adminclient::Answer> answer;
};

// A closable queue: tasks put, the collector takes.
class Channel {
 public:
  void Put(Answered a) {
    {
      std::lock_guard lock(mu_);
      q_.push_back(std::move(a));
    }
    cv_.notify_one();
  }
  Answered Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty(); });
    Answered a = std::move(q_.front());
    q_.pop_front();
    return a;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Answered> q_;
};

}  // namespace

// Holds mu_ for the whole batch, so no other core call runs meanwhile, and every Result shares the
// At stamp taken from start. Each command is first built and vetted on its own. Writes, reads that
// send the SSO token, and anything that fails to build or to make a Request are marked "error" and
// never sent. Only the indices in send go on to be called.
std::vector<Result> App::RunReads(const base::Context& ctx, const std::vector<ReadCmd>& cmds) {
  std::lock_guard lock(mu_);
  const auto start = now_();
  const std::string at = base::FormatRFC3339(start);
  const std::size_t n = cmds.size();

  // reqs is indexed like cmds and rs, so a task can find its request by index alone; slots for
  // refused commands stay default and are never read.
  std::vector<Result> rs(n);
  std::vector<adminclient::Request> reqs(n);
  std::vector<std::size_t> send;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = cmds[i];
    auto& r = rs[i];
    r.Command = "orvane " + c.Noun + " " + c.Verb;
    r.At = at;
    auto fail = [&](std::string why) {
      r.Code = "error";
      r.Error = std::move(why);
    };
    auto cmd = build(c.Noun, c.Verb, c.Flags);
    if (!cmd) {
      fail(cmd.error().Message());
      continue;
    }
    r.Command = cmd->String();
    if (isWrite(c.Noun, c.Verb)) {
      fail(r.Command + " is a write: it runs on its own, never with a page's reads");
      continue;
    }
    if (detail::SendsSSO(c.Noun, c.Verb)) {
      fail(r.Command + " carries the SSO token: it runs on its own");
      continue;
    }
    auto req = cmd->Request();
    if (!req) {
      fail(req.error().Message());
      continue;
    }
    reqs[i] = std::move(*req);
    send.push_back(i);
  }

  // The limit is all-or-nothing: if more than kMaxReads reads remain, every one of them is refused
  // and none is sent, rather than sending the first kMaxReads.
  if (send.size() > static_cast<std::size_t>(kMaxReads)) {
    for (auto i : send) {
      rs[i].Code = "error";
      rs[i].Error = fmt::format("too many reads at once (at most {})", kMaxReads);
    }
    send.clear();
  }

  // recorded marks results that runLocked produced and already logged; parallel marks results that
  // learn and finish already completed. The final loop relies on both to avoid logging or
  // finishing anything twice.
  std::vector<bool> recorded(n, false);  // took the single run path, which records itself
  std::vector<bool> parallel(n, false);
  auto* opener = dynamic_cast<ReadOpener*>(sess_.get());
  // The threaded path needs a session that implements ReadOpener and at least two reads. With one
  // read, or with a session without an opener, each read goes through runLocked one after another.
  if (opener && send.size() >= 2) {
    // One counter value is reserved for each read that will be sent. If that fails, every pending
    // read gets the same error and nothing is sent.
    auto opened = opener->OpenReads(static_cast<int>(send.size()));
    if (!opened) {
      for (auto i : send) {
        rs[i].Code = "error";
        rs[i].Error = opened.error().Message();
      }
    } else {
      Caller& caller = *opened->Caller;
      Channel answers;
      // One thread is started per read, but the semaphore lets at most kReadsInFlight of them be
      // inside CallStepUp at once; the rest block in acquire.
      std::counting_semaphore<kReadsInFlight> slots(kReadsInFlight);
      std::vector<std::thread> tasks;
      tasks.reserve(send.size());
      for (auto i : send) {
        tasks.emplace_back([&, i] {
          slots.acquire();
          // The call is passed a default-constructed Prover.
          auto ans = caller.CallStepUp(ctx, cmds[i].Noun, cmds[i].Verb, reqs[i], Prover{});
          slots.release();
          answers.Put(Answered{i, std::move(ans)});
        });
      }
      // Only the collector touches the results and the core's state.
      std::vector<std::pair<Answered, std::int64_t>> arrived;
      arrived.reserve(send.size());
      // Take is called exactly send.size() times, once for each task, so the collector never waits
      // for an answer that won't come. Each answer is timed when it reaches the collector,
      // measured from the shared start.
      for (std::size_t k = 0; k < send.size(); ++k) {
        Answered a = answers.Take();
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start).count();
        arrived.emplace_back(std::move(a), ms);
      }
      // Every task is joined before Done runs, so no thread is still using the Caller that Done is
      // meant to wrap up.
      for (auto& t : tasks) t.join();
      if (opened->Done) (void)opened->Done();  // a failed keep costs only counter values
      // Results are applied here, in arrival order, on this thread only, after all tasks have
      // ended, so learn and finish never race.
      for (auto& [a, ms] : arrived) {
        auto& r = rs[a.index];
        learn(r, cmds[a.index].Noun, cmds[a.index].Verb, a.answer);
        finish(r, start);
        // Ms is assigned after finish, so the Result keeps the arrival time measured at Take.
        r.Ms = ms;
        parallel[a.index] = true;
      }
    }
  } else {
    for (auto i : send) {
      rs[i] = runLocked(ctx, cmds[i].Noun, cmds[i].Verb, cmds[i].Flags, false);
      recorded[i] = true;
    }
  }

  // Logs every result except those runLocked already logged, in command order rather than arrival
  // order. Refused reads are finished here first; parallel ones were finished above.
  for (std::size_t i = 0; i < n; ++i) {
    if (recorded[i]) continue;
    if (!parallel[i]) finish(rs[i], start);
    log_.push_back(rs[i].AsEntry());
  }
  return rs;
}

}  // namespace orvane::app
