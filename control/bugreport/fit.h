// Internal: cutting a report's diagnostics down to the byte budget.
#pragma once

#include "control/base/result.h"
#include "control/bugreport/report.h"

namespace orvane::bugreport::detail {

// Cuts the diagnostics (log lines, then nebula entries, then events, then config and status,
// then all of them) until the report's JSON is within kReportBytes; ErrTooBig when the
// person's own text alone is over. Log lines are cut one trim at a time as before, but the
// bytes each trim saves are counted rather than the report written out again after each.
// counted, when given, tells whether the counted cuts were kept (false: no log lines were cut,
// or the count disagreed with the report written out and the cuts were made one at a time).
base::Status Fit(Report& r, bool* counted = nullptr);

// The same cuts, writing the report out after every trim: the plain form Fit must agree with.
base::Status FitOneTrimAtATime(Report& r);

}  // namespace orvane::bugreport::detail
