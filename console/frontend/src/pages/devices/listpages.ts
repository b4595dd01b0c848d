// A large org's device list comes in pages: past 10,000 devices `device list` answers its first
// page ({"devices", "next", "total"}) and `device list --limit --after` reads on, so no answer
// grows past what the client reads of one. Every page that lists devices reads on through here
// and lands the whole list as one array, as a small org's answer is.
import { runReads, type ReadCmd, type ReadOptions } from "../../frame/run";
import type { Result } from "../../frame/state";

export const DEVICE_PAGE = 10000;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The cursor of the page after this answer's, or "" when the answer holds the rest of the list.
export function nextPage(v: unknown): string {
  return isRecord(v) && typeof v["next"] === "string" ? v["next"] : "";
}

export function pageRows(v: unknown): unknown[] {
  if (Array.isArray(v)) return v;
  return isRecord(v) && Array.isArray(v["devices"]) ? v["devices"] : [];
}

// The number of devices the whole list holds, as the first page says (its rows when it doesn't).
export function pageTotal(v: unknown): number {
  return isRecord(v) && typeof v["total"] === "number" ? v["total"] : pageRows(v).length;
}

// Reads the pages after `first` (a `device list` answer) one by one, handing each page's rows
// to onPage as it lands (the first page's too, when there are several); gives the first answer
// with the whole list as its result, or the refusal of the page that stopped it. A device read
// twice (renamed between two pages) is kept once, where the later page has it.
export async function readOn(
  first: Result,
  onPage: (rows: unknown[], total: number) => void = () => {},
  opt: ReadOptions = {},
): Promise<Result> {
  if (!first.ok) return first;
  let next = nextPage(first.result);
  if (next === "") return Array.isArray(first.result) ? first : { ...first, result: pageRows(first.result) };
  const total = pageTotal(first.result);
  const pages: unknown[][] = [];
  const readPage = (after: string): Promise<Result[]> =>
    runReads(
      [
        {
          noun: "device",
          verb: "list",
          flags: [
            { name: "limit", value: String(DEVICE_PAGE) },
            { name: "after", value: after },
          ],
        },
      ],
      [],
      opt,
    );
  // The next page is asked for before this one is handed on: the control plane answers it while
  // the window models and draws the rows it has (each is a second or so at 50,000 devices).
  let rows = pageRows(first.result);
  let pending: Promise<Result[]> | null = readPage(next);
  for (;;) {
    if (pending) await handedOnLater();
    pages.push(rows);
    onPage(rows, total);
    if (!pending) break;
    const [a] = await pending;
    if (!a || !a.ok) return a ?? { ...first, ok: false, code: "error", error: "no answer" };
    rows = pageRows(a.result);
    next = nextPage(a.result);
    pending = next !== "" ? readPage(next) : null;
  }
  return { ...first, result: onceEach(pages.flat()) };
}

// A turn of the event loop, so the read just asked for has left before the page's own work. A
// message, not a timer: a hidden window's timers are slowed to a second or more.
function handedOnLater(): Promise<void> {
  return new Promise((go) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      go();
    };
    ch.port2.postMessage(null);
  });
}

// Rows by id, each once, where its last reading has it.
export function onceEach<T>(rows: T[], idOf: (r: T) => unknown = (r) => (isRecord(r) ? r["id"] : undefined)): T[] {
  const last = new Map<unknown, number>();
  rows.forEach((r, i) => {
    const id = idOf(r);
    if (typeof id === "string" && id !== "") last.set(id, i);
  });
  return rows.filter((r, i) => {
    const id = idOf(r);
    return typeof id !== "string" || id === "" || last.get(id) === i;
  });
}

// The same for a set of reads: each `device list` answer among them is read on to its end.
export async function readOnAll(reads: ReadCmd[], answers: Result[], opt: ReadOptions = {}): Promise<Result[]> {
  const out = [...answers];
  for (let i = 0; i < reads.length; i++) {
    const r = reads[i]!;
    if (r.noun === "device" && r.verb === "list" && out[i]) out[i] = await readOn(out[i]!, () => {}, opt);
  }
  return out;
}
