// The Join codes page's record in the frame's registry, and Ctrl K D (Add a device) from any page.
import { gate, registerPage } from "../../frame/pages";
import { S } from "../../frame/state";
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

// Ctrl K, then D: Add a device, wherever the window is, unless a dialog, a sign-in screen or a
// field holds the keyboard.
export const CHORD_MS = 1500;
let ctrlKAt = 0;
function chord(e: KeyboardEvent): void {
  if ((e.ctrlKey || e.metaKey) && (e.key === "k" || e.key === "K")) {
    ctrlKAt = Date.now();
    return;
  }
  if (e.ctrlKey || e.altKey || e.metaKey || (e.key !== "d" && e.key !== "D")) return;
  if (Date.now() - ctrlKAt >= CHORD_MS) return;
  ctrlKAt = 0;
  if (S.dlg || S.sgn !== null || S.sgnEnded !== "" || S.srch !== null || S.unreachable) return;
  const t = e.target instanceof Element ? e.target : null;
  if (t?.matches("input, select, textarea")) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (gate("code-create", "Add a device") !== "") return;
  void openAddDevice();
}
if (typeof window !== "undefined") window.addEventListener("keydown", chord, true);

export { openAddDevice };
