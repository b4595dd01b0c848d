// A report folder's files as text, for a window that hands them over itself (a download)
// rather than writing them into a folder.
#pragma once

#include <string>
#include <vector>

#include "control/base/result.h"
#include "control/bugreport/report.h"

namespace orvane::bugreport {

// One file of a report folder: its name and its text.
struct ReportFile {
  std::string Name;
  std::string Text;
};

// The report folder's files, in kFileNames' order, for a report Build made and unchanged since.
base::Result<std::vector<ReportFile>> ReportFiles(const Collection* c);

}  // namespace orvane::bugreport
