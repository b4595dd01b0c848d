// SSO sign-in with an OpenID Connect provider as a public native client: discovery, the
// authorization code flow with PKCE through the system browser and a loopback callback,
// the token exchange, silent refresh, and the refresh token kept beside the profile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/base/context.h"
#include "control/base/result.h"
#include "control/signin/http_client.h"

namespace orvane::signin {

// The provider as a profile stores it.
struct SSO {
  std::string Issuer;    // "issuer"
  std::string ClientID;  // "client_id"
  std::string APIScope;  // "api_scope"
};

// The token answer.
struct Tokens {
  std::string IDToken;       // "id_token"
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
};

// The part of the discovery document that is used.
struct Endpoints {
  std::string Issuer;
  std::string Authorization;
  std::string Token;
};

inline const base::Error ErrNoProtectedStore =
    base::Error::Sentinel("signin: no protected token store here");

// Opens a URL in the browser without waiting for it.
using Opener = std::function<base::Status(const std::string& url)>;

// One provider sign-in.
struct Flow {
  signin::SSO SSO;
  std::shared_ptr<HttpClient> HTTP;  // absent: a client with a 30-second time-out per request
  Opener Open;                       // absent: OpenBrowser
  std::string Hint;                  // the login hint; left out when empty

  // Signs in through the browser; nonce binds the id token to this sign-in.
  base::Result<Tokens> SignIn(const base::Context& ctx, std::string_view nonce) const;
  // New tokens for a refresh token, without any window.
  base::Result<Tokens> Refresh(const base::Context& ctx, std::string_view refreshToken) const;
};

// Reads the provider's discovery document and checks it: it decodes and names both
// endpoints, its issuer is exactly the configured one, and both endpoints are secure.
base::Result<Endpoints> Discover(const base::Context& ctx, HttpClient& http,
                                 std::string_view issuer);

// The authorization request URL: the endpoint, "?", and the form in key order.
std::string AuthorizationURL(const Endpoints& ep, const SSO& sso, std::string_view codeChallenge,
                             std::string_view hint, std::string_view nonce,
                             std::string_view redirectURI, std::string_view state);

// The PKCE S256 challenge of a verifier: base64url (no padding) of its SHA-256.
std::string CodeChallenge(std::string_view verifier);

// Starts the desktop's handler for url (xdg-open) and does not wait.
base::Status OpenBrowser(const std::string& url);

// The refresh token file beside a profile: the profile path and ".sso".
std::string RefreshPath(std::string_view profilePath);

// Stores a refresh token at path, encrypted with a key that the desktop's secret service
// keeps for this user; ErrNoProtectedStore without a secret service.
base::Status SaveRefresh(const std::string& path, std::string_view token);
base::Result<std::string> LoadRefresh(const std::string& path);

}  // namespace orvane::signin
