/*
 * Tests trust documents, discovery and home approvals against a TestOrg whose anchor signs trust
 * docs and whose controller key signs discovery. TrustState::Evaluate is checked for the pin,
 * signature, org, epoch and prev chain and not_before rules; it leaves its own state alone and
 * gives the following one in Next, so a chain is walked by evaluating each document against the
 * last result. VerifyDiscovery is checked to pick a trust doc from the list under the pin and to
 * refuse a discovery whose key isn't a current controller key of that doc. The remaining tests
 * cover key parsing, CA sets, JSON round trips and HomeApproval::Validate.
 */
#include "control/protocol/trust.h"

#include <gtest/gtest.h>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/home_approval.h"
#include "control/protocol/tests/trust_fixture.h"
#include "control/protocol/trust_issue.h"

namespace orvane::protocol {
namespace {

using testing::At;
using testing::Now;
using testing::SealRaw;
using testing::TestOrg;

// Only the pin is set, so the org, raw bytes and parsed document in the result all come from this
// first document.
TEST(TrustEvaluate, FirstDocumentUnderThePinnedAnchor) {
  TestOrg o;
  std::string raw = o.Sign(o.Doc());
  auto ev = o.Pin().Evaluate(raw, Now());
  ASSERT_TRUE(ev) << ev.error().Message();
  EXPECT_EQ(ev->Next.Org, o.org);
  EXPECT_EQ(ev->Next.PinnedAnchor, o.anchor.Public().Kid());
  EXPECT_EQ(ev->Next.CurrentRaw, raw);
  ASSERT_TRUE(ev->Next.Current);
  EXPECT_EQ(*ev->Next.Current, o.Doc());
  EXPECT_EQ(ev->Doc.DisplayName, "Acme Labs");
}

// The signature is by the pinned anchor, yet the document's own anchor field names another key;
// the two must agree.
TEST(TrustEvaluate, SignedByThePinnedAnchorButNamingAnotherAnchorIsRefused) {
  TestOrg o;
  auto other = NewEd25519Signer();
  TrustDoc d = o.Doc();
  d.Anchor = TrustKeyFor(other.Public());
  std::string raw = SealRaw(o.anchor, "trust", base::json::Marshal(ToJSON(d)));
  auto ev = o.Pin().Evaluate(raw, Now());
  ASSERT_FALSE(ev);
  EXPECT_TRUE(base::Is(ev.error(), ErrTrustWrongAnchor));
}

TEST(TrustEvaluate, AnchorChecks) {
  TestOrg o;
  std::string good = o.Sign(o.Doc());

  TrustState empty;  // an empty pin never matches
  EXPECT_TRUE(base::Is(empty.Evaluate(good, Now()).error(), ErrTrustWrongAnchor));

  TrustState elsewhere;
  // A pin on a fresh key's kid also refuses a document signed by the real anchor.
  elsewhere.PinnedAnchor = NewEd25519Signer().Public().Kid();
  EXPECT_TRUE(base::Is(elsewhere.Evaluate(good, Now()).error(), ErrTrustWrongAnchor));

  // A P-256-style anchor isn't accepted as an anchor: the kid recomputes, the algorithm doesn't.
  TrustDoc d = o.Doc();
  d.Anchor.Pub = base::Base64URLEncode("short");
  std::string badKey = SealRaw(o.anchor, "trust", base::json::Marshal(ToJSON(d)));
  EXPECT_TRUE(base::Is(o.Pin().Evaluate(badKey, Now()).error(), ErrTrustWrongAnchor));

  // The pinned kid on an envelope whose signature is another key's.
  auto forger = NewEd25519Signer();
  auto env = *ParseEnvelope(good, kEnvelopeLimit);
  auto sig = forger.Sign(SigningInput("trust", *env.Body()));
  env.S = base::Base64URLEncode(*sig);
  // Kid and body are genuine, so the anchor check passes and the failure is the signature:
  // ErrTrustUnsigned, not ErrTrustWrongAnchor.
  auto ev = o.Pin().Evaluate(env.Marshal(), Now());
  EXPECT_TRUE(base::Is(ev.error(), ErrTrustUnsigned));
}

TEST(TrustEvaluate, OrgMustMatchTheState) {
  TestOrg o;
  TrustState s = o.Pin();
  // Once a state is bound to an org, a document for any other org is refused.
  s.Org = "org_other";
  EXPECT_TRUE(base::Is(s.Evaluate(o.Sign(o.Doc()), Now()).error(), ErrTrustOrg));
}

TEST(TrustEvaluate, ChainRules) {
  TestOrg o;
  std::string first = o.Sign(o.Doc());
  auto ev = o.Pin().Evaluate(first, Now());
  ASSERT_TRUE(ev);
  // s1 is the state after epoch 1; every case below is evaluated against it.
  const TrustState& s1 = ev->Next;

  // NextTrustDoc turns the first document and its raw bytes into the epoch-2 successor; the cases
  // below show that its prev must be present and right.
  TrustDoc next = NextTrustDoc(o.Doc(), first);
  next.DisplayName = "Acme Labs Two";
  auto ok = s1.Evaluate(o.Sign(next), Now());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Next.Current->Epoch, 2);

