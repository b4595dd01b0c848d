// `tech join-proof`: the fake agent proves that its tunnel key (an Ed25519 key from the
// scenario's "seed", base64url of 32 bytes) lives on this computer. Begin (--org --kid) answers
// its key and a fresh nonce; Finish checks the console's proof of possession and signs the join
// proof statement. "mode" spoils the answer for tests: "bad_sig", "other_kid", "error";
// "sleep_ms" waits before answering.
#include "tools/fake-agent/join_proof.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/protocol/keys.h"

namespace {

using orvane::base::json::Value;
namespace protocol = orvane::protocol;
namespace base = orvane::base;

void answer(const Value& r) {
  Value out = {{"schema", "orvane.tech.v1"}, {"kind", "result"}, {"verb", "join-proof"}};
  for (auto it = r.begin(); it != r.end(); ++it) out[it.key()] = it.value();
  std::string line = base::json::Marshal(out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int fail(const std::string& why) {
  answer(Value{{"ok", false}, {"error", Value{{"message", why}}}});
  return 1;
}

}  // namespace

int RunJoinProof(const std::vector<std::string>& args, const Value& sc) {
  std::map<std::string, std::string> flags;
  for (std::size_t i = 2; i + 1 < args.size(); ++i) {
    if (args[i].starts_with("--") && args[i] != "--json") flags[args[i].substr(2)] = args[i + 1], ++i;
  }
  // An agent that says nothing for a while.
  if (int ms = sc.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const std::string mode = sc.value("mode", std::string("ok"));
  if (mode == "error") return fail(sc.value("message", std::string("join proof failed")));
  std::string seed = base::Sha256("fake agent tunnel key");
  if (auto s = base::Base64URLDecode(sc.value("seed", std::string()))) {
    if (s->size() == 32) seed = *s;
  }
  auto key = protocol::Ed25519Signer::FromSeed(seed);
  if (!key) return fail(key.error().Message());
  const protocol::PublicKey pub = key->Public();
  const std::string computer = sc.value("computer", std::string("fake-computer"));

  if (!flags.contains("pop")) {  // Begin
    Value proof = {{"nonce_s", base::Base64URLEncode(base::RandomBytes(16))},
                   {"kid", pub.Kid()},
                   {"alg", pub.Alg},
                   {"pub", base::Base64URLEncode(pub.Raw)},
                   {"computer", computer}};
    if (sc.value("home_sso", false)) proof["home_sso"] = true;
    answer(Value{{"ok", true}, {"join_proof", proof}});
    return 0;
  }
  // Finish: the console's device key must be present (its proof of possession).
  auto raw = base::Base64URLDecode(flags["pub"]);
  auto pop = base::Base64URLDecode(flags["pop"]);
  protocol::PublicKey device{flags["alg"], raw ? *raw : std::string()};
  if (!raw || !pop || device.Kid() != flags["kid"] ||
      !device.VerifySig(protocol::JoinPoP(flags["nonce-s"], flags["kid"]), *pop))
    return fail("the console's key proof doesn't verify");
  auto sig = key->Sign(protocol::JoinProofStatement(flags["org"], device, flags["nonce"]));
  if (!sig) return fail(sig.error().Message());
  std::string s = *sig;
  if (mode == "bad_sig") s[0] = static_cast<char>(s[0] ^ 1);
  std::string kid = pub.Kid();
  if (mode == "other_kid") kid = protocol::NewEd25519Signer().Public().Kid();
  Value proof = {{"kid", kid}, {"alg", pub.Alg}, {"pub", base::Base64URLEncode(pub.Raw)},
                 {"sig", base::Base64URLEncode(s)}, {"computer", computer}};
  if (sc.contains("claims")) proof["claims"] = sc["claims"];
  answer(Value{{"ok", true}, {"join_proof", proof}});
  return 0;
}
