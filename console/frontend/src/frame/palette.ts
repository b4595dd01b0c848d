// The palette's model: what a typed text finds in the lists the window has already read (devices,
// their names, shares) and which of the window's levers it names. Pure apart from the role gate
// (the ops table and the verb table's roles): the view draws what these give.
import { type GateFacts, addOps, gate } from "./pages";

// ---- the commands ------------------------------------------------------------------------------

export type CommandId = "connect" | "add-device" | "move" | "nat-add" | "invite" | "switch" | "get-started" | "bug";

export interface Command {
  id: CommandId;
  words: string;
  // The key drawn on the row: one of the four letters that run it from the empty box, or a chord.
  key: string;
  letter?: "t" | "d" | "e" | "n";
  // The op its role gate checks, and a role the row needs above the verb table's.
  op?: string;
  raise?: string;
  glyph: string;
}

// The ops the palette's rows are gated by: the command each one ends up running.
addOps({
  "pal-connect": ["tech", "connect", "Connect to network"],
  "pal-add-device": ["code", "create", "Add a device"],
  "pal-move": ["device", "set", "Move a device to another zone"],
  "pal-nat-add": ["nat", "add", "Add a NAT resource"],
  "pal-invite": ["user", "invite", "Invite a person"],
});

export const COMMANDS: readonly Command[] = [
  { id: "connect", words: "Connect to network", key: "T", letter: "t", op: "pal-connect", raise: "tech", glyph: "globe" },
  { id: "add-device", words: "Add a device", key: "D", letter: "d", op: "pal-add-device", glyph: "plus" },
  { id: "move", words: "Move a device to another zone", key: "E", letter: "e", op: "pal-move", glyph: "arrow-right" },
  { id: "nat-add", words: "Add a NAT resource", key: "N", letter: "n", op: "pal-nat-add", glyph: "nat" },
  { id: "invite", words: "Invite a person", key: "", op: "pal-invite", glyph: "people" },
  { id: "switch", words: "Switch org", key: "Ctrl O", glyph: "overview" },
  { id: "get-started", words: "Get started", key: "", glyph: "check" },
  { id: "bug", words: "Report a bug", key: "", glyph: "bug" },
];

export const TIP = "To search for a word starting with T, D, E or N, type a space first.";

// Why a command's row can't run, or "": the org's deletion, held writes, or the role's plural and
// the row's words, as every lever is greyed; a command nothing in the window runs yet says so.
export function commandOff(c: Command, facts: GateFacts, runs: (id: CommandId) => boolean): string {
  if (!runs(c.id)) return "Not here yet";
  return c.op ? gate(c.op, c.words, facts, c.raise ?? "") : "";
}

// ---- the keys ----------------------------------------------------------------------------------

