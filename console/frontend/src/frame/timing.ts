// The refresh's numbers: which pages read themselves again and when, the back-off while
// control is unreachable, and the words of the freshness cue. Pure.

export const TICK_MS = 5_000;

// Seconds after a page's last successful read before it reads itself again.
export const PAGE_TIMERS: Record<string, number> = {
  overview: 60,
  devices: 60,
  approvals: 60,
  nat: 120,
  sites: 120,
  firewall: 120,
  "control-plane": 120,
  tags: 120,
  sharing: 120,
  "join-codes": 120,
  people: 120,
};

// Minutes to wait after the n-th unreachable read in a row (n from 1): 1, 2, 4, 8, then 15.
export function backoffMinutes(fails: number): number {
  if (fails <= 0) return 0;
  return [1, 2, 4, 8][fails - 1] ?? 15;
}
export function backoffMs(fails: number): number {
  return backoffMinutes(fails) * 60_000;
}

// Whether the page shown is due for a timed read.
export function due(page: string, readAt: string | undefined, now: number, nextAt: number, fails: number): boolean {
  const secs = PAGE_TIMERS[page];
  if (secs === undefined || !readAt) return false;
  if (fails > 0) return nextAt > 0 && now >= nextAt;
  const at = Date.parse(readAt);
  if (Number.isNaN(at)) return false;
  return now - at >= secs * 1000;
}

// "just now", "4 m ago", "2 h ago", "3 d ago"
export function ageWords(ms: number): string {
  const m = Math.floor(ms / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m} m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.floor(h / 24)} d ago`;
}

export function hhmm(iso: string): string {
  const d = new Date(iso);
  if (iso === "" || Number.isNaN(d.getTime())) return "—";
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}
export function hhmmss(iso: string): string {
  const d = new Date(iso);
  if (iso === "" || Number.isNaN(d.getTime())) return "—";
  return `${hhmm(iso)}:${String(d.getSeconds()).padStart(2, "0")}`;
}

// The wait before the next retry: whole minutes rounded up with " m", seconds under a minute.
export function retryWords(ms: number): string {
  const secs = Math.max(0, Math.ceil(ms / 1000));
  if (secs < 60) return `${secs} s`;
  return `${Math.ceil(secs / 60)} m`;
}

export interface CueFacts {
  busy: boolean; // a read or switch runs
  unreachable: boolean;
  loadedAt: string;
  now: number;
}
export function cueWords(f: CueFacts): { text: string; stale: boolean } {
  if (f.busy) return { text: "Refreshing\u2026", stale: false };
  if (f.unreachable) return { text: `as of ${hhmm(f.loadedAt)}`, stale: true };
  if (f.loadedAt === "") return { text: "", stale: false };
  return { text: `updated ${ageWords(f.now - Date.parse(f.loadedAt))}`, stale: false };
}

// Seconds with one decimal from milliseconds: "0.4 s".
export function seconds(ms: number): string {
  return `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
}
