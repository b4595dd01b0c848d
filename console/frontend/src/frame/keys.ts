// The window's keyboard, captured before anything on the page sees a key, in a fixed order.
import { confirmDialog, leaveDialog } from "./dialogs/dialog";
import { heldKey } from "./keyhold";
import { pageOf } from "./pages";
import { closePalette, openPalette, paletteKey } from "./paletteview";
import { refreshNow, toggleCli } from "./shell";
import { S, redraw } from "./state";
import { pinKey } from "../pin";
import { escTip } from "./tips";
import { frameHooks } from "./view";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), orvane-button:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(card: Element): HTMLElement[] {
  return [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getAttribute("aria-disabled") !== "true" && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
}

// Tab and Shift+Tab cycle through the card's own enabled controls.
function trapTab(e: KeyboardEvent, card: HTMLElement): void {
  const list = focusables(card);
  e.preventDefault();
  if (list.length === 0) {
    card.focus();
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  list[next]!.focus();
}

function stop(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopPropagation();
}

export function onKey(e: KeyboardEvent): void {
  // While a switch back shows an org's cached copy, every key is swallowed.
  if (S.swr !== null) return stop(e);
  // A passkey's PIN question is above everything: its keys are its own.
  if (pinKey(e)) return;
  // An open picker list holds the keys next.
  if (heldKey(e)) return stop(e);
  const t = e.target instanceof Element ? e.target : null;
  const ctrl = e.ctrlKey || e.metaKey;
  // A focused ⓘ: Enter and Space do nothing else; Esc closes a showing tip before anything else.
  if (t?.matches("[data-tip]") && (e.key === "Enter" || e.key === " ")) return stop(e);
  if (e.key === "Escape" && escTip()) return stop(e);

  const card = document.querySelector<HTMLElement>(".scrim .dialog");
  if (e.key === "Tab" && card) return trapTab(e, card);

  // Sign-in screens take every key for themselves; Session ended swallows what isn't its own.
  if (S.sgn !== null) return;
  if (S.sgnEnded !== "") {
    if (!(card && t && card.contains(t) && (e.key === "Enter" || e.key === " "))) stop(e);
    return;
  }
  // The open switcher takes every key.
  if (S.sgnSw !== null) {
    if (frameHooks.switcherKey(e)) stop(e);
    return;
  }
  if (ctrl && (e.key === "o" || e.key === "O")) {
    stop(e);
    closePalette();
    frameHooks.openSwitcher();
    return;
  }
  if (e.key === "F5" || (ctrl && (e.key === "r" || e.key === "R"))) {
    stop(e);
    refreshNow();
    return;
  }
  // The open palette takes every key: its own act, typing goes to its box.
  if (S.srch !== null) {
    if ((ctrl && (e.key === "k" || e.key === "K")) || paletteKey(e)) {
      stop(e);
      if (ctrl) openPalette();
    }
    return;
  }
  if (ctrl && (e.key === "k" || e.key === "K")) {
    stop(e);
    openPalette();
    return;
  }
  if (ctrl && (e.key === "`" || e.code === "Backquote")) {
    stop(e);
    toggleCli();
    return;
  }
  if (S.dlg) {
    const inCard = !!(card && t && card.contains(t));
    if (e.key === "Escape") {
      stop(e);
      leaveDialog();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      // A focused button acts for itself (Cancel stays Cancel); a text area takes its newline.
      if (t && inCard && t.matches("button, orvane-button, textarea, [data-tip]")) return;
      stop(e);
      void confirmDialog();
      return;
    }
    if (!inCard) stop(e);
    return;
  }
  const rec = pageOf(S.page);
  if (rec?.key && rec.key(e)) return stop(e);
  if (e.key === "Escape" && S.menu !== null) {
    S.menu = null;
    redraw();
    return stop(e);
  }
  if (S.page === "overview") return;
  if (ctrl && (e.key === "f" || e.key === "F")) {
    const box = document.querySelector<HTMLInputElement>(rec?.filter ?? ".page input[data-filter]");
    if (!box) return;
    stop(e);
    box.focus();
    box.select();
    return;
  }
  if (e.key === "Escape" && rec?.esc && !t?.matches("input, select, textarea")) {
    if (rec.esc()) {
      redraw();
      stop(e);
    }
  }
}

export function installKeys(): void {
  window.addEventListener("keydown", onKey, true);
}
