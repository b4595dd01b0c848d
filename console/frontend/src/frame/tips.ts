// The ⓘ tips: shown on hover or keyboard focus, placed above their ⓘ unless that would cross the
// top of the nearest box that clips them, kept 8 px inside that box and the window sideways.
// Esc closes a showing tip before anything else Esc does; it opens again once the pointer or the
// focus has left.

const GAP = 8;
let showing: HTMLElement | null = null;
const suppressed = new WeakSet<Element>();

function tipOf(btn: Element): HTMLElement | null {
  const t = btn.parentElement?.querySelector(".tip");
  return t instanceof HTMLElement ? t : null;
}

function clipBox(el: Element): DOMRect {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (/(auto|scroll|hidden|clip)/.test(s.overflow + s.overflowX + s.overflowY)) return p.getBoundingClientRect();
  }
  return new DOMRect(0, 0, window.innerWidth, window.innerHeight);
}

// Where a tip goes: above unless that crosses the clipping box's top, sideways moved in.
export function placeTip(
  anchor: { left: number; top: number; bottom: number; width: number },
  tip: { width: number; height: number },
  box: { left: number; top: number; right: number },
  viewWidth: number,
): { left: number; top: number; below: boolean } {
  let top = anchor.top - tip.height - 6;
  let below = false;
  if (top < box.top + GAP) {
    top = anchor.bottom + 6;
    below = true;
  }
  let left = anchor.left + anchor.width / 2 - tip.width / 2;
  const minLeft = Math.max(box.left, 0) + GAP;
  const maxRight = Math.min(box.right, viewWidth) - GAP;
  if (left + tip.width > maxRight) left = maxRight - tip.width;
  if (left < minLeft) left = minLeft;
  return { left, top, below };
}

export function openTip(btn: Element): void {
  if (suppressed.has(btn)) return;
  const tip = tipOf(btn);
  if (!tip) return;
  if (showing && showing !== tip) showing.classList.remove("show");
  tip.classList.add("show");
  const a = btn.getBoundingClientRect();
  const t = tip.getBoundingClientRect();
  const box = clipBox(btn);
  const at = placeTip(a, t, box, window.innerWidth);
  tip.style.left = `${Math.round(at.left)}px`;
  tip.style.top = `${Math.round(at.top)}px`;
  tip.classList.toggle("below", at.below);
  showing = tip;
}

export function closeTipOnLeave(btn: Element): void {
  suppressed.delete(btn);
  const tip = tipOf(btn);
  if (!tip) return;
  // Still hovered or focused: the tip stays.
  if (btn.matches(":hover") || btn === document.activeElement) return;
  tip.classList.remove("show");
  if (showing === tip) showing = null;
}

// Esc: closes the showing tip and says so, so nothing else takes that Esc.
export function escTip(): boolean {
  if (!showing || !showing.isConnected || !showing.classList.contains("show")) {
    showing = null;
    return false;
  }
  showing.classList.remove("show");
  const btn = showing.parentElement?.querySelector("[data-tip]");
  if (btn) suppressed.add(btn);
  showing = null;
  return true;
}

export function tipShowing(): boolean {
  return showing !== null && showing.isConnected && showing.classList.contains("show");
}
