/*
 * Reads and writes JSON held as nlohmann values. A Tokenizer walks the text with a heap stack of
 * open containers, checking commas, colons and closers itself and giving one token per call. Three
 * callers drive it: Valid checks grammar only, CheckStrict also keeps each object's keys to refuse
 * duplicates, and decodeStrict builds the Value while making the same checks in the same order.
 * The strict forms also require UTF-8, a size limit and a single top-level object. Parse hands the
 * text to nlohmann's own parser, and the writers turn values back into compact text with string
 * escaping and number formatting of their own.
 */
#include "control/base/json.h"
#include "control/base/json_floats.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/base/utf8.h"

namespace orvane::base::json {
namespace {

// Bound on open containers; the stacks of the tokenizer and of decodeStrict live on the heap, so
// depth costs memory and not call frames.
constexpr std::size_t kMaxDepth = 10000;

// kValue is any literal or number; kEnd is the end of input where no value is open.
enum class TokKind { kBeginObject, kEndObject, kBeginArray, kEndArray, kString, kValue, kEnd };

struct Token {
  TokKind kind;
  std::string text;  // decoded string for kString; the literal or number for kValue
};

// A streaming tokenizer with the grammar checks of a JSON decoder's token reader: commas and
// colons are checked and consumed, values come out one token at a time, nothing recurses.
class Tokenizer {
 public:
  // What text the tokens carry: all of it (to build values), object keys only (to find
  // duplicates), or none (to check the grammar).
  enum class Keep { kAll, kKeys, kNone };
  // Only a view is kept: s must outlive the tokenizer.
  explicit Tokenizer(std::string_view s, Keep keep = Keep::kAll) : s_(s), keep_(keep) {}

  // Reads the next token. Errors are the reader's own texts ("unexpected end of JSON input"
  // marks input that ended inside a value).
  Result<Token> Next() {
    skipSpace();
    // Separators owed by the surrounding container.
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      // After a value, a comma moves the frame on to the next key or element and sets afterComma,
      // which later refuses a closer right after it, as in "[1,]". A matching closer is left for
      // the closing code below.
      if (f.state == State::kAfterValue) {
        if (pos_ >= s_.size()) return eof();
        char c = s_[pos_];
        if (c == ',') {
          ++pos_;
          skipSpace();
          f.state = f.object ? State::kWantKey : State::kWantValue;
          f.afterComma = true;
        } else if (c == (f.object ? '}' : ']')) {
          // close below
        } else {
          return syntax(c, f.object ? "after object key:value pair" : "after array element");
        }
      } else if (f.state == State::kAfterKey) {
        if (pos_ >= s_.size()) return eof();
        char c = s_[pos_];
        if (c != ':') return syntax(c, "after object key");
        ++pos_;
        skipSpace();
        f.state = State::kWantValue;
      }
    } else if (done_) {
      if (pos_ >= s_.size()) return Token{TokKind::kEnd, {}};
    }
    // Input that ends with no container open and nothing read is kEnd, as for "" or all white
    // space; input that ends inside a container, as "[1,", is the end-of-input error.
    if (pos_ >= s_.size()) {
      if (stack_.empty() && !done_) return Token{TokKind::kEnd, {}};
      return eof();
    }
    char c = s_[pos_];
    State st = stack_.empty() ? State::kWantValue : stack_.back().state;
    // A closer is taken only when it matches the innermost container, comes right after a value or
    // opens an empty one, and doesn't follow a comma: "{}" and "[1]" pass, "[}" and "[1,]" fail.
    if (c == '}' || c == ']') {
      if (stack_.empty()) return syntax(c, "looking for beginning of value");
      Frame& f = stack_.back();
      bool closesThis = (c == '}') == f.object;
      bool allowed = closesThis && !f.afterComma &&
                     (f.state == State::kAfterValue || f.state == State::kStart);
      if (!allowed) {
        if (f.afterComma && f.object) return syntax(c, "looking for beginning of object key string");
        return syntax(c, "looking for beginning of value");
      }
      ++pos_;
      stack_.pop_back();
      // The closed container counts as one value in its parent, whose state moves on to
      // after-value.
      valueDone();
      return Token{c == '}' ? TokKind::kEndObject : TokKind::kEndArray, {}};
    }
    // In an object at its start or after a comma a key string is due; its text is kept for kAll
    // and for kKeys.
    if (!stack_.empty() && stack_.back().object &&
        (st == State::kWantKey || st == State::kStart)) {
      if (c != '"') return syntax(c, "looking for beginning of object key string");
      ORVANE_TRY(std::string key, readString(keep_ != Keep::kNone));
      stack_.back().state = State::kAfterKey;
      stack_.back().afterComma = false;
      return Token{TokKind::kString, std::move(key)};
    }
    // A value.
    if (!stack_.empty()) stack_.back().afterComma = false;
    if (c == '{' || c == '[') {
      // Depth is checked before the push; the parent is marked after-value now since the child
      // will be one value in it.
      if (stack_.size() >= kMaxDepth) return Error("exceeded max depth");
      ++pos_;
      if (!stack_.empty()) stack_.back().state = State::kAfterValue;
      stack_.push_back(Frame{c == '{', State::kStart, false});
      return Token{c == '{' ? TokKind::kBeginObject : TokKind::kBeginArray, {}};
    }
    if (c == '"') {
      ORVANE_TRY(std::string str, readString(keep_ == Keep::kAll));
      valueDone();
      return Token{TokKind::kString, std::move(str)};
    }
    std::size_t start = pos_;
    ORVANE_CHECK(readLiteralOrNumber());
    valueDone();
    // Under kKeys and kNone callers need only the kind, so no text is copied.
    if (keep_ != Keep::kAll) return Token{TokKind::kValue, {}};
    return Token{TokKind::kValue, std::string(s_.substr(start, pos_ - start))};
  }

