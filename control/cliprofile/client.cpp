/*
 * Builds an admin client from a profile, and builds the step-up prover that client calls. Client
 * picks a signer: the named device key from the TPM or browser store when KeyName is set,
 * otherwise an Ed25519 key made from the profile's 32-byte seed. It then copies the API, audience,
 * org, counter and session into the client. NewProver returns a closure that reloads the profile
 * from path on each call and asserts with the platform passkey over the ticket's challenge. When
 * the ticket asks for SSO, it also adds an access token: silently if it can, otherwise through a
 * browser sign-in whose refresh token it keeps.
 */
#include <fmt/format.h>

#include "control/base/encoding.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/rp.h"
#include "control/devkey/devkey.h"
#include "control/protocol/keys.h"
#include "control/signin/platform.h"

namespace orvane::cliprofile {

base::Result<std::shared_ptr<adminclient::Client>> Client(const Profile& p) {
  std::shared_ptr<protocol::Signer> signer;
  if (!p.KeyName.empty()) {
    // The relying party is checked before the key opens, so a profile with a bad RP setting fails
    // here even though the value isn't used.
    ORVANE_TRY(auto rp, p.RP());
    (void)rp;
    auto key = OpenKey(p, false);
    if (!key) {
      return base::Wrap(fmt::format("the profile's {} key {}",
                                    p.KeyStore == "browser" ? "browser" : "TPM", p.KeyName),
                        key.error());
    }
    // The client owns the opened key: it is closed when the last user lets go.
    signer = std::shared_ptr<devkey::DeviceKey>(key->release(), [](devkey::DeviceKey* k) {
      k->Close();
      delete k;
    });
  } else {
    const std::string& seed = ProfileAccess::Seed(p);
    // A seed of any length other than 32 bytes, empty included, means the profile holds no
    // software key.
    if (seed.size() != 32) return base::Error("the profile has no device key (orvane profile init)");
    ORVANE_TRY(auto s, protocol::Ed25519Signer::FromSeed(seed));
    signer = std::make_shared<protocol::Ed25519Signer>(std::move(s));
  }
  auto c = std::make_shared<adminclient::Client>();
  c->BaseURL = p.API;
  c->Key = std::move(signer);
  // The client takes ownership of the counter NewCounter returns, and it is deleted with the last
  // reference.
  c->Counter = std::shared_ptr<protocol::DeviceCounter>(p.NewCounter());
  c->Aud = p.Aud;
  c->Org = p.Org;
  c->Session = ProfileAccess::Session(p);
  return c;
}

adminclient::Prover NewProver(const std::string& path, Prompt prompt, ProverOptions opts) {
  return [path, prompt = std::move(prompt), opts = std::move(opts)](
             const base::Context& ctx,
             const adminclient::StepUpTicket& ticket) -> base::Result<adminclient::ProverAnswer> {
    // A confirm callback that fails stops the step-up before the profile or the authenticator is
    // touched.
    if (prompt.Confirm) ORVANE_CHECK(prompt.Confirm(ctx, ticket));
    // The profile is reloaded on every step-up, so the prover sees whatever other calls have saved
    // since it was made.
    ORVANE_TRY(Profile p, Load(path));
    ORVANE_TRY(auto auth, opts.Platform ? opts.Platform() : signin::NewPlatform());
    auto challenge = base::Base64URLDecode(ticket.Challenge);
    if (!challenge) return base::Wrap("step-up ticket: the challenge", challenge.error());
    ORVANE_TRY(RP rp, p.RP());
    auto allow = signin::AllowList(p.PasskeyID);
    // With no pinned passkey, the prompt is given the org first, so the person knows which passkey
    // to choose.
    if (allow.empty() && prompt.Choose) prompt.Choose(p.Org);
    auto a = auth->Assert(signin::RP{rp.ID, rp.Origin, rp.Name}, *challenge, allow);
    // A failure against a pinned passkey is wrapped with the org by signin::Pinned; a failure with
    // no pin passes through unchanged.
    if (!a) return allow.empty() ? a.error() : signin::Pinned(p.Org, a.error());

    adminclient::ProverAnswer out;
    out.Assertion = std::move(*a);
    if (ticket.SSO) {
      if (!p.SSO) return ErrNoSSO;
      out.SSOToken = SilentAccessToken(p, ctx, path, opts.Flow);
      if (out.SSOToken.empty()) {
        ORVANE_TRY(SSOResult r,
                   SignInSSO(p, ctx, adminclient::NewNonce(), prompt.Browser, opts.Flow));
        // A failure to keep the refresh token is ignored, since the step-up already has its access
        // token.
        if (!r.RefreshToken.empty()) (void)KeepRefresh(path, r.RefreshToken);
        out.SSOToken = r.AccessToken;
      }
    }
    return out;
  };
}

}  // namespace orvane::cliprofile
