// The site hand-off: the product site opens a first run with "?new=1&org=<handle>" (and maybe
// "name" and "for") so that Create your org starts filled in. Read once, before anything can
// change the address; the four keys are then taken off so a reload is a plain start.

export type Track = "company" | "outsourced" | "builders";

export interface Handoff {
  handle: string;
  name: string;
  track: Track | "";
}

const KEYS = ["new", "org", "name", "for"] as const;
const TRACKS: readonly string[] = ["company", "outsourced", "builders"];

// 1 to 63 lower-case letters, digits and dashes, no dash at either end.
export function validHandle(h: string): boolean {
  return /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(h);
}

// Controls, bidirectional marks, invisible and format characters, line and paragraph separators.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\u115F\u1160\u3164\uFFA0\u034F\u17B4\u17B5\u180B-\u180F\uFE00-\uFE0F\u2800]/u;

export function nameFromHandle(handle: string): string {
  return handle
    .split("-")
    .filter((w) => w !== "")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

// The hand-off in a query string, or null when there is none or it is refused (refused whole).
export function readHandoff(search: string): Handoff | null {
  const q = new URLSearchParams(search);
  if (q.get("new") !== "1" || !q.has("org")) return null;
  if (KEYS.some((k) => q.getAll(k).length > 1)) return null;
  const handle = q.get("org") ?? "";
  if (!validHandle(handle)) return null;
  const given = q.get("name");
  if (given !== null && ([...given].length > 64 || HIDDEN.test(given))) return null;
  const word = q.get("for");
  if (word !== null && !TRACKS.includes(word)) return null;
  const name = given !== null && given.trim() !== "" ? given : nameFromHandle(handle);
  return { handle, name, track: (word ?? "") as Track | "" };
}

// The query string without the hand-off's keys (other keys, such as the browser mode's token,
// stay in their order). Empty when nothing is left.
export function withoutHandoff(search: string): string {
  const q = new URLSearchParams(search);
  for (const k of KEYS) q.delete(k);
  const rest = q.toString();
  return rest === "" ? "" : `?${rest}`;
}

export function hasHandoffKeys(search: string): boolean {
  const q = new URLSearchParams(search);
  return KEYS.some((k) => q.has(k));
}

// Where the Overview's Get started opens once the org is made.
export function trackLabel(t: Track | ""): string {
  switch (t) {
    case "company":
      return "Your org";
    case "outsourced":
      return "Work with others";
    case "builders":
      return "Share with others";
    default:
      return "";
  }
}
