// Report a bug and Bug reports in the frame's registry.
import { h } from "preact";

import { pageOf, registerPage } from "../../frame/pages";
import { R, closeReport, loadReports, resetBug, resetReports } from "./page";
import { BugView, ReportsView } from "./view";
import { YouBand } from "./you";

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
});

// Until the You page is here, its band alone leads to Report a bug; the full page takes this
// record's place when it registers.
if (!pageOf("me")?.view) {
  registerPage({ id: "me", reset: () => {}, view: () => h(YouBand, null), title: "You" });
}