  struct Case {
    const char* name;
    void (*mutate)(TrustDoc&);
    const base::Error* want;
  };
  // Each case changes one field of the valid epoch-2 document and re-signs it with the anchor, so
  // only that field can explain the refusal.
  const Case cases[] = {
      {"same epoch, new content", [](TrustDoc& d) { d.Epoch = 1; }, &ErrTrustEpoch},
      {"lower epoch", [](TrustDoc& d) { d.Epoch = 0; }, &ErrTrustEpoch},
      {"wrong prev", [](TrustDoc& d) { d.Prev = std::string(43, 'A'); }, &ErrTrustChain},
      {"no prev", [](TrustDoc& d) { d.Prev.reset(); }, &ErrTrustChain},
      {"not_before in the future", [](TrustDoc& d) { d.NotBefore = "2027-01-01T00:00:00Z"; },
       &ErrTrustNotYet},
      {"not_before unreadable", [](TrustDoc& d) { d.NotBefore = "yesterday"; },
       &ErrTrustMalformed},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps the mutations from piling up.
    TrustDoc d = next;
    c.mutate(d);
    auto r = s1.Evaluate(o.Sign(d), Now());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(base::Is(r.error(), *c.want)) << c.name << ": " << r.error().Message();
  }
}

TEST(TrustEvaluate, NotBeforeEqualToNowCounts) {
  TestOrg o;
  TrustDoc d = o.Doc();
  // A not_before equal to Now is accepted; checked one second earlier it is refused.
  d.NotBefore = "2026-12-15T00:00:00Z";
  EXPECT_TRUE(o.Pin().Evaluate(o.Sign(d), Now()));
  EXPECT_TRUE(base::Is(o.Pin().Evaluate(o.Sign(d), At("2026-12-14T23:59:59Z")).error(),
                       ErrTrustNotYet));
}

TEST(TrustEvaluate, AnchorNextMovesThePin) {
  TestOrg o;
  auto successor = NewEd25519Signer();
  TrustDoc d1 = o.Doc();
  // anchor_next names the successor key; evaluating this document moves the pin to it at once,
  // though the document itself is signed by the old anchor.
  d1.AnchorNext = TrustKeyFor(successor.Public());
  std::string raw1 = o.Sign(d1);
  auto ev1 = o.Pin().Evaluate(raw1, Now());
  ASSERT_TRUE(ev1) << ev1.error().Message();
  EXPECT_EQ(ev1->Next.PinnedAnchor, successor.Public().Kid());

  TrustDoc d2 = NextTrustDoc(d1, raw1);
  // The next document, built from d1, takes the successor as its anchor.
  EXPECT_EQ(d2.Anchor.Kid, successor.Public().Kid());
  auto byOld = SealRaw(o.anchor, "trust", base::json::Marshal(ToJSON(d2)));
  // After the pin has moved, the old anchor's signature is refused even on a correct document.
  EXPECT_TRUE(base::Is(ev1->Next.Evaluate(byOld, Now()).error(), ErrTrustWrongAnchor));
  auto byNew = SignTrustDoc(successor, d2);
  ASSERT_TRUE(byNew);
  auto ev2 = ev1->Next.Evaluate(*byNew, Now());
  ASSERT_TRUE(ev2) << ev2.error().Message();
  // Evaluating the successor-signed document keeps the pin on the successor.
  EXPECT_EQ(ev2->Next.PinnedAnchor, successor.Public().Kid());

  // An anchor_next that isn't an ed25519 key leaves the state as it was.
  TrustDoc bad = o.Doc();
  bad.AnchorNext = TrustKey{"k" + std::string(26, 'a'), "ed25519", "AAAA", ""};
  EXPECT_TRUE(base::Is(o.Pin().Evaluate(o.Sign(bad), Now()).error(), ErrTrustMalformed));
}

TEST(ParseTrustDoc, RefusesOtherPurposesAndMalformedBodies) {
  TestOrg o;
  // An anchor-signed envelope with purpose disc is refused as a trust doc.
  auto wrong = SealRaw(o.anchor, "disc", base::json::Marshal(ToJSON(o.Doc())));
  EXPECT_TRUE(base::Is(ParseTrustDoc(wrong).error(), ErrBadPurpose));

  // JSON with a repeated key is refused, and the message names the duplicate.
  auto dup = SealRaw(o.anchor, "trust", R"({"org":"a","org":"b"})");
  auto r = ParseTrustDoc(dup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrTrustMalformed));
  EXPECT_NE(r.error().Message().find("duplicate key"), std::string::npos) << r.error().Message();

