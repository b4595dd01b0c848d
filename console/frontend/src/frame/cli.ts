// The CLI view's rows: History() is read again on every frame that shows the view; a frame is
// drawn again only when the history changed.
import { bridge } from "./run";
import { type Entry, S, redraw } from "./state";

export type CliRow = Entry;

let rows: CliRow[] = [];
let seen = "";
let asking = false;

export function cliRows(): CliRow[] {
  return rows;
}

export async function readHistory(): Promise<void> {
  if (asking) return;
  asking = true;
  try {
    const got = await bridge<CliRow[]>("History");
    const list = Array.isArray(got) ? got : [];
    const sig = `${list.length}:${list[list.length - 1]?.at ?? ""}:${list[list.length - 1]?.command ?? ""}`;
    rows = list;
    if (sig !== seen) {
      seen = sig;
      if (S.page === "cli") redraw();
    }
  } catch {
    // no shell runtime: the view stays as it is
  } finally {
    asking = false;
  }
}

export const cliCount = {
  bump(): void {
    redraw();
  },
};
