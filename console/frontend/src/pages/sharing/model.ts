// The Sharing page's pure logic: grants as `grant list` gives them, which are listed where, the
// partner's name rules, the words of each column, People access from the trust rules, the Offer
// access checks and the lines of the cards.
import { possessive, providerWord, hostOf } from "../../words";

export interface Peer {
  org: string;
  display_name: string;
  handle: string;
  fqdn: string;
  verified: boolean;
  named_by_owner: boolean;
}
export interface Port {
  port: string;
  proto: string;
}
export interface Step {
  seq: number;
  kind: string;
  actor_name: string;
  author: string;
  at: string;
}
export interface Grant {
  id: string;
  role: string;
  grantor: string;
  grantee: string;
  state: string;
  peer: Peer;
  resources: { devices: string[]; groups: string[]; nat: string[] };
  ports: Port[];
  names: string[];
  ends_at: string;
  delivery: string;
  grantee_groups: string[];
  partner_picks: boolean;
  use_groups: string[];
  history: Step[];
  created_at: string;
}

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.map(str).filter((x) => x !== "") : []);

// A JSON record, or base64 of one.
function record(v: unknown): Record<string, unknown> {
  if (isRec(v)) return v;
  if (typeof v !== "string" || v === "") return {};
  try {
    const parsed: unknown = JSON.parse(atob(v));
    return isRec(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function toPeer(v: unknown, org: string): Peer {
  const p = isRec(v) ? v : {};
  return {
    org: str(p["org"]) || org,
    display_name: str(p["display_name"]),
    handle: str(p["handle"]),
    fqdn: str(p["fqdn"]),
    verified: p["verified"] === true,
    named_by_owner: p["named_by_owner"] === true,
  };
}

export function toGrant(v: unknown): Grant | null {
  if (!isRec(v) || str(v["id"]) === "") return null;
  const role = str(v["role"]);
  const res = record(v["resources"]);
  const grantor = str(v["grantor"]);
  const grantee = str(v["grantee"]);
  return {
    id: str(v["id"]),
    role,
    grantor,
    grantee,
    state: str(v["state"]),
    peer: toPeer(v["peer"], role === "grantor" ? grantee : grantor),
    resources: { devices: strs(res["devices"]), groups: strs(res["groups"]), nat: strs(res["nat"]) },
    ports: (Array.isArray(v["ports"]) ? v["ports"] : []).filter(isRec).map((p) => ({ port: str(p["port"]), proto: str(p["proto"]) || "tcp" })),
    names: (Array.isArray(v["names"]) ? v["names"] : []).filter(isRec).map((n) => str(n["fqdn"]) || str(n["label"])).filter((n) => n !== ""),
    ends_at: str(v["ends_at"]),
    delivery: str(v["delivery"]),
    grantee_groups: strs(v["grantee_groups"]),
    partner_picks: v["partner_picks"] !== false,
    use_groups: strs(v["use_groups"]),
    history: (Array.isArray(v["history"]) ? v["history"] : []).filter(isRec).map((s) => ({
      seq: typeof s["seq"] === "number" ? s["seq"] : 0,
      kind: str(s["kind"]),
      actor_name: str(s["actor_name"]),
      author: str(s["author"]),
      at: str(s["at"]),
    })),
    created_at: str(v["created_at"]),
  };
}

// `grant list`'s answer: the bare list or {grants: [...]}.
export function toGrants(v: unknown): Grant[] {
  const list = Array.isArray(v) ? v : isRec(v) && Array.isArray(v["grants"]) ? v["grants"] : [];
  return list.map(toGrant).filter((g): g is Grant => g !== null);
}

// ---- what is listed -------------------------------------------------------------------------------

export function isLive(state: string): boolean {
  return state === "offered" || state === "accepted" || state === "active";
}
// "Offered", "Active", or "" for a state that isn't listed.
export function stateWord(state: string): string {
  if (state === "offered") return "Offered";
  if (state === "accepted" || state === "active") return "Active";
  return "";
}
export function givenOf(list: readonly Grant[]): Grant[] {
  return list.filter((g) => g.role === "grantor" && isLive(g.state));
}
export function receivedOf(list: readonly Grant[]): Grant[] {
  return list.filter((g) => g.role === "grantee" && isLive(g.state));
}
// Received's count: the offers waiting as `grant pending` counts them, else as the list has them.
export function receivedCount(list: readonly Grant[], pending: number | null): number {
  return pending ?? receivedOf(list).filter((g) => g.state === "offered").length;
}

// ---- the partner's name --------------------------------------------------------------------------

// Its display name, else its handle, else its org id.
export function partnerName(p: Peer): string {
  return p.display_name || p.handle || p.org;
}
// Its handle line: the full handle the registry holds, else the handle.
export function handleLine(p: Peer): string {
  return p.fqdn || p.handle;
}
// How the name is drawn: the tick vouches for the handle only; a display name shown is never
// vouched for.
export function nameMarks(p: Peer): { name: string; notVerified: boolean; ticked: boolean } {
  return { name: partnerName(p), notVerified: p.display_name !== "", ticked: p.verified };
}

// ---- the columns ----------------------------------------------------------------------------------

export function portsText(ports: readonly Port[]): string {
  return ports.map((p) => `${p.port}/${p.proto}`).join(", ");
}
// Device names (by id when unknown), "group " and the tag, NAT labels.
export function resourceText(g: Grant, deviceNames: ReadonlyMap<string, string> = new Map()): string {
  return [
    ...g.resources.devices.map((d) => deviceNames.get(d) ?? d),
    ...g.resources.groups.map((t) => `group ${t}`),
    ...g.resources.nat,
  ].join(", ");
}
export function resourcesLine(g: Grant, deviceNames?: ReadonlyMap<string, string>): string {
  const r = resourceText(g, deviceNames);
  const p = portsText(g.ports);
  return p === "" ? r : `${r} · ${p}`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export function dayOf(iso: string): string {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return "";
  const d = new Date(t);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}
export function expiresText(endsAt: string): string {
  return endsAt === "" || !Number.isFinite(Date.parse(endsAt)) ? "no end" : `until ${dayOf(endsAt)}`;
}
// Days left, or "no end".
export function daysLeft(endsAt: string, now: number): string {
  const t = Date.parse(endsAt);
  if (endsAt === "" || !Number.isFinite(t)) return "no end";
  const d = Math.max(0, Math.ceil((t - now) / 86_400_000));
  return `${d} ${d === 1 ? "day" : "days"} left`;
}

export interface DeliveryWords {
  word: "Delivered" | "Pending" | "Refused" | "";
  tip: string;
}
export function deliveryWords(delivery: string): DeliveryWords {
  if (delivery === "delivered") return { word: "Delivered", tip: "" };
  if (delivery === "pending") {
    return { word: "Pending", tip: "The partner didn\u2019t answer. The offer is kept here and sent again each day." };
  }
  if (delivery.startsWith("refused")) {
    const words = delivery.replace(/^refused:?\s*/, "");
    return {
      word: "Refused",
      tip: words.includes("doesn't accept offers from you") || words.includes("doesn\u2019t accept offers from you")
        ? "The partner doesn\u2019t accept offers from this org. Ask them to allow you; the offer is sent again each day."
        : words === ""
          ? "The partner refused the offer."
          : words,
    };
  }
  return { word: "", tip: "" };
}

// Who here uses a received grant: the tags picked here when the partner lets this org pick, else
// the groups named at the offer; nothing for an offer.
export function usesOf(g: Grant): { text: string; nobody: boolean } {
  if (g.state === "offered") return { text: "", nobody: false };
  const tags = g.partner_picks ? g.use_groups : g.grantee_groups;
  return tags.length === 0 ? { text: "Nobody yet", nobody: true } : { text: tags.join(", "), nobody: false };
}
// Their share as Received lists it: the partner's tags or device ids, and the ports.
export function theirShare(g: Grant): string {
  const what = [...g.resources.groups, ...g.resources.devices, ...g.resources.nat].join(", ");
  const p = portsText(g.ports);
  return p === "" ? what : `${what} · ${p}`;
}

export function stepWord(kind: string): string {
  return kind === "offer" ? "offered" : kind === "accept" ? "accepted" : kind === "revoke" ? "revoked" : kind;
}

// ---- People access ----------------------------------------------------------------------------------

export interface TrustRule {
  id: string;
  issuer: string;
  client_id: string;
  role: string;
  outside_people: number;
  partner?: Peer;
}
export interface PeopleLine {
  key: string;
  org: string; // the verified handle, else the issuer's host
  display: string; // a display name beside it, or ""
  notVerified: boolean;
  handle: string;
  ticked: boolean;
  roles: string[]; // highest first
  through: string;
}
const RANK: Record<string, number> = { owner: 4, admin: 3, tech: 2, viewer: 1 };
const roleWord = (r: string): string => (r === "" ? "" : r[0]!.toUpperCase() + r.slice(1));

export function toRules(v: unknown): TrustRule[] {
  const list = isRec(v) && Array.isArray(v["rules"]) ? v["rules"] : [];
  return list.filter(isRec).map((r) => ({
    id: str(r["id"]),
    issuer: str(r["issuer"]),
    client_id: str(r["client_id"]),
    role: str(r["role"]),
    outside_people: typeof r["outside_people"] === "number" ? r["outside_people"] : 0,
    ...(isRec(r["partner"]) ? { partner: toPeer(r["partner"], "") } : {}),
  }));
}

// One line per partner org a trust rule binds people of now, and one per issuer for partners
// control can't name.
export function peopleLines(rules: readonly TrustRule[]): PeopleLine[] {
  const out = new Map<string, PeopleLine>();
  for (const r of rules) {
    if (r.outside_people <= 0) continue;
    const named = r.partner && (r.partner.handle !== "" || r.partner.org !== "") ? r.partner : null;
    const key = named ? `org:${named.org || named.handle}` : `iss:${r.issuer}`;
    const line = out.get(key) ?? {
      key,
      org: named && named.verified ? handleLine(named) : hostOf(r.issuer),
      display: named?.display_name ?? "",
      notVerified: named ? !named.verified || named.named_by_owner : false,
      handle: named ? handleLine(named) : "",
      ticked: named?.verified ?? false,
      roles: [],
      through: `their ${providerWord(r.issuer)} sign-in`,
    };
    if (r.role !== "" && !line.roles.includes(roleWord(r.role))) line.roles.push(roleWord(r.role));
    line.roles.sort((a, b) => (RANK[b.toLowerCase()] ?? 0) - (RANK[a.toLowerCase()] ?? 0));
    out.set(key, line);
  }
  return [...out.values()];
}

// ---- Received's intake line --------------------------------------------------------------------------

export interface IntakeOrg {
  org: string;
  handle: string;
}
function joinAnd(names: string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}
// "Northwind Traders and beta can send Fleet Works offers", or "" unless intake takes offers
// from the orgs it allows and some are allowed.
export function intakeLine(mode: string, allowed: readonly IntakeOrg[], grants: readonly Grant[], orgName: string): string {
  if (mode !== "allowed" || allowed.length === 0) return "";
  const names = allowed.map((a) => {
    const g = grants.find((x) => x.peer.org === a.org && x.peer.display_name !== "");
    return g ? g.peer.display_name : a.handle || a.org;
  });
  return `${joinAnd(names)} can send ${orgName} offers`;
}

// ---- Offer access ---------------------------------------------------------------------------------

export interface TagDevice {
  id: string;
  name: string;
  zone: string;
}
// The devices outside a shareable zone, in words, or "".
export function outsideWords(devs: readonly TagDevice[], shareable: ReadonlySet<string>): string {
  const out = devs.filter((d) => !shareable.has(d.zone)).map((d) => d.name);
  if (out.length === 0) return "";
  return `${out.join(", ")} ${out.length === 1 ? "isn\u2019t" : "aren\u2019t"} in a shareable zone`;
}
// The form's checks in their order; devs is null until the tag's devices are read.
export function offerError(to: string, tag: string, ports: string, devs: readonly TagDevice[] | null, shareable: ReadonlySet<string>): string {
  if (to.trim() === "") return "the partner org is required";
  if (tag === "") return "a tag is required";
  if (ports.trim() === "") return "the ports are required";
  if (devs === null) return "reading the tag\u2019s devices";
  return outsideWords(devs, shareable);
}
export type Until = "none" | "7d" | "30d";
export function ttlFlag(u: Until): string | null {
  return u === "none" ? null : u;
}

// ---- Accept and the cards --------------------------------------------------------------------------

// The effect of the own tags picked: the devices carrying any of them.
export function effectLine(count: number | null, tags: readonly string[]): string {
  if (tags.length === 0) return "Nobody uses it until you pick a tag";
  if (count === null) return "";
  return `${count} ${count === 1 ? "device" : "devices"} tagged ${tags.join(", ")}`;
}
export function acceptItem(g: Grant, tags: readonly string[]): string {
  const what = [...g.resources.groups, ...g.resources.devices].join(", ");
  const base = `${partnerName(g.peer)}, ${what}`;
  return tags.length === 0 ? base : `${base} for ${tags.join(", ")}`;
}
export function revokeTitle(g: Grant): string {
  return `Revoke ${possessive(partnerName(g.peer))} access`;
}
export function revokeLine(g: Grant, deviceNames?: ReadonlyMap<string, string>): string {
  return `${resourceText(g, deviceNames)} on ${portsText(g.ports)}; it stops on their next check-in.`;
}
export function denyTitle(g: Grant): string {
  return `Deny ${possessive(partnerName(g.peer))} offer`;
}
export function denyLine(g: Grant): string {
  return `the offer is removed here; ${partnerName(g.peer)} isn\u2019t told.`;
}
// The number of this org's devices carrying any of the tags.
export function devicesCarrying(devices: readonly { groups: string[] }[], tags: readonly string[]): number {
  return devices.filter((d) => d.groups.some((g) => tags.includes(g))).length;
}