  // An epoch given as a string rather than a number is also malformed.
  auto typed = SealRaw(o.anchor, "trust", R"({"org":"a","epoch":"1"})");
  EXPECT_TRUE(base::Is(ParseTrustDoc(typed).error(), ErrTrustMalformed));

  // Text that isn't an envelope fails too.
  EXPECT_FALSE(ParseTrustDoc("{}"));
  auto ok = ParseTrustDoc(o.Sign(o.Doc()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Doc, o.Doc());
}

TEST(TrustKey, PublicKeyRecomputesTheKid) {
  auto s = NewEd25519Signer();
  TrustKey k = TrustKeyFor(s.Public());
  // PublicKey rebuilds the key from pub and checks it against kid.
  ASSERT_TRUE(k.PublicKey());
  EXPECT_EQ(*k.PublicKey(), s.Public());

  TrustKey other = k;
  // With a kid from another key, the error carries this exact text ending in that kid.
  other.Kid = NewEd25519Signer().Public().Kid();
  auto r = other.PublicKey();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrBadKey));
  EXPECT_EQ(r.error().Message(),
            "protocol: invalid public key: key doesn't recompute to kid " + other.Kid);

  TrustKey padded = k;
  // A padding '=' on pub is refused as a bad key.
  padded.Pub += "=";
  EXPECT_TRUE(base::Is(padded.PublicKey().error(), ErrBadKey));
}

