/*
 * Builds a test administrator and acts as them. Make opens a development authenticator file in the
 * given folder, registers a passkey for the person and makes a new Ed25519 device key and a
 * counter starting at zero. SeedRows turns that identity into device-key, session and passkey
 * rows. Client and Prover then sign as the same person with those same key and counter objects.
 * Each ticket the prover sees is recorded under mu_, so Tickets can be read while provers run on
 * other threads.
 */
#include "tests/support/admin.h"

#include "control/base/encoding.h"
#include "control/signin/webauthn_verify.h"

namespace orvane::testsupport {

base::Result<std::unique_ptr<Admin>> Admin::Make(const std::string& folder, Person who) {
  std::unique_ptr<Admin> a(new Admin(std::move(who)));
  ORVANE_TRY(a->Dev, signin::DevAuthenticator::Open(folder + "/dev-authenticator.json"));
  // The registration is parsed at once, because Assert needs its credential id and SeedRows needs
  // both that id and the COSE public key.
  ORVANE_TRY(auto reg, a->Dev->Register(kRP, signin::User{a->who.id, a->who.ident, a->who.name}, "enrol"));
  ORVANE_TRY(auto parsed, signin::ParseRegistration(reg));
  a->CredentialID = parsed.CredentialID;
  a->PublicKey = parsed.PublicKey;
  a->Key = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  // Client copies these shared pointers, so every client made from one Admin advances this one
  // counter.
  a->Counter = std::make_shared<protocol::DeviceCounter>(0);
  return a;
}

base::json::Value Admin::SeedRows() const {
  auto pub = Key->Public();
  return {
      {"device_keys",
       {{{"user", who.id},
         {"alg", pub.Alg},
         {"raw", base::Base64URLEncode(pub.Raw)},
         {"kid", pub.Kid()},
         {"name", who.ident + "-laptop"}}}},
      {"sessions", {{{"token", who.session}, {"user", who.id}, {"kid", pub.Kid()}}}},
      {"passkeys",
       {{{"user", who.id},
         {"credential_id", base::Base64URLEncode(CredentialID)},
         {"public_key", base::Base64URLEncode(PublicKey)}}}},
  };
}

adminclient::Client Admin::Client(const std::string& url, const std::string& org) const {
  adminclient::Client c;
  c.BaseURL = url.ends_with('/') ? url : url + "/";
  c.Key = Key;
  c.Counter = Counter;
  c.Aud = kAud;
  c.Org = org;
  c.Session = who.session;
  return c;
}

adminclient::Prover Admin::Prover(Before before) {
  // Captures this, so the Admin must outlive every prover it hands out.
  return [this, before](const base::Context& ctx,
                        const adminclient::StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
    {
      // The ticket is recorded before Before runs, so refused step-ups still appear in Tickets().
      std::lock_guard lock(mu_);
      tickets_.push_back(t);
    }
    // A failing Before status ends the answer here, before Prompts is counted or any assertion is
    // made.
    if (before) ORVANE_CHECK(before(ctx, t));
    ++Prompts;
    ORVANE_TRY(auto challenge, base::Base64URLDecode(t.Challenge));
    ORVANE_TRY(auto a, Assert(challenge));
    return adminclient::ProverAnswer{a, ""};
  };
}

base::Result<std::string> Admin::Assert(std::string_view challenge) {
  // The allow-list holds only this admin's credential.
  return Dev->Assert(kRP, std::string(challenge), {CredentialID});
}

std::vector<adminclient::StepUpTicket> Admin::Tickets() const {
  std::lock_guard lock(mu_);
  return tickets_;
}

}  // namespace orvane::testsupport
