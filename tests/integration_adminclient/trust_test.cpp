// Org names as the org itself signed them, read by the console's lookup from the running
// stand-in: its discovery document and its trust chains, and what a tampering server gets.
#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/protocol/envelope.h"
#include "control/protocol/org_name.h"
#include "control/protocol/trust.h"
#include "standin/handlers.h"
#include "tests/integration_adminclient/fixture.h"

namespace orvane::testing {
namespace {

const base::Context kCtx = base::Context::Background();

// now() supplies the evaluation time that the trust checks take.
base::TimePoint now() { return base::Clock::now(); }

// The envelope with one bit of its signature flipped.
std::string flipSignature(const std::string& raw) {
  // The parse limit is 4 << 20, which is 4194304 bytes. On any parse or decode failure the input
  // is returned unchanged, so the test would then see an intact document.
  auto env = protocol::ParseEnvelope(raw, 4 << 20);
  if (!env) return raw;
  auto s = base::Base64URLDecode(env->S);
  if (!s || s->empty()) return raw;
  (*s)[0] = static_cast<char>((*s)[0] ^ 1);
  env->S = base::Base64URLEncode(*s);
  return env->Marshal();
}

// The same document signed by another key than the anchor it names.
std::string resealedByAnother(const std::string& raw) {
  auto env = protocol::ParseEnvelope(raw, 4 << 20);
  if (!env) return raw;
  auto body = env->Body();
  auto other = protocol::NewEd25519Signer();
  // The body is resealed by a fresh key with the trust purpose, so the signature checks out but
  // not against the anchor the document names.
  auto sealed = protocol::Seal(other, protocol::kPurposeTrust, *body, false);
  return sealed ? sealed->Marshal() : raw;
}

class TrustNames : public StandinTest {};

TEST_F(TrustNames, DiscoveryGivesEachOrgsSignedName) {
  struct Case {
    const char* name;
    std::string controller, org, want;
  };
  std::vector<Case> cases = {
      {"acme", standin::kStandinControllerID, "org_acme", "Acme"},
      {"demo", standin::kStandinControllerID, "org_demo", "Demo Org"},
      {"another controller id", "ctl_other", "org_acme", ""},
      {"an org the controller doesn't hold", standin::kStandinControllerID, "org_nobody", ""},
      {"a handle isn't an org id", standin::kStandinControllerID, "acme", ""},
  };
  // The discovery base is given with a trailing slash. Only a matching controller id plus a real
  // org id yields the name; any mismatch yields an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(protocol::OrgName(kCtx, nullptr, url_ + "/", c.controller, c.org, now()), c.want)
        << c.name;
}

TEST_F(TrustNames, TrustDocumentGivesTheName) {
  // The trust-document path must give the same answers as discovery for the same inputs.
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, url_, standin::kStandinControllerID, "org_acme", now()),
            "Acme");
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, url_, "ctl_other", "org_acme", now()), "");
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, url_, standin::kStandinControllerID, "org_nobody", now()),
            "");
}

