#include "control/registry/statement.h"

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/envelope.h"
#include "control/protocol/json_fields.h"

namespace orvane::registry {

namespace d = protocol::detail;

std::string StatementEnvelope::Marshal() const {
  base::json::Ordered sigs = base::json::Ordered::array();
  for (const auto& s : Sigs) {
    base::json::Ordered o;
    o["kid"] = s.Kid;
    o["alg"] = s.Alg;
    o["role"] = s.Role;
    o["s"] = s.S;
    sigs.push_back(std::move(o));
  }
  base::json::Ordered env;
  env["tv"] = TV;
  env["p"] = P;
  env["b"] = B;
  env["sigs"] = std::move(sigs);
  return base::json::Marshal(env);
}

std::string Hash(std::string_view body) { return base::Base64URLEncode(base::Sha256(body)); }

base::Result<Parsed> ParseStatement(std::string_view raw) {
  ORVANE_TRY(auto v, base::json::DecodeStrict(raw, protocol::kEnvelopeLimit));
  Parsed out;
  ORVANE_CHECK(d::readInt(v, "tv", out.Env.TV));
  out.Env.P.clear();
  ORVANE_CHECK(d::readString(v, "p", out.Env.P));
  ORVANE_CHECK(d::readString(v, "b", out.Env.B));
  if (const auto* sigs = d::member(v, "sigs")) {
    if (!sigs->is_array()) return base::Error("field \"sigs\" isn't a list");
    for (const auto& e : *sigs) {
      Sig s;
      ORVANE_CHECK(d::requireObject(e, "a signature"));
      ORVANE_CHECK(d::readString(e, "kid", s.Kid));
      ORVANE_CHECK(d::readString(e, "alg", s.Alg));
      ORVANE_CHECK(d::readString(e, "role", s.Role));
      ORVANE_CHECK(d::readString(e, "s", s.S));
      out.Env.Sigs.push_back(std::move(s));
    }
  }
  if (out.Env.TV != 1 || out.Env.P != "registry") return ErrNotStatement;
  auto body = base::Base64URLDecode(out.Env.B);
  if (!body) return ErrBodyNotBase64;
  out.Body = std::move(*body);
  ORVANE_TRY(auto st, base::json::DecodeStrict(out.Body, protocol::kEnvelopeLimit));
  ORVANE_CHECK(d::readInt(st, "pv", out.St.PV));
  ORVANE_CHECK(d::readString(st, "type", out.St.Type));
  ORVANE_CHECK(d::readString(st, "org", out.St.Org));
  ORVANE_CHECK(d::readInt(st, "oseq", out.St.OSeq));
  ORVANE_CHECK(d::readOptString(st, "oprev", out.St.OPrev));
  ORVANE_CHECK(d::readInt(st, "ts", out.St.Ts));
  if (st.contains("payload")) {
    ORVANE_TRY(auto members, d::rawMembers(out.Body));
    for (const auto& [k, rawValue] : members)
      if (k == "payload") out.St.Payload = std::string(rawValue);
  }
  out.Hash = Hash(out.Body);
  return out;
}

}  // namespace orvane::registry
