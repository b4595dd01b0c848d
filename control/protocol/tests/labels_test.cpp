/*
 * Tests the label helpers by their outputs: labelPart tidies one name, shortenLabel cuts text to a
 * byte budget on a UTF-8 boundary and adds an ellipsis, OrgLabel takes the first of three
 * candidates that stays non-empty, and PasskeyLabel joins person, org and an owner mark within 64
 * bytes.
 */
#include "control/protocol/labels.h"

#include <gtest/gtest.h>

#include "control/base/utf8.h"

namespace orvane::protocol {
namespace {

TEST(LabelPart, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Acme Labs  ", "Acme Labs"},
      {"Alice \u00B7 Owner", "Alice"},
      {"Alice (owner)", "Alice (owner)"},  // the last word is empty: the bracket stays
      {"Alice - OWNER owner", "Alice"},
      {"Owner", ""},
      {"Acme\u2022Labs", "Acme-Labs"},
      {"Acme \u2219 Labs \u22C5 x \u2027 y", "Acme - Labs - x - y"},
      {"Alice!", "Alice!"},
      {"Co-owner", "Co"},
      {"Landowner", "Landowner"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::labelPart(in), want) << in;
}

TEST(ShortenLabel, ByteSafe) {
  EXPECT_EQ(detail::shortenLabel("short", 10), "short");
  // U+2026 takes 3 bytes, so a budget of 8 keeps 5 bytes of text: "abcde" plus the ellipsis.
  EXPECT_EQ(detail::shortenLabel("abcdefghij", 8), "abcde\u2026");
  EXPECT_EQ(detail::shortenLabel("abc  defghij", 8), "abc\u2026");  // trailing spaces dropped
  // "é" is two bytes: a cut inside it moves back to its start.
  std::string s = "abcd\u00E9\u00E9\u00E9";
  // A budget of 8 leaves 5 text bytes, but byte 5 would split the first é (bytes 4 and 5), so only
  // "abcd" is kept.
  std::string got = detail::shortenLabel(s, 8);
  EXPECT_EQ(got, "abcd\u2026");
  EXPECT_EQ(detail::shortenLabel(s, 9), "abcd\u00E9\u2026");
  EXPECT_TRUE(base::utf8::Valid(got));
  // Each of the five characters is 3 bytes (15 in all), so every budget tried forces a cut, and
  // the result must stay valid and within the budget.
  for (std::size_t n = 0; n < 14; ++n) {
    std::string cut = detail::shortenLabel("\u6771\u4EAC\u306E\u4F1A\u793E", n);
    EXPECT_TRUE(base::utf8::Valid(cut)) << n;
    EXPECT_LE(cut.size(), n) << n;
  }
  // A budget of 4 leaves 1 text byte, which backs off to 0, and the result is empty rather than a
  // bare ellipsis.
  EXPECT_EQ(detail::shortenLabel("\u6771\u4EAC", 4), "");  // no boundary after byte 0
}

TEST(OrgLabelTest, FirstNonEmpty) {
  EXPECT_EQ(OrgLabel("Acme Labs", "acme", "org_1"), "Acme Labs");
  // Blank text, and a name that is only the word Owner, count as empty and fall through to the
  // next candidate.
  EXPECT_EQ(OrgLabel("  ", "acme", "org_1"), "acme");
  EXPECT_EQ(OrgLabel("Owner", "", "org_1"), "org_1");
}

TEST(PasskeyLabelTest, Joins) {
  EXPECT_EQ(PasskeyLabel("Alice", "Acme", false), "Alice \u00B7 Acme");
  EXPECT_EQ(PasskeyLabel("Alice", "Acme", true), "Alice \u00B7 Acme \u00B7 Owner");
  EXPECT_EQ(PasskeyLabel("Alice Owner", "", true), "Alice \u00B7 Owner");
  EXPECT_EQ(PasskeyLabel("", "Acme", false), "Acme");
}

TEST(PasskeyLabelTest, LongOrgIsShortenedPersonKeptWhole) {
  // With " · " at 4 bytes, person and separator take 37 of the 64 bytes, leaving at most 27 for
  // the org, or 18 once the 9-byte " · Owner" is added.
  std::string person = "Alexandra Konstantinopoulou-Smith";  // 33 bytes
  std::string org = "The Very Long Name Of An Organisation That Goes On";
  for (bool owner : {false, true}) {
    std::string got = PasskeyLabel(person, org, owner);
    EXPECT_LE(got.size(), 64u) << got;
    EXPECT_TRUE(got.starts_with(person + " \u00B7 ")) << got;
    EXPECT_NE(got.find("\u2026"), std::string::npos) << got;
    EXPECT_EQ(got.ends_with(" \u00B7 Owner"), owner) << got;
  }
}

TEST(PasskeyLabelTest, LongPersonIsShortenedWhenNoRoomForTheOrg) {
  std::string person(70, 'p');
  std::string got = PasskeyLabel(person, "Acme", false);
  // With no room for the org it is left out: 61 bytes of the name plus the 3-byte ellipsis make
  // exactly 64, and with the owner mark 52 + 3 + 9 is again 64.
  EXPECT_EQ(got, std::string(61, 'p') + "\u2026");
  EXPECT_EQ(got.size(), 64u);
  std::string owner = PasskeyLabel(person, "Acme", true);
  EXPECT_EQ(owner, std::string(52, 'p') + "\u2026 \u00B7 Owner");
  EXPECT_LE(owner.size(), 64u);
}

}  // namespace
}  // namespace orvane::protocol
