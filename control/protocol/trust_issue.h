// The producing side of trust and discovery documents: what a control plane (the stand-in, or a
// test) serves. Each signer must match what the parsers check, so a document made here
// evaluates and verifies there.
#pragma once

#include <string>
#include <string_view>

#include "control/base/result.h"
#include "control/base/time.h"
#include "control/protocol/keys.h"
#include "control/protocol/trust.h"

namespace orvane::protocol {

// Signs a trust document with the org's anchor key: the envelope's bytes. The document's
// "anchor" must name the signer's key (it is what clients pin).
base::Result<std::string> SignTrustDoc(Signer& anchor, const TrustDoc& doc);

// The document that follows `prev` in its chain: the next epoch, "prev" set to the hash of the
// previous envelope's bytes, "anchor" moved to prev's "anchor_next" when it had one.
TrustDoc NextTrustDoc(const TrustDoc& prev, std::string_view prevRaw);

// Signs a discovery with a controller key: the envelope's bytes. At least one trust document
// it lists must vouch for the key at `now` under the discovery's controller id, else the
// discovery could never verify and an error says so.
base::Result<std::string> SignDiscovery(Signer& controller, const Discovery& disc,
                                        base::TimePoint now);

}  // namespace orvane::protocol
