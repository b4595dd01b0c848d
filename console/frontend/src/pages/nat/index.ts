// The NAT page's record in the frame's registry.
import { registerPage } from "../../frame/pages";
import { N } from "./net";
import { load, openAddOnNat, reset, selected } from "./page";
import { paletteHooks } from "../../frame/paletteview";
import { NAT_TIP, NatView, natEsc } from "./view";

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
  fly: () => selected() !== null,
  count: () => (N.nat ? { n: N.nat.length } : null),
});

// The palette's N: NAT opens, then its Add form.
paletteHooks.commands["nat-add"] = () => void openAddOnNat();
