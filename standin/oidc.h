// A development OpenID Connect provider served by the stand-in: discovery, an authorize
// endpoint that signs the configured test user in at once and sends the browser straight back
// to the loopback redirect URI, a token endpoint (authorization code with PKCE, refresh), and
// ES256-signed id tokens that carry the sign-in nonce. It knows nothing of HTTP: the server
// hands it the query or form and writes back what it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/signin/es256.h"

namespace orvane::standin {

// Where the provider lives under the stand-in's URL.
inline constexpr std::string_view kOIDCPrefix = "/oidc";

struct OIDCUser {
  std::string Subject;
  std::string Email;
  std::string Name;
};

struct OIDCReply {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  std::string Location;  // a redirect when not empty
};

// The claims of an id token the provider signed.
struct IDClaims {
  std::string Issuer, Subject, Audience, Nonce, Email;
  std::int64_t Expires = 0;  // Unix seconds
};

using Params = std::map<std::string, std::string>;

class DevOIDC {
 public:
  DevOIDC();

  // The "oidc" section of a seed file: {"client_ids": [...], "user": {"sub", "email", "name"}}.
  base::Status Configure(const base::json::Value& section);
  bool Configured() const;

  // The issuer for a request that reached the stand-in under host ("127.0.0.1:4711").
  static std::string IssuerFor(std::string_view host);

  OIDCReply Discovery(const std::string& issuer) const;
  OIDCReply JWKS() const;
  OIDCReply Authorize(const std::string& issuer, const Params& query);
  OIDCReply Token(const std::string& issuer, const Params& form);

  // Checks an id token: this provider's signature, the issuer (one of issuers), the audience,
  // the nonce and the expiry.
  base::Result<IDClaims> VerifyIDToken(std::string_view jwt,
                                       const std::vector<std::string>& issuers,
                                       std::string_view audience, std::string_view nonce,
                                       std::int64_t nowSeconds) const;

  // Tests: a clock in Unix seconds.
  std::function<std::int64_t()> Now;

 private:
  struct Code {
    std::string ClientID, RedirectURI, Challenge, Nonce, Issuer, Scope;
    std::int64_t Expires = 0;
  };
  struct Refresh {
    std::string ClientID, Issuer;
  };
  std::int64_t now() const;
  std::string idToken(const std::string& issuer, const std::string& clientID,
                      const std::string& nonce) const;
  OIDCReply tokens(const std::string& issuer, const std::string& clientID,
                   const std::string& nonce, const std::string& refresh);

  mutable std::mutex mu_;
  signin::ES256Key key_;
  std::vector<std::string> clients_;
  OIDCUser user_;
  std::map<std::string, Code> codes_;        // one use each
  std::map<std::string, Refresh> refresh_;   // by token
};

// JWS ES256 signatures are r ‖ s (64 bytes); WebAuthn and OpenSSL use DER.
base::Result<std::string> DerToJose(std::string_view der);
base::Result<std::string> JoseToDer(std::string_view raw);

}  // namespace orvane::standin
