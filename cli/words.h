// Reading a command against the verb table: the words after `orvane` become a noun, a verb (one
// or more words, the longest the table knows) and flags, with the tool's own options (--json,
// --dry-run, --org, --profile, --help) taken out wherever they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "control/adminclient/types.h"
#include "control/base/result.h"
#include "control/command/command.h"

namespace orvane::cli {

struct Options {
  bool JSON = false;
  bool DryRun = false;
  bool Help = false;
  std::string Org;      // the org used when the command names none
  std::string Profile;  // the profile file; "" means the one ORVANE_PROFILE or the folder gives
};

// The tool's own options, taken out of words; the rest is returned in order. A value-taking
// option without its value is an error.
base::Result<std::vector<std::string>> TakeOptions(const std::vector<std::string>& words,
                                                   Options& opts);

struct Parsed {
  std::string Noun;
  std::string Verb;
  std::vector<command::Flag> Flags;
  std::string Org;  // --org given to a verb that takes none: the org for the call
};

// The noun and the longest verb of the table that the words begin with. An unknown noun or
// verb is an error; with `partial`, a noun alone (or a noun and the first words of a verb)
// parses with Verb empty, for help.
base::Result<Parsed> FindVerb(const std::vector<adminclient::VerbInfo>& verbs,
                              const std::vector<std::string>& words, bool partial = false);

// The flags after the noun and verb: "--name value", "--name=value", a bool flag bare (true) or
// "--name=false"; "--name ''" gives the flag with an empty value. With org given, an --org the
// verb doesn't take is the tool's own and lands there.
base::Result<std::vector<command::Flag>> ParseFlags(const adminclient::VerbInfo& row,
                                                    const std::vector<std::string>& words,
                                                    std::string* org = nullptr);

// Splits one printed command line into its words: blanks separate, a single-quoted part is
// taken as it stands with a doubled quote inside it standing for one.
base::Result<std::vector<std::string>> SplitLine(std::string_view line);

// The table's row for noun and verb, or nullptr.
const adminclient::VerbInfo* RowOf(const std::vector<adminclient::VerbInfo>& verbs,
                                   std::string_view noun, std::string_view verb);

}  // namespace orvane::cli
