// An org with an anchor key and a controller key, and the documents it signs, for the tests of
// trust documents, discovery and org names.
#pragma once

#include <string>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"
#include "control/protocol/trust.h"
#include "control/protocol/trust_issue.h"

namespace orvane::protocol::testing {

inline base::TimePoint At(const std::string& rfc3339) { return *base::ParseRFC3339(rfc3339); }
inline base::TimePoint Now() { return At("2026-12-15T00:00:00Z"); }

struct TestOrg {
  Ed25519Signer anchor = NewEd25519Signer();
  Ed25519Signer controller = NewEd25519Signer();
  std::string org = "org_7q3";
  std::string controllerID = "ctl-eu-1";

  TrustDoc Doc() const {
    TrustDoc d;
    d.PV = 1;
    d.Org = org;
    d.DisplayName = "Acme Labs";
    d.Epoch = 1;
    d.Anchor = TrustKeyFor(anchor.Public());
    d.Controller.ID = controllerID;
    d.Controller.URLs = {"https://ctl.example.net"};
    d.Controller.Keys = {TrustKeyFor(controller.Public())};
    d.CAs = {{"sha-a", "active"}, {"sha-b", "retired"}};
    d.NotBefore = "2026-01-01T00:00:00Z";
    return d;
  }

  std::string Sign(const TrustDoc& d) {
    auto raw = SignTrustDoc(anchor, d);
    return raw ? *raw : std::string();
  }

  TrustState Pin() const {
    TrustState s;
    s.PinnedAnchor = anchor.Public().Kid();
    return s;
  }

  Discovery Disc(std::vector<std::string> trust) const {
    Discovery disc;
    disc.PV = {1};
    disc.Controller.ID = controllerID;
    disc.Controller.Keys = {TrustKeyFor(controller.Public())};
    disc.ServerTs = 1765756800000;
    disc.Trust = std::move(trust);
    return disc;
  }
};

// Seals any body as purpose p with any signer, for documents the issuing helpers refuse to make.
inline std::string SealRaw(Signer& s, std::string_view p, const std::string& body) {
  auto env = Seal(s, p, body, false);
  return env ? env->Marshal() : std::string();
}

}  // namespace orvane::protocol::testing