  bool AtTopLevel() const { return stack_.empty(); }

 private:
  enum class State { kStart, kWantKey, kAfterKey, kWantValue, kAfterValue };
  struct Frame {
    bool object;
    State state;
    bool afterComma;
  };

  // Only the four JSON white-space bytes are skipped.
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  void valueDone() {
    if (stack_.empty()) {
      done_ = true;
    } else {
      stack_.back().state = State::kAfterValue;
    }
  }
  // Single and double quotes get fixed forms; any other byte goes through Quote, whose first and
  // last characters are replaced by single quotes.
  static std::string charText(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string q = Quote(std::string(1, c));
    return "'" + q.substr(1, q.size() - 2) + "'";
  }
  Error syntax(char c, std::string_view where) const {
    return Error(fmt::format("invalid character {} {}", charText(c), where));
  }
  Error eof() const { return Error("unexpected end of JSON input"); }

  // keep false checks the string and gives it empty.
  Result<std::string> readString(bool keep) {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      // The plain bytes up to the next quote, escape or control byte go in one piece.
      std::size_t run = pos_;
      while (run < s_.size()) {
        unsigned char b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++run;
      }
      if (keep) out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) return eof();
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return syntax(static_cast<char>(c), "in string literal");
      if (c == '\\') {
        // A backslash as the last byte is input cut short.
        if (pos_ + 1 >= s_.size()) return eof();
        char e = s_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            ORVANE_TRY(char32_t r, readHex4());
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate pairs only with an escaped low one that follows.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                std::size_t save = pos_;
                pos_ += 2;
                ORVANE_TRY(char32_t lo, readHex4());
                if (lo >= 0xDC00 && lo < 0xE000) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                } else {
                  pos_ = save;
                  r = utf8::kRuneError;
                }
              } else {
                r = utf8::kRuneError;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              r = utf8::kRuneError;
            }
            utf8::Append(out, r);
            break;
          }
          default:
            return syntax(e, "in string escape code");
        }
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
  }
  // Four hex digits in either case, most significant first: "00E9" gives 0xE9.
  Result<char32_t> readHex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return eof();
      char h = s_[pos_];
      int d;
      if (h >= '0' && h <= '9') d = h - '0';
      else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      else return syntax(h, "in \\u hexadecimal character escape");
      v = v * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return v;
  }
  // Literals are matched byte by byte and fail at the first difference: "tru" is input cut short,
  // "trux" is invalid 'x' in literal true. A number is an optional minus, a single 0 or a digit
  // run, an optional fraction with at least one digit and an optional exponent; "01" reads as 0
  // followed by a stray 1.
  Status readLiteralOrNumber() {
    char c = s_[pos_];
    for (std::string_view lit : {"true", "false", "null"}) {
      if (c == lit[0]) {
        for (std::size_t i = 0; i < lit.size(); ++i) {
          if (pos_ + i >= s_.size()) return eof();
          if (s_[pos_ + i] != lit[i]) return syntax(s_[pos_ + i], "in literal " + std::string(lit) + " (expecting " + charText(lit[i]) + ")");
        }
        pos_ += lit.size();
        return checkAfterScalar();
      }
    }
    if (c != '-' && !(c >= '0' && c <= '9')) return syntax(c, "looking for beginning of value");
    if (c == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return eof();
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return syntax(s_[pos_], "in numeric literal");
    }
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return eof();
      if (!digit()) return syntax(s_[pos_], "after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return eof();
      if (!digit()) return syntax(s_[pos_], "in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    return checkAfterScalar();
  }
  // A scalar must be followed by a separator, a closer, white space or the end.
  Status checkAfterScalar() {
    if (pos_ >= s_.size()) return {};
    char c = s_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']' ||
        c == ':')
      return {};
    if (stack_.empty()) return {};  // trailing data is the caller's business
    Frame& f = stack_.back();
    return syntax(c, f.object ? "after object key:value pair" : "after array element");
  }

  std::string_view s_;
  Keep keep_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  bool done_ = false;
};

