// The Devices list as the window reads it: records, states, words, columns and ages. Pure: the
// page draws what these give.

export interface Agent {
  os: string;
  arch: string;
  version: string;
  nebula: string;
  identity_backend: string;
}

export interface Health {
  tunnel_up: boolean | null;
  lighthouse_ok: boolean | null;
  last_apply: string;
}

export interface Device {
  id: string;
  name: string;
  hostname: string;
  kind: string;
  status: string;
  status_at: string;
  last_seen: string;
  created_at: string;
  zone: string;
  groups: string[];
  profiles: string[];
  v6_addr: string;
  v4_addr: string;
  site_id: string;
  caps: string[];
  join_code: string;
  agent: Agent;
  health: Health;
}

export interface NameRec {
  label: string;
  zone: string;
  target: string;
  state: string;
}

export interface ForgottenRec {
  id: string;
  name: string;
  hostname: string;
  kind: string;
  status: string;
  status_at: string;
  archived_at: string;
  restorable: boolean;
}

export type DevState = "needs" | "online" | "late" | "offline";
export type Filter = "all" | "online" | "needs" | "offline" | "forgotten";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strs = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : [];
const bool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);

const utf8 = new TextDecoder("utf-8", { fatal: true });
const ASCII = /^[\x00-\x7f]*$/;

function b64ToText(s: string): string | null {
  try {
    const norm = s.replace(/-/g, "+").replace(/_/g, "/");
    const bin = atob(norm + "===".slice((norm.length + 3) % 4));
    // Plain ASCII reads as it is; only other bytes need the decoder (a big list holds
    // thousands of these columns).
    if (ASCII.test(bin)) return bin;
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return utf8.decode(bytes);
  } catch {
    return null;
  }
}

// A JSON column arrives as JSON or as base64 of JSON; anything unreadable is empty.
export function jsonColumn(v: unknown): Record<string, unknown> {
  if (isRecord(v)) return v;
  if (typeof v !== "string" || v.trim() === "") return {};
  const t = v.trim();
  const tryParse = (text: string): Record<string, unknown> | null => {
    try {
      const p: unknown = JSON.parse(text);
      return isRecord(p) ? p : null;
    } catch {
      return null;
    }
  };
  if (t.startsWith("{")) return tryParse(t) ?? {};
  const text = b64ToText(t);
  return text === null ? {} : (tryParse(text) ?? {});
}

export function toDevice(v: unknown): Device | null {
  if (!isRecord(v)) return null;
  const id = str(v["id"]);
  if (id === "") return null;
  const a = jsonColumn(v["agent"]);
  const h = jsonColumn(v["health"]);
  const apply = h["last_apply"];
  return {
    id,
    name: str(v["name"]),
    hostname: str(v["hostname"]),
    kind: str(v["kind"]),
    status: str(v["status"]),
    status_at: str(v["status_at"]),
    last_seen: str(v["last_seen"]),
    created_at: str(v["created_at"]),
    zone: str(v["zone"]),
    groups: strs(v["groups"]),
    profiles: strs(v["profiles"]),
    v6_addr: str(v["v6_addr"]),
    v4_addr: str(v["v4_addr"]),
    site_id: str(v["site_id"]),
    caps: strs(v["caps"]),
    join_code: str(v["join_code"]),
    agent: {
      os: str(a["os"]),
      arch: str(a["arch"]),
      version: str(a["version"]),
      nebula: str(a["nebula"]),
      identity_backend: str(a["identity_backend"]),
    },
    health: {
      tunnel_up: bool(h["tunnel_up"]),
      lighthouse_ok: bool(h["lighthouse_ok"]),
      last_apply: isRecord(apply) ? str(apply["result"]) : str(apply),
    },
  };
}

// A list answer may be the list itself or a record holding it under one key.
function listOf(v: unknown, key: string): unknown[] {
  if (Array.isArray(v)) return v;
  if (isRecord(v) && Array.isArray(v[key])) return v[key] as unknown[];
  return [];
}

export function toDevices(v: unknown): Device[] {
  return listOf(v, "devices").flatMap((d) => {
    const x = toDevice(d);
    return x ? [x] : [];
  });
}

export function toNames(v: unknown): NameRec[] {
  return listOf(v, "names").flatMap((n) =>
    isRecord(n) && str(n["label"]) !== ""
      ? [{ label: str(n["label"]), zone: str(n["zone"]), target: str(n["target"]), state: str(n["state"]) }]
      : [],
  );
}

export function toForgotten(v: unknown): ForgottenRec[] {
  return listOf(v, "devices").flatMap((f) =>
    isRecord(f) && str(f["id"]) !== ""
      ? [
          {
            id: str(f["id"]),
            name: str(f["name"]),
            hostname: str(f["hostname"]),
            kind: str(f["kind"]),
            status: str(f["status"]),
            status_at: str(f["status_at"]),
            archived_at: str(f["archived_at"]),
            restorable: f["restorable"] === true,
          },
        ]
      : [],
  );
}

