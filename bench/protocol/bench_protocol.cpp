// Envelope throughput beside the raw OpenSSL Ed25519 rate of the same machine, same run:
// seal+marshal per second vs raw sign per second, parse+verify per second vs raw verify.
// Each round times the envelope operation and its baseline back to back, so both see the same
// load; prints the medians over the rounds and the median of the rounds' ratios (the figure to
// watch).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "control/protocol/envelope.h"

using namespace orvane::protocol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIterations = 2000;
constexpr int kRounds = 9;

double opsPerSecond(const std::function<void()>& op) {
  auto start = Clock::now();
  for (int i = 0; i < kIterations; ++i) op();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return kIterations / secs;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pair {
  std::vector<double> subject, baseline, ratio;
  void Round(const std::function<void()>& s, const std::function<void()>& b) {
    double sr = opsPerSecond(s);
    double br = opsPerSecond(b);
    subject.push_back(sr);
    baseline.push_back(br);
    ratio.push_back(sr / br);
  }
  void Print(const char* what, const char* base) const {
    std::printf("%-13s %8.0f /s   %-27s %8.0f /s   ratio %.3f\n", what, median(subject), base,
                median(baseline), median(ratio));
  }
};

const unsigned char* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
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

  // The baselines call OpenSSL directly with keys made once: what Ed25519 alone costs.
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, u8(signer.Key()), 32);
  EVP_PKEY* pubKey =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(signer.Key()) + 32, 32);
  auto rawSign = [&] {
    unsigned char out[64];
    std::size_t len = sizeof out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, priv) != 1 ||
        EVP_DigestSign(ctx, out, &len, u8(input), input.size()) != 1)
      std::abort();
    EVP_MD_CTX_free(ctx);
  };
  auto rawVerify = [&] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pubKey) != 1 ||
        EVP_DigestVerify(ctx, u8(sig), sig.size(), u8(input), input.size()) != 1)
      std::abort();
    EVP_MD_CTX_free(ctx);
  };
  auto seal = [&] {
    if (Seal(signer, "dev-req", body, false)->Marshal().empty()) std::abort();
  };
  auto verify = [&] {
    if (!ParseEnvelope(raw, kEnvelopeLimit)->Verify(pub)) std::abort();
  };

  Pair sealing, verifying;
  for (int r = 0; r < kRounds; ++r) {
    sealing.Round(seal, rawSign);
    verifying.Round(verify, rawVerify);
  }
  sealing.Print("seal+marshal", "raw OpenSSL ed25519 sign");
  verifying.Print("parse+verify", "raw OpenSSL ed25519 verify");

  EVP_PKEY_free(priv);
  EVP_PKEY_free(pubKey);
  return 0;
}