TEST(TrustDocTest, ControllerKeyHonoursNotAfter) {
  TestOrg o;
  auto expired = NewEd25519Signer();
  auto later = NewEd25519Signer();
  auto garbled = NewEd25519Signer();
  TrustDoc d = o.Doc();
  // Against Now, this key's not_after is past, the next key's is ahead, and the third's isn't a
  // time at all.
  d.Controller.Keys.push_back(TrustKeyFor(expired.Public(), "2026-12-01T00:00:00Z"));
  d.Controller.Keys.push_back(TrustKeyFor(later.Public(), "2027-01-01T00:00:00Z"));
  d.Controller.Keys.push_back(TrustKeyFor(garbled.Public(), "soon"));

  // The original controller key carries no not_after and is accepted.
  EXPECT_TRUE(d.ControllerKey(o.controller.Public().Kid(), Now()));
  EXPECT_TRUE(d.ControllerKey(later.Public().Kid(), Now()));
  // Each refusal here, whether expired, unreadable or unknown kid, is ErrUnauthenticated.
  EXPECT_TRUE(base::Is(d.ControllerKey(expired.Public().Kid(), Now()).error(), ErrUnauthenticated));
  // The same expired key is accepted when the check is made before its not_after.
  EXPECT_TRUE(d.ControllerKey(expired.Public().Kid(), At("2026-11-30T00:00:00Z")));
  EXPECT_TRUE(base::Is(d.ControllerKey(garbled.Public().Kid(), Now()).error(), ErrUnauthenticated));
  EXPECT_TRUE(base::Is(d.ControllerKey("kmissing", Now()).error(), ErrUnauthenticated));
}

TEST(TrustDocTest, CASets) {
  TestOrg o;
  TrustDoc d = o.Doc();
  d.AdmittedUnregistered = {{"sha-x", "admitted"}};
  // OwnCAs takes every CA hash whatever its status, active or retired, while Unregistered takes
  // the AdmittedUnregistered hashes.
  EXPECT_EQ(d.OwnCAs(), (std::set<std::string>{"sha-a", "sha-b"}));
  EXPECT_EQ(d.Unregistered(), (std::set<std::string>{"sha-x"}));
}

TEST(TrustStateTest, JSONRoundTrip) {
  TestOrg o;
  std::string raw = o.Sign(o.Doc());
  auto ev = o.Pin().Evaluate(raw, Now());
  ASSERT_TRUE(ev);
  auto back = TrustStateFromJSON(ToJSON(ev->Next));
  ASSERT_TRUE(back) << back.error().Message();
  // The evaluated state, with current and current_raw, survives ToJSON and TrustStateFromJSON
  // unchanged.
  EXPECT_EQ(*back, ev->Next);
  auto bare = ToJSON(o.Pin());
  // A state holding only a pin writes no current or current_raw key at all.
  EXPECT_FALSE(bare.contains("current"));
  EXPECT_FALSE(bare.contains("current_raw"));
}

// --- Discovery ------------------------------------------------------------------------------

TEST(VerifyDiscoveryTest, VerifiesAgainstThePinnedAnchor) {
  TestOrg o;
  std::string trust = o.Sign(o.Doc());
  auto raw = SignDiscovery(o.controller, o.Disc({trust}), Now());
  ASSERT_TRUE(raw) << raw.error().Message();
  // A pin alone is enough: the result carries the chosen document, the state after it, and the
  // parsed discovery.
  auto vd = VerifyDiscovery(*raw, Now(), o.Pin());
  ASSERT_TRUE(vd) << vd.error().Message();
  EXPECT_EQ(vd->Doc, o.Doc());
  EXPECT_EQ(vd->State.CurrentRaw, trust);
  EXPECT_EQ(vd->Disc.Trust, std::vector<std::string>{trust});
  EXPECT_EQ(vd->Disc.Controller.ID, o.controllerID);

  // Another org's pin sees nothing it trusts.
  TestOrg stranger;
  // Another org's pin matches none of the listed trust documents, so the whole discovery is
  // refused with ErrDiscovery.
  auto r = VerifyDiscovery(*raw, Now(), stranger.Pin());
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrDiscovery));
}

