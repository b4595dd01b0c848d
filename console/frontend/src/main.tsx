// The console script: sets the theme, draws the window from its state and runs the start-up.
// Pages register themselves by being imported by pages/all, which loads after the first paint.
import { type HTMLAttributes, render } from "preact";

import { readHistory } from "./frame/cli";
import { installKeys } from "./frame/keys";
import { applyGate, deferPages, pagesReady } from "./frame/pages";
import { readMode } from "./frame/run";
import { startShell } from "./frame/shell";
import { S, setDrawer } from "./frame/state";
import { setToastDrawer } from "./frame/toast";
import { App } from "./frame/view";
import { type OrgCopy, layOver } from "./frame/orgcache";
import "./frame/switcher";
import { installPin } from "./pin";
import { installSignin, startUp } from "./signin";
import { applyTheme, followSystemTheme } from "./theme";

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
  // The pages' code is parsed once the first screen is up; the start waits for it only where
  // it draws a page.
  deferPages(() => import("./pages/all"));
  // Start goes out first: the window answers it while the page draws its loading screen (the
  // answer can't land before that draw).
  void startUp();
  draw();
  // After the first paint and its faces: parsing the pages holds the page's thread, and a face
  // that lands meanwhile would wait for it to be drawn.
  requestAnimationFrame(() => setTimeout(() => void document.fonts.ready.then(() => pagesReady()), 0));
}
