#include "control/approvalprompt/approvalprompt.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/utf8.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"

namespace orvane::approvalprompt {

namespace json = base::json;

namespace {

constexpr std::size_t kRetireLimit = 65536;

// Reads an optional string member; a member of another type is an error.
base::Status readString(const json::Value& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error(fmt::format("{} isn't a string", base::Quote(key)));
  out = it->get<std::string>();
  return {};
}

base::Status readStringList(const json::Value& o, const char* key,
                            std::vector<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_array()) return base::Error(fmt::format("{} isn't a list", base::Quote(key)));
  for (const auto& e : *it) {
    if (!e.is_string())
      return base::Error(fmt::format("{} holds something other than text", base::Quote(key)));
    out.push_back(e.get<std::string>());
  }
  return {};
}

// Bytes inside JSON travel as standard base64 with padding.
base::Status readBytes(const json::Value& o, const char* key, std::string& out) {
  std::string text;
  ORVANE_CHECK(readString(o, key, text));
  if (text.empty()) {
    out.clear();
    return {};
  }
  auto raw = base::Base64Decode(text);
  if (!raw) return base::Wrap(fmt::format("{} isn't base64", base::Quote(key)), raw.error());
  out = std::move(*raw);
  return {};
}

base::Status readBytesList(const json::Value& o, const char* key, std::vector<std::string>& out) {
  std::vector<std::string> texts;
  ORVANE_CHECK(readStringList(o, key, texts));
  for (const auto& t : texts) {
    auto raw = base::Base64Decode(t);
    if (!raw) return base::Wrap(fmt::format("{} isn't base64", base::Quote(key)), raw.error());
    out.push_back(std::move(*raw));
  }
  return {};
}

// Numbers read generically are 64-bit floats; written back they print as such.
json::Value asFloats(const json::Value& v) {
  if (v.is_number()) return json::Value(v.get<double>());
  if (v.is_array()) {
    json::Value a = json::Value::array();
    for (const auto& e : v) a.push_back(asFloats(e));
    return a;
  }
  if (v.is_object()) {
    json::Value o = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = asFloats(it.value());
    return o;
  }
  return v;
}

std::string sortedJoined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += v[i];
  }
  return out;
}

// The body as compact JSON with long strings cut by bytes (the words' rendering).
json::Value cutBytes(const json::Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 96) return json::Value(fmt::format("{}...({} chars)", s.substr(0, 24), s.size()));
    return v;
  }
  if (v.is_array()) {
    json::Value a = json::Value::array();
    for (const auto& e : v) a.push_back(cutBytes(e));
    return a;
  }
  if (v.is_object()) {
    json::Value o = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = cutBytes(it.value());
    return o;
  }
  return v;
}

std::string bodyFields(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return fmt::format("({} bytes, not JSON)", body.size());
  return json::Marshal(cutBytes(asFloats(*v)));
}

std::string statementWhat(const registry::Statement& s) {
  return fmt::format("registry {} statement #{} for {}", s.Type, s.OSeq, s.Org);
}

base::Result<Body> statementBody(const std::string& envelope) {
  auto p = registry::ParseStatement(envelope);
  if (!p) return base::Wrap("a statement in the approval", p.error());
  return Body{statementWhat(p->St), p->Body};
}

base::Status appendStatements(const std::vector<std::string>& envelopes, std::vector<Body>& out) {
  for (const auto& e : envelopes) {
    ORVANE_TRY(auto b, statementBody(e));
    out.push_back(std::move(b));
  }
  return {};
}

base::Result<json::Value> readDetail(const View& v) {
  auto d = json::Parse(v.Detail.empty() ? std::string_view("null") : std::string_view(v.Detail));
  if (!d) return base::Wrap("approval detail", d.error());
  if (!d->is_object()) {
    if (d->is_null()) return json::Value::object();
    return base::Error("approval detail: it isn't an object");
  }
  return *d;
}

