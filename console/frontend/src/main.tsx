// The console script: sets the theme, draws the window from its state and runs the start-up.
// Pages register themselves by being imported here.
import { type HTMLAttributes, render } from "preact";

import { readHistory } from "./frame/cli";
import { installKeys } from "./frame/keys";
import { applyGate } from "./frame/pages";
import { readMode } from "./frame/run";
import { startShell } from "./frame/shell";
import { S, setDrawer } from "./frame/state";
import { setToastDrawer } from "./frame/toast";
import { App } from "./frame/view";
import { type OrgCopy, layOver } from "./frame/orgcache";
import "./frame/switcher";
import "./orgslots";
import { installPin } from "./pin";
import { installSignin, startUp } from "./signin";
import { applyTheme, followSystemTheme } from "./theme";

import "./pages/devices";
import "./pages/overview";
// Connect to network and Audit
import "./pages/connect";
import "./pages/audit";
import "./pages/firewall";
import "./pages/nat";
import "./pages/sites";
// Join codes and Add a device
import "./pages/joincodes";
import "./pages/settings";
import "./pages/people";
import "./pages/tags";
// Sharing between orgs
import "./pages/sharing";
import "./pages/bug";

declare module "preact" {
  namespace JSX {
    interface IntrinsicElements {
      "orvane-cloth": HTMLAttributes<HTMLElement> & { w?: number; h?: number };
      "orvane-button": HTMLAttributes<HTMLElement> & { kind?: "main" | "outline" | "text"; disabled?: boolean };
    }
  }
}

// Nothing dropped on the window opens, and no link navigates the page away.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());
document.addEventListener("click", (e) => {
  const target = e.target instanceof Element ? e.target.closest("a[href]") : null;
  if (target) e.preventDefault();
});

const root = document.getElementById("root");
const screen = document.getElementById("screen");
if (root && screen) {
  applyTheme(root);
  followSystemTheme(root);
  const draw = (): void => {
    // A timed read lands while a field holds the keyboard: the redraw waits for the next tick.
    const a = document.activeElement;
    if (readMode.timed && a && a.matches("input, select, textarea")) {
      S.rf.held = true;
      return;
    }
    // A switch back lays the org's cached copy over the state for this frame only.
    const back = S.swr !== null ? layOver(S.swr as OrgCopy) : null;
    try {
      render(<App />, screen);
      const page = screen.querySelector(".page");
      if (page) applyGate(page);
    } finally {
      back?.();
    }
    if (S.page === "cli" && S.sgn === null) void readHistory();
  };
  setDrawer(draw);
  setToastDrawer(draw);
  installKeys();
  installSignin();
  installPin();
  startShell();
  draw();
  void startUp();
}