// Wraps the detail under ErrNotStrict, the error every strict failure carries.
Error notStrict(std::string_view detail) { return Detail(ErrNotStrict, detail); }

// A literal or number token as a value: integers exact (negative ones signed, others unsigned),
// anything else or out of the integer range a double; a double out of range is refused.
Result<Value> scalar(const std::string& text) {
  if (text == "true") return Value(true);
  if (text == "false") return Value(false);
  if (text == "null") return Value(nullptr);
  const char* b = text.data();
  const char* e = b + text.size();
  if (text.find_first_of(".eE") == std::string::npos) {
    if (text[0] == '-') {
      std::int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) return Value(v);
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) return Value(v);
    }
  }
  // strtod in the C locale whatever the program's (the window toolkit sets it from the
  // environment): an underflow reads as zero, an overflow as infinity (refused below).
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  double d = strtod_l(text.c_str(), nullptr, cLocale);
  if (!std::isfinite(d)) return Error("number " + text + " is out of range");
  return Value(d);
}

// The opening of the top-level object, as the strict check wants it.
Status openStrict(Tokenizer& tz) {
  auto first = tz.Next();
  if (!first) return notStrict(first.error().Message());
  if (first->kind == TokKind::kEnd) return notStrict("incomplete");
  if (first->kind != TokKind::kBeginObject) return notStrict("the top level must be an object");
  return {};
}

// The next token inside the top-level object; input cut short is "incomplete".
Result<Token> nextStrict(Tokenizer& tz) {
  auto tok = tz.Next();
  if (!tok) {
    if (tok.error().Message() == "unexpected end of JSON input") return notStrict("incomplete");
    return notStrict(tok.error().Message());
  }
  if (tok->kind == TokKind::kEnd) return notStrict("incomplete");
  return tok;
}

// Nothing but white space after the top-level object.
Status closeStrict(Tokenizer& tz) {
  auto after = tz.Next();
  if (!after) return notStrict(after.error().Message());
  if (after->kind != TokKind::kEnd) return notStrict("trailing data after the object");
  return {};
}

