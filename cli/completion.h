// Shell completion for bash and zsh, generated from the verb table (and the fixed commands):
// nouns, then verbs, then a verb's flags.
#pragma once

#include <string>
#include <vector>

#include "control/adminclient/types.h"

namespace orvane::cli {

// The script for "bash" or "zsh"; words of the table that aren't plain (letters, digits, dot,
// dash, underscore) are left out, so nothing from the table reaches the shell as code.
std::string CompletionScript(const std::string& shell, const std::vector<adminclient::VerbInfo>& verbs);

}  // namespace orvane::cli
