// The Firewall page as the window reads it: zones, custom rules and port profiles, what each
// zone lets in, the words of its forms and cards, and the checks made before anything runs. Pure:
// the page draws what these give.
import { isRecord } from "../devices/model";
import { possessive } from "../../words";

export interface FwZone {
  name: string;
  default: boolean;
  default_nat: boolean;
  colour: string; // a brand token name ("zone.moss")
  takes_profiles: boolean;
  ping: boolean;
  techs_only: boolean;
  shareable: boolean;
  devices: number;
  nat: number;
  codes: number;
  rules: number;
}

export interface FwRule {
  id: string;
  source: string;
  to_zone: string;
  from_groups: string[];
  to_groups: string[];
  to_kinds: string[];
  ports: string[];
  proto: string;
  created_by: string;
  created_at: string;
}

export interface FwProfile {
  name: string;
  ports: string[];
  own: boolean; // the org's own; the shipped catalog's are not
}

// A member that may carry port profiles: a device or a NAT resource.
export interface Carrier {
  zone: string;
  profiles: string[];
}

export type Seg = "all" | "shareable" | "custom" | "techs";

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const strs = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x) => typeof x === "string" || typeof x === "number").map((x) => String(x)) : [];

function listOf(v: unknown, key: string): unknown[] {
  if (Array.isArray(v)) return v;
  if (isRecord(v) && Array.isArray(v[key])) return v[key] as unknown[];
  return [];
}

export function toFwZones(v: unknown): FwZone[] {
  return listOf(v, "zones").flatMap((z) => {
    if (!isRecord(z) || str(z["name"]) === "") return [];
    return [
      {
        name: str(z["name"]),
        default: z["default"] === true,
        default_nat: z["default_nat"] === true,
        colour: str(z["colour"]),
        takes_profiles: z["takes_profiles"] === true,
        ping: z["ping"] === true,
        techs_only: z["techs_only"] === true,
        shareable: z["shareable"] === true,
        devices: num(z["devices"]),
        nat: num(z["nat"]),
        codes: num(z["codes"]),
        rules: num(z["rules"]),
      },
    ];
  });
}

export function toRules(v: unknown): FwRule[] {
  return listOf(v, "rules").flatMap((r) => {
    if (!isRecord(r) || str(r["id"]) === "") return [];
    return [
      {
        id: str(r["id"]),
        source: str(r["source"]),
        to_zone: str(r["to_zone"]),
        from_groups: strs(r["from_groups"]),
        to_groups: strs(r["to_groups"]),
        to_kinds: strs(r["to_kinds"]),
        ports: strs(r["ports"]),
        proto: str(r["proto"]) || "any",
        created_by: str(r["created_by"]),
        created_at: str(r["created_at"]),
      },
    ];
  });
}

// Ports arrive as a JSON list, or as base64 of one.
function portsOf(v: unknown): string[] {
  if (Array.isArray(v)) return strs(v);
  if (typeof v !== "string" || v === "") return [];
  try {
    return strs(JSON.parse(v));
  } catch {
    try {
      return strs(JSON.parse(atob(v)));
    } catch {
      return [];
    }
  }
}

export function toFwProfiles(v: unknown): FwProfile[] {
  return listOf(v, "profiles").flatMap((p) => {
    if (!isRecord(p) || str(p["name"]) === "") return [];
    return [{ name: str(p["name"]), ports: portsOf(p["ports"]), own: str(p["org_id"]) !== "" }];
  });
}

export function toCarriers(v: unknown): Carrier[] {
  return listOf(v, "nat").flatMap((n) => (isRecord(n) ? [{ zone: str(n["zone"]), profiles: strs(n["profiles"]) }] : []));
}

