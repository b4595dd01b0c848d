// The Sharing page's record in the frame's registry.
import { paletteHooks } from "../../frame/paletteview";
import { registerPage } from "../../frame/pages";
import { goPage } from "../../frame/shell";
import { H, load, openGrant, reset } from "./page";
import { SharingView, pageEsc } from "./view";

registerPage({
  id: "sharing",
  reset,
  load,
  view: () => SharingView(),
  title: "Sharing",
  read: "grant list",
  esc: pageEsc,
  fly: () => H.sel !== "",
});

// The palette searches the shares this page read, and a share found there opens its panel.
paletteHooks.grants.push(() => H.answer);
paletteHooks.openShare = (id: string) => {
  const g = (H.list ?? []).find((x) => x.id === id);
  if (g) H.tab = g.role === "grantee" ? "received" : "given";
  goPage("sharing");
  void openGrant(id);
};
