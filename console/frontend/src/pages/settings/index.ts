// The Settings and You records in the frame's registry; the deletion's band and record reads
// come with them.
import { registerPage } from "../../frame/pages";
import { T, bodies, load, reset } from "./page";
import { SettingsView, allowBody, changesBody, ruleBody, selectKey } from "./view";
import { YouView, load as loadYou, reset as resetYou, youCrumb } from "./you";
import "./deletion";

bodies.allow = allowBody;
bodies.changes = changesBody;
bodies.rule = ruleBody;

registerPage({
  id: "settings",
  reset,
  load,
  view: () => SettingsView(),
  title: "Settings",
  read: "org settings",
  key: (e) => selectKey(e),
  esc: () => {
    if (T.open !== "" || T.prev !== "") {
      T.open = "";
      T.prev = "";
      return true;
    }
    return false;
  },
});

registerPage({
  id: "me",
  reset: resetYou,
  load: loadYou,
  view: () => YouView(),
  title: "You",
  crumb: youCrumb,
  noCue: true,
});
