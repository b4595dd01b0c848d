/*
 * Unit tests for the base library, each checking fixed known answers: error wrapping and sentinel
 * identity, Result propagation through ORVANE_TRY, the Quote escapes, strict Base64URL, Base64,
 * Base32 and hex decoding, RFC 3339 formatting and parsing, context cancellation and deadlines,
 * and SHA-256 with random bytes and constant-time comparison.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "control/base/context.h"
#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/error.h"
#include "control/base/quote.h"
#include "control/base/result.h"
#include "control/base/time.h"

using namespace orvane::base;

namespace {
const Error ErrThing = Error::Sentinel("thing: broken");
// The two sentinels share their text, so the tests below show that Is matches by identity and not
// by message.
const Error ErrOther = Error::Sentinel("thing: broken");  // same text, other identity

Result<int> half(int v) {
  if (v % 2) return Error("odd");
  return v / 2;
}
// quarter(8) goes 8 to 4 to 2; quarter(6) gets 3 from the first half and fails at the second with
// "odd", which ORVANE_TRY returns unchanged.
Result<int> quarter(int v) {
  ORVANE_TRY(int h, half(v));
  ORVANE_TRY(int q, half(h));
  return q;
}
}  // namespace

TEST(Error, WrapKeepsIdentityAndReadsOuterInner) {
  // Wrap puts its prefix before the message and Detail appends after it, giving outer, sentinel,
  // detail in that order.
  Error e = Wrap("devkey", Detail(ErrThing, "key gone"));
  EXPECT_EQ(e.Message(), "devkey: thing: broken: key gone");
  EXPECT_TRUE(Is(e, ErrThing));
  EXPECT_FALSE(Is(e, ErrOther));
  EXPECT_FALSE(Is(Error("thing: broken"), ErrThing));
}

TEST(Result, TryPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().Message(), "odd");
  // A default-constructed Status counts as success.
  Status ok;
  EXPECT_TRUE(ok);
  Status bad = Error("x");
  EXPECT_FALSE(bad);
}

TEST(Quote, GoStyle) {
  struct Case {
    std::string in, want;
  };
  // Each case pairs an input with its exact literal, covering named escapes, control bytes,
  // invalid and surrogate bytes, and printable and non-printable Unicode.
  std::vector<Case> cases = {
      {"", "\"\""},
      {"device", "\"device\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\a\v\f\r\b", "\"\\n\\t\\a\\v\\f\\r\\b\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"héllo", "\"héllo\""},
      {"\xc2\xa0", "\"\\u00a0\""},          // no-break space isn't printable
      {"\xe2\x80\x8b", "\"\\u200b\""},      // zero-width space
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag
      {"日本", "\"日本\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is three bad bytes
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Encoding, Base64URLStrict) {
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(*Base64URLDecode("-_8"), "\xfb\xff");
  // Line breaks inside the input are skipped when decoding.
  EXPECT_EQ(*Base64URLDecode("-_\r\n8"), "\xfb\xff");
  EXPECT_FALSE(Base64URLDecode("-_8="));  // padding refused
  EXPECT_FALSE(Base64URLDecode("-_9"));   // non-zero trailing bits
  EXPECT_FALSE(Base64URLDecode("+/8"));   // standard alphabet
  EXPECT_FALSE(Base64URLDecode("a"));
  EXPECT_EQ(*Base64URLDecode(""), "");
}

TEST(Encoding, Base64StdAndBase32AndHex) {
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(*Base64Decode("YWI="), "ab");
  EXPECT_FALSE(Base64Decode("YWI"));
  // Base32 output is unpadded, while standard Base64 writes padding and, as the line above shows,
  // requires it when decoding.
  EXPECT_EQ(Base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(*Base32Decode("MZXW6YTBOI"), "foobar");
  EXPECT_EQ(HexEncode("\x01\xab"), "01ab");
  // Uppercase hex digits decode; an odd number of digits is refused.
  EXPECT_EQ(*HexDecode("01AB"), "\x01\xab");
  EXPECT_FALSE(HexDecode("0"));
}

TEST(Time, RFC3339) {
  // Formatting drops the milliseconds, while parsing an offset time recovers the instant to the
  // millisecond.
  auto t = FromUnixMillis(1765782431123);
  EXPECT_EQ(FormatRFC3339UTC(t), "2025-12-15T07:07:11Z");
  auto back = ParseRFC3339("2025-12-15T08:07:11.123+01:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(UnixMillis(*back), 1765782431123);
}

TEST(Context, CancelAndDeadline) {
  auto root = Context::Background();
  auto child = root.WithCancel();
  EXPECT_FALSE(child.Done());
  // Canceling the parent reaches the child, whose Err matches ErrCanceled.
  root.Cancel();
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));
  // A zero timeout is already over when the context is made.
  auto d = Context::Background().WithTimeout(std::chrono::milliseconds(0));
  ASSERT_TRUE(d.Err());
  EXPECT_TRUE(Is(*d.Err(), ErrDeadlineExceeded));
}

TEST(Crypto, Sha256KnownAnswer) {
  EXPECT_EQ(HexEncode(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(RandomBytes(16).size(), 16u);
  EXPECT_TRUE(ConstantTimeEqual("ab", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("ab", "ac"));
}

// The local offset comes from TZ; "Z" only when the offset is zero.
TEST(Time, RFC3339LocalOffset) {
  const char* saved = std::getenv("TZ");
  // The value is copied at once because a later setenv may invalidate the pointer getenv returned.
  std::string restore = saved ? saved : "";
  struct Case {
    const char* tz;
    std::int64_t ms;
    std::string want;
  };
  std::vector<Case> cases = {
      {"UTC0", 1765782431999, "2025-12-15T07:07:11Z"},  // to the second, not rounded
      {"<+0130>-1:30", 1765782431123, "2025-12-15T08:37:11+01:30"},
      {"<-05>5", 1765782431123, "2025-12-15T02:07:11-05:00"},
      {"<-05>5", -1, "1969-12-31T18:59:59-05:00"},  // before the epoch: floored
  };
  for (const auto& c : cases) {
    // tzset makes the conversion read the new TZ; in these POSIX strings the sign after the name
    // is reversed, so "-1:30" means 1 h 30 min ahead of UTC.
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(FormatRFC3339(FromUnixMillis(c.ms)), c.want) << c.tz;
  }
  // TZ is put back, or removed if it was unset, so that later tests see the original zone.
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
