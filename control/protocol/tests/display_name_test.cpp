/*
 * Tests the display-name and handle rules. A table drives validDisplayName through accepted names
 * and each refusal reason, checking the error kind and its exact text. Further tests cover the
 * look-alike skeleton, which handles count as the product's own, and the handle grammar. They also
 * cover how TrustName combines a trust document with an optional registry state into shown name,
 * verified flag, FQDN and warnings.
 */
#include "control/protocol/display_name.h"

#include <gtest/gtest.h>

#include "control/protocol/settings.h"
#include "control/protocol/tests/trust_fixture.h"

namespace orvane::protocol {
namespace {

// One table row. own says whether the name is judged for the product's own org; that lifts the
// company-name rule but not the alias-domain rule, as the last two rows show.
struct NameCase {
  const char* what;
  std::string name;
  bool own;
  std::string reason;  // empty: accepted
};

TEST(ValidDisplayName, Table) {
  // Reasons shared by several rows; the loop below adds the "trust: display_name refused: " prefix
  // before comparing.
  const std::string claimsOrvane =
      "it claims Orvane's name (a .orvane.net name or Orvane Networks); only the "
      "registry-checked handle may";
  const std::string claimsAlias = "it claims a .orv.sh name; only the registry-checked handle may";
  // Length is counted in characters: 64 'a' pass and 65 fail. A replacement character is reported
  // as "not UTF-8", like a bad byte. Look-alike letters still match the registry name through the
  // skeleton. Cyrillic mixed with a Latin v is stopped earlier by the script rule.
  const NameCase cases[] = {
      {"plain Latin", "Acme Labs", false, ""},
      {"digits and punctuation", "Acme & Sons, 1998", false, ""},
      {"precomposed accent", "Caf\u00E9 R\u00F8d", false, ""},
      {"Greek alone", "\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC", false, ""},
      {"kanji with hiragana", "\u6771\u4EAC\u306E\u4F1A\u793E", false, ""},
      {"kanji with katakana", "\u682A\u5F0F\u4F1A\u793E\u30A2\u30AF\u30E1", false, ""},
      {"Han with Hangul", "\u6F22\u5B57\uD55C\uAE00", false, ""},
      {"Han with Bopomofo", "\u4E2D\u6587\u3105\u3106", false, ""},
      {"empty", "", false, "0 characters (1 to 64)"},
      {"65 characters", std::string(65, 'a'), false, "65 characters (1 to 64)"},
      {"64 characters", std::string(64, 'a'), false, ""},
      {"invalid UTF-8", "Acme\xff", false, "not UTF-8"},
      {"two spaces", "Acme  Labs", false, "leading, trailing or repeated spaces"},
      {"leading space", " Acme", false, "leading, trailing or repeated spaces"},
      {"trailing tab", "Acme\t", false, "leading, trailing or repeated spaces"},
      {"full-width Latin", "\uFF21\uFF43\uFF4D\uFF45", false,
       "not in NFKC form (full-width, mathematical, circled or other compatibility characters)"},
      {"decomposed accent", "Cafe\u0301", false,
       "not in NFKC form (full-width, mathematical, circled or other compatibility characters)"},
      {"no-break space", "Acme\u00A0Labs", false,
       "not in NFKC form (full-width, mathematical, circled or other compatibility characters)"},
      {"replacement character", "Acme\uFFFD", false, "not UTF-8"},
      {"tab inside", "Acme\tLabs", false, "whitespace U+0009 (only U+0020)"},
      {"line separator", "Acme\u2028Labs", false, "whitespace U+2028 (only U+0020)"},
      {"zero-width joiner", "Acme\u200DLabs", false,
       "control or format character U+200D (bidi, zero-width or invisible)"},
      {"right-to-left mark", "Acme\u200FLabs", false,
       "control or format character U+200F (bidi, zero-width or invisible)"},
      {"private use", "Acme\uE000", false,
       "control or format character U+E000 (bidi, zero-width or invisible)"},
      {"unassigned", "Acme\u0378", false, "unassigned character U+0378"},
      {"trailing check mark", "Acme Labs \u2713", false,
       "a check-mark symbol (U+2713) could pass for the verified mark"},
      {"heavy check mark", "\u2714Acme", false,
       "a check-mark symbol (U+2714) could pass for the verified mark"},
      {"square root", "Acme\u221A", false,
       "a check-mark symbol (U+221A) could pass for the verified mark"},
      {"no letter or digit", "!!! ???", false, "no letter or digit"},
      {"Latin with one Cyrillic letter", "Acm\u0435 Labs", false,
       "mixed scripts (a name is written in one script)"},
      {"hiragana with Hangul", "\u3072\u3089\uD55C", false,
       "mixed scripts (a name is written in one script)"},
      {"the registry domain", "orvane.net", false, claimsOrvane},
      {"the company", "Orvane Networks", false, claimsOrvane},
      {"the registry domain in look-alike letters", "O\u0280v\u0251\u0274\u1D07 Networks", false,
       claimsOrvane},
      {"the registry domain in Cyrillic look-alikes with a Latin v", "\u043E\u0433v\u0430\u043F\u0435 net",
       false, "mixed scripts (a name is written in one script)"},
      {"own handle may use the registry's name", "Orvane Networks", true, ""},
      {"the alias domain", "Visit orv.sh", false, claimsAlias},
      {"the alias domain even for the own org", "ORV SH", true, claimsAlias},
  };
  // An accepted row prints the unexpected error. A refused row must fail, carry ErrDisplayName and
  // match the full message, so any change to a reason's wording breaks this test.
  for (const auto& c : cases) {
    auto st = validDisplayName(c.name, c.own);
    if (c.reason.empty()) {
      EXPECT_TRUE(st) << c.what << ": " << (st ? "" : st.error().Message());
      continue;
    }
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(base::Is(st.error(), ErrDisplayName)) << c.what;
    EXPECT_EQ(st.error().Message(), "trust: display_name refused: " + c.reason) << c.what;
  }
}

// The skeleton lower-cases, maps look-alike letters from other scripts onto Latin ones and drops
// all but letters and digits ("A-1 b_2" gives "a1b2"). This is what lets look-alike spellings meet
// the registry-name rule.
TEST(ValidDisplayName, SkeletonMapsLookAlikes) {
  EXPECT_EQ(detail::nameSkeleton("O\u0280v\u0251\u0274\u1D07 Net"), "orvanenet");
  EXPECT_EQ(detail::nameSkeleton("\u0440\u0430\u0443"), "pay");
  EXPECT_EQ(detail::nameSkeleton("\u03BF\u03C1\u03B5"), "ope");
  EXPECT_EQ(detail::nameSkeleton("A-1 b_2"), "a1b2");
}

// The second argument is a handle. "orvane" and "orvane-hq" allow the company name; "orvan",
// another org's handle and an empty handle do not. An ordinary name passes with no handle.
TEST(DisplayNameOKTest, OwnOnlyForTheProductsHandles) {
  EXPECT_TRUE(DisplayNameOK("Orvane Networks", "orvane-hq"));
  EXPECT_TRUE(DisplayNameOK("Orvane Networks", "orvane"));
  EXPECT_FALSE(DisplayNameOK("Orvane Networks", "orvan"));
  EXPECT_FALSE(DisplayNameOK("Orvane Networks", "acme"));
  EXPECT_FALSE(DisplayNameOK("Orvane Networks", ""));
  EXPECT_TRUE(DisplayNameOK("Acme", ""));
}

// Handles are 1 to 63 characters of lower-case letters, digits and inner hyphens. Upper case, '_',
// '.' and a hyphen at either end are refused.
TEST(ValidHandleTest, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},           {"acme-labs", true},     {"a1-2b", true},
      {"-acme", false},      {"acme-", false},        {"", false},
      {std::string(63, 'a'), true}, {std::string(64, 'a'), false}, {"Acme", false},
      {"acme_labs", false},  {"acme.labs", false},
  };
  for (const auto& [h, want] : cases) EXPECT_EQ(ValidHandle(h), want) << h;
}

