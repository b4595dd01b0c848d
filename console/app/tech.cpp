// Agent commands: the local agent run as a child process, its events forwarded to the window.
// They run outside the core lock (admin commands go on meanwhile) under a try-lock of their
// own: a second agent command is refused as busy, never queued.
#include <chrono>

#include "console/app/app.h"

namespace orvane::app {

namespace json = base::json;

namespace {

bool connectVerb(const std::string& verb) {
  return verb == "list" || verb == "mint" || verb == "down" || verb == "register";
}

}  // namespace

void App::UseAgent(agent::Runner r) {
  std::lock_guard lock(techMu_);
  tech_ = std::move(r);
}

app::Preview App::TechPreview(const std::string& verb, const agent::Flags& flags) {
  app::Preview p;
  p.Command = agent::Line(verb, flags);
  if (!connectVerb(verb)) {
    p.Error = "not a Connect verb";
    return p;
  }
  if (auto args = agent::Args(verb, flags); !args) p.Error = args.error().Message();
  return p;
}

Result App::TechRun(const base::Context& ctx, const std::string& verb,
                    const agent::Flags& flags) {
  const auto start = now_();
  Result r;
  r.Command = agent::Line(verb, flags);
  r.At = base::FormatRFC3339(start);
  auto done = [&]() {
    r.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start).count();
    std::lock_guard lock(mu_);
    log_.push_back(r.AsEntry());
    return r;
  };
  if (!connectVerb(verb)) {
    r.Code = "usage";
    r.Error = "not a Connect verb";
    r.Exit = 2;
    return done();
  }
  std::unique_lock busy(techMu_, std::try_to_lock);
  if (!busy.owns_lock()) {
    r.Code = "busy";
    r.Error = "another agent command is running";
    r.Exit = 1;
    return done();
  }
  auto out = tech_.Run(ctx, verb, flags, [this](const agent::Event& e) {
    if (TechEvent) TechEvent(e);
  });
  busy.unlock();
  r.Exit = out.Exit;
  if (out.Result.OK) {
    r.OK = true;
    r.Exit = 0;
    json::Ordered res = json::Ordered::object();
    if (out.Result.OrgRec) res["org"] = agent::OrgToJSON(*out.Result.OrgRec);
    if (out.Result.Orgs) {
      json::Ordered orgs = json::Ordered::array();
      for (const auto& o : *out.Result.Orgs) orgs.push_back(agent::OrgToJSON(o));
      res["orgs"] = std::move(orgs);
    }
    r.ResultJSON = json::Marshal(res);
  } else {
    if (out.Result.Error) {
      r.Code = out.Result.Error->Code;
      r.Error = out.Result.Error->Message;
    } else {
      r.Code = "no_answer";
      r.Error = "the agent gave no answer";
    }
    if (r.Exit == 0) r.Exit = 1;
  }
  return done();
}

}  // namespace orvane::app
