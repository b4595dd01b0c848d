// One device's actions: the command each runs, the words of its card and form, the checks made
// before anything runs, and the fly-out's header and facts. Pure.
import type { Cmd, Flag } from "./batch";
import {
  type Device,
  type NameRec,
  ageWords,
  day,
  deviceState,
  displayName,
  hhmm,
  isInfra,
  isRecord,
  namesOf,
  system,
} from "./model";
import { possessive } from "../../words";

export type DevOp =
  | "approve"
  | "deny"
  | "suspend"
  | "resume"
  | "revoke"
  | "forget"
  | "restore"
  | "rename"
  | "name-add"
  | "name-remove"
  | "profile-add"
  | "profile-remove"
  | "move";

// The ops table's rows for this page: [noun, verb, button label].
export const DEVICE_OPS: Readonly<Record<string, readonly [string, string, string]>> = {
  approve: ["device", "approve", "Approve"],
  deny: ["device", "deny", "Deny"],
  suspend: ["device", "suspend", "Suspend"],
  resume: ["device", "resume", "Resume"],
  revoke: ["device", "revoke", "Revoke"],
  forget: ["device", "forget", "Forget"],
  restore: ["device", "restore", "Restore"],
  rename: ["device", "set", "Save"],
  "name-add": ["name", "set", "Add"],
  "name-remove": ["name", "remove", "Remove"],
  "profile-add": ["device", "set", "Add"],
  "profile-remove": ["device", "set", "Remove"],
  move: ["device", "set", "Move"],
  "batch-suspend": ["device", "suspend", "Suspend"],
  "batch-resume": ["device", "resume", "Resume"],
  "batch-revoke": ["device", "revoke", "Revoke"],
  "batch-forget": ["device", "forget", "Forget"],
  "batch-move": ["device", "set", "Move"],
};

const dev = (id: string): Flag => ({ name: "device", value: id });

export function simpleCmd(op: "approve" | "deny" | "suspend" | "resume" | "revoke" | "forget" | "restore", id: string): Cmd {
  return { noun: "device", verb: op, flags: [dev(id)] };
}

export function renameCmd(id: string, name: string): Cmd {
  return { noun: "device", verb: "set", flags: [dev(id), { name: "name", value: name }] };
}

export function nameAddCmd(id: string, label: string): Cmd {
  return {
    noun: "name",
    verb: "set",
    flags: [
      { name: "label", value: label },
      { name: "target", value: `device:${id}` },
      { name: "state", value: "internal" },
    ],
  };
}

export function nameRemoveCmd(label: string): Cmd {
  return { noun: "name", verb: "remove", flags: [{ name: "label", value: label }] };
}

// The whole new list of profiles; removing the last one sends the flag given empty.
export function profilesCmd(id: string, profiles: readonly string[]): Cmd {
  const f: Flag = profiles.length === 0 ? { name: "profiles", empty: true } : { name: "profiles", value: profiles.join(",") };
  return { noun: "device", verb: "set", flags: [dev(id), f] };
}

export function moveCmd(id: string, zone: string): Cmd {
  return { noun: "device", verb: "set", flags: [dev(id), { name: "zone", value: zone }] };
}

// The confirm card's line after the org's full name.
export function confirmLine(op: DevOp, d: Device, extra: { ports?: string; state?: string } = {}): string {
  switch (op) {
    case "suspend":
      return "its tunnel is blocked until someone resumes it.";
    case "resume":
      return "it reconnects on its next check-in.";
    case "revoke":
      return "its certificate is blocked at once.";
    case "forget":
      return "it leaves the list; restorable until its address is reused.";
    case "restore":
      return d.status === "revoked" ? "it comes back revoked, with its old address." : "it comes back with its old address.";
    case "approve":
      return `it joins the ${d.zone} zone.`;
    case "deny":
      return "the request closes; its code stays used. It may ask again with a new code.";
    case "name-remove":
      return extra.state === "gated"
        ? "shared: partners lose the name, the share stays."
        : "this org only: its devices lose the name.";
    case "profile-add":
      return `it accepts ${extra.ports ?? ""} from what its zone lets in.`;
    case "profile-remove":
      return `it stops accepting ${extra.ports ?? ""}.`;
    default:
      return "";
  }
}

export function fullName(n: Pick<NameRec, "label" | "zone">): string {
  return n.zone !== "" ? `${n.label}.${n.zone}` : n.label;
}

// The DNS zone names take: the zone of the first name read that has one.
export function dnsZone(names: readonly NameRec[]): string {
  return names.find((n) => n.zone !== "")?.zone ?? "";
}

// Before Add a name runs: a label the org already has is refused here.
export function nameTaken(
  label: string,
  names: readonly NameRec[],
  devs: readonly Pick<Device, "id" | "name" | "hostname">[],
): { holder: string; text: string } | null {
  const l = label.trim().toLowerCase();
  if (l === "") return null;
  const hit = names.find((n) => n.label.toLowerCase() === l);
  if (!hit) return null;
  const holder = holderName(hit.target, devs);
  return { holder, text: nameTakenText(hit.label, holder) };
}