TEST(VerifyDiscoveryTest, FirstTrustDocFailsSecondPasses) {
  TestOrg o;
  TrustDoc early = o.Doc();
  early.NotBefore = "2030-01-01T00:00:00Z";  // fails: not yet
  std::string bad = o.Sign(early);
  std::string good = o.Sign(o.Doc());
  // Trust documents are tried in list order; the first fails its not_before and the second is
  // used.
  auto raw = SignDiscovery(o.controller, o.Disc({bad, good}), Now());
  ASSERT_TRUE(raw) << raw.error().Message();
  auto vd = VerifyDiscovery(*raw, Now(), o.Pin());
  ASSERT_TRUE(vd) << vd.error().Message();
  EXPECT_EQ(vd->State.CurrentRaw, good);

  // With only the failing one, its reason is the last one given.
  auto only = Seal(o.controller, "disc", MarshalDiscovery(o.Disc({bad})), false);
  auto r = VerifyDiscovery(only->Marshal(), Now(), o.Pin());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "protocol: discovery doesn't verify against the pinned anchor: trust: not_before "
            "hasn't passed");
}

TEST(VerifyDiscoveryTest, ExpiredControllerKeyIsNeverUsed) {
  TestOrg o;
  TrustDoc d = o.Doc();
  // The only controller key, the one that signs the discovery, has a not_after before Now.
  d.Controller.Keys = {TrustKeyFor(o.controller.Public(), "2026-12-01T00:00:00Z")};
  auto env = Seal(o.controller, "disc", MarshalDiscovery(o.Disc({o.Sign(d)})), false);
  auto r = VerifyDiscovery(env->Marshal(), Now(), o.Pin());
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrDiscovery));
  EXPECT_NE(r.error().Message().find("isn't a current controller key of the trust doc"),
            std::string::npos)
      << r.error().Message();
  // The issuing side refuses to make it at all.
  EXPECT_FALSE(SignDiscovery(o.controller, o.Disc({o.Sign(d)}), Now()));
}

TEST(VerifyDiscoveryTest, Refusals) {
  TestOrg o;
  std::string trust = o.Sign(o.Doc());
  struct Case {
    const char* name;
    std::string raw;
    std::string wantText;
  };
  // Same document, but the discovery names another controller id.
  Discovery otherCtl = o.Disc({trust});
  otherCtl.Controller.ID = "ctl-us-9";
  auto unlisted = NewEd25519Signer();
  // Sealed by the controller, then its signature swapped for one by an unlisted key while the kid
  // stays the controller's.
  auto forged = *Seal(o.controller, "disc", MarshalDiscovery(o.Disc({trust})), false);
  forged.S = base::Base64URLEncode(*unlisted.Sign(SigningInput("disc", *forged.Body())));
  // Each case must fail with ErrDiscovery and a message containing the given text; the trust
  // purpose case feeds the trust envelope itself in as a discovery.
  std::vector<Case> cases = {
      {"empty list", SealRaw(o.controller, "disc", MarshalDiscovery(o.Disc({}))),
       "no trust doc in discovery"},
      {"other controller id", SealRaw(o.controller, "disc", MarshalDiscovery(otherCtl)),
       "discovery names controller \"ctl-us-9\", the trust doc \"ctl-eu-1\""},
      {"key not in the doc", SealRaw(unlisted, "disc", MarshalDiscovery(o.Disc({trust}))),
       "isn't a current controller key of the trust doc"},
      {"signature of another key", forged.Marshal(), "unauthenticated"},
      {"trust purpose", trust, "purpose outside the closed set"},
      {"not strict", SealRaw(o.controller, "disc", R"({"pv":[1],"pv":[2]})"), "duplicate key"},
      {"not an envelope", "[]", "not strict JSON"},
  };
  for (const auto& c : cases) {
    auto r = VerifyDiscovery(c.raw, Now(), o.Pin());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(base::Is(r.error(), ErrDiscovery)) << c.name;
    EXPECT_NE(r.error().Message().find(c.wantText), std::string::npos)
        << c.name << ": " << r.error().Message();
  }
}

