// Picking several rows of a list: boxes, Shift ranges, the cap of one passkey (or of the org's
// write window) and the header box. Shared by every list that picks; pure.

export const ONE_PASSKEY = 20;
export const WINDOW_CAP = 100;

export interface PickList {
  // the ids of the rows shown, in list order
  rows: readonly string[];
  // why a row can't be picked, or "" when it can
  reason: (id: string) => string;
  cap: number;
}

export interface Pick {
  pick: string[];
  at: string | null;
}

// The cap: 20 for one passkey; 100 while the org's write window is open and carries the list.
export function capOf(writeWindowUntil: string, now: number, windowCarries: boolean): number {
  return windowCarries && windowOpen(writeWindowUntil, now) ? WINDOW_CAP : ONE_PASSKEY;
}

export function windowOpen(until: string, now: number): boolean {
  if (until === "") return false;
  const t = Date.parse(until);
  return !Number.isNaN(t) && t > now;
}

// Keeps the pick in list order, without repeats, and only rows the list still holds and that
// may still be picked.
export function ordered(list: PickList, ids: Iterable<string>): string[] {
  const want = new Set(ids);
  // Nothing picked is the common case, and the list may hold 50,000 rows.
  if (want.size === 0) return [];
  return list.rows.filter((r) => want.has(r) && list.reason(r) === "");
}

export function toggle(list: PickList, cur: Pick, id: string, shift: boolean): Pick {
  const held = ordered(list, cur.pick);
  if (!list.rows.includes(id) || list.reason(id) !== "") return { pick: held, at: cur.at };
  const picked = new Set(held);
  const anchor = cur.at;
  const from = anchor === null ? -1 : list.rows.indexOf(anchor);
  const anchorOk = anchor !== null && from >= 0 && list.reason(anchor) === "";
  if (shift && anchorOk && anchor !== id) {
    const to = list.rows.indexOf(id);
    const [lo, hi] = from < to ? [from, to] : [to, from];
    // Add the range from the anchor towards the clicked row, stopping at the cap.
    const span = list.rows.slice(lo, hi + 1);
    const walk = from < to ? span : [...span].reverse();
    for (const r of walk) {
      if (picked.size >= list.cap) break;
      if (list.reason(r) === "") picked.add(r);
    }
    return { pick: ordered(list, picked), at: id };
  }
  if (picked.has(id)) picked.delete(id);
  else if (picked.size < list.cap) picked.add(id);
  else return { pick: held, at: cur.at };
  return { pick: ordered(list, picked), at: id };
}

// The title of a row's box: why it can't be picked, the cap when reached, or nothing.
export function boxTitle(list: PickList, pick: readonly string[], id: string, windowCarries: boolean): string {
  const r = list.reason(id);
  if (r !== "") return r;
  if (!pick.includes(id) && pick.length >= list.cap) return capWords(list.cap, windowCarries);
  return "";
}

export function boxDisabled(list: PickList, pick: readonly string[], id: string): boolean {
  return list.reason(id) !== "" || (!pick.includes(id) && pick.length >= list.cap);
}

export function capWords(cap: number, windowCarries: boolean): string {
  return windowCarries ? `${cap} at most` : `${cap} at most in one passkey`;
}

export function pickable(list: PickList): string[] {
  return list.rows.filter((r) => list.reason(r) === "");
}

// The header box: picks the first pickable rows up to the cap when none are picked, else clears.
export function headerClick(list: PickList, cur: Pick): Pick {
  if (ordered(list, cur.pick).length > 0) return { pick: [], at: null };
  return { pick: pickable(list).slice(0, list.cap), at: null };
}

export function headerState(list: PickList, pick: readonly string[]): "empty" | "partly" | "on" {
  const n = ordered(list, pick).length;
  if (n === 0) return "empty";
  const full = Math.min(list.cap, pickable(list).length);
  return n >= full ? "on" : "partly";
}

export function headerTitle(cap: number): string {
  return `Select all (${cap} at most)`;
}

export function selectedWords(n: number, cap: number): string {
  return `${n} selected${n >= cap ? " · the most at once" : ""}`;
}

export function selectedTip(windowCarries: boolean): string {
  return windowCarries
    ? "Your last passkey covers these while your org’s write window is open."
    : "One passkey covers 20 at most.";
}