export function holderName(target: string, devs: readonly Pick<Device, "id" | "name" | "hostname">[]): string {
  const id = target.startsWith("device:") ? target.slice(7) : "";
  const d = id === "" ? undefined : devs.find((x) => x.id === id);
  return d ? displayName(d) : target;
}

export function nameTakenText(label: string, holder: string): string {
  return `${label} is already ${possessive(holder)} name. Remove it there first, or pick another.`;
}

// Rename: the name is required and must change.
export function renameError(d: Device, value: string): string {
  const v = value.trim();
  if (v === "") return "a name is required";
  if (v === d.name) return "nothing changed";
  return "";
}

export function renameSummary(d: Device, value: string): string {
  return `${displayName(d)} → ${value.trim()}`;
}

export function nameAddSummary(label: string, zone: string, d: Device): string {
  return `${fullName({ label: label.trim(), zone })} points to ${displayName(d)}.`;
}

export function nameAddError(label: string): string {
  return label.trim() === "" ? "a name is required" : "";
}

// --- zones and port profiles ---

export interface Zone {
  name: string;
  takes_profiles: boolean;
}

export function toZones(v: unknown): Zone[] {
  const list = Array.isArray(v) ? v : isRecord(v) && Array.isArray(v["zones"]) ? (v["zones"] as unknown[]) : [];
  return list.flatMap((z) =>
    isRecord(z) && typeof z["name"] === "string" && z["name"] !== ""
      ? [{ name: z["name"], takes_profiles: z["takes_profiles"] !== false && z["profile_ports"] !== false }]
      : [],
  );
}

export function otherZones(zones: readonly Zone[], current: string): string[] {
  return zones.filter((z) => z.name !== current).map((z) => z.name);
}

// Why Move can't run: no other zone, or profiles that the new zone won't take.
export function moveError(zones: readonly Zone[], d: Pick<Device, "zone" | "profiles">, to: string): string {
  if (otherZones(zones, d.zone).length === 0) return "no other zone";
  if (to === "") return "choose a zone";
  const z = zones.find((x) => x.name === to);
  if (z && !z.takes_profiles && d.profiles.length > 0)
    return `zone "${to}" takes no profile ports: clear the profiles or choose a zone that takes them`;
  return "";
}

// Several devices at once: any of them carrying profiles refuses a zone without profile ports.
export function moveManyError(zones: readonly Zone[], devs: readonly Pick<Device, "zone" | "profiles">[], to: string): string {
  if (to === "") return "choose a zone";
  const z = zones.find((x) => x.name === to);
  if (z && !z.takes_profiles && devs.some((d) => d.profiles.length > 0))
    return `zone "${to}" takes no profile ports: clear the profiles or choose a zone that takes them`;
  return "";
}

export function moveSummary(d: Device, to: string): string {
  return `${displayName(d)} · ${d.zone} → ${to}`;
}

export function zoneTakesProfiles(zones: readonly Zone[], zone: string): boolean {
  const z = zones.find((x) => x.name === zone);
  return z ? z.takes_profiles : true;
}

export function noProfilePortsTip(zone: string): string {
  return `The ${zone} zone takes no profile ports: move it to a zone that does, or turn its Profile ports on in Firewall.`;
}

export interface Profile {
  name: string;
  ports: string[];
  catalog: boolean;
}

export function toProfiles(v: unknown): Profile[] {
  const list = Array.isArray(v) ? v : isRecord(v) && Array.isArray(v["profiles"]) ? (v["profiles"] as unknown[]) : [];
  return list.flatMap((p) => {
    if (!isRecord(p) || typeof p["name"] !== "string" || p["name"] === "") return [];
    const ports = Array.isArray(p["ports"])
      ? p["ports"].map((x) => String(x))
      : typeof p["ports"] === "string"
        ? p["ports"].split(",").map((s) => s.trim()).filter((s) => s !== "")
        : [];
    // The org's own profiles carry its org_id; the catalog's carry none.
    const catalog = typeof p["org_id"] !== "string" || p["org_id"] === "";
    return [{ name: p["name"], ports, catalog }];
  });
}

// A profile's ports by name; the org's own profile of a catalog profile's name wins.
export function profilePorts(profiles: readonly Profile[]): Map<string, string> {
  const m = new Map<string, string>();
  for (const p of profiles) if (p.catalog) m.set(p.name, p.ports.join(", "));
  for (const p of profiles) if (!p.catalog) m.set(p.name, p.ports.join(", "));
  return m;
}

export function profilesToAdd(profiles: readonly Profile[], on: readonly string[]): string[] {
  const have = new Set(on);
  return [...profilePorts(profiles).keys()].filter((n) => !have.has(n));
}

export function withProfile(on: readonly string[], name: string): string[] {
  return on.includes(name) ? [...on] : [...on, name];
}

export function withoutProfile(on: readonly string[], name: string): string[] {
  return on.filter((p) => p !== name);
}

// --- the fly-out ---

export type FlyKind = "pending" | "suspended" | "revoked" | "current" | "infra";

