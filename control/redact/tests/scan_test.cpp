// The redactor runs each pass only on the lines a quick search says it can match on. That must
// never change a result: on varied text, built from pieces of every rule and joined in every way
// a log joins them, it agrees with a redactor whose passes read the whole text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/base/json.h"
#include "control/redact/redact.h"

using namespace orvane;

namespace {

const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      // secrets, every rule
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bq1\n-----END RSA PRIVATE KEY-----",
      "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBg\\nkqhk",
      "Authorization: Basic dXNlcjpwYXNz", "Set-Cookie: sid=31d4d96e407aad42; Path=/",
      "\"Proxy-Authorization\": \"Negotiate YII=\"", "bearer\n  abcDEF123456._~+/-==",
      "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig_part-1", "{\"bearer\":\"abcdefgh\"}",
      "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123", "AKIAIOSFODNN7EXAMPLE", "xoxb-1234567890-abcdefghij",
      "sk-proj_abcdefghijklmnopqrstuv", "glpat-AbCdEfGhIjKlMnOpQrSt", "SK0123456789abcdef0123456789abcdef",
      "npm_abcdefghijklmnopqrstuvwxyz0123456789", "https://hooks.slack.com/services/T0/B0/XXXXXXXXXXXXXXXXXXXX",
      "https://alice:s3cret@files.example.com/c/b.bin?sv=2022&sig=abc%2Fdef&se=2030",
      "orvane://invite?c=ABCD&o=acme", "https://join.example.net/Xy12ab", "https://app.example.com/invite/abc?x=1",
      "blob?sv=2021-08-06&ss=b&sp=r&sig=Zm9vYmFy", "client_secret: {\"a\": \"}\",\n \"b\": [1, 2]}",
      "password: |\n    line one\n\n    line two\n", "DB_PASSWORD=hunter2", "MY_API_KEY: \"k3y\"",
      "sessionId=abc123def", "{\"sid\": \"0123456789\"}", "allowCredentials: [\"AbCdEfGh12345678\"]",
      "api_key = 'sk_live_short'", "password=\"\"", "token=abc;", "password hunter2secret", "password=Tr0ub4dor&3xyz", "pwd=a&b=1", "K7QX-2M9P-ZT4W",
      "q8Zt3mX9vB2kLp7RwY4nHs6JdF1gTc5VeQ0aUo8i", "mysql -uroot -pS3cret app", "--password hunter2",
      "curl -u alice:pw https://x", "sshpass -p pw ssh", "msg=\"{\\\"password\\\":\\\"x\\\"}\"",
      "\"a\\\\tb\\\"\"",
      // identifiers
      "web01.corp.example.com", "db.example.org.", "8.8.8.8", "10.1.2.3", "100.64.0.1", "v1.2.3.4",
      "::ffff:8.8.8.8", "[2001:db8::1]:443", "fe80::1", "fd00::5", "12:34:56", "3c:22:fb:12:34:56",
      "3C-22-FB-12-34-56", "3c22.fb12.3456", "00:00:00:00:00:00", "fmt.Println", "README.md",
      "Jane.Doe@Example.com", "C:\\Users\\John Smith\\AppData", "C:\\\\Users\\\\jdoe\\\\x",
      "/home/jdoe/.config", "\\\\fileserver\\share", "{\"hostname\": \"DESKTOP-7Q2\"}",
      "\"org_slug\"\n :\n \"acme\"", "host=db01", "user=\"sam\"", "Account Name:\t\tjdoe",
      "Account Domain:\tACME", "host-3", "[removed:secret-kv]", "acme corp", "jsmith",
      "a@b.com.x@c.example.com", "fd00::5::", "2001:db8::1:", "fe80::1::2", "a.b@c.d@e.example",
      "https://x.example.com:8443/p", "203.0.113.9.1", "1234.5.6.7", "Proxy-Authorization: x",
      "set-cookie=a", "web-01.corp.example.com.", "3c:22:fb:12:34:56:78",
      // plain
      "level=info", "msg=", "the", "a.b", "::", "-", "=", "\"", "'", "[", "]", "{", "}", "|", ">",
  };
  return p;
}

const char* kJoins[] = {" ", "\n", "", "\t", "\r\n", "\"", "=", ": ", "\\", ",", "\n\n  ", "/"};

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

redact::Options options() {
  redact::Options o;
  o.Known = {{redact::Kind::kOrg, {"acme corp", "acme"}}, {redact::Kind::kUser, {"jsmith"}}};
  return o;
}

TEST(Scan, QuickReachAgreesWithWholeTextScans) {
  Rng rng{20261215};
  const auto& p = pieces();
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t n = 1 + rng.below(30);
    for (std::size_t i = 0; i < n; ++i) {
      text += p[rng.below(p.size())];
      text += kJoins[rng.below(std::size(kJoins))];
      if (rng.below(8) == 0) text += static_cast<char>(rng.below(256));  // a stray byte
    }
    auto quick = redact::New(options());
    auto whole = redact::New(options());
    redact::detail::ScanWholeText(whole);
    ASSERT_EQ(quick.String(text), whole.String(text)) << "round " << round << ":\n" << text;
    ASSERT_EQ(quick.Field("note", text), whole.Field("note", text)) << text;
    ASSERT_EQ(quick.Summary().ToJSON(), whole.Summary().ToJSON()) << text;
  }
}

