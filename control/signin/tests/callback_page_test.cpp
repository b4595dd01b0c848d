/*
 * Tests the sign-in callback page. The Content-Security-Policy must hash exactly the page's one
 * script block and one style block. Templates are refused at load when a block is missing or
 * doubled, or when an action sits where HTML escaping can't cover it. The three rendered pages are
 * checked for their words, statuses and headers. Cut and EscapeHTML are checked on their own with
 * worked inputs, and two helpers slice text between markers and look up a response header by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/signin/callback_page.h"

using namespace orvane;
using namespace orvane::signin::callbackpage;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Returns the text after the first open up to the next close that follows it. Both markers must be
// present.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
  auto a = text.find(open);
  auto b = text.find(close, a);
  return std::string(text.substr(a + open.size(), b - a - open.size()));
}

// Matches the header name with exact case. A missing header reads as "", so the EXPECT_EQ below
// reports a mismatch instead of failing elsewhere.
std::string header(const Rendered& r, const std::string& name) {
  for (const auto& [k, v] : r.Headers) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace

TEST(CallbackPage, PolicyHashesTheTwoBlocks) {
  const std::string text(BuiltinText());
  std::string script = between(text, "<script>", "</script>");
  std::string style = between(text, "<style>", "</style>");
  // A block hash is in CSP source form: "'sha256-", the standard base64 (not base64url) of the
  // block's SHA-256, then a closing quote.
  EXPECT_EQ(BlockHash(script), "'sha256-" + base::Base64Encode(base::Sha256(script)) + "'");
  EXPECT_EQ(Builtin().Policy(),
            "default-src 'none'; style-src " + BlockHash(style) + "; script-src " +
                BlockHash(script) +
                "; img-src data:; font-src data:; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
  // The rendered page carries the blocks byte for byte.
  Rendered r = SignedIn();
  EXPECT_EQ(between(r.Body, "<script>", "</script>"), script);
  EXPECT_EQ(between(r.Body, "<style>", "</style>"), style);
}

TEST(CallbackPage, StartUpRefusals) {
  const std::string good(BuiltinText());
  // Erases the first element named what, tags included. b + what.size() + 3 reaches past "</", the
  // name and ">": for "style" that is 5 + 3 = 8 characters from b.
  auto without = [&](std::string_view what) {
    std::string t = good;
    auto a = t.find(std::string("<") + std::string(what) + ">");
    auto b = t.find(std::string("</") + std::string(what) + ">");
    t.erase(a, b + what.size() + 3 - a);
    return t;
  };
  // Adds a second block of the same name just before </body>, so the text then holds two.
  auto doubled = [&](std::string_view what) {
    std::string block = std::string("<") + std::string(what) + ">x</" + std::string(what) + ">";
    std::string t = good;
    t.insert(t.find("</body>"), block);
    return t;
  };
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {without("script"), "callbackpage: callback.html needs exactly one <script> block"},
      {without("style"), "callbackpage: callback.html needs exactly one <style> block"},
      {doubled("script"), "callbackpage: callback.html needs exactly one <script> block"},
      {doubled("style"), "callbackpage: callback.html needs exactly one <style> block"},
  };
  for (const auto& c : cases) {
    auto t = Template::Load(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), c.message);
  }
  EXPECT_TRUE(Template::Load(good));
}

// Every body is loaded behind a valid script and style head, so only where the action sits decides
// whether Load succeeds.
TEST(CallbackPage, ActionsOnlyWhereEscapingMakesThemSafe) {
  const std::string head = "<script>s</script><style>t</style>";
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"<p>{{.Title}}</p>", true},
      {"<p title=\"{{.Title}}\">x</p>", true},
      {"<p{{if .Close}} data-close=\"1\"{{end}}>x</p>", true},
      {"<p {{.Title}}>x</p>", false},                        // inside a tag
      {"<p title={{.Title}}>x</p>", false},                  // unquoted value
      {"<a href=\"{{.Title}}\">x</a>", false},               // URL attribute
      {"<p onclick=\"{{.Title}}\">x</p>", false},            // event handler
      {"<p style=\"{{.Title}}\">x</p>", false},              // style attribute
      {"<p>{{if .Code}}<b title=\"{{end}}\">x</p>", false},  // a section that changes context
      {"<p>{{.Nope}}</p>", false},                           // unknown field
      {"<p>{{if .Code}}x</p>", false},                       // unclosed section
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(Template::Load(head + c.body)), c.ok) << c.body;
  }
  // An action inside the script block is refused with its own message, even though the style block
  // is valid.
  auto inScript = Template::Load("<script>{{.Title}}</script><style>t</style>");
  ASSERT_FALSE(inScript);
  EXPECT_THAT(inScript.error().Message(), HasSubstr("<script> block holds a template action"));
}

TEST(CallbackPage, ThreePagesWordsStatusAndHeaders) {
  Rendered ok = SignedIn();
  EXPECT_EQ(ok.Status, 200);
  // Only the signed-in page sets data-close on the html element. The stray page below checks for
  // the bare element.
  EXPECT_THAT(ok.Body, HasSubstr("<html lang=\"en\" data-close=\"1\">"));
  EXPECT_THAT(ok.Body, HasSubstr("<title>Signed in · Orvane</title>"));
  EXPECT_THAT(ok.Body, HasSubstr("<h1>You’re signed in</h1>"));
  EXPECT_THAT(ok.Body, HasSubstr("<p>You can close this tab.</p>"));
  EXPECT_THAT(ok.Body, Not(HasSubstr("class=\"status\"")));
  EXPECT_TRUE(ok.Body.starts_with("<!doctype html>\n<html"));
  EXPECT_THAT(ok.Body, HasSubstr("<head><script>"));  // the script is the head's first element

  Rendered stray = NotStartedHere();
  EXPECT_EQ(stray.Status, 400);
  EXPECT_THAT(stray.Body, HasSubstr("<h1>This sign-in didn’t start here</h1>"));
  EXPECT_THAT(stray.Body, HasSubstr("<p>Start it again from Orvane.</p>"));
  EXPECT_THAT(stray.Body, HasSubstr("<html lang=\"en\">"));

  Rendered failed = Failed("access_denied", "<b>no</b> & \"quotes\"");
  EXPECT_EQ(failed.Status, 400);
  EXPECT_THAT(failed.Body, HasSubstr("<title>Sign-in didn’t finish · Orvane</title>"));
  EXPECT_THAT(failed.Body, HasSubstr("<p>Go back to Orvane and sign in again.</p>"));
  // The code comes first in bold. The description is HTML-escaped after it, with double quotes
  // written as &#34;.
  EXPECT_THAT(failed.Body, HasSubstr("<b>access_denied</b>&lt;b&gt;no&lt;/b&gt; &amp; &#34;quotes&#34;"));
  // An empty code is shown as "error".
  EXPECT_THAT(Failed("", "").Body, HasSubstr("<b>error</b>"));

  // All three pages must carry the same security headers, and the policy must equal the built-in
  // template's policy.
  for (const auto* r : {&ok, &stray, &failed}) {
    EXPECT_EQ(header(*r, "Content-Security-Policy"), Builtin().Policy());
    EXPECT_EQ(header(*r, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(*r, "Cache-Control"), "no-store");
    EXPECT_EQ(header(*r, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(*r, "X-Content-Type-Options"), "nosniff");
    // Nothing from the network (the SVG namespace name is not a load).
    for (const char* load : {"src=\"http", "href=\"http", "url(http", "@import", "<link rel=\"stylesheet"}) {
      EXPECT_THAT(r->Body, Not(HasSubstr(load)));
    }
  }
}

TEST(CallbackPage, Cut) {
  std::string long300(300, 'd');
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {long300, 200, std::string(199, 'd') + "…"},
      {"  short  ", 200, "short"},
      {"first line\nsecond", 200, "first line"},
      {"first line \r\nsecond", 200, "first line"},
      {"abcdef", 3, "ab…"},
      {"ab cdef", 4, "ab…"},  // trimmed before the ellipsis
      {"ééééé", 3, "éé…"},    // characters, not bytes
      {"abc", 3, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cut(c.in, c.n), c.want) << c.in;
  // Failed cuts the code to 64 characters (63 plus the ellipsis) and the description to 200 (199
  // plus the ellipsis).
  EXPECT_THAT(Failed(std::string(100, 'c'), long300).Body,
              HasSubstr("<b>" + std::string(63, 'c') + "…</b>" + std::string(199, 'd') + "…"));
}

TEST(CallbackPage, Escaper) {
  EXPECT_EQ(EscapeHTML("a<b>&\"'"), "a&lt;b&gt;&amp;&#34;&#39;");
  // A NUL byte becomes U+FFFD encoded as UTF-8. Non-ASCII text such as é passes through unchanged.
  EXPECT_EQ(EscapeHTML(std::string("x\0y", 3)), "x\xEF\xBF\xBDy");
  EXPECT_EQ(EscapeHTML("plain text é"), "plain text é");
}
