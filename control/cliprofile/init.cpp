/*
 * Creates or reuses a profile file for a controller. InitWith checks the required options and
 * refuses a file already bound to another controller or org. For a TPM or browser key with a known
 * org, it first looks for a seat this person already has. An existing seat in the same file is
 * returned with its session cleared; a seat in another file is an error, and so, outside a join,
 * is a seat in another org. Otherwise it builds a new profile with a fresh software, TPM or
 * browser key, derives the relying-party id and origin from the API URL, adds any SSO settings and
 * saves it. Init reads ORVANE_PROFILE and calls InitWith.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "control/adminclient/client.h"
#include "control/base/quote.h"
#include "control/cliprofile/key.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/seat.h"
#include "control/cliprofile/url.h"
#include "control/devkey/devkey.h"

namespace orvane::cliprofile {

std::string KeyNameFor(const std::string& org, const std::string& nonce) {
  // Example: org "org_abc" and nonce "abcdefghij" give "Orvane admin org_abc abcdefgh". A nonce
  // shorter than 8 characters is used whole.
  return "Orvane admin " + org + " " + nonce.substr(0, 8);
}

base::Result<Initialized> Init(const std::string& path, const InitOptions& opts) {
  const char* env = std::getenv("ORVANE_PROFILE");
  return InitWith(path, opts, env ? env : "");
}

base::Result<Initialized> InitWith(const std::string& path, const InitOptions& opts,
                                   const std::string& envProfile) {
  if (path.empty() || opts.API.empty() || opts.Aud.empty()) {
    return base::Error(
        "profile init needs --profile, --api and --aud (and --org, unless you'll sign up a new "
        "org)");
  }
  const SeatQuery q{opts.API, opts.Aud, opts.Org, opts.Key};
  // A path that fails to load passes this check and is treated like a new file.
  auto existing = Load(path);
  if (existing && !SameController(*existing, q)) {
    return base::Error(fmt::format(
        "{} is already a profile for another control or org ({} on {}): pick another --profile "
        "file",
        path, existing->Org, existing->API));
  }

  // A second key where this person's sign-in already works would only wait for an approval.
  if ((opts.Key == "tpm" || opts.Key == "browser") && !opts.Org.empty() && !opts.Another) {
    if (existing && IsExistingSeat(*existing, q)) {
      // The profile is reused only when its key id can be read; otherwise the code goes on to make
      // a new key and profile.
      if (auto kid = KeyID(*existing)) {
        Profile p = std::move(*existing);
        // Clearing the saved session forces a fresh sign-in with the existing key. The save is
        // skipped when there is no session to clear.
        if (!ProfileAccess::Session(p).empty()) {
          ProfileAccess::SetSession(p, "");
          ORVANE_CHECK(p.Save(path));
        }
        return Initialized{std::move(p), *kid};
      }
    }
    if (Seat s = FindExistingSeat(envProfile, path, q); !s.Path.empty()) {
      return ExistingError{s.Path, opts.Org}.Err();
    }
    // A join names its own org, so a seat in another org doesn't block it.
    if (!opts.Join) {
      if (Seat s = FindOtherOrgSeat(envProfile, path, q); !s.Path.empty()) {
        return OtherOrgSeatError{s.Path, s.Org, opts.Org}.Err();
      }
    }
  }

  Profile p;
  p.API = opts.API;
  p.Aud = opts.Aud;
  p.Org = opts.Org;
  p.Another = opts.Another;

  std::string kid;
  if (opts.Key == "software") {
    kid = p.NewSoftwareKey();
  } else if (opts.Key == "tpm" || opts.Key == "browser") {
    const bool browser = opts.Key == "browser";
    // The nonce suffix keeps repeated inits for one org from reusing a key name.
    p.KeyName = KeyNameFor(opts.Org, adminclient::NewNonce());
    // An empty KeyStore stands for the TPM.
    p.KeyStore = browser ? "browser" : "";
    auto key = devkey::OpenStore(p.KeyStore, p.KeyName, true);
    if (!key) {
      return base::Wrap(browser ? "the browser's key"
                                : "the TPM key (use --key software where there is none)",
                        key.error());
    }
    kid = (*key)->Public().Kid();
    (*key)->Close();
  } else {
    return base::Error("--key is tpm or software (or browser, in the console's browser shell)");
  }

  auto u = detail::ParseURL(opts.API);
  if (!u || u->Host.empty()) {
    return base::Error(fmt::format("--api {} isn't a URL", base::Quote(opts.API)));
  }
  p.RPID = u->Hostname();
  // The origin uses the API URL's scheme and full host. Non-empty RPID and RPOrigin options
  // override the derived values.
  p.RPOrigin = u->Scheme + "://" + u->Host;
  if (!opts.RPID.empty()) p.RPID = opts.RPID;
  if (!opts.RPOrigin.empty()) p.RPOrigin = opts.RPOrigin;

  if (opts.SSOIssuer.empty() != opts.SSOClientID.empty()) {
    return base::Error("--sso-issuer and --sso-client-id go together");
  }
  if (!opts.SSOIssuer.empty()) {
    p.SSO = SSO{opts.SSOIssuer, opts.SSOClientID,
                opts.SSOScope.empty() ? "api://" + opts.SSOClientID + "/.default"
                                      : opts.SSOScope};
  }
  ORVANE_CHECK(p.Save(path));
  return Initialized{std::move(p), kid};
}

}  // namespace orvane::cliprofile
