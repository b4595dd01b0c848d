// The Bridge's bug desk methods: the desk is made on first use under the Bridge's lock and
// lives as long as the Bridge; the pickers and the clipboard come from the window's host.
#include <utility>

#include "console/bridge/bridge.h"

namespace orvane::app {
namespace {

using base::json::Value;

// The window's host as the desk sees it: a closed picker is "nothing picked", not a failure.
class HostForDesk : public BugDeskHost {
 public:
  // Holds a reference to the window's host; bugHost makes one per call.
  explicit HostForDesk(shell::Host& h) : h_(h) {}

  base::Result<std::optional<std::string>> PickFolder(std::string_view title) override {
    return picked(h_.PickFolder(title));
  }
  base::Result<std::optional<std::string>> PickFile(
      std::string_view title, std::string_view filterLabel,
      const std::vector<std::string>& patterns) override {
    // The label and patterns become the picker's single filter.
    return picked(h_.PickFile(title, {shell::FileFilter{std::string(filterLabel), patterns}}));
  }
  base::Result<std::string> ClipboardText() override {
    auto r = h_.ClipboardText();
    // A missing clipboard facility becomes ErrBugNoFacility; other errors pass through unchanged.
    if (!r && base::Is(r.error(), shell::ErrUnavailable)) return ErrBugNoFacility;
    return r;
  }

 private:
  // Four outcomes: the picked path, an empty optional when the picker was closed, ErrBugNoFacility
  // when pickers are unavailable, or the host's other error as it stands.
  static base::Result<std::optional<std::string>> picked(base::Result<std::string> r) {
    if (r) return std::optional<std::string>(std::move(*r));
    if (base::Is(r.error(), shell::ErrPickCancelled)) return std::optional<std::string>();
    if (base::Is(r.error(), shell::ErrUnavailable)) return ErrBugNoFacility;
    return r.error();
  }
  shell::Host& h_;
};

// The same checks as argsArray: a JSON array with at least want elements.
base::Result<Value> args(std::string_view json, std::size_t want) {
  ORVANE_TRY(Value v, base::json::Parse(json));
  if (!v.is_array()) return shell::ErrBadArguments;
  if (v.size() < want) return base::Error("bridge: expected " + std::to_string(want) + " arguments");
  return v;
}

// Integer ids pass as they are, other numbers are truncated toward zero (7.9 gives 7), and
// anything else gives 0.
std::int64_t idArg(const Value& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
  return 0;
}

std::string textArg(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Read only when the desk is made, so options set after its first use have no effect.
void Bridge::ConfigureBugDesk(BugDeskOptions opts) {
  std::lock_guard lock(mu_);
  bugOpts_ = std::move(opts);
}

BugDesk& Bridge::bugDesk() {
  std::lock_guard lock(mu_);
  // Made once under mu_; a missing ConsoleVersion is filled from kVersion. bug_ is never reset
  // here, so the returned reference stays valid after the lock is released.
  if (!bug_) {
    BugDeskOptions o = bugOpts_.value_or(BugDeskOptions{});
    if (o.ConsoleVersion.empty()) o.ConsoleVersion = std::string(kVersion);
    bug_ = std::make_unique<BugDesk>(std::move(o));
  }
  return *bug_;
}

std::unique_ptr<BugDeskHost> Bridge::bugHost() {
  std::lock_guard lock(mu_);
  // Before StartShell there is no host, and the desk methods get a null host.
  if (host_ == nullptr) return nullptr;
  return std::make_unique<HostForDesk>(*host_);
}

app::BugGuide Bridge::BugGuide() { return bugDesk().Guide(); }

BugReport Bridge::BugCollect(const BugRequest& req) {
  BugDesk& desk = bugDesk();
  Current cur = current();
  std::optional<SessionNames> names;
  // Session names are offered only when the session implements BugNameSource.
  if (auto* src = dynamic_cast<BugNameSource*>(cur.sess.get())) names = src->BugNames();
  // The App pointer is null while no profile exists.
  return desk.Collect(Ctx(), cur.app.get(), names, req);
}

BugSaved Bridge::BugSave(std::int64_t id) {
  // The host is taken first; both locks are released before Save runs.
  auto host = bugHost();
  return bugDesk().Save(id, host.get());
}

app::BugFiles Bridge::BugFiles(std::int64_t id) { return bugDesk().Files(id); }

BugDraftText Bridge::BugPaste() {
  auto host = bugHost();
  return bugDesk().Paste(host.get());
}

BugDraftText Bridge::BugOpen() {
  auto host = bugHost();
  return bugDesk().Open(host.get());
}

BugSendState Bridge::BugSendable() {
  BugDesk& desk = bugDesk();
  auto a = CurrentApp();
  return desk.Sendable(Ctx(), a.get());
}

BugSent Bridge::BugSend(std::int64_t id) {
  BugDesk& desk = bugDesk();
  auto a = CurrentApp();
  return desk.Send(Ctx(), a.get(), id);
}

std::string Bridge::BugFence(const std::string& label, const std::string& text) {
  return BugDesk::Fence(label, text);
}

void Bridge::bindBug(shell::Bindings& b) {
  // Every desk record is answered through its ToJSON encoding.
  auto reply = [](const auto& rec) { return base::json::Marshal(ToJSON(rec)); };
  b.Bind("BugGuide", [this, reply](std::string_view) -> base::Result<std::string> {
    return reply(BugGuide());
  });
  b.Bind("BugCollect", [this, reply](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, args(json, 1));
    auto req = BugRequestFromJSON(v[0]);
    // A malformed request is reported inside a BugReport's Error, not as a failed call, so the
    // page reads it like any collection failure.
    if (!req) {
      BugReport r;
      r.Error = req.error().Message();
      return reply(r);
    }
    return reply(BugCollect(*req));
  });
  b.Bind("BugSave", [this, reply](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, args(json, 1));
    return reply(BugSave(idArg(v[0])));
  });
  b.Bind("BugFiles", [this, reply](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, args(json, 1));
    return reply(BugFiles(idArg(v[0])));
  });
  b.Bind("BugPaste", [this, reply](std::string_view) -> base::Result<std::string> {
    return reply(BugPaste());
  });
  b.Bind("BugOpen", [this, reply](std::string_view) -> base::Result<std::string> {
    return reply(BugOpen());
  });
  b.Bind("BugSendable", [this, reply](std::string_view) -> base::Result<std::string> {
    return reply(BugSendable());
  });
  b.Bind("BugSend", [this, reply](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, args(json, 1));
    return reply(BugSend(idArg(v[0])));
  });
  b.Bind("BugFence", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, args(json, 2));
    // The fenced text is answered as a JSON string.
    return base::json::String(BugFence(textArg(v[0]), textArg(v[1])));
  });
}

}  // namespace orvane::app
