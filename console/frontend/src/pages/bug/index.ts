// Report a bug and Bug reports in the frame's registry.
import { h } from "preact";

import { paletteHooks } from "../../frame/paletteview";
import { registerPage } from "../../frame/pages";
import { goPage } from "../../frame/shell";
import { R, closeReport, loadReports, resetBug, resetReports } from "./page";
import { BugView, ReportsView } from "./view";

registerPage({
  id: "bug",
  reset: resetBug,
  view: () => h(BugView, null),
  title: "Report a bug",
});

registerPage({
  id: "reports",
  reset: resetReports,
  load: loadReports,
  view: () => h(ReportsView, null),
  title: "Bug reports",
  read: "bug list",
  esc: () => {
    if (R.sel === "") return false;
    closeReport();
    return true;
  },
  fly: () => R.sel !== "",
});

// The palette's Report a bug.
paletteHooks.commands.bug = () => goPage("bug");