// ---- words -----------------------------------------------------------------------------------

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// "a, b and c"
export function andList(parts: readonly string[]): string {
  if (parts.length <= 1) return parts[0] ?? "";
  return `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

export function customRules(rules: readonly FwRule[], zone: string): FwRule[] {
  return rules.filter((r) => r.source === "admin" && r.to_zone === zone);
}

// What the org's devices reach in a zone: nothing in a techs-only zone, else ping and profile
// ports as its settings say.
export function reachWords(z: Pick<FwZone, "techs_only" | "ping" | "takes_profiles">): string {
  if (z.techs_only) return "nothing";
  const parts: string[] = [];
  if (z.ping) parts.push("ping");
  if (z.takes_profiles) parts.push("profile ports");
  return parts.length === 0 ? "nothing" : parts.join(" · ");
}
export function reachesSome(z: Pick<FwZone, "techs_only" | "ping" | "takes_profiles">): boolean {
  return reachWords(z) !== "nothing";
}
export function partnerWord(z: Pick<FwZone, "shareable">): string {
  return z.shareable ? "by grant" : "never";
}

export interface Held {
  devices: number;
  nat: number;
  codes: number;
  rules: number;
}
export function holds(h: Held): boolean {
  return h.devices > 0 || h.nat > 0 || h.codes > 0 || h.rules > 0;
}
export function heldTotal(h: Held): number {
  return h.devices + h.nat + h.codes + h.rules;
}
// "2 devices and 1 NAT resource"
export function heldWords(h: Held): string {
  const parts: string[] = [];
  if (h.devices > 0) parts.push(plural(h.devices, "device", "devices"));
  if (h.nat > 0) parts.push(plural(h.nat, "NAT resource", "NAT resources"));
  if (h.codes > 0) parts.push(plural(h.codes, "join code", "join codes"));
  if (h.rules > 0) parts.push(plural(h.rules, "rule", "rules"));
  return andList(parts);
}

// A zone's words for the Filter.
export function zoneWords(z: FwZone, custom: number): string[] {
  return [
    z.name,
    z.default ? "default" : "",
    z.shareable ? "shareable" : "",
    String(z.devices),
    reachesSome(z) ? "some" : "nothing",
    reachWords(z),
    partnerWord(z),
    custom > 0 ? `+${custom}` : "",
  ].filter((w) => w !== "");
}

export function inSeg(z: FwZone, seg: Seg, custom: number): boolean {
  switch (seg) {
    case "all":
      return true;
    case "shareable":
      return z.shareable;
    case "custom":
      return custom > 0;
    case "techs":
      return z.techs_only;
  }
}

export function zonesFoot(zones: readonly FwZone[]): string {
  const def = zones.find((z) => z.default);
  const n = plural(zones.length, "zone", "zones");
  return def ? `${n} · new devices join ${def.name}` : n;
}

// The colour's class word: the token without "zone.".
export function colourWord(token: string): string {
  return token.startsWith("zone.") ? token.slice(5) : token;
}
export const SWATCHES = ["moss", "plum", "resource", "spruce", "amber", "stone"] as const;
// The form's swatches: a current colour outside the six first.
export function swatches(current: string): string[] {
  const w = colourWord(current);
  return w !== "" && !(SWATCHES as readonly string[]).includes(w) ? [w, ...SWATCHES] : [...SWATCHES];
}

// ---- who reaches a zone and what gets in ----------------------------------------------------

export type Tone = "green" | "gold" | "red";
export interface ReachRow {
  who: string;
  what: string;
  tone: Tone;
}

export const ORG_DEVICES = "The org\u2019s devices";

export function fromWords(r: Pick<FwRule, "from_groups">): string {
  return r.from_groups.length === 0 ? ORG_DEVICES : r.from_groups.join(", ");
}

export function whoReaches(z: FwZone, rules: readonly FwRule[]): ReachRow[] {
  const reach = reachWords(z);
  const rows: ReachRow[] = [
    { who: ORG_DEVICES, what: reach, tone: reach === "nothing" ? "red" : "gold" },
    { who: "Techs", what: "any", tone: "green" },
  ];
  // One row per set of custom rules with the same From.
  const byFrom = new Map<string, string[]>();
  for (const r of customRules(rules, z.name)) {
    const key = fromWords(r);
    const ports = byFrom.get(key) ?? [];
    for (const p of r.ports) if (!ports.includes(p)) ports.push(p);
    byFrom.set(key, ports);
  }
  for (const [who, ports] of byFrom) rows.push({ who, what: ports.join(" · "), tone: "gold" });
  rows.push({ who: "Everyone else", what: "nothing", tone: "red" });
  return rows;
}

export interface InRow {
  from: string;
  ports: string;
  proto: string;
}
// The zone's own rows under What gets in, from its settings.
export function settingRows(z: FwZone): InRow[] {
  const rows: InRow[] = [];
  if (!z.techs_only && z.ping) rows.push({ from: ORG_DEVICES, ports: "ping", proto: "icmp" });
  if (!z.techs_only && z.takes_profiles) rows.push({ from: ORG_DEVICES, ports: "profile ports", proto: "any" });
  rows.push({ from: "Techs", ports: "any", proto: "any" });
  return rows;
}

export function addedBy(r: Pick<FwRule, "created_by">, day: string): string {
  const who = r.created_by.startsWith("user:") ? r.created_by.slice(5) : r.created_by;
  return day === "" ? who : `${who} · ${day}`;
}

// ---- ports -------------------------------------------------------------------------------------

function portNumber(s: string): number | null {
  if (!/^[1-9][0-9]{0,4}$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 65535 ? n : null;
}
export function portOK(p: string): boolean {
  const m = /^([^-]*)-([^-]*)$/.exec(p);
  if (!m) return portNumber(p) !== null;
  const lo = portNumber(m[1]!);
  const hi = portNumber(m[2]!);
  return lo !== null && hi !== null && lo < hi;
}
// Split at commas and trimmed; empty pieces dropped.
export function splitPorts(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}
// "" when every port is good, else the first bad one's words; none at all is "the ports are required".
export function portsError(text: string): string {
  const ports = splitPorts(text);
  if (ports.length === 0) return "the ports are required";
  const bad = ports.find((p) => !portOK(p));
  return bad === undefined ? "" : `port ${bad}: use 1-65535 or lo-hi`;
}

// ---- Add / Edit zone ------------------------------------------------------------------------

export const SETTINGS = [
  { key: "takes_profiles", label: "Profile ports", tip: "Opens each device\u2019s port profiles." },
  { key: "ping", label: "Ping", tip: "From the org\u2019s devices." },
  { key: "techs_only", label: "Techs only", tip: "Nobody else reaches it." },
  { key: "shareable", label: "Shareable", tip: "Can be offered to partner orgs." },
] as const;
export type SettingKey = (typeof SETTINGS)[number]["key"];

export interface ZoneForm {
  name: string;
  colour: string; // the swatch word ("moss")
  takes_profiles: boolean;
  ping: boolean;
  techs_only: boolean;
  shareable: boolean;
}

export function blankZoneForm(): ZoneForm {
  return { name: "", colour: "moss", takes_profiles: false, ping: false, techs_only: false, shareable: false };
}
export function zoneFormOf(z: FwZone): ZoneForm {
  return {
    name: z.name,
    colour: colourWord(z.colour),
    takes_profiles: z.takes_profiles,
    ping: z.ping,
    techs_only: z.techs_only,
    shareable: z.shareable,
  };
}

// Members of a zone that carry profiles: devices not forgotten and NAT resources read.
export function carriersIn(zone: string, devices: readonly Carrier[], nat: readonly Carrier[]): number {
  return [...devices, ...nat].filter((c) => c.zone === zone && c.profiles.length > 0).length;
}

// The form's check: "" when it may run. `before` is the zone being edited (none on Add).
export function zoneFormError(f: ZoneForm, before: FwZone | null, carriers: number): string {
  if (f.name.trim() === "") return "a name is required";
  if (!before && f.colour === "") return "a colour is required";
  const was = before ? zoneFormOf(before) : blankZoneForm();
  if (before) {
    const same =
      f.name.trim() === was.name &&
      f.colour === was.colour &&
      SETTINGS.every((s) => f[s.key] === was[s.key]);
    if (same) return "nothing changed";
    if (was.takes_profiles && !f.takes_profiles && carriers > 0)
      return `${carriers} member(s) of zone ${before.name} carry profiles: the zone can't take ports while they do (clear them first)`;
  }
  const newlyOn = (k: SettingKey) => f[k] && !was[k];
  if (f.techs_only && (newlyOn("ping") || newlyOn("takes_profiles") || newlyOn("shareable")))
    return "a techs-only zone admits nothing but the org's techs: no ping, no profile ports, no partners";
  return "";
}

