// The sign-in and first-run screens plugged into the frame: the whole-window screens it draws
// while S.sgn is set, the steps on its Session ended card, and the start-up with the hand-off.
import { addBand, frameHooks, screens } from "../frame/view";
import { registerPage } from "../frame/pages";
import { listenSignInEvents, resetSign, startUp, watchBridge } from "./flow";
import { G } from "./state";
import { ApprovalBand } from "./band";
import { CreateOrgDialog, EndedSteps, SigninScreen } from "./screens";

export { CreateOrgDialog } from "./screens";
export { openCreate, pickProfile, removeSaved, setMode, startApprovalWait, stopApprovalWait, takeStartTrack } from "./flow";
export { ApprovalBand };

let installed = false;
export function installSignin(): void {
  if (installed) return;
  installed = true;
  for (const k of ["signin", "r1-setup", "r1-join", "r1-jn-wait"]) screens[k] = () => <SigninScreen />;
  frameHooks.signInSteps = () => <EndedSteps />;
  frameHooks.orgForm = () => (G.orgNew?.from === "app" ? <CreateOrgDialog /> : null);
  addBand("approval", () => <ApprovalBand />);
  // Window-wide: an org reset stops the approval wait and clears the screens' forms.
  registerPage({ reset: resetSign });
  watchBridge();
  listenSignInEvents();
}

export { startUp };
