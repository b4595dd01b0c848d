// JSON as the control plane speaks it.
//
// Reading: CheckStrict refuses anything a signed input must not hold (over the size limit,
// invalid UTF-8, not an object at the top, a key twice in one object, trailing data, cut
// short); DecodeStrict checks and then parses.
//
// Writing: compact, object keys in byte order (nlohmann::json keeps a sorted map; use
// nlohmann::ordered_json for records with a fixed key order), strings escaped as the
// control plane's encoder does (<, >, &, U+2028, U+2029 as \uXXXX, invalid UTF-8 as U+FFFD),
// floats in their shortest form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/base/error.h"
#include "control/base/result.h"

namespace orvane::base::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The one error kind every strict-check failure matches.
inline const Error ErrNotStrict = Error::Sentinel("protocol: not strict JSON");

Status CheckStrict(std::string_view data, std::size_t limit);
Result<Value> DecodeStrict(std::string_view data, std::size_t limit);

// One well-formed JSON text of any kind, white space around it allowed.
bool Valid(std::string_view data);

// Parses any JSON text without the strict rules (numbers: integers exact, others double).
Result<Value> Parse(std::string_view data);

std::string Marshal(const Value& v);
std::string Marshal(const Ordered& v);

// A JSON string literal for s, with the escaping above.
// escapeHTML false leaves <, > and & as they are (text that is not headed for a web page).
std::string String(std::string_view s);
void AppendString(std::string& out, std::string_view s, bool escapeHTML = true);

// The shortest float text: plain decimal, exponent form below 1e-6 or from 1e21 on.
std::string FormatFloat(double f);

}  // namespace orvane::base::json
