/*
 * Runs a sign-in started from the window and reports it as a history entry. SignIn holds run_ for
 * the whole run. It publishes a fresh SSOGate in gate_ so that ContinueSSO, called on another
 * thread, can open it. It hands the session a prompt whose Continue step blocks on that gate under
 * a ten-minute context. SignInResult maps the outcome to an entry, which is then recorded, and
 * BindSignIn exposes both calls to the page.
 */
#include "console/session/window_signin.h"

#include <atomic>

#include "control/base/http.h"
#include "control/base/time.h"
#include "control/cliprofile/login.h"

namespace orvane::session {

void SSOGate::Open() {
  {
    std::lock_guard g(mu_);
    open_ = true;
  }
  // Waiters are notified after the lock is released and check open_ again under it.
  cv_.notify_all();
}

bool SSOGate::IsOpen() {
  std::lock_guard g(mu_);
  return open_;
}

base::Status SSOGate::Wait(const base::Context& ctx) {
  std::unique_lock g(mu_);
  while (!open_) {
    // A context that ends without an error of its own still gives an error, so Wait never reports
    // success while the gate is closed.
    if (ctx.Done()) return ctx.Err().value_or(base::Error("the sign-in ended"));
    // The context has no waiter of its own: look again often enough to end promptly.
    cv_.wait_for(g, std::chrono::milliseconds(50));
  }
  return {};
}

app::Entry SignInResult(const base::Result<adminclient::Response>& r) {
  app::Entry e;
  if (!r) {
    const base::Error& err = r.error();
    e.Error = err.Message();
    // The sentinels are checked in this order, so an error that matches several of them takes the
    // first code.
    if (base::Is(err, adminclient::ErrUnreachable)) e.Code = "unreachable";
    else if (base::Is(err, cliprofile::ErrNotInOrg)) e.Code = "not_in_org";
    else if (base::Is(err, cliprofile::ErrOwnerNoSSO) || base::Is(err, cliprofile::ErrOrgNeedsSSO))
      e.Code = "refused";
    else e.Code = "error";
    return e;
  }
  if (r->OK) {
    e.OK = true;
    if (r->Result && r->Result->is_object()) {
      auto it = r->Result->find("admin_device");
      if (it != r->Result->end() && it->is_string()) e.AdminDevice = it->get<std::string>();
    }
    return e;
  }
  // A refusal from control keeps control's own code, or "error" when control gave none.
  e.Code = r->Code.empty() ? "error" : r->Code;
  e.Error = r->Error;
  return e;
}

app::Entry WindowSignIn::SignIn(app::App& a, ProfileSession& s, bool sso, const SignInDeps& deps) {
  std::lock_guard run(run_);
  const auto start = base::Clock::now();
  auto info = s.Info();
  const bool namesSSO = info && !info->Issuer.empty();
  app::Entry e;
  std::atomic<bool> browserOpened{false};

  auto ctx = base::Context::Background().WithTimeout(kSignInLimit);
  auto gate = std::make_shared<SSOGate>();
  // With sso set the gate starts open, so Continue returns at once without waiting for
  // ContinueSSO.
  if (sso) gate->Open();
  {
    std::lock_guard g(gateMu_);
    gate_ = gate;
  }
  SignInPrompt prompt;
  prompt.Passkey = [&a] {
    if (a.SignInStep) a.SignInStep("passkey");
  };
  // The lambda holds its own shared_ptr to the gate, so the gate outlives the reset of gate_
  // below.
  prompt.Continue = [&a, gate, ctx]() -> base::Status {
    if (gate->IsOpen()) return {};
    if (a.SignInStep) a.SignInStep("sso");
    return gate->Wait(ctx);
  };
  prompt.Browser = [&a, &browserOpened](const std::string& issuer) {
    browserOpened = true;
    if (a.Browser) a.Browser(issuer);
  };
  auto r = s.SignIn(ctx, prompt, deps);
  e = SignInResult(r);
  {
    std::lock_guard g(gateMu_);
    // gate_ is cleared before SignIn returns, so a ContinueSSO that comes later finds no gate and
    // does nothing.
    gate_.reset();
  }
  ctx.Cancel();

  e.Command = namesSSO ? "orvane login --sso" : "orvane login";
  e.At = base::FormatRFC3339(start);
  e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - start).count();
  e.Exit = app::ExitOf(e.OK, e.Code);
  a.Record(e);
  if (browserOpened && a.Attention) a.Attention();
  return e;
}

void WindowSignIn::ContinueSSO() {
  std::lock_guard g(gateMu_);
  if (gate_) gate_->Open();
}

void BindSignIn(shell::Bindings& b, app::Bridge& bridge, std::shared_ptr<WindowSignIn> w,
                std::function<std::shared_ptr<ProfileSession>()> current) {
  b.Bind("SignIn", [&bridge, w, current](std::string_view json) -> base::Result<std::string> {
    auto args = base::json::Parse(json);
    // Only a first argument that is the JSON boolean true asks for SSO. [true] does; [], [1] and
    // unparsable text do not.
    bool sso = args && args->is_array() && !args->empty() && (*args)[0].is_boolean() &&
               (*args)[0].get<bool>();
    auto a = bridge.CurrentApp();
    auto s = current ? current() : nullptr;
    // Without an App or a session, the failure entry is returned with exit status 1 but is never
    // recorded.
    if (!a || !s) {
      app::Entry e;
      e.Command = "orvane login";
      e.Code = "error";
      e.Error = "no profile";
      e.Exit = 1;
      return base::json::Marshal(app::ToJSON(e));
    }
    return base::json::Marshal(app::ToJSON(w->SignIn(*a, *s, sso)));
  });
  b.Bind("ContinueSSO", [w](std::string_view) -> base::Result<std::string> {
    w->ContinueSSO();
    // The page gets JSON null, which passes the JSON check in Call.
    return std::string("null");
  });
}

}  // namespace orvane::session
