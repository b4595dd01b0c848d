// The Overview's and the Control plane's records in the frame's registry.
import { paletteHooks } from "../../frame/paletteview";
import { orgName, registerPage } from "../../frame/pages";
import { goPage } from "../../frame/shell";
import { S } from "../../frame/state";
import { ControlPlaneView } from "../controlplane/view";
import { overviewCrumb } from "./model";
import { O, bodies, load, loadControlPlane, reset } from "./page";
import { hideGetStarted } from "./started";
import { OverviewView, notYetBody, setupBody } from "./view";

bodies.setup = setupBody;
bodies.notYet = notYetBody;

registerPage({
  id: "overview",
  reset,
  load,
  view: () => OverviewView(),
  title: "Overview",
  crumb: () => overviewCrumb(orgName(), typeof S.sgnMe?.["home_org"] === "string" ? S.sgnMe["home_org"] : "", [S.me?.handle, S.me?.org, S.org]),
});

registerPage({
  id: "control-plane",
  reset: () => {},
  load: loadControlPlane,
  view: () => ControlPlaneView(),
  title: "Control plane",
  read: "edge list",
});

// The palette's Get started brings the hidden panel back and shows the Overview; the grant list
// the Overview reads (while an offer waits) is searched until a fuller read of it lands.
paletteHooks.commands["get-started"] = () => {
  hideGetStarted(false);
  goPage("overview");
};
paletteHooks.grants.push(() => O.grants);

export { S };
