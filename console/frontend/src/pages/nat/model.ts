// The network facts the NAT and Local networks pages read, and the NAT page's pure logic: a
// resource's label, icon and HTTPS front, the computed address, the Filter words, the zone
// colour, and the Add and Edit forms' holds, checks, flags and summaries.
import { NAT_ICONS } from "../../glyphs/set";
import type { Flag } from "../../frame/state";

export interface Front {
  port: number;
  scheme: string; // "https" or "http"
}

export interface NatRes {
  id: string;
  name: string;
  lan_ip: string;
  nat_ip: string;
  v4: boolean;
  site: string; // slug
  site_id: string;
  zone: string;
  profiles: string[];
  https: Front | null;
  icon: string;
}

export interface SiteRec {
  id: string;
  slug: string;
  lan_cidrs: string[];
  nat_slice: string;
  nat64_prefix: string;
}

export interface ZoneRec {
  name: string;
  default_nat: boolean;
  colour: string;
  takes_profiles: boolean;
}

export interface OrgInfo {
  v4_prefix: string | null;
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);
function listIn(v: unknown, key: string): unknown[] {
  return Array.isArray(v) ? v : isRecord(v) && Array.isArray(v[key]) ? (v[key] as unknown[]) : [];
}

function b64Text(s: string): string | null {
  try {
    const bin = atob(s);
    return new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
  } catch {
    return null;
  }
}

// The HTTPS front as control stores it: an object, its JSON text, or base64 of that JSON.
export function toFront(v: unknown): Front | null {
  let o: unknown = v;
  if (typeof v === "string") {
    const t = v.trim();
    if (t === "") return null;
    const text = t.startsWith("{") ? t : b64Text(t);
    if (text === null) return null;
    try {
      o = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!isRecord(o)) return null;
  const port = Number(o["lan_port"]);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { port, scheme: o["upstream"] === "http" ? "http" : "https" };
}

export function toNatList(v: unknown): NatRes[] {
  return listIn(v, "resources").flatMap((x) => {
    if (!isRecord(x) || str(x["id"]) === "") return [];
    return [
      {
        id: str(x["id"]),
        name: str(x["name"]),
        lan_ip: str(x["lan_ip"]),
        nat_ip: str(x["nat_ip"]),
        v4: x["family"] === "v4",
        site: str(x["site"]),
        site_id: str(x["site_id"]),
        zone: str(x["zone"]),
        profiles: strs(x["profiles"]),
        https: toFront(x["https"]),
        icon: str(x["icon"]),
      },
    ];
  });
}

export function toSites(v: unknown): SiteRec[] {
  return listIn(v, "sites").flatMap((x) =>
    isRecord(x) && str(x["id"]) !== ""
      ? [
          {
            id: str(x["id"]),
            slug: str(x["slug"]) || str(x["id"]),
            lan_cidrs: strs(x["lan_cidrs"]),
            nat_slice: str(x["nat_slice"]),
            nat64_prefix: str(x["nat64_prefix"]),
          },
        ]
      : [],
  );
}

export function toZoneRecs(v: unknown): ZoneRec[] {
  return listIn(v, "zones").flatMap((z) =>
    isRecord(z) && str(z["name"]) !== ""
      ? [
          {
            name: str(z["name"]),
            default_nat: z["default_nat"] === true,
            colour: str(z["colour"]),
            takes_profiles: z["takes_profiles"] !== false,
          },
        ]
      : [],
  );
}

export function toOrgInfo(v: unknown): OrgInfo {
  const p = isRecord(v) ? str(v["v4_prefix"]) : "";
  return { v4_prefix: p === "" ? null : p };
}

// ---- a resource's words ----------------------------------------------------------------------

export function natLabel(n: Pick<NatRes, "name" | "lan_ip">): string {
  return n.name !== "" ? n.name : n.lan_ip;
}

// Auto: printing suggests a printer, a profile named scale… a scale, anything else a server.
export function guessIcon(profiles: readonly string[]): string {
  if (profiles.includes("printing")) return "printer";
  if (profiles.some((p) => p.startsWith("scale"))) return "scale";
  return "server";
}

export function natIcon(n: Pick<NatRes, "icon" | "profiles">): string {
  return NAT_ICONS.includes(n.icon) ? n.icon : guessIcon(n.profiles);
}

export function frontWords(f: Front | null): string {
  return f ? `https → ${f.port}` : "—";
}

// A row's words for the Filter.
export function natWords(n: NatRes): string[] {
  return [natLabel(n), n.v4 ? "IPv4 1:1" : "", n.site, n.lan_ip, n.nat_ip, n.zone, ...n.profiles, n.https ? frontWords(n.https) : ""];
}

// The foot: "3 NAT resources · hq, lab".
export function natFoot(list: readonly NatRes[]): string {
  const sites = [...new Set(list.map((n) => n.site).filter((s) => s !== ""))].sort();
  const count = `${list.length} NAT ${list.length === 1 ? "resource" : "resources"}`;
  return sites.length > 0 ? `${count} · ${sites.join(", ")}` : count;
}

// A zone's colour as a CSS variable: its brand token name ("zone.moss", camel case for
// several words), else "zone." and its own name; what makes no token is muted.
export function zoneColour(z: Pick<ZoneRec, "name" | "colour"> | undefined, name: string): string {
  const token = z && z.colour !== "" ? z.colour : `zone.${name}`;
  const m = /^zone\.([a-z][a-zA-Z0-9]*)$/.exec(token);
  if (!m) return "var(--ink-2)";
  const kebab = m[1]!.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
  return `var(--zone-${kebab}, var(--ink-2))`;
}

// ---- addresses -------------------------------------------------------------------------------

// A dotted IPv4 address's four octets, or null (an octet over 255, a leading zero, anything else).
export function octets(s: string): [number, number, number, number] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(s.trim());
  if (!m) return null;
  const o = m.slice(1).map((x) => (x.length > 1 && x.startsWith("0") ? NaN : Number(x)));
  if (o.some((x) => !(x >= 0 && x <= 255))) return null;
  return o as [number, number, number, number];
}

