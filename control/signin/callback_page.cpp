#include "control/signin/callback_page.h"

#include <cstdio>
#include <cstdlib>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/signin/settings.h"

namespace orvane::signin::callbackpage {
namespace {

// callback.html. Actions: {{.Field}} and {{if .Field}}…{{end}}. The script and style blocks
// hold no actions, so the bytes sent are the bytes hashed into the policy.
constexpr std::string_view kTemplate = R"HTML(<!doctype html>
<html lang="en"{{if .Close}} data-close="1"{{end}}>
<head><script>(function(){try{history.replaceState(null,"","/callback")}catch(e){}if(document.documentElement.hasAttribute("data-close")){setTimeout(function(){try{window.close()}catch(e){}},1500)}})();</script>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<meta name="referrer" content="no-referrer">
<title>{{.Title}} · Orvane</title>
<link rel="icon" href="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 32 32'%3E%3Crect width='32' height='32' rx='7' fill='%231F5A43'/%3E%3Cpath d='M8 12h16M8 20h16M12 8v16M20 8v16' stroke='%23EBE8DE' stroke-width='2.5' fill='none'/%3E%3C/svg%3E">
<style>
:root{--surface:#FBFAF7;--card:#FFFFFF;--ink:#1B211E;--ink2:#59615C;--line:#E3E0D7;--forest:#1F5A43;--gold:#B8891A;--red:#B3362F;--weave:rgba(31,90,67,.07)}
@media (prefers-color-scheme:dark){:root{--surface:#0C1513;--card:#16241F;--ink:#E8E6DF;--ink2:#A3ABA6;--line:#22302B;--forest:#5FB38D;--gold:#E0B64A;--red:#E0736B;--weave:rgba(95,179,141,.08)}}
*{box-sizing:border-box}
html,body{margin:0;min-height:100%}
body{min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:24px;padding:32px 16px;background-color:var(--surface);color:var(--ink);font:15px/1.5 "Archivo",system-ui,-apple-system,"Segoe UI",sans-serif;
background-image:repeating-linear-gradient(45deg,var(--weave) 0 6px,transparent 6px 18px),repeating-linear-gradient(-45deg,var(--weave) 0 6px,transparent 6px 18px)}
main{width:100%;max-width:420px;background:var(--card);border:1px solid var(--line);border-radius:12px;padding:32px;box-shadow:0 8px 32px rgba(0,0,0,.08)}
.mark{display:block;width:40px;height:40px;margin-bottom:20px}
h1{margin:0 0 8px;font-size:20px;font-weight:600}
p{margin:0;color:var(--ink2)}
.status{margin-top:20px;padding:12px 14px;border-radius:8px;border:1px solid var(--line);border-left:4px solid var(--red);font:12.5px/1.5 "IBM Plex Mono",ui-monospace,monospace;overflow-wrap:anywhere}
.status b{display:block;color:var(--red)}
footer{color:var(--ink2);font-size:12.5px;text-align:center}
footer .word{font-family:"Cardo",Georgia,serif;font-size:16px;color:var(--ink)}
</style>
</head>
<body>
<main>
<svg class="mark" viewBox="0 0 40 40" role="img" aria-label="Orvane"><rect width="40" height="40" rx="9" fill="#1F5A43"/><path d="M10 15h20M10 25h20M15 10v20M25 10v20" stroke="#EBE8DE" stroke-width="3" fill="none" stroke-linecap="round"/></svg>
<h1>{{.Heading}}</h1>
<p>{{.Line}}</p>
{{if .Code}}<div class="status" role="status"><b>{{.Code}}</b>{{.Desc}}</div>
{{end}}</main>
<footer><span class="word">Orvane</span> · Your private web.</footer>
</body>
</html>
)HTML";

constexpr Words kSignedInWords{"Signed in", "You’re signed in", "You can close this tab."};
constexpr Words kFailedWords{"Sign-in didn’t finish", "Sign-in didn’t finish",
                             "Go back to Orvane and sign in again."};
constexpr Words kNotStartedWords{"Sign-in didn’t start here", "This sign-in didn’t start here",
                                 "Start it again from Orvane."};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t countCI(std::string_view hay, std::string_view needle) {
  std::string h = lower(hay), n = lower(needle);
  std::size_t count = 0;
  for (auto pos = h.find(n); pos != std::string::npos; pos = h.find(n, pos + 1)) ++count;
  return count;
}

// The one <tag>…</tag> block's text, or the start-up error.
base::Result<std::string> block(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  auto err = base::Error("callbackpage: callback.html needs exactly one <" + std::string(tag) +
                         "> block");
  if (countCI(text, "<" + std::string(tag)) != 1 || countCI(text, close) != 1) return err;
  auto start = text.find(open);
  auto end = text.find(close);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return err;
  std::string body(text.substr(start + open.size(), end - start - open.size()));
  if (body.find("{{") != std::string::npos) {
    return base::Error("callbackpage: callback.html's <" + std::string(tag) +
                       "> block holds a template action");
  }
  return body;
}

// Where in the markup a position is, for choosing (or refusing) an escaping.
enum class Ctx { kText, kTag, kAttrValue, kUnsafeAttr, kRawText, kComment };

struct Scanner {
  Ctx ctx = Ctx::kText;
  char quote = 0;
  std::string attrName;   // the attribute being read
  std::string rawEnd;     // "</script" or "</style" while inside those
  bool unsafeAttr = false;

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      switch (ctx) {
        case Ctx::kText:
          if (s.substr(i, 4) == "<!--") {
            ctx = Ctx::kComment;
            i += 3;
          } else if (c == '<') {
            ctx = Ctx::kTag;
            std::string name;
            std::size_t j = i + 1;
            while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) name += s[j++];
            name = lower(name);
            if (name == "script" || name == "style") rawEnd = "</" + name;
            attrName.clear();
          }
          break;
        case Ctx::kComment:
          if (s.substr(i, 3) == "-->") {
            ctx = Ctx::kText;
            i += 2;
          }
          break;
        case Ctx::kRawText:
          if (lower(s.substr(i, rawEnd.size())) == rawEnd) {
            ctx = Ctx::kTag;
            rawEnd.clear();
          }
          break;
        case Ctx::kTag:
          if (c == '>') {
            ctx = rawEnd.empty() ? Ctx::kText : Ctx::kRawText;
          } else if (c == '"' || c == '\'') {
            quote = c;
            ctx = Ctx::kAttrValue;
            std::string n = lower(attrName);
            unsafeAttr = n.starts_with("on") || n == "style" || n == "href" || n == "src" ||
                         n == "action" || n == "formaction" || n == "srcset" || n == "xlink:href";
          } else if (std::isspace(static_cast<unsigned char>(c))) {
            attrName.clear();
          } else if (c != '=') {
            attrName += c;
          }
          break;
        case Ctx::kAttrValue:
        case Ctx::kUnsafeAttr:
          if (c == quote) {
            ctx = Ctx::kTag;
            attrName.clear();
          }
          break;
      }
    }
  }
  // The context a value action at this point is in.
  Ctx here() const {
    if (ctx == Ctx::kAttrValue && unsafeAttr) return Ctx::kUnsafeAttr;
    return ctx;
  }
};

const Template& mustLoadBuiltin() {
  static const Template t = [] {
    auto loaded = Template::Load(kTemplate);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().Message().c_str());
      std::exit(2);
    }
    return *loaded;
  }();
  return t;
}

