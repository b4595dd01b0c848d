// The Overview's and the Control plane's records in the frame's registry.
import { orgName, registerPage } from "../../frame/pages";
import { S } from "../../frame/state";
import { ControlPlaneView } from "../controlplane/view";
import { overviewCrumb } from "./model";
import { bodies, load, loadControlPlane, reset } from "./page";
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

export { S };
