/*
 * Implements a client for a remote admin API that signs each POST with a device key and reads
 * every answer into a Response. Signed calls take one path: `call` or `StepUp` build `Fields`,
 * `bodyFor` turns them into key-sorted JSON with a counter value and a nonce, `postFor` seals and
 * posts it, and `responseOf` parses the reply. Step-up runs in this order: a refused `step_up`
 * answer may be retried once with an SSO token in `windowCall`, then a ticket is fetched, proven
 * by the caller's `Prover`, and the call is repeated with the proof. `CallBatch` puts the
 * remaining list under one batch ticket, which `StepUpBatch` checks against `BatchHash`.
 * `Session`, the lazily made counter and the lazily made HTTP client are shared by all calls, and
 * the last two are created under `lazy_.mu`.
 */
#include "control/adminclient/client.h"

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/protocol/envelope.h"

namespace orvane::adminclient {
namespace {

// Purpose label that `postFor` passes to `protocol::Seal` for every signed request.
constexpr std::string_view kPurpose = "dev-req";

// A missing or null key leaves `out` unchanged and succeeds. Strings and booleans are
// type-checked, and the error names `what` and the key. Any other T goes straight to `get<T>()`
// with no check here.
template <class T>
base::Status readField(const base::json::Value& obj, const char* key, T& out,
                       std::string_view what) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return base::Error(fmt::format("{}: \"{}\" isn't a string", what, key));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return base::Error(fmt::format("{}: \"{}\" isn't a boolean", what, key));
  }
  out = it->get<T>();
  return {};
}