// Ordinary devices are endpoints and phones; every other kind, none included, is infrastructure.
export function isInfra(kind: string): boolean {
  return kind !== "endpoint" && kind !== "mobile";
}

function parseTime(s: string): number | null {
  if (s === "") return null;
  const t = Date.parse(s);
  return Number.isNaN(t) ? null : t;
}

// Minutes since the last check-in; never seen is endless.
export function minutesSince(lastSeen: string, now: number): number {
  const t = parseTime(lastSeen);
  return t === null ? Infinity : (now - t) / MINUTE;
}

// Each record's check-in time, read once: the states of a big list are worked out again on
// every keystroke and every tick.
const seenTimes = new WeakMap<object, { s: string; t: number | null }>();
function seenAt(d: Pick<Device, "last_seen">): number | null {
  const c = seenTimes.get(d);
  if (c !== undefined && c.s === d.last_seen) return c.t;
  const t = parseTime(d.last_seen);
  seenTimes.set(d, { s: d.last_seen, t });
  return t;
}

// The agent checks in every 15 minutes: 16 gives a minute's grace, 31 allows one missed check-in.
export function deviceState(d: Pick<Device, "status" | "last_seen">, now: number): DevState {
  if (d.status === "pending") return "needs";
  if (d.status !== "active") return "offline";
  const t = seenAt(d);
  const m = t === null ? Infinity : (now - t) / MINUTE;
  if (m <= 16) return "online";
  if (m <= 31) return "late";
  return "offline";
}

export function dotColour(s: DevState): "green" | "gold" | "grey" {
  return s === "online" ? "green" : s === "offline" ? "grey" : "gold";
}

export function inFilter(s: DevState, f: Filter): boolean {
  switch (f) {
    case "all":
      return true;
    case "online":
      return s === "online" || s === "late";
    case "needs":
      return s === "needs";
    case "offline":
      return s === "offline";
    case "forgotten":
      return false;
  }
}

export interface Counts {
  all: number;
  online: number;
  needs: number;
  offline: number;
}

export function counts(devs: readonly Device[], now: number): Counts {
  const c: Counts = { all: devs.length, online: 0, needs: 0, offline: 0 };
  for (const d of devs) {
    const s = deviceState(d, now);
    if (s === "needs") c.needs++;
    else if (s === "offline") c.offline++;
    else c.online++;
  }
  return c;
}

export const CHIPS: readonly { id: Filter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "online", label: "Online" },
  { id: "needs", label: "Needs you" },
  { id: "offline", label: "Offline" },
  { id: "forgotten", label: "Forgotten" },
];

// The chips shown: Forgotten only once its list has been read.
export function chips(
  c: Counts,
  forgotten: number | null,
): { id: Filter; label: string; count: number }[] {
  const out: { id: Filter; label: string; count: number }[] = [];
  for (const ch of CHIPS) {
    if (ch.id === "forgotten") {
      if (forgotten !== null) out.push({ ...ch, count: forgotten });
    } else out.push({ ...ch, count: c[ch.id] });
  }
  return out;
}

export function emptyWords(f: Filter): string {
  return f === "needs" ? "No devices need you" : f === "offline" ? "No devices offline" : "";
}

// The System column: the word gateway for a gateway, else what the agent reports.
export function system(d: Device): string {
  return d.kind === "gateway" ? "gateway" : d.agent.os;
}

export function displayName(d: Pick<Device, "name" | "hostname" | "id">): string {
  return d.name !== "" ? d.name : d.hostname !== "" ? d.hostname : d.id;
}

// The names shown for a device: this org's and shared ones; public names stay out of the console.
export function namesOf(id: string, names: readonly NameRec[]): NameRec[] {
  const target = `device:${id}`;
  return names.filter((n) => n.target === target && (n.state === "internal" || n.state === "gated"));
}

export function nameCell(id: string, names: readonly NameRec[]): { first: string; more: number } | null {
  const mine = namesOf(id, names);
  const first = mine[0];
  return first ? { first: first.label, more: mine.length - 1 } : null;
}

export function tagCell(groups: readonly string[]): { shown: string[]; more: number; rest: string } | null {
  if (groups.length === 0) return null;
  return { shown: groups.slice(0, 2), more: Math.max(0, groups.length - 2), rest: groups.slice(2).join(", ") };
}

// A device's words for the Filter: what its row shows.
export function words(d: Device, names: readonly NameRec[]): string[] {
  const w = [d.name, d.hostname, d.kind, system(d), d.v6_addr, d.zone, ...d.groups];
  for (const n of namesOf(d.id, names)) w.push(n.label);
  return w.filter((x) => x !== "");
}

export function matches(ws: readonly string[], find: string): boolean {
  const q = find.trim().toLowerCase();
  if (q === "") return true;
  return ws.some((w) => w.toLowerCase().includes(q));
}

