/*
 * Reads and writes trust documents, pinned trust state and discovery documents as JSON, and checks
 * them. ParseTrustDoc opens a signed trust envelope, and TrustState::Evaluate checks it against
 * what a client has stored, returning the state to keep next. VerifyDiscovery opens a discovery
 * envelope, evaluates the trust envelopes embedded in it against the caller's state, and accepts
 * it once one of them lists the signing key under the same controller id. Trust envelopes stay as
 * their exact bytes throughout, because each later document links to the one before by envelope
 * hash.
 */
#include "control/protocol/trust.h"

#include <fmt/format.h>

#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/json_fields.h"

namespace orvane::protocol {

using base::json::Value;
namespace d = detail;

// Decodes Pub, builds the key with Alg and requires its computed kid to equal the stored Kid, so a
// Kid paired with some other key's bytes is refused.
base::Result<protocol::PublicKey> TrustKey::PublicKey() const {
  auto raw = base::Base64URLDecode(Pub);
  if (!raw) return ErrBadKey;
  protocol::PublicKey key{Alg, *raw};
  ORVANE_CHECK(key.Validate());
  if (key.Kid() != Kid) return base::Detail(ErrBadKey, "key doesn't recompute to kid " + Kid);
  return key;
}

TrustKey TrustKeyFor(const protocol::PublicKey& key, std::string notAfter) {
  return TrustKey{key.Kid(), key.Alg, base::Base64URLEncode(key.Raw), std::move(notAfter)};
}

// Takes the first key with a matching kid and never looks at later ones with the same kid. An
// empty NotAfter means no expiry; a NotAfter that doesn't parse counts as passed, as does one
// before now.
base::Result<protocol::PublicKey> TrustDoc::ControllerKey(std::string_view kid,
                                                          base::TimePoint now) const {
  for (const auto& k : Controller.Keys) {
    if (k.Kid != kid) continue;
    if (!k.NotAfter.empty()) {
      auto t = base::ParseRFC3339(k.NotAfter);
      if (!t || *t < now) return ErrUnauthenticated;
    }
    return k.PublicKey();
  }
  return ErrUnauthenticated;
}

std::set<std::string> TrustDoc::OwnCAs() const {
  std::set<std::string> out;
  for (const auto& ca : CAs) out.insert(ca.CASha);
  return out;
}

std::set<std::string> TrustDoc::Unregistered() const {
  std::set<std::string> out;
  for (const auto& ca : AdmittedUnregistered) out.insert(ca.CASha);
  return out;
}

// --- JSON ---------------------------------------------------------------------------------

namespace {

Value caList(const std::vector<TrustCA>& cas) {
  Value a = Value::array();
  for (const auto& ca : cas) a.push_back(Value{{"ca_sha", ca.CASha}, {"state", ca.State}});
  return a;
}

Value keyList(const std::vector<TrustKey>& keys) {
  Value a = Value::array();
  for (const auto& k : keys) a.push_back(ToJSON(k));
  return a;
}

Value stringList(const std::vector<std::string>& xs) {
  Value a = Value::array();
  for (const auto& x : xs) a.push_back(x);
  return a;
}

// Clears out first, so an absent field gives an empty list rather than earlier contents; one bad
// element fails the whole list.
base::Status readKeyList(const Value& obj, std::string_view key, std::vector<TrustKey>& out) {
  out.clear();
  const Value* v = d::member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return base::Error(fmt::format("field {} isn't a list", base::Quote(key)));
  for (const auto& e : *v) {
    ORVANE_TRY(auto k, TrustKeyFromJSON(e));
    out.push_back(std::move(k));
  }
  return {};
}

base::Status readCAList(const Value& obj, std::string_view key, std::vector<TrustCA>& out) {
  out.clear();
  const Value* v = d::member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return base::Error(fmt::format("field {} isn't a list", base::Quote(key)));
  for (const auto& e : *v) {
    TrustCA ca;
    // A null element becomes an empty TrustCA, as a null key becomes an empty TrustKey.
    if (!e.is_null()) {
      ORVANE_CHECK(d::requireObject(e, "a CA"));
      ORVANE_CHECK(d::readString(e, "ca_sha", ca.CASha));
      ORVANE_CHECK(d::readString(e, "state", ca.State));
    }
    out.push_back(std::move(ca));
  }
  return {};
}

}  // namespace

Value ToJSON(const TrustKey& k) {
  Value v{{"kid", k.Kid}, {"alg", k.Alg}, {"pub", k.Pub}};
  if (!k.NotAfter.empty()) v["not_after"] = k.NotAfter;
  return v;
}

base::Result<TrustKey> TrustKeyFromJSON(const Value& v) {
  TrustKey k;
  // A null key reads as an all-empty TrustKey without error; Evaluate still refuses it as an
  // anchor, because its empty Kid can't equal the non-empty pinned kid.
  if (v.is_null()) return k;
  ORVANE_CHECK(d::requireObject(v, "a key"));
  ORVANE_CHECK(d::readString(v, "kid", k.Kid));
  ORVANE_CHECK(d::readString(v, "alg", k.Alg));
  ORVANE_CHECK(d::readString(v, "pub", k.Pub));
  ORVANE_CHECK(d::readString(v, "not_after", k.NotAfter));
  return k;
}

Value ToJSON(const TrustDoc& doc) {
  Value ctl{{"id", doc.Controller.ID},
            {"urls", stringList(doc.Controller.URLs)},
            {"tls_spki", doc.Controller.TLSSPKI ? Value(*doc.Controller.TLSSPKI) : Value()},
            {"keys", keyList(doc.Controller.Keys)}};
  // prev and tls_spki are written as null when unset, while handle, display_name and
  // admitted_unregistered are left out when empty.
  Value v{{"pv", doc.PV},
          {"org", doc.Org},
          {"epoch", doc.Epoch},
          {"prev", doc.Prev ? Value(*doc.Prev) : Value()},
          {"anchor", ToJSON(doc.Anchor)},
          {"anchor_next", doc.AnchorNext ? ToJSON(*doc.AnchorNext) : Value()},
          {"controller", ctl},
          {"cas", caList(doc.CAs)},
          {"not_before", doc.NotBefore}};
  if (!doc.Handle.empty()) v["handle"] = doc.Handle;
  if (!doc.DisplayName.empty()) v["display_name"] = doc.DisplayName;
  if (!doc.AdmittedUnregistered.empty())
    v["admitted_unregistered"] = caList(doc.AdmittedUnregistered);
  return v;
}

base::Result<TrustDoc> TrustDocFromJSON(const Value& v) {
  TrustDoc doc;
  ORVANE_CHECK(d::requireObject(v, "the trust doc"));
  ORVANE_CHECK(d::readInt(v, "pv", doc.PV));
  ORVANE_CHECK(d::readString(v, "org", doc.Org));
  ORVANE_CHECK(d::readString(v, "handle", doc.Handle));
  ORVANE_CHECK(d::readString(v, "display_name", doc.DisplayName));
  ORVANE_CHECK(d::readInt(v, "epoch", doc.Epoch));
  ORVANE_CHECK(d::readOptString(v, "prev", doc.Prev));
  if (const Value* a = d::member(v, "anchor")) {
    ORVANE_TRY(doc.Anchor, TrustKeyFromJSON(*a));
  }
  if (const Value* a = d::member(v, "anchor_next")) {
    ORVANE_TRY(auto k, TrustKeyFromJSON(*a));
    doc.AnchorNext = std::move(k);
  }
  if (const Value* c = d::member(v, "controller")) {
    ORVANE_CHECK(d::requireObject(*c, "the controller"));
    ORVANE_CHECK(d::readString(*c, "id", doc.Controller.ID));
    ORVANE_CHECK(d::readStringList(*c, "urls", doc.Controller.URLs));
    ORVANE_CHECK(d::readOptString(*c, "tls_spki", doc.Controller.TLSSPKI));
    ORVANE_CHECK(readKeyList(*c, "keys", doc.Controller.Keys));
  }
  ORVANE_CHECK(readCAList(v, "cas", doc.CAs));
  ORVANE_CHECK(readCAList(v, "admitted_unregistered", doc.AdmittedUnregistered));
  ORVANE_CHECK(d::readString(v, "not_before", doc.NotBefore));
  return doc;
}

// current_raw is standard base64, not base64url like a key's pub, and is left out when empty;
// reading decodes it back only when it is non-empty.
Value ToJSON(const TrustState& s) {
  Value v{{"org", s.Org}, {"pinned_anchor", s.PinnedAnchor}};
  if (s.Current) v["current"] = ToJSON(*s.Current);
  if (!s.CurrentRaw.empty()) v["current_raw"] = base::Base64Encode(s.CurrentRaw);
  return v;
}

base::Result<TrustState> TrustStateFromJSON(const Value& v) {
  TrustState s;
  ORVANE_CHECK(d::requireObject(v, "the trust state"));
  ORVANE_CHECK(d::readString(v, "org", s.Org));
  ORVANE_CHECK(d::readString(v, "pinned_anchor", s.PinnedAnchor));
  if (const Value* c = d::member(v, "current")) {
    ORVANE_TRY(auto doc, TrustDocFromJSON(*c));
    s.Current = std::move(doc);
  }
  std::string raw;
  ORVANE_CHECK(d::readString(v, "current_raw", raw));
  if (!raw.empty()) {
    auto bytes = base::Base64Decode(raw);
    if (!bytes) return base::Error("field \"current_raw\" isn't base64");
    s.CurrentRaw = std::move(*bytes);
  }
  return s;
}

// --- Parsing and evaluating -----------------------------------------------------------------

base::Result<ParsedTrustDoc> ParseTrustDoc(std::string_view raw) {
  // Errors from the envelope and from ParseEnvelope's purpose check pass through as they are;
  // body, JSON and field failures all become ErrTrustMalformed carrying the cause's message.
  ORVANE_TRY(auto env, ParseEnvelope(raw, kEnvelopeLimit));
  if (env.P != kPurposeTrust) return ErrBadPurpose;
  auto body = env.Body();
  if (!body) return base::Detail(ErrTrustMalformed, body.error().Message());
  auto v = DecodeStrict(*body, kEnvelopeLimit);
  if (!v) return base::Detail(ErrTrustMalformed, v.error().Message());
  auto doc = TrustDocFromJSON(*v);
  if (!doc) return base::Detail(ErrTrustMalformed, doc.error().Message());
  return ParsedTrustDoc{std::move(env), std::move(*doc)};
}

// The anchor kid is compared on the state, the envelope and the document before any key is
// decoded. The signature is verified before any document field decides anything.
base::Result<TrustEvaluation> TrustState::Evaluate(std::string_view raw,
                                                   base::TimePoint now) const {
  ORVANE_TRY(auto parsed, ParseTrustDoc(raw));
  const TrustDoc& doc = parsed.Doc;
  // An empty PinnedAnchor refuses every document, so a state must be seeded with an anchor kid
  // before its first use.
  if (PinnedAnchor.empty() || parsed.Env.Kid != PinnedAnchor || doc.Anchor.Kid != PinnedAnchor)
    return ErrTrustWrongAnchor;
  auto anchor = doc.Anchor.PublicKey();
  if (!anchor || anchor->Alg != kAlgEd25519) return ErrTrustWrongAnchor;
  if (!parsed.Env.Verify(*anchor)) return ErrTrustUnsigned;
  // An empty Org accepts any org; the accepted org is then stored in next.Org, so later documents
  // must match it.
  if (!Org.empty() && doc.Org != Org) return ErrTrustOrg;
  // With no stored document there is no epoch or chain check. Otherwise, with epoch 3 stored,
  // epoch 3 is refused and 4 or 9 passes, provided prev equals the hash of the stored envelope's
  // exact bytes.
  if (Current) {
    if (doc.Epoch <= Current->Epoch) return ErrTrustEpoch;
    if (!doc.Prev || *doc.Prev != EnvelopeHash(CurrentRaw)) return ErrTrustChain;
  }
  auto notBefore = base::ParseRFC3339(doc.NotBefore);
  if (!notBefore) return base::Detail(ErrTrustMalformed, "not_before isn't RFC 3339");
  if (*notBefore > now) return ErrTrustNotYet;

  TrustState next;
  next.Org = doc.Org;
  next.PinnedAnchor = PinnedAnchor;
  // Rotation: the following document must be signed by the announced key, since the next Evaluate
  // compares against next.PinnedAnchor. A bad announcement is refused here, before it replaces the
  // pin.
  if (doc.AnchorNext) {
    auto k = doc.AnchorNext->PublicKey();
    if (!k || k->Alg != kAlgEd25519)
      return base::Detail(ErrTrustMalformed, "anchor_next isn't an ed25519 key");
    next.PinnedAnchor = doc.AnchorNext->Kid;
  }
  next.Current = doc;
  next.CurrentRaw = std::string(raw);
  return TrustEvaluation{std::move(next), doc};
}

// --- Discovery ------------------------------------------------------------------------------

std::string MarshalDiscovery(const Discovery& disc) {
  // Every key but "trust" goes through the JSON writer; the trust envelopes are spliced in as
  // they are, since their hashes are taken over their exact bytes.
  Value v{{"pv", disc.PV},
          {"controller", Value{{"id", disc.Controller.ID}, {"keys", keyList(disc.Controller.Keys)}}},
          {"server_ts", disc.ServerTs}};
  if (!disc.Build.empty()) v["build"] = disc.Build;
  if (!disc.Features.empty()) v["features"] = stringList(disc.Features);
  if (disc.SameTPMChain) v["same_tpm_chain"] = true;
  std::string trust = "[";
  for (std::size_t i = 0; i < disc.Trust.size(); ++i) {
    if (i > 0) trust += ',';
    trust += disc.Trust[i];
  }
  trust += ']';
  v["trust"] = nullptr;  // placeholder that keeps the key order
  std::string out = "{";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ',';
    first = false;
    out += base::json::String(it.key());
    out += ':';
    out += it.key() == "trust" ? trust : base::json::Marshal(it.value());
  }
  out += '}';
  return out;
}