// The escaped strings pass reads only the strings a pairing of quotes finds holding a
// backslash; the pairing must be the pattern's, across lines, unclosed strings and stray bytes.
TEST(Scan, EscapedStringsPairQuotesAsTheWholeTextScanDoes) {
  const std::vector<std::string> tricky = {
      R"(a "x\\"password=1\\" b)",
      R"("\"password=hunter2\"" then "plain" "k\\ev")",
      "\"{\\\"token\\\":\\\"abc\\\"}\"\n\"second \\\"password=x\\\"\"",
      R"("unclosed \" and "password=abc\"")",
      R"(x\)",
      R"("ends with a backslash \)",
      "\"across\nlines \\\"password=q1\\\"\" after",
      "\"\\\xff\" \"\\\"password=z9\\\"\"",  // a stray byte right after a backslash
      "\"\xc3\" \"\\\"password=z9\\\"\"",
      R"(""\"""\\"" "\"secret=s3\"")",
      // A stray byte before, inside and after an escaped string, and characters of several bytes
      // right next to its quotes.
      "\x8A msg=\"{\\\"password\\\":\\\"x\\\"}\"",
      "msg=\"\x8A{\\\"password\\\":\\\"x\\\"}\"",
      "msg=\"{\\\"password\\\":\\\"x\\\"}\x8A\"",
      "msg=\"{\\\"password\\\":\\\"x\\\"}\" \x8A \"\\\"token=t1\\\"\"",
      "\xC3\xA9\"\xC3\xA9{\\\"pwd\\\":\\\"q\\\"}\xE2\x82\xAC\"\xE2\x82\xAC \xFF \"\\\"secret=s3\\\"\"",
  };
  std::vector<std::string> texts = tricky;
  Rng rng{99};
  const char* bits[] = {"\"", "\\", "\\\"", "password=abc\\\"", "\n", " ", "x",
                        "\"{\\\"pwd\\\":\\\"q\\\"}\"", "\xc3\xa9", "\xe2", "\x8a"};
  for (int round = 0; round < 2000; ++round) {
    std::string t;
    std::size_t n = 1 + rng.below(24);
    for (std::size_t i = 0; i < n; ++i) t += bits[rng.below(std::size(bits))];
    texts.push_back(t);
  }
  for (const auto& text : texts) {
    auto quick = redact::New({});
    auto whole = redact::New({});
    redact::detail::ScanWholeText(whole);
    ASSERT_EQ(quick.String(text), whole.String(text)) << text;
    ASSERT_EQ(quick.Summary().ToJSON(), whole.Summary().ToJSON()) << text;
  }
  // The pass is reached: a secret inside an escaped string goes.
  EXPECT_EQ(redact::New({}).String(tricky[1]).find("hunter2"), std::string::npos);
  // ... in a text holding a stray byte too, wherever the byte is.
  for (std::size_t i = tricky.size() - 5; i < tricky.size(); ++i) {
    std::string out = redact::New({}).String(tricky[i]);
    EXPECT_EQ(out.find("x\\\""), std::string::npos) << out;
    EXPECT_EQ(out.find("q\\\""), std::string::npos) << out;
    EXPECT_EQ(out.find("=t1"), std::string::npos) << out;
    EXPECT_EQ(out.find("=s3"), std::string::npos) << out;
    EXPECT_NE(out.find("[removed:secret-kv]"), std::string::npos) << out;
  }
}

// Headers and JSON pairs take their parts from the match instead of RE2's groups: every mix of
// the optional backslash, quotes, blanks, "[" and values that are or aren't a value's start
// must split as the pattern does.
TEST(Scan, HeaderAndPairPartsAgreeWithThePatternsGroups) {
  const char* keys[] = {"Authorization", "proxy-authorization", "Set-Cookie", "COOKIE", "\"hostname\"",
                        "\"org_slug\"", "\"User\""};
  const char* bits[] = {"\\", "\"", "'", " ", "\t", ":", "=", "[", "]", "x", "Basic ab",
                        "[removed:cookie]", "removed:x]", "\n", "\\\"", "web01.example.com", "\r",
                        "[\"removed:x]", "[\\removed:x]", ": [removed:x]", "=[\"removed:cookie]"};
  Rng rng{2468};
  for (int round = 0; round < 4000; ++round) {
    std::string text = rng.below(3) == 0 ? "a " : "";
    text += keys[rng.below(std::size(keys))];
    std::size_t n = rng.below(9);
    for (std::size_t i = 0; i < n; ++i) text += bits[rng.below(std::size(bits))];
    auto quick = redact::New({});
    auto whole = redact::New({});
    redact::detail::ScanWholeText(whole);
    ASSERT_EQ(quick.String(text), whole.String(text)) << text;
    ASSERT_EQ(quick.Summary().ToJSON(), whole.Summary().ToJSON()) << text;
  }
}

TEST(Scan, QuickReachAgreesOnDiagnosticsTrees) {
  Rng rng{7};
  const auto& p = pieces();
  base::json::Value lines = base::json::Value::array();
  for (int i = 0; i < 400; ++i) {
    std::string l = p[rng.below(p.size())] + kJoins[rng.below(std::size(kJoins))] + p[rng.below(p.size())];
    lines.push_back(l);
  }
  base::json::Value diag{{"logs", {{{"lines", lines}}}}, {"password", "x"}, {"DB_TOKEN", "y"}};
  auto quick = redact::New(options());
  auto whole = redact::New(options());
  redact::detail::ScanWholeText(whole);
  EXPECT_EQ(base::json::Marshal(quick.Any(diag)), base::json::Marshal(whole.Any(diag)));
}

}  // namespace