// Without a registry the handle is never confirmed: Handle stays empty, Verified is false and
// "handle-unconfirmed" is warned. A name that passes the rules is still shown. The company name
// with no own handle is refused to an empty name with "display-name-refused".
TEST(TrustNameTest, WithoutRegistryOnlyTheCheckedDisplayName) {
  testing::TestOrg o;
  TrustDoc d = o.Doc();
  d.Handle = "acme";
  auto v = TrustName(std::nullopt, d);
  EXPECT_EQ(v.DisplayName, "Acme Labs");
  EXPECT_TRUE(v.NamedByOwner);
  EXPECT_FALSE(v.Verified);
  EXPECT_EQ(v.Handle, "");
  EXPECT_EQ(v.Warnings, std::vector<std::string>{"handle-unconfirmed"});

  d.DisplayName = "Orvane Networks";
  d.Handle.clear();
  auto refused = TrustName(std::nullopt, d);
  EXPECT_EQ(refused.DisplayName, "");
  EXPECT_FALSE(refused.NamedByOwner);
  EXPECT_EQ(refused.Warnings, std::vector<std::string>{"display-name-refused"});
}

// A registry state matching the document's org, handle and owner key confirms the handle. That
// gives the FQDN under kRegistryDomain and, since the handle is the product's own, allows a name
// containing the company name.
TEST(TrustNameTest, ConfirmedHandle) {
  testing::TestOrg o;
  TrustDoc d = o.Doc();
  d.Handle = "orvane-labs";
  d.DisplayName = "Orvane Networks Labs";
  OrgRegistryState reg{o.org, "orvane-labs", "Orvane Labs", o.anchor.Public(), false};
  auto v = TrustName(reg, d);
  EXPECT_TRUE(v.Verified);
  EXPECT_EQ(v.Handle, "orvane-labs");
  EXPECT_EQ(v.FQDN, "orvane-labs." + std::string(settings::kRegistryDomain));
  EXPECT_EQ(v.DisplayName, "Orvane Networks Labs");  // own handle: the registry's name is allowed
  EXPECT_TRUE(v.NamedByOwner);
  EXPECT_TRUE(v.Warnings.empty());

  reg.DisplayName = d.DisplayName;  // the registry says the same: not the owner's word alone
  EXPECT_FALSE(TrustName(reg, d).NamedByOwner);

  // Each mutation breaks one of the matches the confirmation needs; every one must drop Verified
  // and the FQDN together.
  struct Case {
    const char* what;
    void (*mutate)(OrgRegistryState&);
  };
  const Case unconfirmed[] = {
      {"broken", [](OrgRegistryState& r) { r.Broken = true; }},
      {"other org", [](OrgRegistryState& r) { r.Org = "org_x"; }},
      {"other handle", [](OrgRegistryState& r) { r.Handle = "orvane-lab"; }},
      {"other owner key", [](OrgRegistryState& r) { r.OwnerKey = NewEd25519Signer().Public(); }},
  };
  for (const auto& c : unconfirmed) {
    // Copied so each mutation starts from the confirming state.
    OrgRegistryState r = reg;
    c.mutate(r);
    auto u = TrustName(r, d);
    EXPECT_FALSE(u.Verified) << c.what;
    EXPECT_EQ(u.FQDN, "") << c.what;
    // Not own any more, so the registry's name is refused too.
    EXPECT_EQ(u.Warnings, (std::vector<std::string>{"display-name-refused", "handle-unconfirmed"}))
        << c.what;
  }
}

}  // namespace
}  // namespace orvane::protocol
