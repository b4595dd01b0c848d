// Bug reports sent to the stand-in: `bug submit` (stepped up with the passkey), `bug list`,
// `bug show` and `bug withdraw`, each limited to the caller's own reports in the org.
#pragma once

#include <string>

#include "control/adminclient/types.h"

namespace orvane::standin {

class Service;

void RegisterBugHandlers(Service& s);

// The step-up words for `bug submit`: the report's size, never its text, so the passkey prompt
// can't carry what the reporter wrote.
std::string BugSubmitSummary(const adminclient::Args& args);

}  // namespace orvane::standin