// Checks an org-retire body and gives its description; every refusal names the body.
base::Result<std::string> retireWhat(const View& v, const std::string& body,
                                     const std::vector<std::string>& envelopes) {
  const auto& a = v.Approval;
  auto refuse = [&](std::string_view why) {
    return base::Error(
        fmt::format("approval {}: its org-retire body {}; refusing to sign it", a.ID, why));
  };
  if (!json::CheckStrict(body, kRetireLimit))
    return refuse("isn't strict JSON (a duplicate key, or over the size limit)");
  auto notRetire = fmt::format("isn't a retire or cancel of org {}", a.Org);
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return refuse(notRetire);
  static const std::set<std::string> allowed = {"pv", "org", "op", "deletion", "class"};
  for (auto it = parsed->begin(); it != parsed->end(); ++it)
    if (!allowed.contains(it.key())) return refuse(notRetire);
  std::string org, op, deletion, klass;
  if (!readString(*parsed, "org", org) || !readString(*parsed, "op", op) ||
      !readString(*parsed, "deletion", deletion) || !readString(*parsed, "class", klass))
    return refuse(notRetire);
  auto pv = parsed->find("pv");
  bool pvOne = pv != parsed->end() && pv->is_number() && pv->get<double>() == 1.0;
  if (!pvOne || org != a.Org || (op != "retire" && op != "cancel")) return refuse(notRetire);
  static const RE2 deletionRe("^odl_[0-9A-HJKMNP-TV-Z]{26}$");
  if (!RE2::FullMatch(deletion, deletionRe) ||
      (klass != "owner" && klass != "operator" && klass != "legal"))
    return refuse("has a malformed deletion id or class");
  auto notCA = fmt::format("covers a statement that isn't a ca-retire of org {}", a.Org);
  if (op == "cancel" && !envelopes.empty()) return refuse(notCA);
  for (const auto& e : envelopes) {
    auto p = registry::ParseStatement(e);
    if (!p) return base::Wrap("a statement in the approval", p.error());
    if (p->St.Type != "ca-retire" || p->St.Org != a.Org) return refuse(notCA);
  }
  return std::string(op == "retire"
                         ? "signer: retire this org's keys (destroyed after the signer's window)"
                         : "signer: cancel the retirement of this org's keys");
}

void walk(const json::Value& v, const std::string& key, std::vector<Field>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      walk(it.value(), key.empty() ? it.key() : key + "." + it.key(), out);
    return;
  }
  if (v.is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& e : v) {
      if (!first) joined += ", ";
      first = false;
      joined += Cut(e.is_string() ? e.get<std::string>() : json::Marshal(e));
    }
    out.push_back({key, joined});
    return;
  }
  if (v.is_string()) {
    out.push_back({key, Cut(v.get<std::string>())});
    return;
  }
  out.push_back({key, json::Marshal(v)});
}

}  // namespace

// ---- records ----------------------------------------------------------------------------

bool OwnerApproval::Covers(std::string_view hash) const {
  return std::find(Hashes.begin(), Hashes.end(), hash) != Hashes.end();
}

std::string OwnerApproval::Expiry() const {
  // Date and clock to the second, then the zone; fractions dropped, a zero offset as "Z".
  if (NotAfter.size() < 20) return NotAfter;
  std::string out = NotAfter.substr(0, 19);
  std::size_t i = 19;
  if (NotAfter[i] == '.') {
    ++i;
    while (i < NotAfter.size() && NotAfter[i] >= '0' && NotAfter[i] <= '9') ++i;
  }
  std::string_view zone = std::string_view(NotAfter).substr(i);
  if (zone == "Z" || zone == "z" || zone == "+00:00" || zone == "-00:00") zone = "Z";
  out.append(zone);
  return out;
}

base::Result<OwnerApproval> OwnerApproval::FromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Error("the approval isn't an object");
  OwnerApproval a;
  ORVANE_CHECK(readString(v, "id", a.ID));
  ORVANE_CHECK(readString(v, "org", a.Org));
  ORVANE_CHECK(readString(v, "kind", a.Kind));
  ORVANE_CHECK(readStringList(v, "hashes", a.Hashes));
  ORVANE_CHECK(readString(v, "not_after", a.NotAfter));
  ORVANE_CHECK(readBytes(v, "assertion", a.Assertion));
  if (!base::ParseRFC3339(a.NotAfter))
    return base::Error("\"not_after\" isn't an RFC 3339 time");
  return a;
}

// ---- registry statements ------------------------------------------------------------------

