// For the browser tests only: an org reset as an org switch makes one, until the window has its
// switcher to make it. Lives in the tests' build of the page, never in the one a person runs.
import { orgReset } from "../frame/shell";
import { redraw } from "../frame/state";

Object.defineProperty(window, "orvaneFrame", {
  value: Object.freeze({
    orgReset: () => {
      orgReset();
      redraw();
    },
  }),
});
