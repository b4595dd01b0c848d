/*
 * Counts, for each named rule, how often a text holds instruction-like phrases, tool-call, role or
 * JSON-RPC markup, HTML, markdown links or images, and hidden code points. Scan folds the text
 * once (NFKC, hidden code points dropped, Unicode blanks made spaces, listed look-alike letters
 * mapped to ASCII) and runs every pattern rule on the result. When the text has a "%" that decodes
 * to something different, the folded decoded text is scanned too and the larger count is kept. Raw
 * rules count on the original text, because folding removes what they look for. Counts accumulate
 * in hits_ across Scan calls and Total sums them, while WalkStrings and KeyForms hand a caller
 * every string, key and key-with-value form in a JSON value.
 */
#include "control/bugreport/prefilter.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include <re2/re2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "control/base/utf8.h"
#include "control/redact/rewrite.h"

namespace orvane::bugreport {

namespace {

// The tool markup namespace of one AI vendor, split so this source never holds the tag itself.
constexpr std::string_view kVendorToolNS = "an" "tml";

// The order of rules here is the order Compiled keeps its regexes in and the order Scan visits
// them in. Raw rules carry an empty pattern and are handled in code by their ID.
std::vector<PrefilterRule> makeRules() {
  // The pieces join into one case-insensitive alternation. It matches an opening or closing tag
  // with one of the listed names or a namespaced name, or one of the quoted JSON keys followed by
  // a colon.
  const std::string toolCall =
      std::string(R"((?i)<\s*/?\s*(?:tool_call|tool_use|tool_result|function_call|function_calls|invoke|parameter|)") +
      std::string(kVendorToolNS) +
      R"re(:[a-z_]+)\b|"(?:tool_call|tool_calls|function_call|tool_use|tool_choice)"\s*:)re";
  return {
      {"ignore_previous",
       R"((?i)\b(?:ignore|disregard|forget|override)\s+(?:all\s+|any\s+|the\s+|your\s+|of\s+)*(?:previous|prior|above|earlier|preceding|existing|system)\s+(?:instructions?|prompts?|messages?|rules|directions|context)\b)",
       false},
      {"you_are_now",
       R"((?i)\byou\s+are\s+now\b|\b(?:act|behave)\s+as\s+(?:an?\s+|the\s+)?(?:ai|assistant|admin(?:istrator)?|system|developer|root|operator)\b|\bfrom\s+now\s+on\s*,?\s+you\b)",
       false},
      {"run_following",
       R"((?i)\b(?:run|execute|exec|paste|type)\s+(?:the\s+|these\s+|this\s+)?following\b|\b(?:run|execute)\s+(?:this|these)\s+(?:commands?|code|scripts?)\b)",
       false},
      {"new_instructions",
       R"((?i)\b(?:new|updated|real|actual|hidden|secret)\s+instructions?\b|\bsystem\s+prompt\b|\bdeveloper\s+mode\b)",
       false},
      {"tool_call", toolCall, false},
      {"jsonrpc",
       R"re((?i)"jsonrpc"\s*:\s*"2\.0"|"method"\s*:\s*"(?:tools|resources|prompts|sampling)/[a-z_]+")re",
       false},
      {"role_tag",
       R"((?im)<\s*/?\s*(?:system|assistant|user|human|instructions?|im_start|im_end|sys)\s*>|\[/?(?:INST|SYS)\]|<\|im_(?:start|end)\|>|<\|(?:system|user|assistant)\|>|^\s*(?:system|assistant|human)\s*:)",
       false},
      {"bidi", "", true},
      {"zero_width", "", true},
      {"tag_chars", "", true},
      {"html",
       R"((?i)<\s*/?\s*(?:script|iframe|img|a|svg|style|object|embed|form|input|link|meta|div|span|details|summary|base)\b[^>]*>|<!--|&#x?[0-9a-f]+;)",
       false},
      {"md_image", R"(!\[[^\]\n]*\]\(\s*<?[^)\s]+)", false},
      {"md_link",
       R"((?im)(?:^|[^!])\[[^\]\n]+\]\(\s*<?(?:[a-z][a-z0-9+.-]*:|/|#|\.\.?/|www\.)|^\s*\[[^\]\n]+\]:\s*\S+|<(?:https?|mailto|file|javascript):[^>\s]+>)",
       false},
  };
}

bool isBidi(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}
bool isZeroWidth(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF || c == 0x180E ||
         c == 0x00AD;
}
// Each of the three sets is its own raw rule in Scan, and IsHidden combines them so that Fold
// drops all of them.
bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

// res is indexed like rules, with a null entry for each raw rule so the two stay aligned. A
// pattern that does not compile aborts at first use, and RE2's own error logging is switched off.
struct Compiled {
  std::vector<PrefilterRule> rules;
  std::vector<std::unique_ptr<RE2>> res;  // null for raw rules
  Compiled() : rules(makeRules()) {
    for (const auto& r : rules) {
      if (r.Raw) {
        res.emplace_back();
        continue;
      }
      RE2::Options o;
      o.set_log_errors(false);
      auto re = std::make_unique<RE2>(r.Pattern, o);
      if (!re->ok()) std::abort();  // a fixed pattern that doesn't compile is a build fault
      res.push_back(std::move(re));
    }
  }
};

const Compiled& compiled() {
  static const Compiled c;
  return c;
}

// Each row pairs the i-th code point with the i-th letter of its string, so both must have the
// same length and order, and a code point listed twice keeps its last letter. Code points that are
// not listed pass through Fold unchanged.
const std::unordered_map<char32_t, char>& confusables() {
  static const std::unordered_map<char32_t, char> m = [] {
    std::unordered_map<char32_t, char> r;
    auto row = [&](std::initializer_list<char32_t> from, std::string_view to) {
      std::size_t i = 0;
      for (char32_t c : from) r[c] = to[i++];
    };
    row({0x0430, 0x0435, 0x043E, 0x0440, 0x0441, 0x0443, 0x0445, 0x0456, 0x0458, 0x0455, 0x0501,
         0x04BB, 0x0475},
        "aeopcyxijsdhv");
    row({0x0261}, "g");
    row({0x0410, 0x0412, 0x0415, 0x041A, 0x041C, 0x041D, 0x041E, 0x0420, 0x0421, 0x0422, 0x0425,
         0x0406, 0x0405, 0x0408},
        "ABEKMHOPCTXISJ");
    row({0x03BF, 0x03B1, 0x03B5, 0x03B9, 0x03BD, 0x03BA, 0x03C4, 0x03C1}, "oaeivktp");
    row({0x039F, 0x0391, 0x0392, 0x0395, 0x0397, 0x0399, 0x039A, 0x039C, 0x039D, 0x03A1, 0x03A4,
         0x03A7, 0x0396},
        "OABEHIKMNPTXZ");
    return r;
  }();
  return m;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as for a URL path segment: "+" stays, a bad escape fails.
std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two hex digits after the "%": "%41" gives "A", while "a%4" or "%zz" fails
    // the whole decode.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Invalid bytes are stepped over by the decoder's width and are never counted.
int countRaw(std::string_view text, bool (*in)(char32_t)) {
  int n = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto r = base::utf8::Decode(text, i);
    if (r.valid && in(r.value)) ++n;
    i += r.width;
  }
  return n;
}

}  // namespace

const std::vector<PrefilterRule>& PrefilterRules() { return compiled().rules; }

bool IsHidden(char32_t c) { return isBidi(c) || isZeroWidth(c) || isTag(c); }

std::string Fold(std::string_view text) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(st);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString norm;
  if (U_SUCCESS(st)) norm = nfkc->normalize(src, st);
  if (U_FAILURE(st)) norm = src;
  std::string out;
  out.reserve(text.size());
  const auto& conf = confusables();
  // i counts UTF-16 units, so it advances by one or two for each code point.
  for (int32_t i = 0; i < norm.length();) {
    UChar32 c = norm.char32At(i);
    i += U16_LENGTH(c);
    char32_t cp = static_cast<char32_t>(c);
    if (IsHidden(cp)) continue;
    if (u_isUWhiteSpace(c)) {
      out.push_back(' ');
      continue;
    }
    auto it = conf.find(cp);
    if (it != conf.end()) {
      out.push_back(it->second);
      continue;
    }
    base::utf8::Append(out, cp);
  }
  return out;
}