TEST_F(TrustNames, ATamperedSignatureOrAnchorGivesNoName) {
  std::string target = url_;
  // The proxy forwards everything but corrupts only the discovery document.
  RawServer discoverySig([target](const std::string& m, const std::string& p, const std::string& b) {
    auto a = Forward(target, m, p, b);
    if (p == "/.well-known/orvane") a.body = flipSignature(a.body);
    return a;
  });
  EXPECT_EQ(protocol::OrgName(kCtx, nullptr, discoverySig.URL(), standin::kStandinControllerID,
                              "org_acme", now()),
            "");

  // Only the responses under the trust path are corrupted here, so discovery still passes through
  // intact.
  RawServer trustSig([target](const std::string& m, const std::string& p, const std::string& b) {
    auto a = Forward(target, m, p, b);
    if (p.starts_with("/v1/admin/trust/")) a.body = flipSignature(a.body);
    return a;
  });
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, trustSig.URL(), standin::kStandinControllerID,
                                   "org_acme", now()),
            "");

  // This proxy leaves every signature valid; only the key that signed the trust document is wrong.
  RawServer wrongAnchor([target](const std::string& m, const std::string& p, const std::string& b) {
    auto a = Forward(target, m, p, b);
    if (p.starts_with("/v1/admin/trust/")) a.body = resealedByAnother(a.body);
    return a;
  });
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, wrongAnchor.URL(), standin::kStandinControllerID,
                                   "org_acme", now()),
            "");

  // Passed through untouched, the same proxy path gives the name: the refusals above are the
  // tampering's.
  RawServer plain([target](const std::string& m, const std::string& p, const std::string& b) {
    return Forward(target, m, p, b);
  });
  EXPECT_EQ(protocol::FetchOrgName(kCtx, nullptr, plain.URL(), standin::kStandinControllerID,
                                   "org_acme", now()),
            "Acme");
  EXPECT_EQ(protocol::OrgName(kCtx, nullptr, plain.URL(), standin::kStandinControllerID,
                              "org_acme", now()),
            "Acme");
}

TEST_F(TrustNames, TheChainFollowsTheAnchorRotation) {
  // Epochs 1 and 2 both exist, and the lookup by handle returns the same body as epoch 2, the
  // current one.
  auto first = svc_->Get("/v1/admin/trust/org_acme/1");
  auto second = svc_->Get("/v1/admin/trust/org_acme/2");
  auto current = svc_->Get("/v1/admin/trust/acme");
  ASSERT_EQ(first.Status, 200) << first.Body;
  ASSERT_EQ(second.Status, 200) << second.Body;
  EXPECT_EQ(current.Body, second.Body);
  auto p1 = protocol::ParseTrustDoc(first.Body);
  ASSERT_TRUE(p1) << p1.error().Message();
  ASSERT_TRUE(p1->Doc.AnchorNext.has_value());

  // The chain starts pinned to epoch 1's anchor. Evaluating epoch 1 moves the pin to its
  // AnchorNext key, and that next state accepts epoch 2.
  protocol::TrustState pinned{"org_acme", p1->Doc.Anchor.Kid, std::nullopt, ""};
  auto e1 = pinned.Evaluate(first.Body, now());
  ASSERT_TRUE(e1) << e1.error().Message();
  EXPECT_EQ(e1->Next.PinnedAnchor, p1->Doc.AnchorNext->Kid);
  auto e2 = e1->Next.Evaluate(second.Body, now());
  ASSERT_TRUE(e2) << e2.error().Message();
  EXPECT_EQ(e2->Doc.Epoch, 2);
  // Out of order the chain doesn't evaluate.
  EXPECT_FALSE(e2->Next.Evaluate(first.Body, now()));
  // There is no epoch 3, and an unknown org gets 404.
  EXPECT_EQ(svc_->Get("/v1/admin/trust/org_acme/3").Status, 404);
  EXPECT_EQ(svc_->Get("/v1/admin/trust/org_nobody").Status, 404);
}

TEST_F(TrustNames, EveryInstanceMakesItsOwnKeys) {
  standin::Options opts;
  // A second instance is opened with default options. Its anchor and controller keys must differ
  // from the fixture's, which shows the keys are generated per instance rather than fixed.
  auto other = standin::Service::Open(opts);
  ASSERT_TRUE(other) << other.error().Message();
  auto mine = protocol::ParseTrustDoc(svc_->Get("/v1/admin/trust/org_demo").Body);
  auto theirs = protocol::ParseTrustDoc((*other)->Get("/v1/admin/trust/org_demo").Body);
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine->Doc.Anchor.Kid, theirs->Doc.Anchor.Kid);
  EXPECT_NE(mine->Doc.Controller.Keys, theirs->Doc.Controller.Keys);
}

}  // namespace
}  // namespace orvane::testing