// The IPv6 address a LAN address takes under the site's NAT block: the block (ending "::") and
// the octets as two groups; "" when either isn't known.
export function natAddress(block: string, lan: string): string {
  const o = octets(lan);
  if (!o || !block.endsWith("::")) return "";
  return `${block}${(o[0] * 256 + o[1]).toString(16)}:${(o[2] * 256 + o[3]).toString(16)}`;
}

// ---- Add and Edit ---------------------------------------------------------------------------

export interface NatForm {
  site: string;
  lan: string;
  v4: boolean;
  name: string;
  icon: string; // "" for Auto
  zone: string;
  profiles: string[];
  front: boolean;
  port: string;
  scheme: string;
}

export interface Facts {
  sites: readonly SiteRec[] | null; // null until read
  gateways: number | null; // gateway devices, null until the devices are read
  org: OrgInfo | null; // null until org show answered
  dns: string;
  zones: readonly ZoneRec[];
}

export type Lever = "add-site" | "add-gateway" | "add-slice";
export interface Hold {
  line: string;
  lever: Lever;
  label: string;
  site: string;
}

// What must come first before a resource can be added, or null.
export function addHold(f: NatForm, x: Facts): Hold | null {
  if (x.sites !== null && x.gateways !== null && x.sites.length === 0)
    return { line: "Add a local network and its gateway first.", lever: "add-site", label: "Add a local network", site: "" };
  if (x.gateways === 0 && x.sites && x.sites.length > 0) {
    const slug = x.sites[0]!.slug;
    return { line: `Add a gateway at ${slug} first.`, lever: "add-gateway", label: "Add a gateway", site: slug };
  }
  if (f.v4 && x.org?.v4_prefix) {
    const s = x.sites?.find((s) => s.slug === f.site);
    if (s && s.nat_slice === "")
      return { line: `${s.slug} has no IPv4 NAT range yet.`, lever: "add-slice", label: "Add an IPv4 NAT range", site: s.slug };
  }
  return null;
}

function frontError(f: NatForm): string {
  return f.front && !f.v4 && !/^\d+$/.test(f.port.trim()) ? "the HTTPS front needs its LAN port" : "";
}