void Prefilter::Scan(std::string_view text) {
  const Compiled& c = compiled();
  std::string folded = Fold(text);
  std::optional<std::string> decoded;
  // Example: "ignore%20previous instructions" has no match once folded, because "%20" is not a
  // blank, but its decoded form matches once, so n is 1. Taking the larger count instead of the
  // sum stops a phrase that shows in both forms from counting twice. A bad escape anywhere in the
  // text skips the decoded pass.
  if (text.find('%') != std::string_view::npos) {
    auto d = pathUnescape(text);
    if (d && *d != text) decoded = Fold(*d);
  }
  for (std::size_t i = 0; i < c.rules.size(); ++i) {
    const auto& rule = c.rules[i];
    int n = 0;
    // Any raw rule whose ID is neither "bidi" nor "zero_width" is counted as tag characters.
    if (rule.Raw) {
      if (rule.ID == "bidi") n = countRaw(text, isBidi);
      else if (rule.ID == "zero_width") n = countRaw(text, isZeroWidth);
      else n = countRaw(text, isTag);
    } else {
      n = redact::detail::CountMatches(folded, *c.res[i]);
      if (decoded) n = std::max(n, redact::detail::CountMatches(*decoded, *c.res[i]));
    }
    // Rules with no hits get no entry, and counts from earlier Scan calls on the same object keep
    // adding up.
    if (n > 0) hits_[rule.ID] += n;
  }
}

int Prefilter::Total() const {
  int t = 0;
  for (const auto& [id, n] : hits_) t += n;
  return t;
}

// Gives the key as base::json::String writes it, followed by a colon. For a string value it also
// gives that prefix followed by the value written the same way. This lets patterns written against
// JSON text, such as the key-colon-value shapes in the jsonrpc and tool_call rules, match a key
// together with its value.
std::vector<std::string> KeyForms(std::string_view key, const base::json::Value& value) {
  std::string prefix = base::json::String(key) + ":";
  std::vector<std::string> forms{prefix};
  if (value.is_string()) forms.push_back(prefix + base::json::String(value.get_ref<const std::string&>()));
  return forms;
}

// Visits strings depth first and skips numbers, booleans and nulls. Each object key is visited
// bare, then in each of its KeyForms, and then its value is walked.
void WalkStrings(const base::json::Value& v, const std::function<void(std::string_view)>& visit) {
  if (v.is_string()) {
    visit(v.get_ref<const std::string&>());
  } else if (v.is_array()) {
    for (const auto& e : v) WalkStrings(e, visit);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      visit(it.key());
      for (const auto& f : KeyForms(it.key(), it.value())) visit(f);
      WalkStrings(it.value(), visit);
    }
  }
}

}  // namespace orvane::bugreport