std::optional<registry::Statement> StatementOf(std::string_view body) {
  auto v = json::Parse(body);
  if (!v || !v->is_object()) return std::nullopt;
  registry::Statement s;
  if (!readString(*v, "type", s.Type) || !readString(*v, "org", s.Org)) return std::nullopt;
  auto pl = v->find("payload");
  if (s.Type.empty() || pl == v->end() || pl->is_null()) return std::nullopt;
  s.Payload = json::Marshal(*pl);
  if (auto it = v->find("oseq"); it != v->end() && it->is_number_integer())
    s.OSeq = it->get<int64_t>();
  if (auto it = v->find("pv"); it != v->end() && it->is_number_integer())
    s.PV = it->get<int64_t>();
  return s;
}

// ---- finding a pending approval ---------------------------------------------------------

base::Result<std::string> SubjectJSON(const json::Value& subject) {
  if (subject.is_string()) {
    auto raw = base::Base64Decode(subject.get<std::string>());
    if (!raw) return base::Wrap("subject isn't base64", raw.error());
    return std::move(*raw);
  }
  return json::Marshal(subject);
}

namespace {

std::optional<View> readView(const json::Value& subject) {
  auto text = SubjectJSON(subject);
  if (!text) return std::nullopt;
  auto v = json::Parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  View out;
  if (!readString(*v, "purpose", out.Purpose)) return std::nullopt;
  auto ap = v->find("approval");
  if (ap == v->end()) return std::nullopt;
  auto a = OwnerApproval::FromJSON(*ap);
  if (!a) return std::nullopt;
  out.Approval = std::move(*a);
  if (auto d = v->find("detail"); d != v->end()) out.Detail = json::Marshal(*d);
  return out;
}

}  // namespace

base::Result<View> Pending(std::string_view listJSON, std::string_view orgID, std::string_view id,
                           base::TimePoint now) {
  auto list = json::Parse(listJSON);
  if (!list) return base::Wrap("approval list", list.error());
  if (list->is_null()) *list = json::Value::array();
  if (!list->is_array()) return base::Error("approval list: it isn't a list");
  const json::Value* row = nullptr;
  std::string rowID, kind, state;
  for (const auto& r : *list) {
    if (!r.is_object()) return base::Error("approval list: a row isn't an object");
    std::string rid, rkind, rstate;
    if (!readString(r, "id", rid) || !readString(r, "kind", rkind) ||
        !readString(r, "state", rstate))
      return base::Error("approval list: a row is malformed");
    if (!row && rid == id) {
      row = &r;
      kind = rkind;
      state = rstate;
    }
  }
  if (!row) return base::Error(fmt::format("no pending approval {}", id));
  std::optional<View> view;
  if (kind == "anchor-use") {
    if (auto s = row->find("subject"); s != row->end()) view = readView(*s);
  }
  if (!view || view->Approval.ID != id || view->Approval.Kind != "anchor-use")
    return base::Error(
        fmt::format("approval {} is a {} approval, not an Owner (anchor-use) one", id, kind));
  if (state != "pending")
    return base::Error(fmt::format("approval {} is {}, not pending", id, state));
  if (orgID.empty() || orgID != view->Approval.Org)
    return base::Error(fmt::format("approval {} is for org {}, not this profile's org {}", id,
                                   view->Approval.Org, orgID));
  auto notAfter = base::ParseRFC3339(view->Approval.NotAfter);
  if (!notAfter || !(now < *notAfter))
    return base::Error(fmt::format("approval {} expired at {}", id, view->Approval.Expiry()));
  return std::move(*view);
}

// ---- bodies, words and the challenge ------------------------------------------------------

base::Result<std::vector<Body>> Bodies(const View& v) {
  const auto& p = v.Purpose;
  const auto& a = v.Approval;
  std::vector<Body> out;
  auto detailErr = [](const base::Error& e) { return base::Wrap("approval detail", e); };
  if (p.starts_with("registry:")) {
    ORVANE_TRY(auto d, readDetail(v));
    std::vector<std::string> envs;
    if (auto s = readBytesList(d, "envelopes", envs); !s) return detailErr(s.error());
    ORVANE_CHECK(appendStatements(envs, out));
    return out;
  }
  if (p.starts_with("trust:") || p == "org-retire") {
    ORVANE_TRY(auto d, readDetail(v));
    std::string body;
    std::vector<std::string> envs;
    if (auto s = readBytes(d, "body", body); !s) return detailErr(s.error());
    if (auto s = readBytesList(d, "statements", envs); !s) return detailErr(s.error());
    if (p == "org-retire") {
      ORVANE_TRY(auto what, retireWhat(v, body, envs));
      out.push_back({what, body});
    } else {
      out.push_back({"trust doc", body});
    }
    ORVANE_CHECK(appendStatements(envs, out));
    return out;
  }
  if (p == "owner-bind" || p == "owner-unbind" || p == "owner-rotate") {
    ORVANE_TRY(auto d, readDetail(v));
    std::string body;
    if (auto s = readBytes(d, "body", body); !s) return detailErr(s.error());
    out.push_back({"Owner binding change", body});
    return out;
  }
  return base::Error(fmt::format(
      "approval {}: unknown purpose {}, so the CLI can't show what it signs", a.ID,
      base::Quote(p)));
}

