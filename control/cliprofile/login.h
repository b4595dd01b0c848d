// Signing a profile in to the control plane: making a profile with its device key (Init), the
// sign-in itself with a passkey and, where the org asks for it, an SSO token (Login), the admin
// client that signs with the profile's key and counter (Client), and the step-up prover.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/error.h"
#include "control/base/result.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/rp.h"
#include "control/signin/passkey.h"
#include "control/signin/refresh_store.h"
#include "control/signin/sso.h"

namespace orvane::cliprofile {

inline const base::Error ErrNoNonce = base::Error::Sentinel(
    "--nonce is required: the proof must be bound to it (orvane nonce)");
inline const base::Error ErrNoSSOYet = base::Error::Sentinel(
    "no SSO provider in the profile yet: sign in once with your passkey (orvane login), which "
    "records your org's, or profile init --sso-issuer/--sso-client-id");
inline const base::Error ErrNotInOrg = base::Error::Sentinel("that passkey isn't for this org");
inline const base::Error ErrOrgNeedsSSO =
    base::Error::Sentinel("this org needs its SSO sign-in with your passkey");
inline const base::Error ErrOwnerNoSSO = base::Error::Sentinel(
    "this seat holds Owner, and Owners never use SSO (decision 460): this profile no longer "
    "asks for SSO; sign in again (orvane login, or orvane login --no-sso)");
inline const base::Error ErrNoSSO = base::Error::Sentinel(
    "the step-up needs your organization's SSO, which the profile doesn't know (orvane profile "
    "init again)");

// ---- making a profile ----------------------------------------------------------------------

struct InitOptions {
  std::string API;
  std::string Aud;
  std::string Org;
  std::string Key;  // "tpm", "software" or "browser"
  std::string RPID;
  std::string RPOrigin;
  std::string SSOIssuer;
  std::string SSOClientID;
  std::string SSOScope;
  bool Another = false;  // a second person's sign-in on this account
  bool Join = false;     // the profile is made to join an org
};

struct Initialized {
  cliprofile::Profile Profile;
  std::string KeyID;
};

// Makes the profile at path, or reuses this person's seat there. The seat search takes in the
// file ORVANE_PROFILE names (InitWith: the given value instead).
base::Result<Initialized> Init(const std::string& path, const InitOptions& opts);
base::Result<Initialized> InitWith(const std::string& path, const InitOptions& opts,
                                   const std::string& envProfile);

// The name of a new key in a key store: "Orvane admin <org> <first 8 of the nonce>".
std::string KeyNameFor(const std::string& org, const std::string& nonce);

// ---- the SSO step --------------------------------------------------------------------------

// One provider's sign-in and refresh, as the profile runs them.
struct SSOSignIn {
  std::function<base::Result<signin::Tokens>(const base::Context&, std::string_view nonce)> SignIn;
  std::function<base::Result<signin::Tokens>(const base::Context&, std::string_view refresh)>
      Refresh;
};
// Gives the sign-in for a provider and a login hint.
using FlowFunc = std::function<SSOSignIn(const SSO&, const std::string& hint)>;
// The browser flow with discovery, PKCE and the loopback callback.
SSOSignIn DefaultFlow(const SSO& sso, const std::string& hint);

signin::SSO ToSignin(const SSO& s);

// ---- signing in ----------------------------------------------------------------------------

using PlatformFunc = std::function<base::Result<std::unique_ptr<signin::Authenticator>>()>;

struct LoginOptions {
  std::string Nonce;
  // Supplies a ready assertion over the challenge instead of asking an authenticator.
  std::function<base::Result<std::string>(std::string_view challenge)> Assertion;
  std::string IDToken;
  bool SSO = false;
  bool NoSSO = false;
  std::string DeviceName;
  bool AnyPasskey = false;
  PlatformFunc Platform;  // none: signin::NewPlatform
  FlowFunc Flow;          // none: DefaultFlow
};

struct LoginPrompt {
  std::function<void()> Passkey;
  std::function<void(const std::string& org)> Choose;
  std::function<void(const std::string& issuer)> Browser;
};

base::Result<adminclient::Response> Login(const base::Context& ctx, const std::string& path,
                                          const LoginPrompt& prompt, const LoginOptions& opts);

// The org lookup of a sign-in answer: "yes", "sso" or "".
std::string Opens(const adminclient::Response& r, const std::string& org);
// Home SSO providers of a sign-in answer.
void RecordHomeSSO(Profile& p, const adminclient::Response& r);
void SyncHomeSSO(Profile& p, const adminclient::Response& r);

// Runs the profile's SSO sign-in; gives the id token and the refresh token.
struct SSOResult {
  std::string IDToken;
  std::string RefreshToken;
  std::string AccessToken;
};
base::Result<SSOResult> SignInSSO(const Profile& p, const base::Context& ctx,
                                  std::string_view nonce,
                                  const std::function<void(const std::string&)>& browser,
                                  const FlowFunc& flow = {});

// Stores a refresh token beside the profile (signin::ErrNoProtectedStore without a store).
base::Status KeepRefresh(const std::string& path, std::string_view refreshToken);
// An SSO access token without any window, or "".
std::string SilentAccessToken(const Profile& p, const base::Context& ctx,
                              const std::string& path, const FlowFunc& flow = {});

// Whether the profile holds a session (it is signed in on this computer).
bool SignedIn(const Profile& p);

// This computer's host name, or "".
std::string DeviceName();
// "linux/amd64" and the like: the running system and processor.
std::string DeviceOS();

// ---- the admin client and the prover -------------------------------------------------------

base::Result<std::shared_ptr<adminclient::Client>> Client(const Profile& p);

struct Prompt {
  std::function<base::Status(const base::Context&, const adminclient::StepUpTicket&)> Confirm;
  std::function<void(const std::string& issuer)> Browser;
  std::function<void(const std::string& org)> Choose;
};

struct ProverOptions {
  PlatformFunc Platform;  // none: signin::NewPlatform
  FlowFunc Flow;          // none: DefaultFlow
};

adminclient::Prover NewProver(const std::string& path, Prompt prompt, ProverOptions opts = {});

namespace detail {
// Tests only: where refresh tokens' encryption key lives (none: the secret service).
void SetRefreshKeysForTesting(std::shared_ptr<signin::KeyStore> keys);
}  // namespace detail

}  // namespace orvane::cliprofile
