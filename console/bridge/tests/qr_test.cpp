#include <gtest/gtest.h>

#include "console/bridge/qr.h"

using orvane::app::QR;

TEST(QR, SmallestVersionSquareNoQuietZone) {
  auto rows = QR("HELLO");
  ASSERT_EQ(rows.size(), 21u);  // version 1
  for (const auto& r : rows) EXPECT_EQ(r.size(), rows.size());
  // A finder pattern sits right in the corner: no quiet zone.
  EXPECT_EQ(rows[0].substr(0, 7), "1111111");
  EXPECT_EQ(rows[1].substr(0, 7), "1000001");
}

TEST(QR, LevelMDecidesTheVersion) {
  // Version 1 at level M holds 34 digits; version 40 at level M holds 2,331 bytes.
  EXPECT_EQ(QR(std::string(34, '7')).size(), 21u);
  EXPECT_EQ(QR(std::string(35, '7')).size(), 25u);
  EXPECT_EQ(QR(std::string(2331, 'x')).size(), 177u);
}

TEST(QR, TooLongGivesEmptyList) {
  EXPECT_TRUE(QR(std::string(2332, 'x')).empty());
  EXPECT_TRUE(QR(std::string(10000, 'x')).empty());
}

namespace {

// The error-correction level written in the symbol's format information (next to the top-left
// finder): "L", "M", "Q" or "H"; "?" when the bits don't carry a valid code.
std::string Level(const std::vector<std::string>& rows) {
  auto dark = [&](int x, int y) { return rows[y][x] == '1' ? 1 : 0; };
  int bits = 0;
  for (int i = 0; i <= 5; ++i) bits |= dark(8, i) << i;
  bits |= dark(8, 7) << 6;
  bits |= dark(8, 8) << 7;
  bits |= dark(7, 8) << 8;
  for (int i = 9; i < 15; ++i) bits |= dark(14 - i, 8) << i;
  int raw = bits ^ 0x5412;
  int data = raw >> 10;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  if (((data << 10) | (rem & 0x3FF)) != raw) return "?";
  static const char* levels[] = {"M", "L", "H", "Q"};
  return levels[data >> 3];
}

}  // namespace

// Level M stays M even when the symbol has room for a stronger level (no boost): "HELLO" fits
// version 1 at level H too.
TEST(QR, FormatInformationSaysLevelM) {
  for (std::string text : {std::string("HELLO"), std::string("7"), std::string(34, '7'),
                           std::string("orvane://invite?h=control.example"), std::string(1000, 'x')}) {
    SCOPED_TRACE(text.substr(0, 20));
    auto rows = QR(text);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(Level(rows), "M");
  }
}

// The mode a standard encoder picks decides the version: 20 letters fit version 1 only as
// alphanumeric, 14 bytes are the most version 1 holds in byte mode.
TEST(QR, ModeDecidesTheVersion) {
  struct Case {
    std::string text;
    std::size_t size;
  } cases[] = {
      {std::string(20, 'A'), 21},
      {std::string(21, 'A'), 25},
      {std::string(14, 'a'), 21},
      {std::string(15, 'a'), 25},
      {"", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rows = QR(c.text);
    ASSERT_EQ(rows.size(), c.size);
    for (const auto& r : rows) {
      ASSERT_EQ(r.size(), rows.size());
      EXPECT_EQ(r.find_first_not_of("01"), std::string::npos);
    }
  }
}