export interface KeyFacts {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

// With nothing typed, T, D, E or N (any case, no modifier, not while an input method composes)
// names its command; anything else, or any text at all in the box (a lone space included), is
// typing.
export function letterCommand(e: KeyFacts, q: string): CommandId | null {
  if (q !== "" || e.ctrlKey || e.altKey || e.metaKey || e.isComposing || e.keyCode === 229) return null;
  if (e.key.length !== 1) return null;
  const k = e.key.toLowerCase();
  return COMMANDS.find((c) => c.letter === k)?.id ?? null;
}

// What the box searches for: the text trimmed, any case. A leading space is how a search for a
// word that starts with one of the four letters begins.
export function searchText(q: string): string {
  return q.trim().toLowerCase();
}

// ---- the lists searched ------------------------------------------------------------------------

// A device as the palette reads it (the Devices list's records carry these and more).
export interface PalDevice {
  id: string;
  name: string;
  hostname: string;
  kind: string;
  zone: string;
  agent?: { os?: string };
}
export interface PalName {
  label: string;
  zone: string;
  target: string;
  state: string;
}
// A share as the palette lists it: who the partner is and what is shared, in words.
export interface PalShare {
  id: string;
  partner: string;
  resources: string;
  state: string;
}

export interface Lists {
  devices: readonly PalDevice[] | null;
  names: readonly PalName[];
  shares: readonly PalShare[] | null;
}

export function deviceName(d: Pick<PalDevice, "name" | "hostname" | "id">): string {
  return d.name !== "" ? d.name : d.hostname !== "" ? d.hostname : d.id;
}

// The second line of a device's row: its system ("gateway" for a gateway) and its zone.
export function deviceLine(d: PalDevice): string {
  const sys = d.kind === "gateway" ? "gateway" : (d.agent?.os ?? "");
  return [sys, d.zone].filter((w) => w !== "").join(" · ");
}

// Each device's words in lower case, worked out once per list read: a keystroke over 50,000
// devices is then one substring test per device.
let devIndex: { devs: readonly PalDevice[]; hay: string[] } | null = null;
function indexDevices(devs: readonly PalDevice[]): string[] {
  if (devIndex && devIndex.devs === devs) return devIndex.hay;
  const hay = new Array<string>(devs.length);
  // A line break keeps a match from running across the two words.
  for (let i = 0; i < devs.length; i++) hay[i] = `${devs[i]!.name}\n${devs[i]!.hostname}`.toLowerCase();
  devIndex = { devs, hay };
  return hay;
}
// The devices that a few ids name (a name's or a share's targets), found in one pass over the
// list: cheaper than keying every device when the names are few beside the devices.
function devicesFor(ids: ReadonlySet<string>, devs: readonly PalDevice[] | null): Map<string, PalDevice> {
  const out = new Map<string, PalDevice>();
  if (!devs || ids.size === 0) return out;
  for (const d of devs) {
    if (!ids.has(d.id)) continue;
    out.set(d.id, d);
    if (out.size === ids.size) break;
  }
  return out;
}
function targetId(target: string): string {
  return target.startsWith("device:") ? target.slice("device:".length) : "";
}

// The names the console shows (this org only, and shared), each with its device and words.
interface NameEntry {
  full: string;
  device: PalDevice | null;
  shared: boolean;
  hay: string;
}
let nameIndex: { names: readonly PalName[]; devs: readonly PalDevice[] | null; list: NameEntry[] } | null = null;
function indexNames(names: readonly PalName[], devs: readonly PalDevice[] | null): NameEntry[] {
  if (nameIndex && nameIndex.names === names && nameIndex.devs === devs) return nameIndex.list;
  const list: NameEntry[] = [];
  const byId = devicesFor(new Set(names.map((n) => targetId(n.target)).filter((id) => id !== "")), devs);
  for (const n of names) {
    if (n.state !== "internal" && n.state !== "gated") continue;
    const id = targetId(n.target);
    const device = id !== "" ? (byId.get(id) ?? null) : null;
    const full = n.zone !== "" ? `${n.label}.${n.zone}` : n.label;
    const hay = `${full}\n${device ? deviceName(device) : ""}`.toLowerCase();
    list.push({ full, device, shared: n.state === "gated", hay });
  }
  nameIndex = { names, devs, list };
  return list;
}

// ---- shares as the grant list gives them -------------------------------------------------------

function rec(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}
function str(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}
function strs(v: unknown): string[] {
  return Array.isArray(v) ? v.map(str).filter((s) => s !== "") : [];
}
// A JSON column that arrives as JSON or as base64 of JSON; unreadable is empty.
function column(v: unknown): Record<string, unknown> {
  if (typeof v !== "string") return rec(v);
  for (const text of [v, b64(v)]) {
    if (text === "") continue;
    try {
      return rec(JSON.parse(text));
    } catch {
      // the other reading, or nothing
    }
  }
  return {};
}
function b64(s: string): string {
  try {
    const bin = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
    return new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
  } catch {
    return "";
  }
}

const LIVE = new Set(["offered", "accepted", "active"]);

// The live shares of a grant list answer (offered, accepted or active), each with its partner's
// name (display name, else handle, else org id) and its resources in words: device names, "group "
// and the tag, NAT resource labels.
export function toShares(answer: unknown, devices: readonly PalDevice[] | null = null): PalShare[] {
  const raw = Array.isArray(answer) ? answer : rec(answer)["grants"];
  if (!Array.isArray(raw)) return [];
  const ids = new Set<string>();
  for (const g of raw) for (const id of strs(column(rec(g)["resources"])["devices"])) ids.add(id);
  const byId = devicesFor(ids, devices);
  const out: PalShare[] = [];
  for (const g0 of raw) {
    const g = rec(g0);
    const state = str(g["state"]);
    if (!LIVE.has(state)) continue;
    const peer = rec(g["peer"]);
    const other = str(g["role"]) === "grantee" ? str(g["grantor"]) : str(g["grantee"]);
    const partner = str(peer["display_name"]) || str(peer["handle"]) || str(g["partner_name"]) || str(g["partner"]) || str(peer["org"]) || other;
    const res = column(g["resources"]);
    const devs = strs(res["devices"]).map((id) => {
      const d = byId.get(id);
      return d ? deviceName(d) : id;
    });
    const words = [...devs, ...strs(res["groups"]).map((t) => `group ${t}`), ...natLabels(res["nat"])];
    out.push({ id: str(g["id"]), partner, resources: words.join(", "), state });
  }
  return out;
}
function natLabels(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v.map((x) => (typeof x === "string" ? x : str(rec(x)["name"]) || str(rec(x)["lan_ip"]) || str(rec(x)["id"]))).filter((s) => s !== "");
}

// ---- the groups --------------------------------------------------------------------------------

export type Row =
  | { kind: "device"; id: string; title: string; sub: string; off: "" }
  | { kind: "name"; id: string; title: string; sub: string; off: "" }
  | { kind: "share"; id: string; title: string; sub: string; off: "" }
  | { kind: "command"; id: CommandId; title: string; key: string; glyph: string; off: string };

export type GroupTitle = "Devices" | "Names" | "Sharing" | "Commands";
export interface Group {
  title: GroupTitle;
  rows: Row[];
  total: number; // every match, of which the first few are rows
}

// How many rows a group lists: the rest are counted, and narrowed by typing more.
export const GROUP_ROWS = 8;

export function shareState(state: string): string {
  return state === "offered" ? "Offered" : "Active";
}

// The rows for what was typed: with nothing typed, the commands; with text, the devices, names and
// shares that contain it, then the commands whose words contain it. An empty group is left out;
// a list not read yet (devices, shares) has no group.
export function paletteGroups(q: string, lists: Lists, offOf: (c: Command) => string, cap = GROUP_ROWS): Group[] {
  const s = searchText(q);
  const groups: Group[] = [];
  const commands = (c: Command): Row => ({ kind: "command", id: c.id, title: c.words, key: c.key, glyph: c.glyph, off: offOf(c) });
  if (s === "") return [{ title: "Commands", rows: COMMANDS.map(commands), total: COMMANDS.length }];

  if (lists.devices) {
    const hay = indexDevices(lists.devices);
    const rows: Row[] = [];
    let total = 0;
    for (let i = 0; i < hay.length; i++) {
      if (!hay[i]!.includes(s)) continue;
      total++;
      if (rows.length < cap) {
        const d = lists.devices[i]!;
        rows.push({ kind: "device", id: d.id, title: deviceName(d), sub: deviceLine(d), off: "" });
      }
    }
    if (total > 0) groups.push({ title: "Devices", rows, total });
  }

  const rows: Row[] = [];
  let total = 0;
  for (const n of indexNames(lists.names, lists.devices)) {
    // A name whose device isn't in the list read has nowhere to open.
    if (!n.device || !n.hay.includes(s)) continue;
    total++;
    if (rows.length < cap) {
      rows.push({ kind: "name", id: n.device.id, title: n.full, sub: `→ ${deviceName(n.device)}${n.shared ? " · shared" : ""}`, off: "" });
    }
  }
  if (total > 0) groups.push({ title: "Names", rows, total });

  if (lists.shares) {
    const rows: Row[] = [];
    let total = 0;
    for (const sh of lists.shares) {
      if (!sh.partner.toLowerCase().includes(s) && !sh.resources.toLowerCase().includes(s)) continue;
      total++;
      if (rows.length < cap) {
        const sub = [sh.resources, shareState(sh.state)].filter((w) => w !== "").join(" · ");
        rows.push({ kind: "share", id: sh.id, title: sh.partner, sub, off: "" });
      }
    }
    if (total > 0) groups.push({ title: "Sharing", rows, total });
  }

  const cmds = COMMANDS.filter((c) => c.words.toLowerCase().includes(s)).map(commands);
  if (cmds.length > 0) groups.push({ title: "Commands", rows: cmds, total: cmds.length });
  return groups;
}

// The rows the highlight moves over: every enabled row, in the order drawn.
export function enabledRows(groups: readonly Group[]): Row[] {
  const out: Row[] = [];
  for (const g of groups) for (const r of g.rows) if (r.off === "") out.push(r);
  return out;
}

// The highlight after ↑ or ↓: it stays within the enabled rows, and on none when there are none.
export function moveHighlight(cur: number, step: number, enabled: number): number {
  if (enabled === 0) return 0;
  return Math.max(0, Math.min(enabled - 1, cur + step));
}
