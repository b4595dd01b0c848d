/*
 * Runs OpenID Connect sign-in for a native client. Discover fetches and checks the provider's
 * discovery document, AuthorizationURL builds the browser request with a PKCE challenge, and the
 * token helper posts a form to the token endpoint and turns the JSON answer into Tokens.
 * Flow::SignIn chains these around a loopback CallbackServer: discover, draw a verifier and a
 * state, start the server, open the URL, wait for the code, exchange it, then report the outcome
 * to the server. Flow::Refresh runs discovery again on every call and trades a refresh token at
 * the same endpoint. Errors built here begin with "signin:".
 */
#include "control/signin/sso.h"

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/signin/callback_server.h"
#include "control/signin/settings.h"

namespace orvane::signin {
namespace {

// Strips only the space character from both ends, not tabs or newlines, so joining a scope list
// with an empty API scope leaves no stray blank: "a b" + " " + "" becomes "a b".
std::string trimSpace(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// Gives 32 random bytes as base64url text. The PKCE verifier and the state each get their own
// call, so they never share a value.
std::string random32() { return base::Base64URLEncode(base::RandomBytes(32)); }

// Uses the flow's injected client when one is set, otherwise makes a fresh client with the
// provider time-out. The shared_ptr keeps either one alive for the whole call.
std::shared_ptr<HttpClient> clientOf(const Flow& f) {
  return f.HTTP ? f.HTTP : NewHttpClient(settings::kIdentityProviderTimeout);
}

// A text member of a JSON object: absent or null is empty; another kind is an error.
base::Result<std::string> textMember(const base::json::Value& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return base::Error(std::string("\"") + key + "\" isn't a text");
  return it->get<std::string>();
}

// Posts form to url and reads the JSON answer. A status other than 200 becomes an error naming the
// provider's "error" and "error_description" texts when the body is an object, else "HTTP
// <status>". A 200 whose body is not an object is an error. Each of the three token members must
// be absent, null or text.
base::Result<Tokens> token(const base::Context& ctx, HttpClient& http, const std::string& url,
                           const Form& form) {
  ORVANE_TRY(HttpResponse resp, http.PostForm(ctx, url, form, settings::kIdentityProviderBodyLimit));
  auto doc = base::json::Parse(resp.Body);
  if (resp.Status != 200) {
    std::string error, desc;
    if (doc && doc->is_object()) {
      // value_or drops a member of the wrong kind instead of failing. A malformed error body still
      // gives the status-based message, e.g. "HTTP 400".
      error = textMember(*doc, "error").value_or("");
      desc = textMember(*doc, "error_description").value_or("");
    }
    if (error.empty()) error = "HTTP " + std::to_string(resp.Status);
    return base::Error("signin: the provider refused (" + error + "): " + desc);
  }
  // A parse failure reports the parser's own message. A valid JSON value that is not an object is
  // named as such.
  if (!doc || !doc->is_object()) {
    return base::Error("signin: the provider's token answer: " +
                       (doc ? std::string("not a JSON object") : doc.error().Message()));
  }
  Tokens t;
  // An absent or null member leaves its field empty. For example, an answer without refresh_token
  // gives an empty RefreshToken rather than an error.
  for (auto [key, dst] : {std::pair{"id_token", &t.IDToken}, std::pair{"access_token", &t.AccessToken},
                          std::pair{"refresh_token", &t.RefreshToken}}) {
    auto v = textMember(*doc, key);
    if (!v) return base::Wrap("signin: the provider's token answer", v.error());
    *dst = *v;
  }
  return t;
}

}  // namespace

std::string CodeChallenge(std::string_view verifier) {
  return base::Base64URLEncode(base::Sha256(verifier));
}

base::Result<Endpoints> Discover(const base::Context& ctx, HttpClient& http,
                                 std::string_view issuer) {
  std::string base(issuer);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string iss(issuer);
  // The status isn't checked: the document decides.
  ORVANE_TRY(HttpResponse resp, http.Get(ctx, base + "/.well-known/openid-configuration",
                                         settings::kIdentityProviderBodyLimit));
  auto docErr = [&](const std::string& why) {
    return base::Error("signin: " + iss + "'s discovery document: " + why);
  };
  auto doc = base::json::Parse(resp.Body);
  if (!doc) return docErr(doc.error().Message());
  if (!doc->is_object()) return docErr("not a JSON object");
  Endpoints ep;
  for (auto [key, dst] : {std::pair{"issuer", &ep.Issuer},
                          std::pair{"authorization_endpoint", &ep.Authorization},
                          std::pair{"token_endpoint", &ep.Token}}) {
    auto v = textMember(*doc, key);
    if (!v) return docErr(v.error().Message());
    *dst = *v;
  }
  // A missing member reads as empty through textMember, so this check also catches absent
  // endpoints.
  if (ep.Authorization.empty() || ep.Token.empty()) {
    return docErr("it names no authorization_endpoint and token_endpoint");
  }
  if (ep.Issuer != iss) {
    return base::Error("signin: " + iss + "'s discovery document names issuer " +
                       base::Quote(ep.Issuer));
  }
  // The HTTPS check runs only after the issuer matches, so an issuer mismatch is reported first.
  for (const auto* url : {&ep.Authorization, &ep.Token}) {
    if (!IsSecureURL(*url)) {
      return base::Error("signin: " + iss + "'s endpoint " + base::Quote(*url) + " isn't HTTPS");
    }
  }
  return ep;
}

std::string AuthorizationURL(const Endpoints& ep, const SSO& sso, std::string_view codeChallenge,
                             std::string_view hint, std::string_view nonce,
                             std::string_view redirectURI, std::string_view state) {
  Form form = {{"client_id", sso.ClientID},
               {"code_challenge", std::string(codeChallenge)},
               {"code_challenge_method", "S256"}};
  // An empty hint leaves login_hint out rather than sending it blank. Its place in the list keeps
  // the keys in alphabetical order.
  if (!hint.empty()) form.push_back({"login_hint", std::string(hint)});
  form.push_back({"nonce", std::string(nonce)});
  form.push_back({"redirect_uri", std::string(redirectURI)});
  form.push_back({"response_type", "code"});
  // The scope is the fixed sign-in list plus the profile's API scope. trimSpace removes the
  // joining space when APIScope is empty.
  form.push_back({"scope", trimSpace(std::string(settings::kSignInScopes) + " " + sso.APIScope)});
  form.push_back({"state", std::string(state)});
  return ep.Authorization + "?" + EncodeForm(form);
}

base::Result<Tokens> Flow::SignIn(const base::Context& ctx, std::string_view nonce) const {
  auto http = clientOf(*this);
  ORVANE_TRY(Endpoints ep, Discover(ctx, *http, SSO.Issuer));
  const std::string verifier = random32();
  const std::string state = random32();
  // The server is started before the URL is built because the redirect URI comes from it, and it
  // is handed the same state that goes into the URL.
  ORVANE_TRY(auto server, CallbackServer::Start(state));
  // On the way out: no further results, the server shut down, the listener closed.
  struct Stop {
    CallbackServer* s;
    // Runs on every return after Start succeeds, including the early error returns below.
    ~Stop() { s->Shutdown(); }
  } stop{server.get()};
  const std::string redirect = server->RedirectURI();
  const std::string url =
      AuthorizationURL(ep, SSO, CodeChallenge(verifier), Hint, nonce, redirect, state);
  ORVANE_CHECK(Open ? Open(url) : OpenBrowser(url));
  ORVANE_TRY(CallbackServer::Result r, server->Wait(ctx));
  // A callback that carries an error ends sign-in without any token request. Stop still shuts the
  // server down.
  if (r.Err) return *r.Err;
  // The exchange must send the same redirect URI and the verifier whose challenge went into the
  // URL.
  auto tokens = token(ctx, *http, ep.Token,
                      {{"grant_type", "authorization_code"},
                       {"code", r.Code},
                       {"redirect_uri", redirect},
                       {"client_id", SSO.ClientID},
                       {"code_verifier", verifier}});
  // The server learns the exchange's outcome for callback r.Id before the tokens or the error are
  // returned.
  server->Report(r.Id, tokens ? base::Status() : base::Status(tokens.error()));
  return tokens;
}

// Discovery is repeated on each refresh. The scope joins the refresh list and the API scope the
// same way sign-in does.
base::Result<Tokens> Flow::Refresh(const base::Context& ctx, std::string_view refreshToken) const {
  auto http = clientOf(*this);
  ORVANE_TRY(Endpoints ep, Discover(ctx, *http, SSO.Issuer));
  return token(ctx, *http, ep.Token,
               {{"grant_type", "refresh_token"},
                {"refresh_token", std::string(refreshToken)},
                {"client_id", SSO.ClientID},
                {"scope", trimSpace(std::string(settings::kRefreshScopes) + " " + SSO.APIScope)}});
}

// For example, "/p/work.json" gives "/p/work.json.sso".
std::string RefreshPath(std::string_view profilePath) { return std::string(profilePath) + ".sso"; }

}  // namespace orvane::signin
