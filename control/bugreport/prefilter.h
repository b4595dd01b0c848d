// The pre-filter: counts, per rule, the places where report text looks like instructions to an
// AI, like tool or protocol markup, like markup that hides or links, or carries characters people
// can't see. It never changes the text; a report with hits goes to a person, not straight to
// triage. Rules run on a folded form so look-alike letters and invisible characters can't
// slip past them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/json.h"

namespace orvane::bugreport {

struct PrefilterRule {
  std::string ID;
  std::string Pattern;  // RE2 syntax; empty for the raw character rules
  bool Raw = false;     // runs on the text as it is (folding removes what it looks for)
};

// The rules, in the order they are counted.
const std::vector<PrefilterRule>& PrefilterRules();

class Prefilter {
 public:
  // Adds the text's hits to the counts.
  void Scan(std::string_view text);
  const std::map<std::string, int>& Hits() const { return hits_; }
  int Total() const;

 private:
  std::map<std::string, int> hits_;
};

// NFKC, hidden characters removed, white space made plain, look-alike letters made ASCII.
std::string Fold(std::string_view text);

// The characters people can't see: direction marks, zero-width characters, tag characters.
bool IsHidden(char32_t c);

// Visits every string of a JSON value: strings, list elements in order, and for each object
// member its key, its key forms, then its value.
void WalkStrings(const base::json::Value& v, const std::function<void(std::string_view)>& visit);

// "key": and, for a text value, "key":"value" — so a rule that looks for a quoted key and value
// still sees them after the diagnostics were decoded into a structure.
std::vector<std::string> KeyForms(std::string_view key, const base::json::Value& value);

}  // namespace orvane::bugreport