// Loaded with the program, so a broken template stops it at start.
[[maybe_unused]] const Template& kBuiltinAtStart = mustLoadBuiltin();

std::string_view field(const Page& p, const std::string& name, bool* known) {
  *known = true;
  if (name == "Title") return p.Title;
  if (name == "Heading") return p.Heading;
  if (name == "Line") return p.Line;
  if (name == "Code") return p.Code;
  if (name == "Desc") return p.Desc;
  if (name == "Close") return p.Close ? "true" : "";
  *known = false;
  return {};
}

std::vector<std::pair<std::string, std::string>> headers(const std::string& policy) {
  return {{"Content-Security-Policy", policy},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"},
          {"Content-Type", "text/html; charset=utf-8"},
          {"X-Content-Type-Options", "nosniff"}};
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Byte offsets of each UTF-8 character start.
std::vector<std::size_t> runeStarts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  return out;
}

}  // namespace

const Words& WordsFor(Kind kind) {
  switch (kind) {
    case Kind::kSignedIn: return kSignedInWords;
    case Kind::kFailed: return kFailedWords;
    case Kind::kNotStartedHere: return kNotStartedWords;
  }
  return kFailedWords;
}

std::string BlockHash(std::string_view blockText) {
  return "'sha256-" + base::Base64Encode(base::Sha256(blockText)) + "'";
}

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string Cut(std::string_view text, std::size_t n) {
  auto lineEnd = text.find_first_of("\r\n");
  std::string s = trimSpace(text.substr(0, lineEnd));
  auto starts = runeStarts(s);
  if (starts.size() <= n) return s;
  std::size_t keep = n == 0 ? 0 : n - 1;
  return trimSpace(std::string_view(s).substr(0, starts[keep])) + "…";
}

