// The page the SSO callback shows in the browser: a template built into the program, rendered
// with contextual HTML escaping, served under a content security policy that allows exactly
// its one inline script and one inline style block (by hash).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "control/base/result.h"

namespace orvane::signin::callbackpage {

// The three pages.
enum class Kind { kSignedIn, kFailed, kNotStartedHere };

struct Words {
  std::string_view Title, Heading, Line;
};
const Words& WordsFor(Kind kind);

// The fields a page is rendered from.
struct Page {
  std::string Title, Heading, Line, Code, Desc;
  bool Close = false;
};

// A page ready to send.
struct Rendered {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

// A loaded template: its parts, and the policy computed from its two blocks.
class Template {
 public:
  // Refuses a template without exactly one <script> and one <style> block ("callbackpage:
  // callback.html needs exactly one <script> block"), with an action inside either block, or
  // with an action where escaping can't make it safe (inside a tag outside a quoted value, in
  // an event handler, style or URL attribute).
  static base::Result<Template> Load(std::string_view text);

  const std::string& Policy() const { return policy_; }
  base::Result<std::string> Render(const Page& page) const;

  struct Node {
    enum Type { kText, kValue, kIf, kEnd } type;
    std::string text;  // static text, or the field name
  };

 private:
  std::vector<Node> nodes_;
  std::string policy_;
};

// The built-in template, loaded once at start; the program stops at start if it is broken.
const Template& Builtin();
// The built-in template's text.
std::string_view BuiltinText();

// "'sha256-" + standard base64 of SHA-256(block text) + "'".
std::string BlockHash(std::string_view blockText);

// The text up to its first line break, trimmed; longer than n characters: the first n-1,
// trimmed, and "…".
std::string Cut(std::string_view text, std::size_t n);

// Escapes text for HTML text and quoted attribute values: & < > " ' and NUL.
std::string EscapeHTML(std::string_view text);

// The three pages, rendered with the built-in template: status, headers and body.
Rendered SignedIn();
Rendered NotStartedHere();
Rendered Failed(std::string_view code, std::string_view desc);
// Any page from its fields (for tests of other templates).
Rendered Write(const Template& tmpl, const Page& page, int status);

}  // namespace orvane::signin::callbackpage