export function addError(f: NatForm, x: Facts): string {
  const h = addHold(f, x);
  if (h) return h.line;
  if (!f.v4 && f.name.trim() === "") return "a name is required";
  return frontError(f);
}

export function defaultNatZone(zones: readonly ZoneRec[]): string {
  return zones.find((z) => z.default_nat)?.name ?? "";
}

export function addFlags(f: NatForm, zones: readonly ZoneRec[]): Flag[] {
  const out: Flag[] = [
    { name: "site", value: f.site },
    { name: "lan_ip", value: f.lan.trim() },
  ];
  if (f.v4) out.push({ name: "ipv4", value: "true" });
  else out.push({ name: "name", value: f.name.trim() });
  if (f.zone !== "" && f.zone !== defaultNatZone(zones)) out.push({ name: "zone", value: f.zone });
  if (f.profiles.length > 0) out.push({ name: "profiles", value: f.profiles.join(",") });
  if (f.front && !f.v4) out.push({ name: "https", value: `${f.port.trim()}:${f.scheme}` });
  if (f.icon !== "") out.push({ name: "icon", value: f.icon });
  return out;
}

function profileTail(f: NatForm): string {
  return f.profiles.length > 0 ? ` · ${f.profiles.join(", ")}` : "";
}

export function addSummary(f: NatForm, x: Facts): string {
  const lan = f.lan.trim();
  if (f.v4) return `${lan} at ${f.site} · IPv4 · ${f.zone}${profileTail(f)}`;
  const block = x.sites?.find((s) => s.slug === f.site)?.nat64_prefix ?? "";
  const addr = natAddress(block, lan);
  const name = `${f.name.trim()}${x.dns !== "" ? `.${x.dns}` : ""}`;
  return `${name}${addr !== "" ? ` (${addr})` : ""} → ${lan} at ${f.site} · ${f.zone}${profileTail(f)}`;
}

export function formOf(n: NatRes): NatForm {
  return {
    site: n.site,
    lan: n.lan_ip,
    v4: n.v4,
    name: n.name,
    icon: n.icon,
    zone: n.zone,
    profiles: [...n.profiles],
    front: n.https !== null,
    port: n.https ? String(n.https.port) : "",
    scheme: n.https?.scheme ?? "https",
  };
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// Only what changed, after the id.
export function editFlags(n: NatRes, f: NatForm): Flag[] {
  const out: Flag[] = [{ name: "id", value: n.id }];
  if (!n.v4 && f.name.trim() !== n.name) out.push({ name: "name", value: f.name.trim() });
  if (f.zone !== n.zone) out.push({ name: "zone", value: f.zone });
  if (!sameList(f.profiles, n.profiles))
    out.push(f.profiles.length > 0 ? { name: "profiles", value: f.profiles.join(",") } : { name: "profiles", empty: true });
  if (!n.v4) {
    const port = f.port.trim();
    if (f.front && (n.https === null || String(n.https.port) !== port || n.https.scheme !== f.scheme))
      out.push({ name: "https", value: `${port}:${f.scheme}` });
    if (!f.front && n.https !== null) out.push({ name: "no_https", value: "true" });
  }
  if (f.icon !== n.icon) out.push(f.icon !== "" ? { name: "icon", value: f.icon } : { name: "icon", empty: true });
  return out;
}

export function editError(n: NatRes, f: NatForm): string {
  if (!n.v4 && f.name.trim() === "") return "a name is required";
  const e = frontError(f);
  if (e !== "") return e;
  return editFlags(n, f).length === 1 ? "nothing changed" : "";
}

export function editSummary(n: NatRes, f: NatForm): string {
  return `${natLabel(n)} · ${f.zone}${profileTail(f)}${f.front && !n.v4 ? " · HTTPS on 443" : ""}`;
}

export function removeLine(n: NatRes): string {
  return n.name !== "" ? `its address and its name ${n.name} go with it.` : "its address goes with it.";
}

// The fly-out's port profiles: the whole new list, given empty when the last goes.
export function profilesFlags(id: string, profiles: readonly string[]): Flag[] {
  return [{ name: "id", value: id }, profiles.length > 0 ? { name: "profiles", value: profiles.join(",") } : { name: "profiles", empty: true }];
}