export function zoneSummary(f: ZoneForm): string {
  const parts = [f.name.trim()];
  if (f.techs_only) parts.push("techs only", "never shared");
  else {
    if (f.takes_profiles) parts.push("profile ports");
    if (f.ping) parts.push("ping");
    parts.push(f.shareable ? "shareable" : "never shared");
  }
  return parts.join(" · ");
}

export interface FlagOut {
  name: string;
  value: string;
}
export function zoneAddFlags(f: ZoneForm): FlagOut[] {
  const out: FlagOut[] = [{ name: "name", value: f.name.trim() }];
  for (const s of SETTINGS) if (f[s.key]) out.push({ name: s.key, value: "true" });
  out.push({ name: "colour", value: `zone.${f.colour}` });
  return out;
}
// Only what changed, beside the zone's name.
export function zoneSetFlags(f: ZoneForm, before: FwZone): FlagOut[] {
  const was = zoneFormOf(before);
  const out: FlagOut[] = [{ name: "name", value: before.name }];
  if (f.name.trim() !== was.name) out.push({ name: "rename", value: f.name.trim() });
  for (const s of SETTINGS) if (f[s.key] !== was[s.key]) out.push({ name: s.key, value: String(f[s.key]) });
  if (f.colour !== was.colour) out.push({ name: "colour", value: `zone.${f.colour}` });
  return out;
}

