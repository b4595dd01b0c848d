/*
 * Signs trust and discovery documents on the producing side, checking beforehand the same
 * conditions that Evaluate and VerifyDiscovery later apply to them.
 */
#include "control/protocol/trust_issue.h"

#include "control/base/json.h"
#include "control/protocol/envelope.h"

namespace orvane::protocol {

base::Result<std::string> SignTrustDoc(Signer& anchor, const TrustDoc& doc) {
  // Evaluate requires the envelope's kid and the document's anchor kid to be the same pinned key.
  if (doc.Anchor.Kid != anchor.Public().Kid())
    return base::Error("trust: the doc's anchor isn't the signing key");
  ORVANE_TRY(auto env, Seal(anchor, kPurposeTrust, base::json::Marshal(ToJSON(doc)), false));
  return env.Marshal();
}

// Copies everything else, not_before included. The new anchor is the key the previous document
// announced, matching the pin Evaluate moves.
TrustDoc NextTrustDoc(const TrustDoc& prev, std::string_view prevRaw) {
  TrustDoc next = prev;
  next.Epoch = prev.Epoch + 1;
  next.Prev = EnvelopeHash(prevRaw);
  if (prev.AnchorNext) {
    next.Anchor = *prev.AnchorNext;
    next.AnchorNext.reset();
  }
  return next;
}

base::Result<std::string> SignDiscovery(Signer& controller, const Discovery& disc,
                                        base::TimePoint now) {
  std::string kid = controller.Public().Kid();
  bool vouched = false;
  // Entries that don't parse are skipped; only the controller id and the key's presence and expiry
  // are checked, not the anchor or the chain.
  for (const auto& raw : disc.Trust) {
    auto parsed = ParseTrustDoc(raw);
    if (parsed && parsed->Doc.Controller.ID == disc.Controller.ID &&
        parsed->Doc.ControllerKey(kid, now)) {
      vouched = true;
      break;
    }
  }
  if (!vouched)
    return base::Error("trust: no listed trust doc vouches for the discovery's signing key");
  ORVANE_TRY(auto env, Seal(controller, kPurposeDiscovery, MarshalDiscovery(disc), false));
  return env.Marshal();
}

}  // namespace orvane::protocol