export function flyKind(d: Pick<Device, "kind" | "status">): FlyKind {
  if (isInfra(d.kind)) return "infra";
  if (d.status === "pending") return "pending";
  if (d.status === "suspended") return "suspended";
  if (d.status === "revoked") return "revoked";
  return "current";
}

export function actionsOf(k: FlyKind): DevOp[] {
  switch (k) {
    case "pending":
      return ["approve", "deny"];
    case "suspended":
      return ["resume", "revoke"];
    case "revoked":
      return ["forget"];
    case "current":
      return ["suspend", "revoke", "rename"];
    case "infra":
      return [];
  }
}

export function kindWord(kind: string): string {
  if (kind === "fedlighthouse") return "federation lighthouse";
  return kind === "" ? "infrastructure" : kind;
}

export interface Site {
  id: string;
  slug: string;
  lan_cidrs: string[];
}
export interface Nat {
  site: string;
  https: boolean;
}

export function pill(d: Device, now: number): string {
  switch (d.status) {
    case "pending":
      return "Waiting";
    case "suspended":
      return "Suspended";
    case "revoked":
      return "Revoked";
  }
  const s = deviceState(d, now);
  return s === "online" || s === "late" ? "Online" : "Offline";
}

export function flyLine(
  d: Device,
  now: number,
  ctx: { site?: Site | undefined; hosted?: boolean } = {},
): string {
  const k = flyKind(d);
  const sys = system(d);
  const join = (...p: string[]): string => p.filter((x) => x !== "").join("");
  switch (k) {
    case "pending":
      return join(sys, d.join_code !== "" && d.created_at !== "" ? ` · joined ${ageWords(d.created_at, now)}` : "");
    case "suspended":
      return join(sys, ` · suspended ${day(d.status_at)}`);
    case "revoked":
      return join(sys, ` · revoked ${day(d.status_at)}`);
    case "current":
      return join(sys, ` · zone ${d.zone}`);
    case "infra": {
      let l = kindWord(d.kind);
      if (d.kind === "gateway" && ctx.site) l += ` · local network ${ctx.site.slug}`;
      else if (ctx.hosted) l += " · hosted by Orvane";
      return l;
    }
  }
}

// The first 12 hex digits of the join code (it arrives as base64).
export function joinedWith(code: string): string {
  if (code === "") return "";
  try {
    const norm = code.replace(/-/g, "+").replace(/_/g, "/");
    const bin = atob(norm + "===".slice((norm.length + 3) % 4));
    let hex = "";
    for (let i = 0; i < bin.length && hex.length < 12; i++) hex += bin.charCodeAt(i).toString(16).padStart(2, "0");
    return hex.slice(0, 12);
  } catch {
    return "";
  }
}

export function keyWord(backend: string): string {
  return backend === "cng-tpm" || backend === "tpm2" || backend === "tpm" ? "in the TPM" : backend;
}

export function checkedIn(d: Device, now: number): string {
  if (d.last_seen === "") return "—";
  const a = ageWords(d.last_seen, now);
  const apply =
    d.health.last_apply === "applied"
      ? " · config applied"
      : d.health.last_apply === "rolled_back"
        ? " · config rolled back"
        : d.health.last_apply === "failed"
          ? " · config failed"
          : "";
  return a + apply;
}

export function tunnelWord(d: Device): string {
  if (d.health.tunnel_up === true) return "Up";
  if (d.health.lighthouse_ok === true) return "Lighthouse";
  return "—";
}

export function agentWords(d: Device): string {
  const sys = [d.agent.os, d.agent.arch].filter((x) => x !== "").join(" · ");
  return [d.agent.version, sys].filter((x) => x !== "").join(", ");
}

export function suspendedAt(iso: string): string {
  const dd = day(iso);
  return dd === "" ? "—" : `${dd}, ${hhmm(iso)}`;
}

export function addressRows(d: Device): { label: string; value: string; copy: string }[] {
  if (d.v4_addr !== "")
    return [
      { label: "IPv6", value: d.v6_addr, copy: "Copy IPv6 address" },
      { label: "IPv4", value: d.v4_addr, copy: "Copy IPv4 address" },
    ];
  return [{ label: "Address", value: d.v6_addr, copy: "Copy address" }];
}

// Which once-per-session reads a fly-out's facts need.
export function supportingReads(
  d: Pick<Device, "kind" | "status">,
  hostedKnown: boolean,
): ("sites" | "nat" | "placements" | "profiles" | "zones")[] {
  const k = flyKind(d);
  if (k === "infra") {
    if (d.kind === "gateway") return d.status === "pending" || d.status === "suspended" || d.status === "revoked" ? [] : ["sites", "nat"];
    return hostedKnown ? [] : ["placements"];
  }
  if (k === "current") return ["profiles", "zones"];
  return [];
}

export function deviceNames(d: Device, names: readonly NameRec[]): NameRec[] {
  return namesOf(d.id, names);
}

export function serves(n: number): string {
  return `${n} ${n === 1 ? "NAT resource" : "NAT resources"}`;
}
