/*
 * Turns command-line words into a verb call. TakeOptions removes the tool's own options, FindVerb
 * picks the longest verb under the first word's noun, and ParseFlags turns the remaining words
 * into flags, routing --org to the call's org when the verb has no such arg. SplitLine reads a
 * line of text into words using single-quote quoting, in which a doubled quote stands for one.
 * Every failure is an error Result whose message is the text shown to the user.
 */
#include "cli/words.h"

#include <fmt/format.h>

#include "control/base/quote.h"

namespace orvane::cli {

namespace {

// Splits on single spaces only, never yielding empty words; for example, "intake set" gives
// {"intake", "set"}.
std::vector<std::string> splitBlank(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// A bare "--" is not a flag; at least one character must follow the dashes.
bool startsFlag(const std::string& w) { return w.size() > 2 && w.starts_with("--"); }

}  // namespace

base::Result<std::vector<std::string>> TakeOptions(const std::vector<std::string>& words,
                                                   Options& opts) {
  std::vector<std::string> rest;
  // Options are taken wherever they stand, even among a verb's flags, so a table arg named json,
  // dry-run, help or profile never reaches ParseFlags.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--json") {
      opts.JSON = true;
    } else if (w == "--dry-run") {
      opts.DryRun = true;
    } else if (w == "--help" || w == "-h") {
      opts.Help = true;
    } else if (w == "--profile" || w.starts_with("--profile=")) {
      // "--profile" is nine characters, so anything longer is the "--profile=" form whose value
      // starts at offset 10. "--profile=" alone leaves Profile empty, which PathOf treats as no
      // choice.
      if (w.size() > 9) {
        opts.Profile = w.substr(10);
      } else if (i + 1 < words.size()) {
        opts.Profile = words[++i];
      } else {
        return base::Error("--profile needs a file");
      }
    } else {
      rest.push_back(w);
    }
  }
  return rest;
}

// Returns the first row with this noun and verb, or null when none matches.
const adminclient::VerbInfo* RowOf(const std::vector<adminclient::VerbInfo>& verbs,
                                   std::string_view noun, std::string_view verb) {
  for (const auto& v : verbs) {
    if (v.Noun == noun && v.Verb == verb) return &v;
  }
  return nullptr;
}

base::Result<Parsed> FindVerb(const std::vector<adminclient::VerbInfo>& verbs,
                              const std::vector<std::string>& words, bool partial) {
  // A first word that is a flag means no noun was given, which is why "--zone" alone reports that
  // no command was given.
  if (words.empty() || startsFlag(words[0])) {
    return base::Error("no command given: orvane --help lists them");
  }
  Parsed p;
  p.Noun = words[0];
  bool nounKnown = false;
  std::size_t best = 0;  // words of the longest verb that matches
  for (const auto& v : verbs) {
    if (v.Noun != p.Noun) continue;
    nounKnown = true;
    auto vw = splitBlank(v.Verb);
    // Skips verbs that need more words than remain, or that are no longer than the best match so
    // far, so on a tie the first row wins. For "grant intake set", "intake" sets best to 1 and
    // then "intake set" raises it to 2.
    if (vw.empty() || vw.size() + 1 > words.size() || vw.size() <= best) continue;
    bool same = true;
    for (std::size_t i = 0; i < vw.size(); ++i) same = same && words[i + 1] == vw[i];
    if (same) {
      best = vw.size();
      p.Verb = v.Verb;
    }
  }
  // An unknown noun is reported before any verb problem.
  if (!nounKnown) {
    return base::Error(
        fmt::format("unknown command {}: orvane --help lists the nouns", base::Quote(p.Noun)));
  }
  if (best == 0) {
    // Partial mode returns the noun with an empty Verb, which help uses to list the noun's verbs.
    if (partial) return p;
    // When no second word exists, or it is a flag, the noun needs a verb; otherwise the second
    // word is named as the unknown verb.
    if (words.size() < 2 || startsFlag(words[1])) {
      return base::Error(fmt::format("orvane {} needs a verb: orvane {} --help lists them",
                                     p.Noun, p.Noun));
    }
    return base::Error(fmt::format("orvane {} has no verb {}: orvane {} --help lists them",
                                   p.Noun, base::Quote(words[1]), p.Noun));
  }
  const auto* row = RowOf(verbs, p.Noun, p.Verb);
  // The words after the noun and verb become flags, and passing &p.Org lets the tool's --org land
  // there.
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(best + 1), words.end());
  ORVANE_TRY(p.Flags, ParseFlags(*row, rest, &p.Org));
  return p;
}

// Flags are read in order as --name value or --name=value. With org null, --org is only accepted
// when the row has an org arg.
base::Result<std::vector<command::Flag>> ParseFlags(const adminclient::VerbInfo& row,
                                                    const std::vector<std::string>& words,
                                                    std::string* org) {
  std::vector<command::Flag> flags;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!startsFlag(w)) {
      return base::Error(fmt::format("orvane {} {} takes flags only, not {}", row.Noun, row.Verb,
                                     base::Quote(w)));
    }
    std::string name = w.substr(2);
    std::optional<std::string> value;
    // "--zone=" gives an empty value here, which is different from no value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const adminclient::Arg* arg = nullptr;
    // When two args share a name, the last one wins.
    for (const auto& a : row.Args) {
      if (a.Name == name) arg = &a;
    }
    // The row's own org arg takes precedence, so this applies only when the row has none and the
    // caller asked for it.
    if (!arg && name == "org" && org) {
      // The tool's --org: the org used when the command names none.
      if (!value) {
        if (i + 1 >= words.size()) return base::Error("--org needs a value");
        value = words[++i];
      }
      *org = *value;
      continue;
    }
    if (!arg) return base::Error(fmt::format("orvane {} {} has no --{}", row.Noun, row.Verb, name));
    if (!value) {
      if (arg->Type == "bool") {
        // Bare means true; a following true/false spelling is its value.
        if (i + 1 < words.size() && command::ParseBool(words[i + 1])) {
          value = words[++i];
        } else {
          value = "true";
        }
      } else if (i + 1 < words.size()) {
        // A non-bool flag always takes the next word, even one that starts with "--"; "--zone
        // --quiet" sets zone to "--quiet".
        value = words[++i];
      } else {
        return base::Error(fmt::format("--{} needs a value", name));
      }
    }
    // The third field is true exactly when the value is empty, as it is for "--zone=".
    command::Flag f{name, *value, value->empty()};
    flags.push_back(std::move(f));
  }
  return flags;
}

// Blanks, tabs, CRs and LFs separate words. A quoted part can join onto the letters around it, so
// ab'c d' reads as "abc d", and '' alone still gives an empty word because the quote sets inWord.
base::Result<std::vector<std::string>> SplitLine(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) out.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c != '\'') {
      cur.push_back(c);
      continue;
    }
    // A quoted part runs to the next lone quote; two quotes inside stand for one.
    bool closed = false;
    // Inside quotes every character is kept as is, including blanks and dashes, until the closing
    // quote.
    for (++i; i < line.size(); ++i) {
      if (line[i] != '\'') {
        cur.push_back(line[i]);
      } else if (i + 1 < line.size() && line[i + 1] == '\'') {
        cur.push_back('\'');
        ++i;
      } else {
        closed = true;
        break;
      }
    }
    // An opening quote with no closing one fails the whole line rather than returning the words
    // read so far.
    if (!closed) return base::Error("a quote isn't closed");
  }
  if (inWord) out.push_back(std::move(cur));
  return out;
}

}  // namespace orvane::cli
