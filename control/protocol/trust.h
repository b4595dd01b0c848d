// An org's signed trust documents and the controller's discovery document. Trust documents form
// a chain (each names the hash of the one before and a higher epoch) signed by the org's anchor
// key, so a client that pinned the anchor follows the org through key rotations without
// trusting the server that hands the documents out.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"

namespace orvane::protocol {

inline const base::Error& ErrBadKey = ErrInvalidPublicKey;
inline const base::Error& ErrBadPurpose = ErrPurpose;
inline const base::Error ErrDiscovery =
    base::Error::Sentinel("protocol: discovery doesn't verify against the pinned anchor");
inline const base::Error ErrTrustMalformed = base::Error::Sentinel("trust: malformed doc");
inline const base::Error ErrTrustWrongAnchor =
    base::Error::Sentinel("trust: not signed by the pinned anchor");
inline const base::Error ErrTrustUnsigned =
    base::Error::Sentinel("trust: signature doesn't verify");
inline const base::Error ErrTrustOrg = base::Error::Sentinel("trust: doc is for another org");
inline const base::Error ErrTrustEpoch =
    base::Error::Sentinel("trust: epoch not greater than the stored one");
inline const base::Error ErrTrustChain =
    base::Error::Sentinel("trust: prev doesn't match the stored doc");
inline const base::Error ErrTrustNotYet =
    base::Error::Sentinel("trust: not_before hasn't passed");

inline constexpr std::string_view kPurposeTrust = "trust";
inline constexpr std::string_view kPurposeDiscovery = "disc";

// A key as trust and discovery documents carry it.
struct TrustKey {
  std::string Kid;
  std::string Alg;
  std::string Pub;       // raw key in base64url
  std::string NotAfter;  // RFC 3339; empty when the key doesn't expire

  // The key, after checking that it is valid and recomputes to Kid.
  base::Result<protocol::PublicKey> PublicKey() const;
  bool operator==(const TrustKey&) const = default;
};

// The trust key for a public key (kid and pub filled in).
TrustKey TrustKeyFor(const protocol::PublicKey& key, std::string notAfter = "");

struct TrustController {
  std::string ID;
  std::vector<std::string> URLs;
  std::optional<std::string> TLSSPKI;
  std::vector<TrustKey> Keys;
  bool operator==(const TrustController&) const = default;
};

struct TrustCA {
  std::string CASha;
  std::string State;
  bool operator==(const TrustCA&) const = default;
};

struct TrustDoc {
  std::int64_t PV = 1;
  std::string Org;
  std::string Handle;       // left out when empty
  std::string DisplayName;  // left out when empty
  std::int64_t Epoch = 0;
  std::optional<std::string> Prev;  // envelope hash of the previous document, or null
  TrustKey Anchor;
  std::optional<TrustKey> AnchorNext;
  TrustController Controller;
  std::vector<TrustCA> CAs;
  std::vector<TrustCA> AdmittedUnregistered;  // left out when empty
  std::string NotBefore;                      // RFC 3339

  // The controller key with this kid that hasn't expired at now; ErrUnauthenticated otherwise.
  base::Result<protocol::PublicKey> ControllerKey(std::string_view kid, base::TimePoint now) const;
  std::set<std::string> OwnCAs() const;
  std::set<std::string> Unregistered() const;
  bool operator==(const TrustDoc&) const = default;
};

base::json::Value ToJSON(const TrustKey& k);
base::json::Value ToJSON(const TrustDoc& d);
base::Result<TrustKey> TrustKeyFromJSON(const base::json::Value& v);
base::Result<TrustDoc> TrustDocFromJSON(const base::json::Value& v);

struct ParsedTrustDoc {
  Envelope Env;
  TrustDoc Doc;
};

// The envelope (purpose "trust", 4 MiB) and its document, decoded strictly.
base::Result<ParsedTrustDoc> ParseTrustDoc(std::string_view raw);

struct TrustEvaluation;

// What a client has pinned for one org.
struct TrustState {
  std::string Org;
  std::string PinnedAnchor;        // an anchor key id
  std::optional<TrustDoc> Current;  // left out when none
  std::string CurrentRaw;          // its envelope bytes; empty when none

  // Checks a new document against this state; on success the state to keep next and the
  // accepted document. On failure the caller keeps this state as it is.
  base::Result<TrustEvaluation> Evaluate(std::string_view raw, base::TimePoint now) const;
  bool operator==(const TrustState&) const = default;
};

struct TrustEvaluation {
  TrustState Next;
  TrustDoc Doc;
};

base::json::Value ToJSON(const TrustState& s);
base::Result<TrustState> TrustStateFromJSON(const base::json::Value& v);

struct DiscoveryController {
  std::string ID;
  std::vector<TrustKey> Keys;
  bool operator==(const DiscoveryController&) const = default;
};

struct Discovery {
  std::vector<std::int64_t> PV;
  DiscoveryController Controller;
  std::string Build;                  // left out when empty
  std::vector<std::string> Features;  // left out when empty
  std::int64_t ServerTs = 0;
  std::vector<std::string> Trust;  // trust-document envelopes, their exact bytes
  bool SameTPMChain = false;       // left out when false
  bool operator==(const Discovery&) const = default;
};

// The discovery as JSON text, keys in byte order, trust envelopes embedded byte for byte.
std::string MarshalDiscovery(const Discovery& d);
// Decodes a discovery body strictly (4 MiB).
base::Result<Discovery> ParseDiscoveryBody(std::string_view body);

struct VerifiedDiscovery {
  Discovery Disc;
  TrustDoc Doc;     // the trust document that vouched for the discovery
  TrustState State;  // the state after that document
};

// Verifies a discovery envelope against a state; every failure wraps ErrDiscovery.
base::Result<VerifiedDiscovery> VerifyDiscovery(std::string_view raw, base::TimePoint now,
                                                const TrustState& state);

}  // namespace orvane::protocol
