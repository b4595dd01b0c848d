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
