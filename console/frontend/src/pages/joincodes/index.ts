// The Join codes page's record in the frame's registry, and Add a device for the palette.
import { paletteHooks } from "../../frame/paletteview";
import { registerPage } from "../../frame/pages";
import { isActive } from "./model";
import { P, load, now, openAddDevice, reset } from "./page";
import { JoinCodesView, pageEsc } from "./view";

registerPage({
  id: "join-codes",
  reset,
  load,
  view: () => JoinCodesView(),
  title: "Join codes",
  read: "code list",
  esc: pageEsc,
  // The menu shows the active codes.
  count: () => {
    if (!P.codes) return null;
    const t = now();
    const n = P.codes.filter((c) => isActive(c, t)).length;
    return n > 0 ? { n } : null;
  },
});

// The palette's D: Add a device, wherever the window is.
paletteHooks.commands["add-device"] = () => void openAddDevice();

export { openAddDevice };
