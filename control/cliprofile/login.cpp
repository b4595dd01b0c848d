/*
 * Signs a profile in to the control plane with a passkey assertion and, when options or the
 * profile call for it, an SSO id token bound to the same nonce. Login loads the profile, decodes
 * the nonce into the passkey challenge, gathers the sign-in fields, sends them through the
 * profile's admin client, and saves the counter on every outcome. The answer's org lists and
 * home_sso entries decide whether the session is kept and which provider the profile records.
 * Refresh tokens are stored beside the profile through a replaceable key store held under a mutex.
 */
#include "control/cliprofile/login.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/signin/platform.h"

namespace orvane::cliprofile {

namespace {

std::mutex refreshKeysMu;
std::shared_ptr<signin::KeyStore> refreshKeys;  // tests only

// The pointer is copied under the lock; null means loadRefresh and KeepRefresh use the default
// stores.
std::shared_ptr<signin::KeyStore> keysForRefresh() {
  std::lock_guard g(refreshKeysMu);
  return refreshKeys;
}

base::Result<std::string> loadRefresh(const std::string& path) {
  if (auto keys = keysForRefresh()) return signin::LoadRefreshWith(*keys, RefreshFile(path));
  return signin::LoadRefresh(RefreshFile(path));
}

// A missing key and a non-string value both give an empty string, so callers can't tell them
// apart.
std::string text(const base::json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The answer's "home_sso" entries with an issuer and a client id.
std::vector<SSO> homeSSO(const adminclient::Response& r) {
  std::vector<SSO> out;
  if (!r.Result || !r.Result->is_object()) return out;
  auto it = r.Result->find("home_sso");
  if (it == r.Result->end() || !it->is_array()) return out;
  // Non-object entries are skipped, but object entries are kept even with an empty issuer or
  // client id; callers filter with usable.
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    out.push_back(SSO{text(e, "issuer"), text(e, "client_id"), text(e, "api_scope")});
  }
  return out;
}

bool usable(const SSO& s) { return !s.Issuer.empty() && !s.ClientID.empty(); }

// Whether one org list entry names org.
bool names(const base::json::Value& ref, const std::string& org) {
  if (!ref.is_object()) return false;
  if (text(ref, "org") == org) return true;
  auto handle = text(ref, "handle");
  return !handle.empty() && handle == org;
}

}  // namespace

signin::SSO ToSignin(const SSO& s) { return signin::SSO{s.Issuer, s.ClientID, s.APIScope}; }

SSOSignIn DefaultFlow(const SSO& sso, const std::string& hint) {
  signin::Flow f;
  f.SSO = ToSignin(sso);
  f.Hint = hint;
  return SSOSignIn{
      [f](const base::Context& ctx, std::string_view nonce) { return f.SignIn(ctx, nonce); },
      [f](const base::Context& ctx, std::string_view rt) { return f.Refresh(ctx, rt); }};
}

// A match in orgs wins over needs: an org listed in both gives yes, one only in needs with need
// sso gives sso, anything else gives empty.
std::string Opens(const adminclient::Response& r, const std::string& org) {
  if (!r.Result || !r.Result->is_object()) return "";
  const auto& res = *r.Result;
  if (auto it = res.find("orgs"); it != res.end() && it->is_array()) {
    for (const auto& ref : *it) {
      if (names(ref, org)) return "yes";
    }
  }
  if (auto it = res.find("needs"); it != res.end() && it->is_array()) {
    for (const auto& ref : *it) {
      if (names(ref, org) && text(ref, "need") == "sso") return "sso";
    }
  }
  return "";
}

// Only a profile with no SSO is filled, and only from the first entry; an unusable first entry
// records nothing even if a later one is usable.
void RecordHomeSSO(Profile& p, const adminclient::Response& r) {
  if (p.SSO) return;
  auto list = homeSSO(r);
  if (!list.empty() && usable(list.front())) p.SSO = list.front();
}

// The current provider stays when any usable entry matches its issuer and client id; otherwise the
// first usable entry replaces it, or none clears it.
void SyncHomeSSO(Profile& p, const adminclient::Response& r) {
  std::optional<SSO> first;
  for (const auto& s : homeSSO(r)) {
    if (!usable(s)) continue;
    if (p.SSO && p.SSO->Issuer == s.Issuer && p.SSO->ClientID == s.ClientID) return;
    if (!first) first = s;
  }
  p.SSO = first;
}

base::Result<SSOResult> SignInSSO(const Profile& p, const base::Context& ctx,
                                  std::string_view nonce,
                                  const std::function<void(const std::string&)>& browser,
                                  const FlowFunc& flow) {
  if (!p.SSO) return ErrNoSSOYet;
  SSOSignIn f = flow ? flow(*p.SSO, p.Ident) : DefaultFlow(*p.SSO, p.Ident);
  if (browser) browser(p.SSO->Issuer);
  ORVANE_TRY(signin::Tokens t, f.SignIn(ctx, nonce));
  return SSOResult{t.IDToken, t.RefreshToken, t.AccessToken};
}

base::Status KeepRefresh(const std::string& path, std::string_view refreshToken) {
  if (auto keys = keysForRefresh()) {
    return signin::SaveRefreshWith(*keys, RefreshFile(path), refreshToken);
  }
  return signin::SaveRefresh(RefreshFile(path), refreshToken);
}

// Every failure, including a missing provider, stored token or access token, gives an empty string
// rather than an error.
std::string SilentAccessToken(const Profile& p, const base::Context& ctx, const std::string& path,
                              const FlowFunc& flow) {
  if (!p.SSO) return "";
  auto stored = loadRefresh(path);
  if (!stored || stored->empty()) return "";
  SSOSignIn f = flow ? flow(*p.SSO, p.Ident) : DefaultFlow(*p.SSO, p.Ident);
  auto t = f.Refresh(ctx, *stored);
  if (!t || t->AccessToken.empty()) return "";
  if (!t->RefreshToken.empty() && t->RefreshToken != *stored) {
    (void)KeepRefresh(path, t->RefreshToken);  // the old token still works for a while
  }
  return t->AccessToken;
}

bool SignedIn(const Profile& p) { return !ProfileAccess::Session(p).empty(); }

std::string DeviceName() {
  char buf[256] = {};
  // One byte is held back so the buffer stays null-terminated if the name is truncated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// For example x86_64 gives linux/amd64 and i686 gives linux/386; an unlisted machine is used as
// is, and a failing uname gives linux/unknown.
std::string DeviceOS() {
  std::string arch = "unknown";
  struct utsname u{};
  if (::uname(&u) == 0) {
    std::string m = u.machine;
    if (m == "x86_64") arch = "amd64";
    else if (m == "aarch64" || m == "arm64") arch = "arm64";
    else if (m == "i386" || m == "i686") arch = "386";
    else if (m.starts_with("arm")) arch = "arm";
    else arch = m;
  }
  return "linux/" + arch;
}

base::Result<adminclient::Response> Login(const base::Context& ctx, const std::string& path,
                                          const LoginPrompt& prompt, const LoginOptions& opts) {
  ORVANE_TRY(Profile p, Load(path));

  // A supplied assertion must already be over a known nonce, so with Assertion set an empty Nonce
  // is refused rather than generated.
  std::string nonce = opts.Nonce;
  if (nonce.empty()) {
    if (opts.Assertion) return ErrNoNonce;
    nonce = adminclient::NewNonce();
  }

  ORVANE_TRY(auto client, Client(p));
  // The decoded bytes are the passkey challenge; the base64url text itself goes to the SSO flow
  // and the sign-in request.
  auto challenge = base::Base64URLDecode(nonce);
  if (!challenge) return base::Wrap("the sign-in nonce", challenge.error());

  std::unique_ptr<signin::Authenticator> auth;
  if (!opts.Assertion) {
    auto a = opts.Platform ? opts.Platform() : signin::NewPlatform();
    if (!a) return a.error();
    auth = std::move(*a);
  }

  // With SSO set, the SSO step runs unless an id token was given and then needs a recorded
  // provider; otherwise it runs only with a provider, no NoSSO and no id token.
  if (opts.SSO && opts.NoSSO) return base::Error("--sso and --no-sso: pick one");
  bool runSSO;
  if (opts.SSO) {
    runSSO = opts.IDToken.empty();
    if (runSSO && !p.SSO) return ErrNoSSOYet;
  } else {
    runSSO = p.SSO.has_value() && !opts.NoSSO && opts.IDToken.empty();
  }

  std::map<std::string, std::string> fields;
  fields["device_os"] = base::json::String(DeviceOS());
  fields["device_name"] = base::json::String(opts.DeviceName);
  fields["key_kind"] = base::json::String(p.KeyKind());

  std::string assertion;
  if (auth) {
    if (prompt.Passkey) prompt.Passkey();
    ORVANE_TRY(RP rp, p.RP());
    // A recorded passkey id pins the assertion to it; AnyPasskey or no recorded id lets any
    // passkey answer after Choose is called, and only a pinned failure is wrapped by
    // signin::Pinned.
    auto allow = signin::AllowList(p.PasskeyID);
    if ((opts.AnyPasskey || allow.empty()) && prompt.Choose) prompt.Choose(p.Org);
    const bool pinned = !opts.AnyPasskey && !allow.empty();
    auto a = auth->Assert(signin::RP{rp.ID, rp.Origin, rp.Name}, *challenge,
                          opts.AnyPasskey ? std::vector<std::string>{} : allow);
    if (!a) return pinned ? signin::Pinned(p.Org, a.error()) : a.error();
    assertion = std::move(*a);
  } else {
    ORVANE_TRY(auto a, opts.Assertion(*challenge));
    assertion = std::move(a);
  }
  ORVANE_TRY(auto assertionRaw, adminclient::CompactRaw(assertion));
  fields["auth"] = "{\"kind\":\"passkey\",\"assertion\":" + assertionRaw + "}";

  std::string idToken = opts.IDToken, refreshToken;
  if (runSSO) {
    ORVANE_TRY(SSOResult r, SignInSSO(p, ctx, nonce, prompt.Browser, opts.Flow));
    idToken = r.IDToken;
    refreshToken = r.RefreshToken;
  }
  if (!idToken.empty()) {
    base::json::Ordered sso = base::json::Ordered::object();
    sso["id_token"] = idToken;
    fields["sso"] = base::json::Marshal(sso);
  }

  ORVANE_TRY(adminclient::Response resp, client->SignInWith(ctx, nonce, fields));
  // The counter is read here so every save below records it, even when the sign-in is refused.
  const std::uint64_t last = client->Counter ? client->Counter->Last() : p.Ctr;

  // This refusal is recognized by its code and error prefix; dropping the profile's SSO lets the
  // next login run without it.
  if (!resp.OK && !idToken.empty() && resp.Code == "refused" &&
      resp.Error.starts_with("refused by policy: an Owner never links SSO")) {
    p.SSO.reset();
    p.Ctr = last;
    ORVANE_CHECK(p.Save(path));
    return ErrOwnerNoSSO;
  }

  // A profile bound to an org keeps no session unless the answer lists that org, though its
  // counter is still saved.
  if (resp.OK && !p.Org.empty()) {
    std::string open = Opens(resp, p.Org);
    if (open != "yes") {
      base::Error refusal = base::WrapAs(
          fmt::format("{} ({}): sign in with your own passkey for it; nothing was kept",
                      ErrNotInOrg.Message(), p.Org),
          ErrNotInOrg);
      // When the org needs SSO, a missing home provider is recorded and the message depends on
      // whether an id token was sent.
      if (open == "sso") {
        RecordHomeSSO(p, resp);
        refusal = base::WrapAs(
            idToken.empty()
                ? fmt::format("{} ({}): sign in again with its SSO (orvane login --sso); nothing "
                              "was kept",
                              ErrOrgNeedsSSO.Message(), p.Org)
                : fmt::format("{} ({}): the SSO sign-in sent didn't count for it; nothing was "
                              "kept",
                              ErrOrgNeedsSSO.Message(), p.Org),
            ErrOrgNeedsSSO);
      }
      p.Ctr = last;
      ORVANE_CHECK(p.Save(path));
      return refusal;
    }
  }

  // These old values let a failed refresh-token save put the profile back as it was.
  const std::string oldSession = ProfileAccess::Session(p);
  const std::optional<SSO> oldSSO = p.SSO;
  const std::string oldPasskey = p.PasskeyID;

  if (resp.OK) {
    SyncHomeSSO(p, resp);
  } else {
    RecordHomeSSO(p, resp);
  }
  if (resp.OK && !p.Org.empty()) {
    if (auto id = signin::CredentialID(assertion); !id.empty()) p.PasskeyID = id;
  }
  // A refused answer keeps the old session, so a failed sign-in doesn't sign the profile out.
  ORVANE_CHECK(p.Keep(path, last, resp.OK ? client->Session : oldSession));

  if (resp.OK && !refreshToken.empty()) {
    auto st = KeepRefresh(path, refreshToken);
    // A missing protected store is tolerated; any other store error restores the session, SSO and
    // passkey id and saves again, joining both messages if that save fails.
    if (!st && !base::Is(st.error(), signin::ErrNoProtectedStore)) {
      ProfileAccess::SetSession(p, oldSession);
      p.SSO = oldSSO;
      p.PasskeyID = oldPasskey;
      if (auto again = p.Save(path); !again) {
        return base::WrapAs(fmt::format("{} (and the profile couldn't be put back: {})",
                                        st.error().Message(), again.error().Message()),
                            st.error());
      }
      return st.error();
    }
  }
  return resp;
}

namespace detail {
void SetRefreshKeysForTesting(std::shared_ptr<signin::KeyStore> keys) {
  std::lock_guard g(refreshKeysMu);
  refreshKeys = std::move(keys);
}
}  // namespace detail

}  // namespace orvane::cliprofile