base::Result<Template> Template::Load(std::string_view text) {
  ORVANE_TRY(std::string script, block(text, "script"));
  ORVANE_TRY(std::string style, block(text, "style"));
  Template t;
  t.policy_ = "default-src 'none'; style-src " + BlockHash(style) + "; script-src " +
              BlockHash(script) +
              "; img-src data:; font-src data:; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'";
  Scanner scan;
  std::vector<Ctx> ifStack;
  std::size_t pos = 0;
  auto bad = [](std::string what) {
    return base::Error("callbackpage: callback.html: " + std::move(what));
  };
  while (pos < text.size()) {
    auto open = text.find("{{", pos);
    std::string_view lit = text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    if (!lit.empty()) {
      scan.feed(lit);
      t.nodes_.push_back({Node::kText, std::string(lit)});
    }
    if (open == std::string_view::npos) break;
    auto close = text.find("}}", open);
    if (close == std::string_view::npos) return bad("an action isn't closed");
    std::string action = trimSpace(text.substr(open + 2, close - open - 2));
    pos = close + 2;
    if (action == "end") {
      if (ifStack.empty()) return bad("{{end}} without {{if}}");
      // Both ways through a section must leave the markup in the same place.
      if (ifStack.back() != scan.here()) return bad("a section changes the markup context");
      ifStack.pop_back();
      t.nodes_.push_back({Node::kEnd, ""});
    } else if (action.starts_with("if .")) {
      ifStack.push_back(scan.here());
      t.nodes_.push_back({Node::kIf, action.substr(4)});
    } else if (action.starts_with(".")) {
      Ctx c = scan.here();
      if (c != Ctx::kText && c != Ctx::kAttrValue) {
        return bad("{{" + action + "}} is where escaping can't make it safe");
      }
      t.nodes_.push_back({Node::kValue, action.substr(1)});
    } else {
      return bad("unknown action {{" + action + "}}");
    }
  }
  if (!ifStack.empty()) return bad("{{if}} without {{end}}");
  bool known = false;
  Page probe;
  for (const auto& n : t.nodes_) {
    if ((n.type == Node::kValue || n.type == Node::kIf) && (field(probe, n.text, &known), !known)) {
      return bad("unknown field ." + n.text);
    }
  }
  return t;
}

base::Result<std::string> Template::Render(const Page& page) const {
  std::string out;
  std::vector<bool> shown;  // one entry per open section: whether its content is written
  bool known = false;
  for (const auto& n : nodes_) {
    const bool on = shown.empty() || shown.back();
    switch (n.type) {
      case Node::kIf:
        shown.push_back(on && !field(page, n.text, &known).empty());
        break;
      case Node::kEnd:
        if (shown.empty()) return base::Error("callbackpage: unbalanced template");
        shown.pop_back();
        break;
      case Node::kText:
        if (on) out += n.text;
        break;
      case Node::kValue:
        if (on) out += EscapeHTML(field(page, n.text, &known));
        break;
    }
  }
  return out;
}

const Template& Builtin() { return mustLoadBuiltin(); }
std::string_view BuiltinText() { return kTemplate; }

Rendered Write(const Template& tmpl, const Page& page, int status) {
  Rendered r;
  r.Status = status;
  r.Headers = headers(tmpl.Policy());
  auto body = tmpl.Render(page);
  if (body) {
    r.Body = std::move(*body);
  } else {
    r.Headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"X-Content-Type-Options", "nosniff"}};
    r.Body = page.Heading + "\n";
  }
  return r;
}

namespace {
Page pageOf(Kind kind) {
  const Words& w = WordsFor(kind);
  return Page{std::string(w.Title), std::string(w.Heading), std::string(w.Line), "", "", false};
}
}  // namespace

Rendered SignedIn() {
  Page p = pageOf(Kind::kSignedIn);
  p.Close = true;
  return Write(Builtin(), p, 200);
}

Rendered NotStartedHere() { return Write(Builtin(), pageOf(Kind::kNotStartedHere), 400); }

Rendered Failed(std::string_view code, std::string_view desc) {
  Page p = pageOf(Kind::kFailed);
  p.Code = Cut(code, 64);
  if (p.Code.empty()) p.Code = "error";
  p.Desc = Cut(desc, 200);
  return Write(Builtin(), p, 400);
}

}  // namespace orvane::signin::callbackpage