// Values are already JSON text and are pasted in as they are; only the keys are escaped. std::map
// iterates in key order, so equal maps always give the same text. For example {b:"1", a:"\"x\""}
// gives {"a":"x","b":1}, and an empty map gives {}.
std::string joinObject(const std::map<std::string, std::string>& raw) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : raw) {
    if (!first) out += ',';
    first = false;
    base::json::AppendString(out, k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

// Writes a 4-byte big-endian length and then the bytes, so "abc" becomes 00 00 00 03 a b c. The
// prefix keeps "ab"+"c" and "a"+"bc" from hashing alike.
void putLen(std::string& out, std::string_view piece) {
  auto n = static_cast<std::uint32_t>(piece.size());
  out += static_cast<char>((n >> 24) & 0xff);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += piece;
}

// Only spaces in the verb are escaped. Noun "tech" with verb "approve all" gives
// /v1/admin/tech/approve%20all.
std::string callPath(const std::string& noun, const std::string& verb) {
  std::string v;
  for (char c : verb) {
    if (c == ' ') {
      v += "%20";
    } else {
      v += c;
    }
  }
  return "/v1/admin/" + noun + "/" + v;
}

// The assertion is raw JSON passed through CompactRaw, so invalid JSON fails the proof. A missing
// assertion is written as null, and sso_token and idx are left out when empty or zero. For example
// Ticket "t1" with Idx 2 gives {"ticket":"t1","assertion":null,"idx":2}.
base::Result<std::string> proofJSON(const StepUpProof& p) {
  std::string out = "{\"ticket\":" + base::json::String(p.Ticket) + ",\"assertion\":";
  if (p.Assertion) {
    ORVANE_TRY(auto a, CompactRaw(*p.Assertion));
    out += a;
  } else {
    out += "null";
  }
  if (!p.SSOToken.empty()) out += ",\"sso_token\":" + base::json::String(p.SSOToken);
  if (p.Idx != 0) out += ",\"idx\":" + std::to_string(p.Idx);
  out += '}';
  return out;
}

std::string errTicket(const Response& r) {
  return fmt::format("step-up ticket: {} ({})", r.Error, r.Code);
}

}  // namespace

// ---- helpers ---------------------------------------------------------------------------

std::string NewNonce() { return base::Base64URLEncode(base::RandomBytes(16)); }

// Maps an answer's code to a process exit status. The empty code gives 0, pending gives 3, the
// refusal codes give 2, not_found gives 4, conflicts give 5, and any other code gives 1.
// std::less<> allows lookup without building a key.
int ExitCode(const std::string& code) {
  static const std::map<std::string, int, std::less<>> table = {
      {"", 0},
      {"pending", 3},
      {"refused", 2},
      {"step_up", 2},
      {"not_enabled", 2},
      {"secret_found", 2},
      {"session_idle", 2},
      {"counter_stale", 2},
      {"counter_replay", 2},
      {"device_revoked", 2},
      {"session_expired", 2},
      {"session_revoked", 2},
      {"not_found", 4},
      {"conflict", 5},
      {"name_taken", 5},
  };
  auto it = table.find(code);
  return it == table.end() ? 1 : it->second;
}

base::Result<std::string> CompactRaw(std::string_view raw) {
  if (!base::json::Valid(raw)) return base::Error("admin API: a raw value isn't JSON");
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    // An escape pair is copied whole, so an escaped quote does not end the string.
    if (c == '\\') {
      out += c;
      if (i + 1 < raw.size()) out += raw[++i];
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < raw.size() &&
               static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(raw[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
      // Skips the two continuation bytes that the escape has replaced.
      out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Advances past the four JSON whitespace characters only.
void skipWS(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Moves i past one JSON string that starts at i (a quote).
bool skipString(std::string_view s, std::size_t& i) {
  // Returns false when `i` is not at a quote or the string is unterminated. On success `i` sits
  // just past the closing quote, and a backslash always skips the character after it.
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Moves i past one JSON value (already known to be well formed as part of the whole).
bool skipValue(std::string_view s, std::size_t& i) {
  // Containers are matched by one depth count shared by both bracket kinds, and strings are
  // skipped so brackets inside them don't count. For [1,{"a":"]"}] the depth goes 1, 2, 1, 0. This
  // counting is correct only because callers have already validated the whole text with Parse.
  skipWS(s, i);
  if (i >= s.size()) return false;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        if (!skipString(s, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        --depth;
        if (depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  // Numbers, true, false and null run until a delimiter or whitespace.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
         s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
    ++i;
  return true;
}

}  // namespace

// Parses the whole text to validate it, then walks it again to cut out each member's value as raw,
// unchanged text. For example {"a": [1, 2], "b":"x"} gives a→"[1, 2]" and b→"\"x\"". Keys are
// decoded through Parse, so escapes in keys are resolved.
base::Result<std::map<std::string, std::string>> RawObject(std::string_view json) {
  auto parsed = base::json::Parse(json);
  if (!parsed || !parsed->is_object()) return base::Error("admin API: not a JSON object");
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  skipWS(json, i);
  // After a successful object parse, the first non-whitespace character is the brace.
  ++i;  // the opening brace
  for (;;) {
    skipWS(json, i);
    // Handles an empty object; trailing text after the last member ends the loop at 229.
    if (i < json.size() && json[i] == '}') break;
    std::size_t ks = i;
    if (!skipString(json, i)) return base::Error("admin API: not a JSON object");
    auto key = base::json::Parse(json.substr(ks, i - ks));
    if (!key || !key->is_string()) return base::Error("admin API: not a JSON object");
    skipWS(json, i);
    if (i >= json.size() || json[i] != ':') return base::Error("admin API: not a JSON object");
    ++i;
    skipWS(json, i);
    std::size_t vs = i;
    if (!skipValue(json, i)) return base::Error("admin API: not a JSON object");
    // A duplicate key keeps the later value.
    out[key->get<std::string>()] = std::string(json.substr(vs, i - vs));
    skipWS(json, i);
    if (i < json.size() && json[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return out;
}

// Works like RawObject but keeps order and duplicates. For example [ 1 , "a" ] gives {"1",
// "\"a\""}.
base::Result<std::vector<std::string>> RawArray(std::string_view json) {
  auto parsed = base::json::Parse(json);
  if (!parsed || !parsed->is_array()) return base::Error("admin API: not a JSON array");
  std::vector<std::string> out;
  std::size_t i = 0;
  skipWS(json, i);
  ++i;  // the opening bracket
  for (;;) {
    skipWS(json, i);
    if (i < json.size() && json[i] == ']') break;
    std::size_t vs = i;
    if (!skipValue(json, i)) return base::Error("admin API: not a JSON array");
    out.emplace_back(json.substr(vs, i - vs));
    skipWS(json, i);
    if (i < json.size() && json[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return out;
}

// Compacts each argument value. A value that isn't valid JSON is kept exactly as given instead of
// failing. Values that differ only in whitespace give the same text.
std::string ArgsJSON(const Args& args) {
  std::map<std::string, std::string> raw;
  for (const auto& [k, v] : args.Raw()) {
    auto c = CompactRaw(v);
    raw[k] = c ? *c : v;
  }
  return joinObject(raw);
}

// Base64url SHA-256 of ArgsJSON. StepUpBatch compares each ticket item's args_hash with this
// value.
std::string ArgsHash(const Args& args) {
  return base::Base64URLEncode(base::Sha256(ArgsJSON(args)));
}

// Builds a domain tag, then the item count as a decimal string, then one length-prefixed 32-byte
// digest per item. Each item digest covers an item tag, the 1-based index, the verb and its args
// hash. With two items the outer text is tag, "2", digest1, digest2. The hex result must equal the
// batch ticket's args_hash.
std::string BatchHash(const std::vector<StepUpItem>& items) {
  std::string t;
  putLen(t, "orvane/1/stepup-batch");
  putLen(t, std::to_string(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string it;
    putLen(it, "orvane/1/stepup-item");
    putLen(it, std::to_string(i + 1));
    putLen(it, items[i].Verb);
    putLen(it, items[i].ArgsHash);
    putLen(t, base::Sha256(it));
  }
  return base::HexEncode(base::Sha256(t));
}

// Any answer that is not OK and not pending counts as refused, and CallBatch stops at a refused
// one.
std::string BatchStatus(const Response& r) {
  if (r.OK) return "done";
  if (r.Code == "pending") return "pending";
  return "refused";
}

// True only when the result is an object whose window_sso is the boolean true.
bool WindowSSO(const Response& r) {
  if (!r.Result || !r.Result->is_object()) return false;
  auto it = r.Result->find("window_sso");
  return it != r.Result->end() && it->is_boolean() && it->get<bool>();
}

// ---- records ---------------------------------------------------------------------------

base::json::Value Response::ToJSON() const {
  // "ok" is always written. The result is dropped when absent or null, and error and code are
  // dropped when empty.
  base::json::Value o = base::json::Value::object();
  o["ok"] = OK;
  if (Result && !Result->is_null()) o["result"] = *Result;
  if (!Error.empty()) o["error"] = Error;
  if (!Code.empty()) o["code"] = Code;
  return o;
}

namespace {

// v's result is taken out, not copied: a page's answer is big.
base::Result<Response> responseOf(base::json::Value&& v) {
  if (!v.is_object()) return base::Error("admin API: the answer isn't an object");
  Response r;
  // A missing or null "ok" leaves r.OK at Response's default.
  ORVANE_CHECK(readField(v, "ok", r.OK, "admin API"));
  ORVANE_CHECK(readField(v, "error", r.Error, "admin API"));
  ORVANE_CHECK(readField(v, "code", r.Code, "admin API"));
  // The result is moved out of `v` here rather than copied.
  if (auto it = v.find("result"); it != v.end() && !it->is_null()) r.Result = std::move(*it);
  return r;
}

}  // namespace

// Hands a copy of `v` to responseOf, so the caller's value is left intact.
base::Result<Response> Response::FromJSON(const base::json::Value& v) {
  return responseOf(base::json::Value(v));
}

// Inserts fields in a fixed order into an Ordered object. Items and run_until appear only when
// non-empty, and so does an item's summary.
base::json::Ordered StepUpTicket::ToJSON() const {
  base::json::Ordered o = base::json::Ordered::object();
  o["ticket"] = Ticket;
  o["challenge"] = Challenge;
  o["expires_at"] = ExpiresAt;
  o["org"] = Org;
  o["verb"] = Verb;
  o["args_hash"] = ArgsHash;
  o["sso"] = SSO;
  o["summary"] = Summary;
  if (!Items.empty()) {
    auto items = base::json::Ordered::array();
    for (const auto& it : Items) {
      base::json::Ordered io = base::json::Ordered::object();
      io["verb"] = it.Verb;
      io["args_hash"] = it.ArgsHash;
      if (!it.Summary.empty()) io["summary"] = it.Summary;
      items.push_back(std::move(io));
    }
    o["items"] = std::move(items);
  }
  if (!RunUntil.empty()) o["run_until"] = RunUntil;
  return o;
}

// Every field is optional; missing ones stay empty. Times are checked as RFC 3339 only when
// non-empty. "items", if present, must be a list of objects.
base::Result<StepUpTicket> StepUpTicket::FromJSON(const base::json::Value& v) {
  constexpr std::string_view what = "step-up ticket";
  if (!v.is_object()) return base::Error("step-up ticket: the answer isn't an object");
  StepUpTicket t;
  ORVANE_CHECK(readField(v, "ticket", t.Ticket, what));
  ORVANE_CHECK(readField(v, "challenge", t.Challenge, what));
  ORVANE_CHECK(readField(v, "expires_at", t.ExpiresAt, what));
  ORVANE_CHECK(readField(v, "org", t.Org, what));
  ORVANE_CHECK(readField(v, "verb", t.Verb, what));
  ORVANE_CHECK(readField(v, "args_hash", t.ArgsHash, what));
  ORVANE_CHECK(readField(v, "sso", t.SSO, what));
  ORVANE_CHECK(readField(v, "summary", t.Summary, what));
  ORVANE_CHECK(readField(v, "run_until", t.RunUntil, what));
  for (const char* key : {"expires_at", "run_until"}) {
    // Selects the field matching the key name, so the error can name it.
    const std::string& s = std::string_view(key) == "expires_at" ? t.ExpiresAt : t.RunUntil;
    if (!s.empty() && !base::ParseRFC3339(s))
      return base::Error(fmt::format("step-up ticket: \"{}\" isn't an RFC 3339 time", key));
  }
  if (auto it = v.find("items"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("step-up ticket: \"items\" isn't a list");
    for (const auto& e : *it) {
      if (!e.is_object()) return base::Error("step-up ticket: an item isn't an object");
      StepUpItem item;
      ORVANE_CHECK(readField(e, "verb", item.Verb, what));
      ORVANE_CHECK(readField(e, "args_hash", item.ArgsHash, what));
      ORVANE_CHECK(readField(e, "summary", item.Summary, what));
      t.Items.push_back(std::move(item));
    }
  }
  return t;
}

base::json::Value BatchResult::ToJSON() const {
  base::json::Value o = base::json::Value::object();
  o["index"] = Index;
  o["verb"] = Verb;
  o["status"] = Status;
  // The nested answer is written only when present.
  if (Response) o["response"] = Response->ToJSON();
  return o;
}

// ---- transport -------------------------------------------------------------------------

std::string Client::url(const std::string& path) const {
  // Trailing slashes are trimmed, so a BaseURL ending in two slashes followed by "/v1/..." joins
  // with exactly one.
  std::string base = BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

// The org argument is raw JSON and is used only if it parses as a JSON string. The arg `"acme"`
// gives acme, while `42` or a missing arg falls back to Org.
std::string Client::orgOf(const Args& args) const {
  if (args.Has("org")) {
    auto v = base::json::Parse(args.Raw().at("org"));
    if (v && v->is_string()) return v->get<std::string>();
  }
  return Org;
}

// An injected HTTP client is returned without locking. Otherwise one client is created under the
// mutex on first use and reused.
base::http::Client& Client::http() {
  if (HTTP) return *HTTP;
  std::lock_guard lock(lazy_.mu);
  if (!ownHTTP_) ownHTTP_ = std::make_shared<base::http::Client>();
  return *ownHTTP_;
}

// The shared counter starts at 0 when first needed. The pointer is copied out so Take runs outside
// the lock, and a Take failure aborts the request.
base::Result<std::uint64_t> Client::takeCounter() {
  std::shared_ptr<protocol::DeviceCounter> c;
  {
    std::lock_guard lock(lazy_.mu);
    if (!Counter) Counter = std::make_shared<protocol::DeviceCounter>(0);
    c = Counter;
  }
  return c->Take();
}

// Every value is JSON text. ts is Unix milliseconds from the Now hook, or from the clock when no
// hook is set. An empty nonce is replaced by 16 random bytes in base64url.
base::Result<std::string> Client::bodyFor(const std::string& op, const std::string& nonce,
                                          const std::string& org, const Fields& fields) {
  auto now = Now ? Now() : base::Clock::now();
  ORVANE_TRY(auto ctr, takeCounter());
  std::map<std::string, std::string> raw;
  raw["op"] = base::json::String(op);
  raw["pv"] = "1";
  raw["aud"] = base::json::String(Aud);
  raw["org"] = base::json::String(org);
  raw["ts"] = std::to_string(base::UnixMillis(now));
  raw["nonce"] = base::json::String(nonce.empty() ? NewNonce() : nonce);
  raw["ctr"] = std::to_string(ctr);
  // Caller fields are merged last, so a field with the same name replaces the fixed one.
  for (const auto& [k, v] : fields) raw[k] = v;
  return joinObject(raw);
}

// Fails before touching the network when no Key is set. carryKey goes to Seal and is true only for
// sign-in and sign-up. Any reply body that responseOf accepts becomes an Answer along with its
// HTTP status, whatever that status is.
base::Result<Answer> Client::postFor(const base::Context& ctx, const std::string& path,
                                     const std::string& op, const std::string& nonce,
                                     const std::string& org, const Fields& fields,
                                     bool carryKey) {
  if (!Key) return base::Error("admin API: no device key to sign with");
  ORVANE_TRY(auto body, bodyFor(op, nonce, org, fields));
  ORVANE_TRY(auto env, protocol::Seal(*Key, kPurpose, body, carryKey));
  base::http::Request req;
  req.Method = "POST";
  req.URL = url(path);
  req.Header = {{"Content-Type", "application/json"}};
  req.Body = env.Marshal();
  req.Timeout = base::http::kDefaultTimeout;
  req.MaxBody = kMaxAnswer;
  req.Sensitive = true;
  auto resp = http().Do(ctx, req);
  if (!resp) {
    // Only the too-large error gets the "admin API" prefix; other transport errors pass through
    // unchanged.
    if (base::Is(resp.error(), base::http::ErrTooLarge))
      return base::Wrap("admin API", resp.error());
    return resp.error();
  }
  if (auto v = base::json::Parse(resp->Body); v) {
    if (auto r = responseOf(std::move(*v)); r) return Answer{std::move(*r), resp->Status};
  }
  // Reached when the body isn't JSON or responseOf rejects it; the error shows the status and the
  // raw body.
  return base::Error(fmt::format("admin API: HTTP {}: {}", resp->Status, resp->Body));
}

// The verb is sent as "noun verb", and stepup is added only when a proof is given. The nonce is
// left empty so bodyFor makes a fresh one.
base::Result<Answer> Client::call(const base::Context& ctx, const std::string& noun,
                                  const std::string& verb, const Request& req,
                                  const StepUpProof* proof) {
  Fields f;
  f["session"] = base::json::String(Session);
  f["verb"] = base::json::String(noun + " " + verb);
  f["args"] = ArgsJSON(req.Args);
  f["idempotency_key"] = base::json::String(req.IdempotencyKey);
  f["dry_run"] = req.DryRun ? "true" : "false";
  if (proof != nullptr) {
    ORVANE_TRY(auto p, proofJSON(*proof));
    f["stepup"] = std::move(p);
  }
  return postFor(ctx, callPath(noun, verb), "admin", "", orgOf(req.Args), f, false);
}

// ---- calls -----------------------------------------------------------------------------

base::Result<Answer> Client::Call(const base::Context& ctx, const std::string& noun,
                                  const std::string& verb, const Request& req) {
  return call(ctx, noun, verb, req, nullptr);
}

base::Result<Answer> Client::CallWithProof(const base::Context& ctx, const std::string& noun,
                                           const std::string& verb, const StepUpProof& proof,
                                           const Request& req) {
  return call(ctx, noun, verb, req, &proof);
}

// Sends with the caller's SSO token as proof if one is set. On a step_up refusal flagged
// window_sso, with an SSOToken hook and no token yet, it fetches a token, stores it in `ssoToken`
// for later calls and resends once. An empty token from the hook keeps the first answer.
// needStepUp reports whether the final answer still asks for step-up.
base::Result<Client::Window> Client::windowCall(const base::Context& ctx,
                                                const std::string& noun,
                                                const std::string& verb, const Request& req,
                                                std::string& ssoToken) {
  auto send = [&]() -> base::Result<Answer> {
    if (ssoToken.empty()) return call(ctx, noun, verb, req, nullptr);
    StepUpProof p;
    p.SSOToken = ssoToken;
    return call(ctx, noun, verb, req, &p);
  };
  auto needs = [](const Response& r) { return !r.OK && r.Code == "step_up"; };
  ORVANE_TRY(auto ans, send());
  if (needs(ans.Response) && WindowSSO(ans.Response) && SSOToken && ssoToken.empty()) {
    std::string tok = SSOToken(ctx);
    if (!tok.empty()) {
      ssoToken = tok;
      ORVANE_TRY(auto again, send());
      bool need = needs(again.Response);
      return Window{std::move(again), need};
    }
  }
  bool need = needs(ans.Response);
  return Window{std::move(ans), need};
}

// Applies only to "tech approve" with an org that lacks the "org_" prefix. It looks the handle up
// through "me show", so "acme" listed as {handle:"acme", org:"org_123"} becomes "org_123". Any
// failure or missing match returns the args unchanged, and the first match wins.
base::Result<Args> Client::signedOrg(const base::Context& ctx, const std::string& noun,
                                     const std::string& verb, const Args& args) {
  if (noun != "tech" || verb != "approve") return args;
  std::string given = args.Str("org");
  if (given.empty() || given.starts_with("org_")) return args;
  Request me;
  me.Args.Set("org", base::json::String(given));
  auto ans = call(ctx, "me", "show", me, nullptr);
  if (!ans || !ans->Response.OK || !ans->Response.Result || !ans->Response.Result->is_object())
    return args;
  auto orgs = ans->Response.Result->find("orgs");
  if (orgs == ans->Response.Result->end() || !orgs->is_array()) return args;
  for (const auto& o : *orgs) {
    if (!o.is_object()) continue;
    auto h = o.find("handle");
    auto id = o.find("org");
    if (h == o.end() || id == o.end() || !h->is_string() || !id->is_string()) continue;
    if (h->get<std::string>() == given && id->get<std::string>().starts_with("org_")) {
      Args out = args;
      out.Set("org", base::json::String(id->get<std::string>()));
      return out;
    }
  }
  return args;
}

// Asks for a ticket for one verb and its args. A non-OK answer becomes an error carrying the
// server's error and code. An absent result is handed to FromJSON as a default Value.
base::Result<StepUpTicket> Client::StepUp(const base::Context& ctx, const std::string& noun,
                                          const std::string& verb, const Args& args) {
  Fields f;
  f["session"] = base::json::String(Session);
  f["verb"] = base::json::String(noun + " " + verb);
  f["args"] = ArgsJSON(args);
  ORVANE_TRY(auto ans, postFor(ctx, "/v1/admin/auth/stepup", "admin-stepup", "", orgOf(args), f,
                               false));
  if (!ans.Response.OK) return base::Error(errTicket(ans.Response));
  auto t = StepUpTicket::FromJSON(ans.Response.Result.value_or(base::json::Value()));
  if (!t) return t.error();
  return std::move(*t);
}

// The same req.Args go to both the ticket request and the proven call. Idx stays 0, so no idx is
// sent.
base::Result<Answer> Client::stepUpOne(const base::Context& ctx, const std::string& noun,
                                       const std::string& verb, const Request& req,
                                       const Prover& prover) {
  ORVANE_TRY(auto ticket, StepUp(ctx, noun, verb, req.Args));
  ORVANE_TRY(auto pa, prover(ctx, ticket));
  StepUpProof proof;
  proof.Ticket = ticket.Ticket;
  proof.Assertion = pa.Assertion;
  proof.SSOToken = pa.SSOToken;
  return call(ctx, noun, verb, req, &proof);
}

// Rewrites the org first. Without a prover, a step_up refusal comes back as a plain answer.
// Otherwise a full ticket round runs only when the SSO retry in windowCall still leaves step-up
// needed.
base::Result<Answer> Client::CallStepUp(const base::Context& ctx, const std::string& noun,
                                        const std::string& verb, const Request& req,
                                        const Prover& prover) {
  ORVANE_TRY(auto args, signedOrg(ctx, noun, verb, req.Args));
  Request r = req;
  r.Args = std::move(args);
  if (!prover) return call(ctx, noun, verb, r, nullptr);
  std::string tok;
  ORVANE_TRY(auto w, windowCall(ctx, noun, verb, r, tok));
  if (!w.needStepUp) return std::move(w.answer);
  return stepUpOne(ctx, noun, verb, r, prover);
}

// Every item uses the client's Org, not a per-item org. The ticket must have verb "batch", an
// args_hash equal to BatchHash of the verbs and locally computed hashes, and items matching in
// count, order, verb and hash. A mismatch is reported with the item's 1-based number.
base::Result<StepUpTicket> Client::StepUpBatch(const base::Context& ctx,
                                               const std::vector<BatchItem>& items) {
  std::string list = "[";
  std::vector<StepUpItem> asked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += ',';
    list += "{\"verb\":" + base::json::String(items[i].Verb) + ",\"args\":" +
            ArgsJSON(items[i].Args) + "}";
    asked.push_back({items[i].Verb, ArgsHash(items[i].Args), ""});
  }
  list += ']';
  Fields f;
  f["session"] = base::json::String(Session);
  f["items"] = list;
  ORVANE_TRY(auto ans,
             postFor(ctx, "/v1/admin/auth/stepup", "admin-stepup", "", Org, f, false));
  if (!ans.Response.OK) return base::Error(errTicket(ans.Response));
  ORVANE_TRY(auto t, StepUpTicket::FromJSON(ans.Response.Result.value_or(base::json::Value())));
  if (t.Verb != "batch" || t.ArgsHash != BatchHash(asked) || t.Items.size() != asked.size())
    return ErrBatchTicket;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (t.Items[i].Verb != asked[i].Verb || t.Items[i].ArgsHash != asked[i].ArgsHash)
      return base::Error(
          fmt::format("step-up ticket: batch item {} isn't the one asked for", i + 1));
  }
  return t;
}

// Every result starts as "not_run", and items run in order with one shared SSO token. At the first
// item that still needs step-up, a last item gets a single step-up. Otherwise items i..end share
// one batch ticket, so with 4 items and step-up needed at index 1, items 2–4 go out with Idx 1–3.
// Any error sets Err and leaves later items "not_run".
BatchOutcome Client::CallBatch(const base::Context& ctx, const std::vector<BatchItem>& items,
                               const Prover& prover) {
  BatchOutcome out;
  if (!prover) {
    out.Err = ErrBatchNeedsProver;
    return out;
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    out.Results.push_back({static_cast<int>(i + 1), items[i].Verb, "not_run", std::nullopt});

  // Splits at the first space, so "tech approve all" gives ("tech", "approve all"); a verb with no
  // space gives an empty second part.
  auto split = [](const std::string& v) {
    auto sp = v.find(' ');
    if (sp == std::string::npos) return std::pair<std::string, std::string>{v, ""};
    return std::pair<std::string, std::string>{v.substr(0, sp), v.substr(sp + 1)};
  };
  // Returns false only for refused, so a pending answer lets the batch continue.
  auto mark = [&](std::size_t i, Response r) {
    out.Results[i].Status = BatchStatus(r);
    out.Results[i].Response = std::move(r);
    return out.Results[i].Status != "refused";
  };

  std::string tok;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto [noun, verb] = split(items[i].Verb);
    Request req;
    req.Args = items[i].Args;
    auto w = windowCall(ctx, noun, verb, req, tok);
    if (!w) {
      out.Results[i].Status = "refused";
      out.Err = w.error();
      return out;
    }
    if (!w->needStepUp) {
      if (!mark(i, std::move(w->answer.Response))) return out;
      continue;
    }
    // The last item gets its own single ticket instead of a batch of one.
    if (i + 1 == items.size()) {
      auto ans = stepUpOne(ctx, noun, verb, req, prover);
      if (!ans) {
        out.Results[i].Status = "refused";
        out.Err = ans.error();
        return out;
      }
      mark(i, std::move(ans->Response));
      return out;
    }
    // The rest of the list goes under one batch ticket, proven once.
    std::vector<BatchItem> rest(items.begin() + static_cast<std::ptrdiff_t>(i), items.end());
    // When the ticket or the proof fails, item i keeps "not_run" rather than "refused".
    auto ticket = StepUpBatch(ctx, rest);
    if (!ticket) {
      out.Err = ticket.error();
      return out;
    }
    auto pa = prover(ctx, *ticket);
    if (!pa) {
      out.Err = pa.error();
      return out;
    }
    out.Ticket = *ticket;
    for (std::size_t j = 0; j < rest.size(); ++j) {
      auto [n2, v2] = split(rest[j].Verb);
      Request r2;
      r2.Args = rest[j].Args;
      StepUpProof proof;
      proof.Ticket = ticket->Ticket;
      proof.Idx = static_cast<int>(j + 1);
      // Only the first proven call carries the assertion and SSO token; later calls send the
      // ticket and their idx.
      if (j == 0) {
        proof.Assertion = pa->Assertion;
        proof.SSOToken = pa->SSOToken;
      }
      auto ans = call(ctx, n2, v2, r2, &proof);
      if (!ans) {
        out.Results[i + j].Status = "refused";
        out.Err = ans.error();
        return out;
      }
      if (!mark(i + j, std::move(ans->Response))) return out;
    }
    // The batch path finishes the list, so the outer loop never resumes.
    return out;
  }
  return out;
}

// ---- unsigned reads --------------------------------------------------------------------

base::Result<base::http::Response> Client::get(const base::Context& ctx, const std::string& path,
                                               std::size_t limit) {
  // Makes an unsigned GET with the body capped at `limit`. Any status comes back as success; only
  // transport errors fail, and too-large ones are wrapped.
  base::http::Request req;
  req.Method = "GET";
  req.URL = url(path);
  req.MaxBody = limit;
  auto resp = http().Do(ctx, req);
  if (!resp && base::Is(resp.error(), base::http::ErrTooLarge))
    return base::Wrap("admin API", resp.error());
  return resp;
}

// Requires status 200 and a JSON list. The first row VerbInfoFromJSON rejects fails the whole
// table.
base::Result<std::vector<VerbInfo>> Client::Verbs(const base::Context& ctx) {
  ORVANE_TRY(auto resp, get(ctx, "/v1/admin/verbs", kMaxAnswer));
  if (resp.Status != 200) return base::Error(fmt::format("admin API: HTTP {}", resp.Status));
  auto v = base::json::Parse(resp.Body);
  if (!v) return base::Wrap("verb table", v.error());
  if (!v->is_array()) return base::Error("verb table: the answer isn't a list");
  std::vector<VerbInfo> out;
  for (const auto& row : *v) {
    ORVANE_TRY(auto vi, VerbInfoFromJSON(row));
    out.push_back(std::move(vi));
  }
  return out;
}

base::Result<SignupTerms> Client::Legal(const base::Context& ctx) {
  ORVANE_TRY(auto resp, get(ctx, "/v1/admin/legal", kMaxTerms));
  // A 404 is reported as ErrNoSignups rather than a plain HTTP error.
  if (resp.Status == 404) return ErrNoSignups;
  if (resp.Status != 200) return base::Error(fmt::format("admin API: HTTP {}", resp.Status));
  auto v = base::json::Parse(resp.Body);
  if (!v) return base::Wrap("sign-up terms", v.error());
  if (!v->is_object()) return base::Error("sign-up terms: the answer isn't an object");
  constexpr std::string_view what = "sign-up terms";
  SignupTerms t;
  ORVANE_CHECK(readField(*v, "statement", t.Statement, what));
  if (auto it = v->find("texts"); it != v->end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("sign-up terms: \"texts\" isn't a list");
    for (const auto& e : *it) {
      if (!e.is_object()) return base::Error("sign-up terms: a text isn't an object");
      LegalText l;
      ORVANE_CHECK(readField(e, "id", l.ID, what));
      ORVANE_CHECK(readField(e, "title", l.Title, what));
      ORVANE_CHECK(readField(e, "version", l.Version, what));
      ORVANE_CHECK(readField(e, "sha256", l.SHA256, what));
      ORVANE_CHECK(readField(e, "url", l.URL, what));
      t.Texts.push_back(std::move(l));
    }
  }
  return t;
}

// ---- sign-in and sign-up ---------------------------------------------------------------

base::Result<Response> Client::SignIn(const base::Context& ctx, const std::string& nonce,
                                      const std::string& authJSON) {
  // authJSON becomes the "auth" field and must be valid JSON.
  return SignInWith(ctx, nonce, {{"auth", authJSON}});
}

// Every value must be valid JSON, because CompactRaw fails otherwise. On an OK answer Session is
// replaced by the result's session string, or cleared when there is none. A refused answer leaves
// Session as it was.
base::Result<Response> Client::SignInWith(const base::Context& ctx, const std::string& nonce,
                                          const std::map<std::string, std::string>& fields) {
  Fields f;
  for (const auto& [k, v] : fields) {
    ORVANE_TRY(auto c, CompactRaw(v));
    f[k] = std::move(c);
  }
  ORVANE_TRY(auto ans, postFor(ctx, "/v1/admin/auth/signin", "admin-signin", nonce, Org, f, true));
  if (ans.Response.OK) {
    std::string s;
    if (ans.Response.Result && ans.Response.Result->is_object()) {
      auto it = ans.Response.Result->find("session");
      if (it != ans.Response.Result->end() && it->is_string()) s = it->get<std::string>();
    }
    Session = s;
  }
  return std::move(ans.Response);
}

// Invite and display name are quoted as JSON strings; registrationJSON is sent as raw JSON.
base::Result<Response> Client::Signup(const base::Context& ctx, const std::string& nonce,
                                      const std::string& invite, const std::string& displayName,
                                      const std::string& registrationJSON) {
  return SignupWith(ctx, nonce,
                    {{"invite", base::json::String(invite)},
                     {"display_name", base::json::String(displayName)},
                     {"registration", registrationJSON}});
}

// Unlike SignInWith, Session changes only on an OK answer that carries a non-empty session string.
base::Result<Response> Client::SignupWith(const base::Context& ctx, const std::string& nonce,
                                          const std::map<std::string, std::string>& fields) {
  Fields f;
  for (const auto& [k, v] : fields) {
    ORVANE_TRY(auto c, CompactRaw(v));
    f[k] = std::move(c);
  }
  ORVANE_TRY(auto ans, postFor(ctx, "/v1/admin/auth/signup", "admin-signup", nonce, Org, f, true));
  if (ans.Response.OK && ans.Response.Result && ans.Response.Result->is_object()) {
    auto it = ans.Response.Result->find("session");
    if (it != ans.Response.Result->end() && it->is_string() && !it->get<std::string>().empty())
      Session = it->get<std::string>();
  }
  return std::move(ans.Response);
}

}  // namespace orvane::adminclient