base::Result<std::string> Words(const View& v, const std::vector<Body>& bodies) {
  const auto& a = v.Approval;
  std::vector<std::string> got;
  for (const auto& b : bodies) got.push_back(protocol::BodyHash(b.Bytes));
  std::vector<std::string> want = a.Hashes;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  if (bodies.empty() || got != want)
    return base::Error(fmt::format(
        "approval {}: its bodies don't hash to the approval's hashes; refusing to sign what "
        "can't be shown",
        a.ID));
  std::string words = fmt::format("approve {} for org {} (until {}), {} bodies the anchor signs:",
                                  a.ID, a.Org, a.Expiry(), bodies.size());
  for (const auto& b : bodies) words += fmt::format("\n  - {}: {}", b.What, bodyFields(b.Bytes));
  return words;
}

std::string ApprovalChallenge(const OwnerApproval& a) {
  std::string expiry = a.Expiry();
  std::string hashes = sortedJoined(a.Hashes);
  return base::Sha256(protocol::lp("orvane/1/approval", {a.Org, a.ID, a.Kind, expiry, hashes}));
}

// ---- what the prompt shows ----------------------------------------------------------------

std::string KindOf(std::string_view purpose, std::string_view body) {
  if (auto s = StatementOf(body)) return s->Type;
  if (purpose == "org-retire") {
    auto v = json::Parse(body);
    if (v && v->is_object()) {
      std::string op, deletion;
      if (readString(*v, "op", op) && readString(*v, "deletion", deletion) && !deletion.empty() &&
          (op == "retire" || op == "cancel"))
        return op;
    }
  }
  return "";
}

std::vector<Field> FieldsOf(std::string_view body) {
  std::string data(body);
  if (auto s = StatementOf(body)) data = s->Payload;
  auto v = json::Parse(data);
  if (!v) return {{"body", fmt::format("{} bytes, not JSON", data.size())}};
  std::vector<Field> out;
  walk(asFloats(*v), "", out);
  return out;
}

std::string Cut(std::string_view s) {
  std::size_t count = 0;
  std::size_t cutAt = s.size();
  for (std::size_t i = 0; i < s.size();) {
    if (count == 24) cutAt = i;
    i += base::utf8::Decode(s, i).width;
    ++count;
  }
  if (count <= 96) return std::string(s);
  return fmt::format("{}\u2026({} chars)", s.substr(0, cutAt), count);
}

// ---- the assertion ----------------------------------------------------------------------

base::Result<std::string> Assert(const base::Context& ctx, const adminclient::Prover& prover,
                                 const ListFunc& list, std::string_view orgID,
                                 std::string_view id, base::TimePoint now) {
  if (!prover) return ErrNoProver;
  ORVANE_TRY(auto resp, list(ctx));
  if (!resp.OK) return base::Error(fmt::format("approval list: {}", resp.Error));
  std::string listJSON = resp.Result ? json::Marshal(*resp.Result) : "null";
  ORVANE_TRY(auto view, Pending(listJSON, orgID, id, now));
  ORVANE_TRY(auto bodies, Bodies(view));
  ORVANE_TRY(auto words, Words(view, bodies));
  adminclient::StepUpTicket t;
  t.Challenge = base::Base64URLEncode(ApprovalChallenge(view.Approval));
  t.Summary = words;
  ORVANE_TRY(auto ans, prover(ctx, t));
  if (!ans.Assertion) return base::Error("the passkey gave no assertion");
  return std::move(*ans.Assertion);
}

}  // namespace orvane::approvalprompt