// The strict check and the reading in one pass over the tokens: each object's own keys find
// its duplicates, and the errors come in the order the check alone gives them (a number out
// of range is a reading error, told only when the text is otherwise strict).
Result<Value> decodeStrict(std::string_view data) {
  Tokenizer tz(data);
  ORVANE_CHECK(openStrict(tz));

  struct Open {
    Value* v;
    Value* slot;  // in an object: where the value of the key just read goes; none while a key is due
  };
  Value root = Value::object();
  std::vector<Open> stack{{&root, nullptr}};
  std::optional<Error> readErr;
  // In an array the value is appended; in an object it fills the slot its key made, and the slot
  // is cleared so the next string is read as a key.
  auto place = [&](Value v) -> Value* {
    Open& top = stack.back();
    if (top.v->is_array()) {
      top.v->push_back(std::move(v));
      return &top.v->back();
    }
    Value* slot = top.slot;
    top.slot = nullptr;
    *slot = std::move(v);
    return slot;
  };
  auto keyDue = [&] { return stack.back().v->is_object() && stack.back().slot == nullptr; };
  while (!stack.empty()) {
    ORVANE_TRY(Token tok, nextStrict(tz));
    switch (tok.kind) {
      case TokKind::kEnd:  // told by nextStrict
        break;
      // The tokenizer has already matched the closer to its own innermost container, so popping
      // keeps both stacks at the same depth; when the outer object closes the stack empties and
      // the loop ends.
      case TokKind::kEndObject:
        if (!stack.back().v->is_object()) return notStrict("unbalanced object");
        stack.pop_back();
        break;
      case TokKind::kEndArray:
        stack.pop_back();
        break;
      case TokKind::kBeginObject:
      case TokKind::kBeginArray: {
        if (keyDue()) return notStrict("object key isn't a string");
        Value* c = place(tok.kind == TokKind::kBeginObject ? Value::object() : Value::array());
        stack.push_back(Open{c, nullptr});
        break;
      }
      case TokKind::kString:
        // The key is added with null at once, so a repeat fails to insert: {"a":1,"a":2} is
        // duplicate key "a".
        if (keyDue()) {
          auto& obj = stack.back().v->get_ref<Value::object_t&>();
          auto [it, added] = obj.emplace(std::move(tok.text), nullptr);
          if (!added) return notStrict("duplicate key " + Quote(it->first));
          stack.back().slot = &it->second;
        } else {
          place(Value(std::move(tok.text)));
        }
        break;
      case TokKind::kValue: {
        if (keyDue()) return notStrict("object key isn't a string");
        auto v = scalar(tok.text);
        // Only the first out-of-range number is kept and a null takes its place so reading goes
        // on; it is told after closeStrict, so any later grammar error, duplicate or trailing data
        // is reported in its place.
        if (!v) {
          if (!readErr) readErr = v.error();
          place(Value(nullptr));
        } else {
          place(std::move(*v));
        }
        break;
      }
    }
  }
  ORVANE_CHECK(closeStrict(tz));
  if (readErr) return notStrict(readErr->Message());
  return root;
}

}  // namespace

// The size limit is checked first, then UTF-8: with a limit of 10, 11 bytes give "11 bytes over
// the 10 limit". The walk mirrors decodeStrict without building values: each open object keeps a
// set of its keys, and expectKey says whether the next string is a key.
Status CheckStrict(std::string_view data, std::size_t limit) {
  if (data.size() > limit) {
    return notStrict(fmt::format("{} bytes over the {} limit", data.size(), limit));
  }
  if (!utf8::Valid(data)) return notStrict("not UTF-8");
  Tokenizer tz(data, Tokenizer::Keep::kKeys);
  ORVANE_CHECK(openStrict(tz));

  struct Obj {
    bool isObject;
    bool expectKey;
    std::unordered_set<std::string> keys;
  };
  std::vector<Obj> stack;
  stack.push_back(Obj{true, true, {}});
  // After a value or a closed child inside an object, the next token must be a key again.
  auto valueSeen = [&] {
    if (!stack.empty() && stack.back().isObject) stack.back().expectKey = true;
  };
  while (!stack.empty()) {
    ORVANE_TRY(Token tok, nextStrict(tz));
    switch (tok.kind) {
      case TokKind::kEnd:  // told by nextStrict
        break;
      case TokKind::kEndObject:
        if (!stack.back().isObject) return notStrict("unbalanced object");
        stack.pop_back();
        valueSeen();
        break;
      case TokKind::kEndArray:
        stack.pop_back();
        valueSeen();
        break;
      case TokKind::kBeginObject:
      case TokKind::kBeginArray:
        // A container may open only where a value is due; in an object expectKey is cleared before
        // the push, and valueSeen sets it back when the child closes.
        if (!stack.back().isObject || !stack.back().expectKey) {
          if (stack.back().isObject) stack.back().expectKey = false;
          stack.push_back(Obj{tok.kind == TokKind::kBeginObject, true, {}});
        } else {
          return notStrict("object key isn't a string");
        }
        break;
      case TokKind::kString:
        if (stack.back().isObject && stack.back().expectKey) {
          if (!stack.back().keys.insert(tok.text).second) {
            return notStrict("duplicate key " + Quote(tok.text));
          }
          stack.back().expectKey = false;
        } else {
          valueSeen();
        }
        break;
      case TokKind::kValue:
        if (stack.back().isObject && stack.back().expectKey) {
          return notStrict("object key isn't a string");
        }
        valueSeen();
        break;
    }
  }
  ORVANE_CHECK(closeStrict(tz));
  return {};
}

