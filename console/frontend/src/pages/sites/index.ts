// The Local networks page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { N } from "../nat/net";
import { load, reset, selected } from "./page";
import { SITES_TIP, SitesView, sitesEsc } from "./view";

registerPage({
  id: "sites",
  reset,
  load,
  view: () => SitesView(),
  title: "Local networks",
  tip: SITES_TIP,
  read: "site list",
  filter: 'input[data-filter="sites"]',
  esc: sitesEsc,
  fly: () => selected() !== null,
  count: () => (N.sites ? { n: N.sites.length } : null),
});