// The whole body is decoded strictly first. The trust elements are then cut from the body text by
// rawMembers and rawElements, so each entry keeps its envelope's exact bytes for hashing and for
// comparison with CurrentRaw.
base::Result<Discovery> ParseDiscoveryBody(std::string_view body) {
  ORVANE_TRY(auto v, DecodeStrict(body, kEnvelopeLimit));
  Discovery disc;
  ORVANE_CHECK(d::readIntList(v, "pv", disc.PV));
  if (const Value* c = d::member(v, "controller")) {
    ORVANE_CHECK(d::requireObject(*c, "the controller"));
    ORVANE_CHECK(d::readString(*c, "id", disc.Controller.ID));
    ORVANE_CHECK(readKeyList(*c, "keys", disc.Controller.Keys));
  }
  ORVANE_CHECK(d::readString(v, "build", disc.Build));
  ORVANE_CHECK(d::readStringList(v, "features", disc.Features));
  ORVANE_CHECK(d::readInt(v, "server_ts", disc.ServerTs));
  ORVANE_CHECK(d::readBool(v, "same_tpm_chain", disc.SameTPMChain));
  if (const Value* t = d::member(v, "trust")) {
    if (!t->is_array()) return base::Error("field \"trust\" isn't a list");
    ORVANE_TRY(auto members, d::rawMembers(body));
    for (const auto& [key, raw] : members) {
      if (key != "trust") continue;
      ORVANE_TRY(auto elems, d::rawElements(raw));
      for (auto e : elems) disc.Trust.emplace_back(e);
    }
  }
  return disc;
}

