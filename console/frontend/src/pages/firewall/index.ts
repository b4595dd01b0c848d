// The Firewall page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { load, reset } from "./page";
import { FirewallView, pageCrumb, pageEsc, pageTitle } from "./view";

registerPage({
  id: "firewall",
  reset,
  load,
  view: () => FirewallView(),
  // A zone's page and the port profiles view title the window with their own names.
  get title() {
    return pageTitle();
  },
  crumb: pageCrumb,
  read: "fwzone list",
  filter: 'input[data-filter="firewall"], input[data-filter="fw-profiles"], input[data-filter^="fwzone:"]',
  esc: pageEsc,
});
