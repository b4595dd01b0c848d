// One write on several picked rows: the card's words, the writes sent to RunBatch, and the
// results toast with Run the rest. Pure.
import { hhmm } from "./model";

export interface Flag {
  name: string;
  value?: string;
  empty?: boolean;
}
export interface Cmd {
  noun: string;
  verb: string;
  flags: Flag[];
}

export type BatchOp = "suspend" | "resume" | "revoke" | "forget" | "move";

export const BATCH_OPS: Readonly<Record<BatchOp, { verb: string; label: string; done: string }>> = {
  suspend: { verb: "suspend", label: "Suspend", done: "Suspended" },
  resume: { verb: "resume", label: "Resume", done: "Resumed" },
  revoke: { verb: "revoke", label: "Revoke", done: "Revoked" },
  forget: { verb: "forget", label: "Forget", done: "Forgot" },
  move: { verb: "set", label: "Move zone", done: "Moved" },
};

// The writes the selection bar offers: only those the verb table lets run in a batch.
export function batchWrites(ops: readonly BatchOp[], batch: Readonly<Record<string, boolean>>): BatchOp[] {
  return ops.filter((op) => batch[`device ${BATCH_OPS[op].verb}`] === true);
}

export function writeFor(op: BatchOp, id: string, zone: string): Cmd {
  const flags: Flag[] = [{ name: "device", value: id }];
  if (op === "move") flags.push({ name: "zone", value: zone });
  return { noun: "device", verb: BATCH_OPS[op].verb, flags };
}

export function devicesWord(n: number): string {
  return `${n} ${n === 1 ? "device" : "devices"}`;
}

// "Suspend 3 devices"; Move zone reads "Move".
export function batchTitle(op: BatchOp, n: number): string {
  return `${op === "move" ? "Move" : BATCH_OPS[op].label} ${devicesWord(n)}`;
}

export function batchButton(op: BatchOp, n: number): string {
  const l = op === "move" ? "Move" : BATCH_OPS[op].label;
  return n > 1 ? `${l} ${n}` : l;
}

// The card's line after the org's name.
export function batchLine(op: BatchOp, windowCarries: boolean): string {
  switch (op) {
    case "revoke":
      return "their certificates are blocked at once";
    case "forget":
      return "they leave the list; each can be restored until its address is given out again";
    default:
      return windowCarries ? "in this order" : "in this order, one passkey";
  }
}

export function batchHint(n: number, windowCarries: boolean, until: number): string {
  if (n < 2) return "";
  return windowCarries ? "Stops at the first one refused" : `Stops at the first one refused · all by ${hhmm(until)}`;
}

export const BATCH_TIP =
  "Each runs in order, each checked and audited on its own. If one is refused, the rest don’t run. All of them by the time shown, or the rest are void.";

// The card's numbered rows: the op's label and the row's words (Move zone adds the zone).
export function batchRows(op: BatchOp, names: readonly string[], zone: string): string[] {
  return names.map((n) => (op === "move" ? `${BATCH_OPS.move.label} ${n} to ${zone}` : `${BATCH_OPS[op].label} ${n}`));
}

export interface BatchItem {
  index: number;
  command: string;
  status: string;
  code?: string;
  error?: string;
  approval?: string;
}

export interface ResultRow {
  id: string;
  name: string;
  mark: "✓" | "✗" | "–";
  word: string;
  error: string;
}

export interface ResultsToast {
  head: string;
  rows: ResultRow[];
  rest: string[];
}

// Did nothing run at all? Then the ordinary refusal shows and the pick stays.
export function nothingRan(items: readonly BatchItem[]): boolean {
  return items.length === 0 || items.every((i) => i.status === "not_run");
}

// The results toast, naming each row as it was before the write. ids and names are in the
// batch's order; an item's index is its 1-based place.
export function results(
  op: BatchOp,
  ids: readonly string[],
  names: readonly string[],
  items: readonly BatchItem[],
): ResultsToast {
  const byIndex = new Map(items.map((i) => [i.index, i]));
  const rows: ResultRow[] = ids.map((id, k) => {
    const it = byIndex.get(k + 1);
    const status = it?.status ?? "not_run";
    const name = names[k] ?? id;
    if (status === "done") return { id, name, mark: "✓", word: "done", error: "" };
    if (status === "pending") return { id, name, mark: "✓", word: "pending", error: "" };
    if (status === "refused") return { id, name, mark: "✗", word: "refused", error: it?.error ?? "" };
    return { id, name, mark: "–", word: "didn’t run", error: "" };
  });
  const n = rows.length;
  const refused = rows.findIndex((r) => r.word === "refused");
  const ran = rows.filter((r) => r.word !== "didn’t run").length;
  let head: string;
  if (rows.every((r) => r.word === "done" || r.word === "pending")) head = `${BATCH_OPS[op].done} ${devicesWord(n)}`;
  else if (refused >= 0) head = `Stopped at ${refused + 1} of ${n}`;
  else head = `Ran ${ran} of ${n}`;
  return { head, rows, rest: rows.filter((r) => r.word === "didn’t run").map((r) => r.id) };
}

// Run the rest opens the same write for the rows that didn't run and are still shown.
export function restStillShown(rest: readonly string[], shownIds: readonly string[]): string[] {
  const s = new Set(shownIds);
  return rest.filter((id) => s.has(id));
}

export function restLabel(n: number): string {
  return `Run the rest (${n})`;
}
