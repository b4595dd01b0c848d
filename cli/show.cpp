/*
 * Renders a control result as terminal text. Readable chooses an aligned table for a list of
 * objects, key and value lines for one object, and one value per line otherwise. Each key and text
 * value goes through Visible before it is shown. Widths are counted in code points by width, with
 * cut shortening long values and pad aligning them.
 */
#include "cli/show.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "control/base/utf8.h"

namespace orvane::cli {

namespace json = base::json;

namespace {

// Longest table cell in code points; the values of a single record are cut at 200 instead.
constexpr std::size_t kCell = 48;

// Code points of a valid UTF-8 text; invalid bytes count one each.
std::size_t width(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" as C3 A9 counts 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string cut(std::string s, std::size_t max) {
  if (width(s) <= max) return s;
  // Stops at the lead byte of code point number max and drops it and all that follows, keeping max
  // - 1 code points; the ellipsis brings the width back to max. A 60-letter ASCII text with max 48
  // becomes 47 letters plus the ellipsis.
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++n == max) break;
  }
  s.resize(i);
  return s + "\u2026";
}

std::string cell(const json::Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return Visible(v.get<std::string>());
  // Numbers are read as double and printed by FormatFloat.
  if (v.is_number()) return json::FormatFloat(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Arrays and objects inside a cell are shown as their marshalled JSON.
  return Visible(json::Marshal(v));
}

std::string pad(const std::string& s, std::size_t w) {
  std::size_t have = width(s);
  return have >= w ? s : s + std::string(w - have, ' ');
}

std::string upper(std::string s) {
  // Byte-wise toupper, with every byte passed as unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string table(const json::Value& rows) {
  std::vector<std::string> cols;
  // The columns are the keys of all rows, in the order first seen.
  for (const auto& r : rows) {
    for (auto it = r.begin(); it != r.end(); ++it) {
      if (std::find(cols.begin(), cols.end(), it.key()) == cols.end()) cols.push_back(it.key());
    }
  }
  std::vector<std::vector<std::string>> cells;
  std::vector<std::size_t> w(cols.size());
  for (std::size_t c = 0; c < cols.size(); ++c) w[c] = width(cols[c]);
  for (const auto& r : rows) {
    std::vector<std::string> line;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      auto it = r.find(cols[c]);
      // A row lacking a column gets an empty cell.
      line.push_back(it == r.end() ? "" : cut(cell(*it), kCell));
      w[c] = std::max(w[c], width(line.back()));
    }
    cells.push_back(std::move(line));
  }
  auto row = [&](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t c = 0; c < v.size(); ++c) {
      // The last column is not padded, and trailing spaces are trimmed, so lines don't end in
      // blanks.
      s += c + 1 == v.size() ? v[c] : pad(v[c], w[c]) + "  ";
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
  };
  std::vector<std::string> head;
  for (const auto& c : cols) head.push_back(upper(Visible(c)));
  std::string out = row(head);
  for (const auto& l : cells) out += row(l);
  return out;
}

}  // namespace

std::string Visible(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      // C0 controls and DEL are escaped byte by byte.
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto rune = base::utf8::Decode(s, i);
    const char32_t r = rune.value;
    const std::size_t n = rune.width;
    // An invalid sequence escapes only its first byte and steps one byte, so decoding starts again
    // at the next.
    if (!rune.valid) {
      out += fmt::format("\\x{:02x}", c);
      i += 1;
      continue;
    }
    if (r >= 0x80 && r < 0xA0) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(r));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Readable(const json::Value& result) {
  if (result.is_null()) return "";
  if (result.is_array()) {
    if (result.empty()) return "";
    // A list is a table only when every element is an object; any other list is printed one cell
    // per line.
    bool records = std::all_of(result.begin(), result.end(), [](const json::Value& v) { return v.is_object(); });
    if (records) return table(result);
    std::string out;
    for (const auto& v : result) out += cell(v) + "\n";
    return out;
  }
  if (result.is_object()) {
    std::size_t kw = 0;
    // Keys are padded to the widest visible key.
    for (auto it = result.begin(); it != result.end(); ++it) kw = std::max(kw, width(Visible(it.key())));
    std::string out;
    for (auto it = result.begin(); it != result.end(); ++it) {
      out += pad(Visible(it.key()), kw) + "  " + cut(cell(it.value()), 200) + "\n";
    }
    return out;
  }
  return cell(result) + "\n";
}

}  // namespace orvane::cli
