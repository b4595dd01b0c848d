/*
 * Table-driven checks of the shell's pure helpers. They cover how Bindings dispatches a call and
 * turns each kind of failure into an error, which method names, colours and addresses are
 * accepted, how page paths map to embedded files and content types, and how the scripts handed to
 * the page are built. Each row carries an input and its expected outcome. SCOPED_TRACE or a
 * streamed value names the row that failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/frontend/assets.h"
#include "console/shell/bindings.h"
#include "console/shell/host.h"
#include "console/shell/page.h"
#include "control/base/json.h"

namespace orvane::shell {
namespace {

TEST(Bindings, CallsTheNamedMethodWithItsArguments) {
  Bindings b;
  std::string seen;
  // Echo records and returns its raw argument text, so rows can show that arguments arrive exactly
  // as written, e.g. ["a",1] comes back unchanged.
  b.Bind("Echo", [&](std::string_view args) -> base::Result<std::string> {
    seen = std::string(args);
    return std::string(args);
  });
  b.Bind("Fail", [](std::string_view) -> base::Result<std::string> {
    return base::Error("core: refused");
  });
  // This method returns text that is not valid JSON, so Call has to check a method's own output;
  // the table expects "not JSON" for it.
  b.Bind("Garbage", [](std::string_view) -> base::Result<std::string> { return std::string("{"); });
  // This method throws instead of returning an error; the table expects Call to hand back the
  // exception's text "boom" as an error rather than let it escape.
  b.Bind("Throws", [](std::string_view) -> base::Result<std::string> {
    throw std::runtime_error("boom");
  });

  struct Case {
    std::string method, args;
    bool ok;
    std::string want;  // the result, or a piece of the error text
  } cases[] = {
      {"Echo", R"(["a",1])", true, R"(["a",1])"},
      {"Echo", "[]", true, "[]"},
      {"Echo", "{}", false, "not a JSON array"},
      {"Echo", "[1,", false, "not a JSON array"},
      {"Nope", "[]", false, "no such method: \"Nope\""},
      {"Fail", "[]", false, "core: refused"},
      {"Garbage", "[]", false, "not JSON"},
      {"Throws", "[]", false, "boom"},
  };
  // For failures only a piece of the message is looked for, so wording around it may change.
  // ASSERT_EQ stops a row before *r or error() is read on the wrong side.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args);
    auto r = b.Call(c.method, c.args);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
    }
  }
  // Beyond the text, these two failures must match the exported sentinels through base::Is, so
  // callers can branch on the kind of error.
  EXPECT_TRUE(base::Is(b.Call("Nope", "[]").error(), ErrNoMethod));
  EXPECT_TRUE(base::Is(b.Call("Echo", "{}").error(), ErrBadArguments));
  // The expected list is both the bind order and alphabetical order, so this row alone doesn't
  // show which order Names follows.
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"Echo", "Fail", "Garbage", "Throws"}));
}

TEST(Bindings, MethodNames) {
  // Accepted names start with a letter and go on with letters or digits. The empty name, a leading
  // digit, a dash, a path, a space and an embedded NUL are all refused; the four-byte view keeps
  // the NUL inside the name.
  for (auto [name, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"Start", true}, {"Run2", true}, {"a", true}, {"", false}, {"2Run", false},
           {"Run-x", false}, {"../x", false}, {"Run x", false}, {std::string_view("Ru\0n", 4), false}}) {
    EXPECT_EQ(ValidMethodName(name), ok) << name;
  }
  // The length limit sits at 64 characters: 64 'a's pass and 65 fail.
  EXPECT_FALSE(ValidMethodName(std::string(65, 'a')));
  EXPECT_TRUE(ValidMethodName(std::string(64, 'a')));
}

TEST(Host, AttentionLeavesAMaximisedMinimisedWindowWhereItIs) {
  struct Case {
    bool minimised, maximised, present;
  } cases[] = {
      {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
  // Of the four minimised/maximised combinations, only a window that is both is left unpresented;
  // urgency is asked for in every case.
  for (auto c : cases) {
    auto plan = PlanAttention(c.minimised, c.maximised);
    EXPECT_EQ(plan.present, c.present) << c.minimised << c.maximised;
    EXPECT_TRUE(plan.urgent);
  }
}

TEST(Host, Colours) {
  // Only '#' followed by exactly six hex digits, of either case, passes. The short #FFF form, a
  // missing '#', five digits, non-hex letters and trailing text are refused.
  for (auto [c, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"#FBFAF7", true}, {"#0c1513", true}, {"#FFF", false}, {"FBFAF7", false},
           {"#FBFAF", false}, {"#GGGGGG", false}, {"#FBFAF7;", false}}) {
    EXPECT_EQ(ValidColour(c), ok) << c;
  }
}

TEST(Host, OnlyWebAddressesOpen) {
  // The scheme is matched without regard to case and must be http or https with a non-empty host.
  // Whitespace or a newline anywhere, other schemes and the empty string fail.
  for (auto [u, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"https://login.example.com/authorize?x=1", true},
           {"http://127.0.0.1:8080/", true},
           {"HTTPS://EXAMPLE.COM", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"https://", false},
           {"https:///path", false},
           {"https://a b", false},
           {"https://a\nb", false},
           {"smb://host/share", false},
           {"", false}}) {
    EXPECT_EQ(OpenableURL(u), ok) << u;
  }
}

TEST(Page, FindsEmbeddedFiles) {
  // These extras both add a new file and shadow the embedded index. The table below passes no
  // extras, so it sees only the embedded set.
  ExtraAssets extra{{"/probe.html", "<p>probe</p>"}, {"/index.html", "override"}};
  struct Case {
    std::string path;
    bool found;
    std::string type;
  } cases[] = {
      {"/", true, "text/html; charset=utf-8"},
      {"/index.html?token=abc#x", true, "text/html; charset=utf-8"},
      {"/console.js", true, "text/javascript; charset=utf-8"},
      {"/styles/tokens.css", true, "text/css; charset=utf-8"},
      {"/fonts/cardo-latin-400-normal.woff2", true, "font/woff2"},
      {"/fonts/LICENSE-Cardo.txt", true, "text/plain; charset=utf-8"},
      {"/missing.js", false, ""},
      {"/../etc/passwd", false, ""},
      {"relative.js", false, ""},
      {"/styles\\tokens.css", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A query and fragment are stripped before lookup, and "/" serves index.html. Paths that climb
    // with "..", relative paths and paths with a backslash are not found.
    auto f = FindPageFile(c.path, {});
    ASSERT_EQ(f.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(f->type, c.type);
      EXPECT_FALSE(f->data.empty());
    }
  }
  // With extras, a path the program doesn't embed is found, and "/" returns the override instead
  // of the embedded index.
  EXPECT_EQ(FindPageFile("/probe.html", extra)->data, "<p>probe</p>");
  EXPECT_EQ(FindPageFile("/", extra)->data, "override");
}

TEST(Page, EmbeddedPageLoadsOnlyItsOwnScripts) {
  const auto* index = frontend::FindAsset("/index.html");
  ASSERT_NE(index, nullptr);
  std::string html(index->data);
  // Every script is a file of the program; none is written inline.
  size_t at = 0;
  int scripts = 0;
  // Each pass finds the next "<script", takes the tag up to '>', requires a src attribute and
  // requires "</script>" right after, so no inline body fits between. Moving at to end keeps the
  // same tag from matching again.
  while ((at = html.find("<script", at)) != std::string::npos) {
    auto end = html.find('>', at);
    std::string tag = html.substr(at, end - at);
    EXPECT_NE(tag.find(" src=\""), std::string::npos) << tag;
    EXPECT_EQ(html.substr(end + 1, 9), "</script>");
    scripts++;
    at = end;
  }
  // The page carries exactly four script tags, and each named script file must be embedded.
  EXPECT_EQ(scripts, 4);
  for (auto f : {"/brand.js", "/elements.js", "/glyphs.js", "/console.js"}) {
    EXPECT_NE(frontend::FindAsset(f), nullptr) << f;
  }
  // Each bundled font must ship its licence text as an embedded asset.
  for (auto f : {"/fonts/LICENSE-Archivo.txt", "/fonts/LICENSE-IBMPlexMono.txt",
                 "/fonts/LICENSE-Cardo.txt"}) {
    const auto* lic = frontend::FindAsset(f);
    ASSERT_NE(lic, nullptr) << f;
    EXPECT_NE(lic->data.find("SIL Open Font License"), std::string_view::npos) << f;
  }
}

TEST(Page, AssetTableIsSortedForLookup) {
  auto all = frontend::AllAssets();
  ASSERT_GT(all.size(), 10u);
  // Paths must ascend strictly, so a duplicate fails too. FindAsset must return the table's own
  // entry, pointer for pointer, for every path.
  for (size_t i = 1; i < all.size(); i++) EXPECT_LT(all[i - 1].path, all[i].path);
  for (const auto& a : all) EXPECT_EQ(frontend::FindAsset(a.path), &a);
}

TEST(Page, BootstrapListsOnlyValidMethods) {
  // Names that fail ValidMethodName never reach the generated list: "bad name" and the
  // quote-breaking entry vanish, leaving ["Start","Run"].
  std::string js = WindowBootstrapScript({"Start", "Run", "bad name", "x\");alert(1);//"});
  EXPECT_NE(js.find(R"(const names = ["Start","Run"];)"), std::string::npos) << js;
  EXPECT_NE(js.find("messageHandlers"), std::string::npos);
  // The browser shim filters names the same way, so "</script>" is dropped.
  std::string shim = BrowserShimScript({"Start", "</script>"});
  EXPECT_NE(shim.find(R"(const names = ["Start"];)"), std::string::npos);
  EXPECT_NE(shim.find("OrvaneBridge"), std::string::npos);
}

TEST(Page, EventScriptCarriesOnlyJson) {
  auto ok = WindowEventScript("orvane:passkey", R"("orvane device suspend --id d1")");
  ASSERT_TRUE(ok.has_value());
  // A valid JSON payload appears as is, and the call is guarded so nothing happens when the page
  // defines no __orvaneEvent.
  EXPECT_EQ(*ok,
            R"(window.__orvaneEvent && window.__orvaneEvent("orvane:passkey","orvane device suspend --id d1");)");
  // The name is written as a string literal, with the encoder's escaping.
  auto named = WindowEventScript("x\");alert(1);(\"<", "1");
  ASSERT_TRUE(named.has_value());
  EXPECT_NE(named->find(R"("x\");alert(1);(\"\u003c")"), std::string::npos) << *named;
  // A payload that is not JSON never reaches a script.
  EXPECT_FALSE(WindowEventScript("orvane:tech", "1); alert(2").has_value());
  EXPECT_FALSE(WindowEventScript("orvane:tech", "").has_value());
  auto rewritten = WindowEventScript("orvane:tech", R"({ "b": 1, "a": "</script>" })");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_NE(rewritten->find(R"({"a":"\u003c/script\u003e","b":1})"), std::string::npos) << *rewritten;
}

TEST(Page, ShimGoesBeforeTheFirstScript) {
  // The shim's tag goes just before the first existing script. With no script it goes at the end
  // of head, and with neither it is appended.
  EXPECT_EQ(InjectShim("<head></head><body><script src=\"a.js\"></script></body>", "/s.js"),
            "<head></head><body><script src=\"/s.js\"></script><script src=\"a.js\"></script></body>");
  EXPECT_EQ(InjectShim("<head></head><body></body>", "/s.js"),
            "<head><script src=\"/s.js\"></script></head><body></body>");
  EXPECT_EQ(InjectShim("plain", "/s.js"), "plain<script src=\"/s.js\"></script>");
}

}  // namespace
}  // namespace orvane::shell