// Each device's words, lower-cased and kept apart, made once per list and names list: a
// keystroke in the Filter then only searches. The names are grouped by target first, so a big
// org with many names costs one pass over each.
const haystacks = new WeakMap<readonly Device[], { names: readonly NameRec[]; hay: string[] }>();
function haystacksOf(devs: readonly Device[], names: readonly NameRec[]): string[] {
  const m = haystacks.get(devs);
  if (m && m.names === names) return m.hay;
  const byTarget = new Map<string, NameRec[]>();
  for (const n of names) {
    const l = byTarget.get(n.target);
    if (l) l.push(n);
    else byTarget.set(n.target, [n]);
  }
  const hay = devs.map((d) => words(d, byTarget.get(`device:${d.id}`) ?? []).join("\u0000").toLowerCase());
  haystacks.set(devs, { names, hay });
  return hay;
}

// The places in the list whose words hold a Filter text. A text that grows from the last one
// only narrows what that one found (a row holding "host-012" holds "host-01"), so a keystroke in
// a big list searches the rows still shown, not the whole list again.
let lastFound: { devs: readonly Device[]; names: readonly NameRec[]; q: string; at: number[] } | null = null;
function found(devs: readonly Device[], names: readonly NameRec[], q: string): number[] {
  const hay = haystacksOf(devs, names);
  const prev = lastFound;
  const at: number[] = [];
  if (prev && prev.devs === devs && prev.names === names && q.includes(prev.q)) {
    for (const i of prev.at) if (hay[i]!.includes(q)) at.push(i);
  } else {
    for (let i = 0; i < hay.length; i++) if (hay[i]!.includes(q)) at.push(i);
  }
  lastFound = { devs, names, q, at };
  return at;
}

// The rows shown: the chosen filter's devices whose words hold the Filter text. The states are
// worked out afresh each time: they change as check-ins age.
export function shown(
  devs: readonly Device[],
  names: readonly NameRec[],
  filter: Filter,
  find: string,
  now: number,
): Device[] {
  const q = find.trim().toLowerCase();
  if (q === "" && filter === "all") return devs.slice();
  const out: Device[] = [];
  const keep = (d: Device): void => {
    if (filter === "all" || inFilter(deviceState(d, now), filter)) out.push(d);
  };
  if (q === "") for (const d of devs) keep(d);
  else for (const i of found(devs, names, q)) keep(devs[i]!);
  return out;
}

export function forgottenShown(list: readonly ForgottenRec[], find: string): ForgottenRec[] {
  return list.filter((f) => matches([f.name, f.hostname, f.status].filter((x) => x !== ""), find));
}

// Whole minutes, hours or days: "5 m", "3 h", "2 d"; under a minute "now".
export function shortAge(ms: number): string {
  if (ms < MINUTE) return "now";
  if (ms < HOUR) return `${Math.floor(ms / MINUTE)} m`;
  if (ms < DAY) return `${Math.floor(ms / HOUR)} h`;
  return `${Math.floor(ms / DAY)} d`;
}

export function seen(d: Device, now: number): string {
  if (d.status === "pending") return "—";
  const t = parseTime(d.last_seen);
  return t === null ? "—" : shortAge(Math.max(0, now - t));
}

// The age in words: "now", else "5 m ago".
export function ageWords(iso: string, now: number): string {
  const t = parseTime(iso);
  if (t === null) return "—";
  const a = shortAge(Math.max(0, now - t));
  return a === "now" ? "now" : `${a} ago`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "3 Oct", in local time.
export function day(iso: string): string {
  const t = parseTime(iso);
  if (t === null) return "";
  const d = new Date(t);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

export function hhmm(iso: string | number): string {
  const t = typeof iso === "number" ? iso : parseTime(iso);
  if (t === null) return "";
  const d = new Date(t);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function isToday(iso: string, now: number): boolean {
  const t = parseTime(iso);
  if (t === null) return false;
  return new Date(t).toDateString() === new Date(now).toDateString();
}

// With a fly-out open the Address column keeps only the address's tail: "…::2a".
export function shortAddr(a: string): string {
  if (a === "") return "";
  const dbl = a.lastIndexOf("::");
  if (dbl >= 0) {
    const tail = a.slice(dbl + 2);
    if (!tail.includes(":")) return `…::${tail}`;
  }
  const i = a.lastIndexOf(":");
  return i < 0 ? a : `…${a.slice(i + 1)}`;
}

export function foot(n: number): string {
  return `${n} ${n === 1 ? "device" : "devices"}`;
}

// The row's glyph: infrastructure by kind, a server by its system's name, else a desktop.
export function glyphOf(d: Pick<Device, "kind" | "agent">): string {
  if (isInfra(d.kind)) {
    if (d.kind === "gateway" || d.kind === "relay" || d.kind === "lighthouse") return d.kind;
    return "control-plane";
  }
  return /server/i.test(d.agent.os) ? "server" : "desktop";
}

export const COLUMNS_WIDE = ["pick", "device", "name", "system", "address", "zone", "tags", "seen"] as const;
export const COLUMNS_NARROW = ["device", "address", "zone", "seen"] as const;
export type Column = (typeof COLUMNS_WIDE)[number];

export function columns(flyout: boolean): readonly Column[] {
  return flyout ? COLUMNS_NARROW : COLUMNS_WIDE;
}
