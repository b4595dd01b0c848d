// `tech mint` against a control plane: the request is the computer's own (sealed with its tunnel
// key), sent to "/v1/tech/mint"; control's answer becomes the agent's result.
#include "tools/fake-agent/control.h"

#include "control/base/context.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/http.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"

namespace {

using orvane::base::json::Value;
namespace base = orvane::base;
namespace protocol = orvane::protocol;

// Builds the failure shape the caller merges into its result line: {"ok": false, "error": {"code",
// "message"}}.
Value failed(const std::string& code, const std::string& message) {
  return Value{{"ok", false}, {"error", Value{{"code", code}, {"message", message}}}};
}

// Returns the argument right after the first exact match of `name`. For {"--org", "acme"}, asking
// for "--org" gives "acme". It gives "" when the flag is absent or is the last argument with no
// value after it.
std::string flag(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return "";
}

}  // namespace

Value AskControl(const std::string& what, const std::vector<std::string>& args, const Value& control) {
  if (what != "mint") return failed("usage", "the fake agent asks control only to mint");
  const std::string url = control.value("url", std::string());
  if (url.empty()) return failed("agent_unreachable", "the scenario names no control plane");
  // The key comes from a fixed hash unless the scenario's seed decodes to exactly 32 bytes, so
  // this matches the default tunnel key join_proof.cpp derives. A bad or wrong-length seed
  // silently keeps the default.
  std::string seed = base::Sha256("fake agent tunnel key");
  if (auto s = base::Base64URLDecode(control.value("seed", std::string())); s && s->size() == 32) seed = *s;
  auto key = protocol::Ed25519Signer::FromSeed(seed);
  if (!key) return failed("error", key.error().Message());

  Value body = {{"op", "tech-mint"},
                {"aud", control.value("aud", std::string("orvane-standin"))},
                {"ts", base::UnixMillis(base::Clock::now())},
                {"nonce", base::Base64URLEncode(base::RandomBytes(16))},
                {"org", flag(args, "--org")},
                {"user", control.value("user", std::string())},
                {"hours", 0}};
  // A missing or non-numeric --hours makes stoi throw, which ends in a usage failure before
  // anything is sealed or sent.
  try {
    body["hours"] = std::stoi(flag(args, "--hours"));
  } catch (const std::exception&) {
    return failed("usage", "--hours must be 1 to 10");
  }
  // Reason and approval are added only when given, so the body leaves them out instead of carrying
  // empty strings.
  if (auto r = flag(args, "--reason"); !r.empty()) body["reason"] = r;
  if (auto a = flag(args, "--approval"); !a.empty()) body["approval"] = a;
  auto env = protocol::Seal(*key, "dev-req", base::json::Marshal(body), false);
  if (!env) return failed("error", env.error().Message());

  base::http::Request req;
  req.Method = "POST";
  req.URL = url + "/v1/tech/mint";
  req.Header = {{"Content-Type", "application/json"}};
  req.Body = env->Marshal();
  req.Timeout = std::chrono::seconds(30);
  req.Sensitive = true;
  auto res = base::http::Do(base::Context::Background(), req);
  // A failed request is reported as agent_unreachable, with the transport's message appended.
  if (!res) return failed("agent_unreachable", "control didn't answer: " + res.error().Message());
  auto answer = base::json::Parse(res->Body);
  if (!answer || !answer->is_object()) return failed("error", "control's answer isn't JSON");
  // Success needs "ok" true and a "result" holding "org", and only that org is passed on. Any
  // other answer yields control's top-level "code" and "error", defaulting to "error" and "control
  // refused".
  if (answer->value("ok", false) && answer->contains("result") && (*answer)["result"].contains("org"))
    return Value{{"ok", true}, {"org", (*answer)["result"]["org"]}};
  return failed(answer->value("code", std::string("error")), answer->value("error", std::string("control refused")));
}