namespace {

base::Error discoveryError(const base::Error& cause) {
  return base::Detail(ErrDiscovery, cause.Message());
}

}  // namespace

// Every failure, envelope errors included, goes out through discoveryError as ErrDiscovery with
// the cause's message.
base::Result<VerifiedDiscovery> VerifyDiscovery(std::string_view raw, base::TimePoint now,
                                                const TrustState& state) {
  auto env = ParseEnvelope(raw, kEnvelopeLimit);
  if (!env) return discoveryError(env.error());
  if (env->P != kPurposeDiscovery) return discoveryError(ErrBadPurpose);
  auto body = env->Body();
  if (!body) return discoveryError(body.error());
  auto disc = ParseDiscoveryBody(*body);
  if (!disc) return discoveryError(disc.error());

  // Holds the latest entry's failure; with no trust entries this message is what the caller gets.
  base::Error last("no trust doc in discovery");
  // Each entry is checked against the caller's original state, not the entry before it. With epoch
  // 3 stored, entries for epochs 4 and 5 accept 4; 5 alone would fail the chain check, because its
  // prev names 4.
  for (const auto& entry : disc->Trust) {
    TrustDoc doc;
    TrustState after;
    // An entry identical to the stored envelope is taken as it is, since Evaluate would refuse it
    // for not raising the epoch; the state then stays unchanged.
    if (state.Current && !state.CurrentRaw.empty() && entry == state.CurrentRaw) {
      doc = *state.Current;
      after = state;
    } else {
      auto ev = state.Evaluate(entry, now);
      if (!ev) {
        last = ev.error();
        continue;
      }
      doc = std::move(ev->Doc);
      after = std::move(ev->Next);
    }
    auto key = doc.ControllerKey(env->Kid, now);
    if (!key) {
      last = base::WrapAs(fmt::format("signing key {} isn't a current controller key of the "
                                      "trust doc: {}",
                                      env->Kid, key.error().Message()),
                          key.error());
      continue;
    }
    if (!env->Verify(*key)) {
      last = ErrUnauthenticated;
      continue;
    }
    if (doc.Controller.ID != disc->Controller.ID) {
      last = base::Error(fmt::format("discovery names controller {}, the trust doc {}",
                                     base::Quote(disc->Controller.ID),
                                     base::Quote(doc.Controller.ID)));
      continue;
    }
    // The state returned is the one the caller should store; the caller's own state is never
    // changed here.
    return VerifiedDiscovery{std::move(*disc), std::move(doc), std::move(after)};
  }
  return discoveryError(last);
}

}  // namespace orvane::protocol
