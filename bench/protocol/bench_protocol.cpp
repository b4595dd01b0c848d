// Envelope throughput beside the raw Ed25519 rate of the same machine, same run:
// seal+marshal per second vs raw sign per second, parse+verify per second vs raw verify.
// Prints the median of several runs and the ratio (the figure to watch).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "control/protocol/envelope.h"

using namespace orvane::protocol;
using Clock = std::chrono::steady_clock;

namespace {

double opsPerSecond(const std::function<void()>& op, int iterations) {
  auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) op();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return iterations / secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double medianRate(const std::function<void()>& op, int iterations, int runs = 7) {
  std::vector<double> rates;
  for (int r = 0; r < runs; ++r) rates.push_back(opsPerSecond(op, iterations));
  return median(rates);
}

}  // namespace

int main() {
  Ed25519Signer signer = NewEd25519Signer();
  PublicKey pub = signer.Public();
  std::string body =
      R"({"op":"admin","pv":1,"aud":"https://control.example","org":"o_123","ts":1765782431123,)"
      R"("nonce":"AAAAAAAAAAAAAAAAAAAAAA","ctr":42,"session":"s_abc","args":{"id":"d_1"}})";
  std::string input = SigningInput("dev-req", body);
  std::string sig = *signer.Sign(input);
  std::string raw = Seal(signer, "dev-req", body, false)->Marshal();
  const int n = 3000;

  double rawSign = medianRate([&] { (void)signer.Sign(input); }, n);
  double seal = medianRate([&] { (void)Seal(signer, "dev-req", body, false)->Marshal(); }, n);
  double rawVerify = medianRate([&] { (void)pub.VerifySig(input, sig); }, n);
  double verify = medianRate(
      [&] { (void)ParseEnvelope(raw, kEnvelopeLimit)->Verify(pub); }, n);

  std::printf("seal+marshal    %10.0f /s   raw ed25519 sign   %10.0f /s   ratio %.3f\n", seal,
              rawSign, seal / rawSign);
  std::printf("parse+verify    %10.0f /s   raw ed25519 verify %10.0f /s   ratio %.3f\n", verify,
              rawVerify, verify / rawVerify);
  return 0;
}