// ---- Remove a zone ---------------------------------------------------------------------------

// "Its 2 devices and 1 NAT resource move to"
export function moveLead(h: Held): string {
  return `Its ${heldWords(h)} ${heldTotal(h) > 1 ? "move to" : "moves to"}`;
}
export function removeSummary(zone: string, h: Held, target: string): string {
  if (!holds(h)) return `Remove ${zone}.`;
  const they = heldTotal(h) > 1 ? "they take" : "it takes";
  return `Remove ${zone} and move its ${heldWords(h)} to ${target}, where ${they} that zone\u2019s reach.`;
}
export function removeError(h: Held, others: readonly string[], target: string): string {
  if (!holds(h)) return "";
  if (others.length === 0) return "no other zone";
  return target === "" ? "choose a zone" : "";
}

// ---- Add a custom rule ---------------------------------------------------------------------

export interface RuleForm {
  from: string[];
  into: string; // "" every device, "group:<tag>", "kind:<kind>"
  ports: string;
  proto: "tcp" | "udp" | "any";
}

export function portsPhrase(ports: readonly string[], proto: string): string {
  const p = ports.join(", ");
  return proto === "any" ? p : `${p}/${proto}`;
}
export function ruleSummary(f: RuleForm, zone: string): string {
  const who = f.from.length === 0 ? "the org\u2019s" : f.from.join(", ");
  return `Let ${who} devices into ${zone} on ${portsPhrase(splitPorts(f.ports), f.proto)}.`;
}
// The passkey card's line after the org's name.
export function ruleLine(from: readonly string[], zone: string, ports: readonly string[], proto: string): string {
  const who = from.length === 0 ? "the org\u2019s devices" : from.join(", ");
  return `${who} into ${zone} on ${portsPhrase(ports, proto)}.`;
}
export function ruleFlags(f: RuleForm, zone: string): FlagOut[] {
  const out: FlagOut[] = [];
  if (f.from.length > 0) out.push({ name: "from_groups", value: f.from.join(",") });
  out.push({ name: "to_zone", value: zone });
  if (f.into.startsWith("group:")) out.push({ name: "to_groups", value: f.into.slice(6) });
  if (f.into.startsWith("kind:")) out.push({ name: "to_kinds", value: f.into.slice(5) });
  out.push({ name: "ports", value: splitPorts(f.ports).join(",") });
  out.push({ name: "proto", value: f.proto });
  return out;
}
// Into's choices: every device, each tag among the zone's members, each kind among them.
export function intoChoices(members: readonly { groups: string[]; kind: string }[]): { value: string; label: string }[] {
  const groups = [...new Set(members.flatMap((m) => m.groups))].sort();
  const kinds = [...new Set(members.map((m) => m.kind).filter((k) => k !== ""))].sort();
  return [
    { value: "", label: "every device" },
    ...groups.map((g) => ({ value: `group:${g}`, label: `group ${g}` })),
    ...kinds.map((k) => ({ value: `kind:${k}`, label: `kind ${k}` })),
  ];
}

// ---- port profiles -------------------------------------------------------------------------

export function profileUsers(name: string, devices: readonly Carrier[], nat: readonly Carrier[]): number {
  return [...devices, ...nat].filter((c) => c.profiles.includes(name)).length;
}
export function sourceWord(p: FwProfile, org: string): string {
  return p.own ? org : "shipped";
}
export function profileWords(p: FwProfile, org: string, users: number): string[] {
  return [p.name, ...p.ports, sourceWord(p, org), String(users)];
}
export function profilesFoot(list: readonly FwProfile[], org: string): string {
  const shipped = list.filter((p) => !p.own).length;
  const own = list.length - shipped;
  return `${plural(list.length, "profile", "profiles")} · ${shipped} shipped, ${own} ${possessive(org)} own`;
}

export function profileFormError(name: string, ports: string, list: readonly FwProfile[]): string {
  const n = name.trim();
  if (n === "") return "a name is required";
  if (list.some((p) => p.name === n)) return `a profile named ${n} exists`;
  return portsError(ports);
}
export function profileSummary(name: string, ports: string): string {
  const list = splitPorts(ports);
  return `${name.trim()} · ${list.length === 0 ? "no ports" : andList(list)}`;
}
