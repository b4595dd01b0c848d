// A list that comes in pages: past one answer's worth of rows, a list read answers one page
// ({"<rows>": [...], "next": cursor, "total": n}). When the person gave no --limit, the tool
// reads on from each page's "next" and prints the whole list as one.
#pragma once

#include <string>
#include <vector>

#include "cli/run.h"
#include "control/adminclient/types.h"
#include "control/base/context.h"
#include "control/command/command.h"

namespace orvane::cli {

// first is the answer to the read as the person gave it. When it is a page of a read that takes
// --limit and --after, and neither was given, the following pages are read (as many rows each
// as the first held) until one names no "next"; the result is then the rows of every page as one
// array, each row once. A page that fails gives its own outcome. Anything else: first as it is.
Outcome ReadOn(const base::Context& ctx, Runner& run, const std::vector<adminclient::VerbInfo>& verbs,
               const std::string& noun, const std::string& verb, const std::vector<command::Flag>& flags,
               bool dryRun, Outcome first);

}  // namespace orvane::cli
