// The Devices page's record in the frame's registry.
import { paletteHooks } from "../../frame/paletteview";
import { registerPage } from "../../frame/pages";
import { S } from "../../frame/state";
import { P, listCounts, load, reset } from "./page";
import { DevicesView, openFromPalette, pageEsc, pageKey, paletteMove } from "./view";

registerPage({
  id: "devices",
  reset,
  load,
  view: () => DevicesView(),
  title: "Devices",
  read: "device list",
  filter: 'input[data-filter="devices"]',
  esc: pageEsc,
  key: pageKey,
  fly: () => P.sel !== "",
  // The menu shows the devices needing you, else the number of devices.
  count: () => {
    if (!P.devices) return null;
    const c = listCounts();
    return c.needs > 0 ? { n: c.needs, attention: true } : { n: c.all };
  },
});

// The palette searches the list and its names as last read, and opens a device's fly-out.
paletteHooks.devices = () => P.devices;
paletteHooks.names = () => P.names;
paletteHooks.openDevice = openFromPalette;
paletteHooks.commands.move = paletteMove;

export { S };
