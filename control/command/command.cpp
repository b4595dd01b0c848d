/*
 * Builds and checks administrator commands. New picks a verb row from the table and records each
 * argument's type. With and Empty return copies that either append one flag or record the first
 * flag error. Err, Request and String read the result. Encoding is done on demand: encodeArgs
 * turns each flag into raw JSON by its type through Encode and then checks required arguments, so
 * Err and Request report the same encoding errors. Quote and the bare-character rules decide how
 * String prints values, and trim strips ASCII and Unicode blanks from list pieces.
 */
#include "control/command/command.h"

#include "control/base/json.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/base/utf8.h"

namespace orvane::command {
namespace {

// The characters a bare value may start with. '@' and '-' are allowed only after the first
// character, so "-x" and "@x" print quoted while "a@b-c" prints bare.
bool bareFirst(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("%+=:,./_").find(c) != std::string_view::npos;
}
bool bareRest(char c) { return bareFirst(c) || c == '@' || c == '-'; }

// White space in the sense of the command line's trimming: ASCII blanks plus the Unicode
// space characters.
bool isSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Trims both ends by decoding whole runes. Invalid UTF-8 stops trimming on that side, so a stray
// byte at an edge is kept rather than dropped.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto r = base::utf8::Decode(s, b);
    if (!r.valid || !isSpace(r.value)) break;
    b += r.width;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last rune.
    std::size_t start = e - 1;
    // Steps back over at most three continuation bytes (top bits 10) without passing b. For a
    // three-byte space ending at e, start moves from e-1 to e-3, Decode gives width 3, start+3 ==
    // e, and e drops to start. A rune that doesn't end exactly at e stops the trim.
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4)
      --start;
    auto r = base::utf8::Decode(s, start);
    if (!r.valid || start + r.width != e || !isSpace(r.value)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace

// Matches exactly and case-sensitively against six spellings for each answer, so "yes", "tRUE" or
// "true " give nullopt.
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

// A linear scan, so with duplicate noun/verb rows the first row wins. types_ is filled in table
// order, so a later argument with the same name overwrites an earlier type.
base::Result<Command> New(const std::vector<VerbInfo>& verbs, std::string_view noun,
                          std::string_view verb) {
  for (const auto& row : verbs) {
    if (row.Noun == noun && row.Verb == verb) {
      Command c;
      c.made_ = true;
      c.verb_ = row;
      for (const auto& a : row.Args) c.types_[a.Name] = a.Type;
      return c;
    }
  }
  return base::Error(fmt::format("unknown command {} {}", base::Quote(noun), base::Quote(verb)));
}

// Never changes *this and always returns a copy. Without a value or an Empty mark nothing is
// checked or recorded, so With(name, "") is a no-op even for an unknown name. A flag that fails
// the name or duplicate check is not appended, so String never prints it. Only the first error is
// kept.
Command Command::add(std::string_view name, std::string_view value, bool emptyMark) const {
  Command next = *this;  // copies the flag list
  if (!emptyMark && value.empty()) return next;
  std::optional<base::Error> err;
  if (!types_.contains(std::string(name))) {
    err = base::Error(fmt::format("orvane {} {} has no --{}", verb_.Noun, verb_.Verb, name));
  } else {
    for (const auto& f : flags_) {
      if (f.Name == name) {
        err = base::Error(fmt::format("--{} is given twice", name));
        break;
      }
    }
  }
  if (err) {
    if (!next.err_) next.err_ = err;
    return next;
  }
  next.flags_.push_back(Flag{std::string(name), std::string(value), false});
  return next;
}

Command Command::With(std::string_view name, std::string_view value) const {
  return add(name, value, false);
}

Command Command::Empty(std::string_view name) const { return add(name, "", true); }

// Encodes the flags in flag order and stops at the first encoding error. It then checks required
// arguments in table order. An argument set by Empty counts as present. "org" is exempt from the
// required check.
base::Result<Args> Command::encodeArgs() const {
  Args args;
  for (const auto& f : flags_) {
    auto t = types_.find(f.Name);
    // A name missing from types_ gets the empty type, which Encode treats as a string.
    ORVANE_TRY(std::string raw, Encode(f.Name, f.Value, t == types_.end() ? "" : t->second));
    args.Set(f.Name, std::move(raw));
  }
  for (const auto& a : verb_.Args) {
    if (a.Name == "org") continue;
    if (a.Required && !args.Has(a.Name)) {
      return base::Error(fmt::format("--{} is required", a.Name));
    }
  }
  return args;
}

// Runs the full encoding only to find an error and discards the arguments.
base::Status Command::Err() const {
  if (!made_) return base::Error("not a command (use New)");
  if (err_) return *err_;
  auto a = encodeArgs();
  if (!a) return a.error();
  return {};
}

// Encodes twice, once inside Err and once here. Only Args is filled; every other field of the
// request keeps its default.
base::Result<adminclient::Request> Command::Request() const {
  ORVANE_CHECK(Err());
  ORVANE_TRY(Args args, encodeArgs());
  adminclient::Request r;
  r.Args = std::move(args);
  return r;
}

// A bool flag prints as --name, with "=false" only when the value parses to false. A value that
// doesn't parse ("yes", or an Empty bool) still prints as a bare --name, while Err reports the
// encoding error.
std::string Command::String() const {
  std::string out = "orvane " + verb_.Noun + " " + verb_.Verb;
  for (const auto& f : flags_) {
    auto t = types_.find(f.Name);
    bool isBool = t != types_.end() && t->second == "bool";
    if (isBool) {
      auto b = ParseBool(f.Value);
      out += " --" + f.Name;
      if (b && !*b) out += "=false";
    } else {
      out += " --" + f.Name + " " + Quote(f.Value);
    }
  }
  return out;
}

// Example: "it's a b" contains a quote and blanks, so it becomes 'it''s a b'. The empty string is
// never bare and becomes ''.
std::string Quote(std::string_view value) {
  bool bare = !value.empty() && bareFirst(value[0]);
  for (std::size_t i = 1; bare && i < value.size(); ++i) bare = bareRest(value[i]);
  if (bare) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

base::Result<std::string> Encode(std::string_view name, std::string_view value,
                                 std::string_view type) {
  // The sign and the digits are checked by hand before from_chars, so " 1", "0x1", "" and a lone
  // "+" fail. from_chars also fails outside int64, as 9223372036854775808 does. "+007" becomes 7
  // and is printed back as "7".
  if (type == "int") {
    std::string_view digits = value;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      neg = digits[0] == '-';
      digits.remove_prefix(1);
    }
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    std::int64_t v = 0;
    if (ok) {
      // from_chars accepts a leading '-' but not '+', so the text is rebuilt with only a minus
      // sign.
      std::string text = (neg ? "-" : "") + std::string(digits);
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      ok = ec == std::errc() && p == text.data() + text.size();
    }
    if (!ok) return base::Error(fmt::format("--{} must be an integer", name));
    return std::to_string(v);
  }
  if (type == "bool") {
    auto b = ParseBool(value);
    if (!b) return base::Error(fmt::format("--{} must be true or false", name));
    return std::string(*b ? "true" : "false");
  }
  if (type == "json") {
    // Valid JSON passes through byte for byte, surrounding blanks included.
    if (!base::json::Valid(value)) return base::Error(fmt::format("--{} must be JSON", name));
    return std::string(value);
  }
  // Splits on every comma, trims each piece and drops empty ones: " a , ,b ," gives ["a","b"].
  // When nothing remains (for "" or ",,,") the result is JSON null, not [].
  if (type == "list") {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The condition is <= so that the piece after the last comma, even an empty one, is read;
    // start ends at size()+1.
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      std::string_view piece = trim(value.substr(start, comma - start));
      if (!piece.empty()) pieces.emplace_back(piece);
      start = comma + 1;
    }
    if (pieces.empty()) return std::string("null");
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i) out.push_back(',');
      base::json::AppendString(out, pieces[i]);
    }
    out.push_back(']');
    return out;
  }
  // Every other type, including unknown type names, is encoded as a JSON string.
  return base::json::String(value);
}

}  // namespace orvane::command