TEST(VerifyDiscoveryTest, CurrentBytesAreUsedAsStored) {
  TestOrg o;
  std::string trust = o.Sign(o.Doc());
  auto ev = o.Pin().Evaluate(trust, Now());
  ASSERT_TRUE(ev);
  // The same document again would fail evaluation (same epoch); as the stored bytes it passes.
  auto raw = SignDiscovery(o.controller, o.Disc({trust}), Now());
  // The state already holds these exact bytes as current, and the result's state comes back
  // unchanged.
  auto vd = VerifyDiscovery(*raw, Now(), ev->Next);
  ASSERT_TRUE(vd) << vd.error().Message();
  EXPECT_EQ(vd->State, ev->Next);
}

TEST(DiscoveryJSON, TrustEnvelopesKeepTheirBytes) {
  TestOrg o;
  // Spacing and key order that a re-encoding would change; the hash chain depends on them.
  std::string odd = " {\"tv\":1, \"p\":\"trust\",\"kid\":\"x\",\"alg\":\"ed25519\",\"b\":\"e30\",\"s\":\"AA\"}";
  // substr(1) drops the leading space, so the stored envelope starts at the brace while keeping
  // the space after the first comma and the unusual key order.
  Discovery d = o.Disc({o.Sign(o.Doc()), odd.substr(1)});
  d.Features = {"f1"};
  d.Build = "b7";
  d.SameTPMChain = true;
  std::string text = MarshalDiscovery(d);
  // The marshalled discovery must itself pass the strict JSON check.
  EXPECT_TRUE(base::json::CheckStrict(text, kEnvelopeLimit)) << text;
  auto back = ParseDiscoveryBody(text);
  ASSERT_TRUE(back) << back.error().Message();
  // Equality compares the trust strings byte for byte, so the odd spacing came back as given.
  EXPECT_EQ(*back, d);
}

// --- Home approvals ---------------------------------------------------------------------------

HomeApproval goodApproval() {
  // A fresh key each call makes kid and pub agree, which the key mismatch case shows Validate
  // checks.
  auto s = NewEd25519Signer();
  HomeApproval a;
  a.PV = 1;
  a.Home = "org_home";
  a.Aud = "org_aud";
  // Req is 32 bytes before encoding; the 5-byte value in the cases is refused as not a body hash.
  a.Req = base::Base64URLEncode(std::string(32, 'r'));
  a.Sub = "person@example.com";
  a.Key = {s.Public().Kid(), "ed25519", base::Base64URLEncode(s.Public().Raw)};
  a.KeyKind = "software";
  a.Kind = "admin";
  a.Status = "approved";
  a.By = "invite";
  a.Rev = 3;
  // iat 1000 and not_after 2000 are non-zero with not_after later, which Validate requires.
  a.Iat = 1000;
  a.NotAfter = 2000;
  a.Policy = HomeApprovalPolicy{"12h", "5m", "1m", {"org_write", "tech_connect"},
                                {{"https://idp.example.com", "client"}}, "1h"};
  return a;
}