// Accepts any top-level value, not only objects, with no size limit and no duplicate check; kNone
// copies no text. The loop runs until the first value is complete, then only the end may follow:
// "1" is true, "" and "1 2" are false.
bool Valid(std::string_view data) {
  if (!utf8::Valid(data)) return false;
  Tokenizer tz(data, Tokenizer::Keep::kNone);
  auto first = tz.Next();
  if (!first || first->kind == TokKind::kEnd) return false;
  while (!tz.AtTopLevel()) {
    auto tok = tz.Next();
    if (!tok || tok->kind == TokKind::kEnd) return false;
  }
  auto after = tz.Next();
  return after && after->kind == TokKind::kEnd;
}

// nlohmann's own parser, its exceptions turned into errors; none of the strict rules apply.
Result<Value> Parse(std::string_view data) {
  try {
    return Value::parse(data.begin(), data.end());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// The same limit and UTF-8 checks as CheckStrict, then the reading pass that also builds the
// value.
Result<Value> DecodeStrict(std::string_view data, std::size_t limit) {
  if (data.size() > limit) {
    return notStrict(fmt::format("{} bytes over the {} limit", data.size(), limit));
  }
  if (!utf8::Valid(data)) return notStrict("not UTF-8");
  return decodeStrict(data);
}

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // Bytes that stand for themselves go in one piece.
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&':
          if (!escapeHTML) {
            out.push_back(static_cast<char>(c));
            break;
          }
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    utf8::Rune r = utf8::Decode(s, i);
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out.push_back('"');
}

std::string String(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

// Non-finite values become "null". Zero and magnitudes from 1e-6 up to below 1e21 are written
// plainly, others in scientific form, both in the shortest text that reads back as the same
// double: 0.5 gives "0.5", 1e-7 gives "1e-07", trimmed to "1e-7", and 1e21 gives "1e+21".
std::string FormatFloat(double f) {
  if (!std::isfinite(f)) return "null";
  double a = std::fabs(f);
  char buf[64];
  std::to_chars_result r;
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  r = std::to_chars(buf, buf + sizeof buf, f,
                    exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // e-07 → e-7, as the control plane's encoder writes it.
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

namespace {

// floats: every number written as the 64-bit float a generic reader holds.
template <class J>
void write(std::string& out, const J& v, bool floats) {
  // Containers recurse, one call per level of nesting. With floats set, integers pass through
  // double first, so 9007199254740993 is written as 9007199254740992; discarded and binary values
  // are written as null. Object members come out in the container's own iteration order.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      if (floats) out += FormatFloat(static_cast<double>(v.template get<std::int64_t>()));
      else out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      if (floats) out += FormatFloat(static_cast<double>(v.template get<std::uint64_t>()));
      else out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      out += FormatFloat(v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e, floats);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, it.key());
        out.push_back(':');
        write(out, it.value(), floats);
      }
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

// Integers are written exactly.
std::string Marshal(const Value& v) {
  std::string out;
  write(out, v, false);
  return out;
}

std::string Marshal(const Ordered& v) {
  std::string out;
  write(out, v, false);
  return out;
}

// Every number is written as the double a generic reader would hold, with integers converted
// first.
std::string MarshalFloats(const Value& v) {
  std::string out;
  write(out, v, true);
  return out;
}

}  // namespace orvane::base::json
