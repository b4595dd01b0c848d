// The NAT page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { N } from "./net";
import { load, reset, selected } from "./page";
import { NAT_TIP, NatView, natEsc, natKey } from "./view";

registerPage({
  id: "nat",
  reset,
  load,
  view: () => NatView(),
  title: "NAT",
  tip: NAT_TIP,
  read: "nat list",
  filter: 'input[data-filter="nat"]',
  esc: natEsc,
  key: natKey,
  fly: () => selected() !== null,
  count: () => (N.nat ? { n: N.nat.length } : null),
});