TEST(HomeApprovalTest, Validate) {
  ASSERT_TRUE(goodApproval().Validate());
  struct Case {
    const char* name;
    void (*mutate)(HomeApproval&);
    const char* reason;
  };
  // Each case breaks one field of a valid approval; the limits show at their edges: a 129-byte
  // aud, a 65-byte policy value, 33 window classes, 17 issuers.
  const Case cases[] = {
      {"pv", [](HomeApproval& a) { a.PV = 2; }, "pv 2"},
      {"home empty", [](HomeApproval& a) { a.Home.clear(); }, "home is empty or over 128 bytes"},
      {"aud long", [](HomeApproval& a) { a.Aud = std::string(129, 'a'); },
       "aud is empty or over 128 bytes"},
      {"sub empty", [](HomeApproval& a) { a.Sub.clear(); }, "sub is empty or over 128 bytes"},
      {"same org", [](HomeApproval& a) { a.Aud = a.Home; }, "home and aud are the same org"},
      {"req short", [](HomeApproval& a) { a.Req = base::Base64URLEncode("short"); },
       "req isn't a body hash"},
      {"kind", [](HomeApproval& a) { a.Kind = "owner"; }, "kind \"owner\""},
      {"status", [](HomeApproval& a) { a.Status = "ok"; }, "status \"ok\""},
      {"by", [](HomeApproval& a) { a.By = "magic"; }, "by \"magic\""},
      {"key_kind", [](HomeApproval& a) { a.KeyKind = "hsm"; }, "key_kind \"hsm\""},
      {"kid", [](HomeApproval& a) { a.Key.Kid = "kABC"; }, "key.kid"},
      {"key mismatch",
       [](HomeApproval& a) { a.Key.Kid = NewEd25519Signer().Public().Kid(); },
       "key: protocol: invalid public key: key doesn't recompute to kid "},
      {"approved without pub",
       [](HomeApproval& a) {
         // With status approved the key's public half is required, so clearing pub and alg is
         // refused.
         a.Key.Pub.clear();
         a.Key.Alg.clear();
       },
       "an approval names the key's public key"},
      {"rev", [](HomeApproval& a) { a.Rev = -1; }, "rev -1"},
      {"iat zero", [](HomeApproval& a) { a.Iat = 0; },
       "iat and not_after are Unix milliseconds, not_after after iat"},
      {"not_after equal", [](HomeApproval& a) { a.NotAfter = a.Iat; },
       "iat and not_after are Unix milliseconds, not_after after iat"},
      {"policy value", [](HomeApproval& a) { a.Policy->WriteWindow = std::string(65, '1'); },
       "a policy value is over 64 bytes"},
      {"ask count", [](HomeApproval& a) { a.Policy->Ask.assign(33, "x"); },
       "more than 32 window classes"},
      {"ask repeated", [](HomeApproval& a) { a.Policy->Ask = {"a", "a"}; },
       "ask names each window class once, by its setting key"},
      {"ask shape", [](HomeApproval& a) { a.Policy->Ask = {"Bad"}; },
       "ask names each window class once, by its setting key"},
      {"issuers", [](HomeApproval& a) { a.Policy->SSO.assign(17, {"i", "c"}); },
       "more than 16 issuers"},
      {"issuer field", [](HomeApproval& a) { a.Policy->SSO = {{"i", ""}}; },
       "an issuer names iss and client_id, each at most 512 bytes"},
  };
  for (const auto& c : cases) {
    HomeApproval a = goodApproval();
    c.mutate(a);
    auto st = a.Validate();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(base::Is(st.error(), ErrHomeApproval)) << c.name;
    // The check is a prefix, so a reason may run past the text given, as the key mismatch message
    // does with its kid.
    EXPECT_TRUE(st.error().Message().starts_with(std::string("protocol: malformed home approval: ") +
                                                 c.reason))
        << c.name << ": " << st.error().Message();
  }
  // A pending key may leave out its public half; a bare kid needs no pub.
  HomeApproval pending = goodApproval();
  pending.Status = "pending";
  pending.Key.Pub.clear();
  pending.Key.Alg.clear();
  EXPECT_TRUE(pending.Validate());
}

TEST(HomeApprovalTest, JSONRoundTrip) {
  HomeApproval a = goodApproval();
  // The round trip goes through marshalled text and back, not just through the JSON value.
  auto back = HomeApprovalFromJSON(base::json::Value::parse(base::json::Marshal(ToJSON(a))));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, a);
  // With policy reset and by empty, both keys are left out of the JSON.
  a.Policy.reset();
  a.By.clear();
  auto v = ToJSON(a);
  EXPECT_FALSE(v.contains("policy"));
  EXPECT_FALSE(v.contains("by"));
}

}  // namespace
}  // namespace orvane::protocol
