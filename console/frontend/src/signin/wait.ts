// The approval wait: while this computer's admin device waits for an Admin in the org, `me show`
// is read in the background every 15 seconds; unreachable answers in a row stretch the wait.
import { type Result, isSessionCode, meEntry } from "./rules";

export const WAIT_EVERY_MS = 15_000;

// The wait before the next read, after this many unreachable answers in a row: 1, 2, 4, then
// 8 times the pace.
export function waitDelay(unreachableInRow: number): number {
  const n = Math.max(0, Math.floor(unreachableInRow));
  return WAIT_EVERY_MS * 2 ** Math.min(n, 3);
}

export type WaitOutcome =
  | { kind: "pending" }
  | { kind: "approved" }
  | { kind: "session-ended"; code: string }
  | { kind: "revoked"; state: string }
  | { kind: "unreachable" }
  | { kind: "refused" };

export function waitOutcome(r: Result, org: string): WaitOutcome {
  if (!r.ok) {
    if (r.code === "unreachable") return { kind: "unreachable" };
    if (isSessionCode(r.code)) return { kind: "session-ended", code: r.code };
    if (r.code === "device_revoked") return { kind: "revoked", state: "revoked" };
    return { kind: "refused" };
  }
  const e = meEntry(r.result, org);
  const dev = e?.admin_device ?? "";
  if (dev === "pending") return { kind: "pending" };
  if (dev === "approved") return { kind: "approved" };
  if (dev === "revoked" || dev === "expired") return { kind: "revoked", state: dev };
  // The request is gone: the computer isn't waiting for anything it can still get.
  return { kind: "revoked", state: dev === "" ? "none" : dev };
}

// The wait's own record: which org, key, epoch and generation it belongs to.
export interface DevWait {
  org: string;
  kid: string;
  epoch: number;
  gen: number;
  why: string;
}

// A background read counts only while the window is still where the wait began.
export function waitStillValid(w: DevWait, now: { org: string; epoch: number; gen: number }): boolean {
  return w.org === now.org && w.epoch === now.epoch && w.gen === now.gen;
}

// The band's words.
export function waitBand(w: DevWait, orgName: string): { line: string; tip: string } {
  const why = w.why !== "" ? "this computer couldn’t prove both keys share one TPM" : "reads work now";
  return {
    line: `Writes wait for an Admin to approve this computer · ${why} · key ${w.kid.slice(0, 8)}`,
    tip: `An Admin of ${orgName} approves it under Approvals, Admin devices: the same computer and key. This line goes as soon as they do; until then, every change is refused.`,
  };
}
