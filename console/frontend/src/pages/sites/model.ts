// The Local networks page's pure logic: IPv4 ranges, the IPv4 NAT range suggestion, a site's
// gateways and words, and the forms' checks, flags and summaries.
import type { Flag } from "../../frame/state";
import { possessive } from "../../words";
import { type NatRes, type SiteRec, natLabel, octets } from "../nat/model";

export interface Range {
  base: number;
  bits: number;
}

// "a.b.c.d/n" with no address bits past the prefix, or null.
export function parseRange(s: string): Range | null {
  const m = /^([^/]+)\/(\d{1,2})$/.exec(s.trim());
  if (!m) return null;
  const o = octets(m[1]!);
  const bits = Number(m[2]);
  if (!o || bits > 32) return null;
  const base = ((o[0] << 24) >>> 0) + (o[1] << 16) + (o[2] << 8) + o[3];
  if (base % size(bits) !== 0) return null;
  return { base, bits };
}

export function size(bits: number): number {
  return 2 ** (32 - bits);
}
const end = (r: Range): number => r.base + size(r.bits);
export function overlaps(a: Range, b: Range): boolean {
  return a.base < end(b) && b.base < end(a);
}
export function rangeText(r: Range): string {
  const b = r.base;
  return `${Math.floor(b / 2 ** 24)}.${Math.floor(b / 2 ** 16) % 256}.${Math.floor(b / 256) % 256}.${b % 256}/${r.bits}`;
}

export const MAX_TRIES = 1024;

// The suggested IPv4 NAT range: blocks the size of the last range the sites have (a /26 with
// none), from the end of the highest of the org's range and the sites' ranges rounded up, at
// most 1,024 tries and never past the address space; the first that overlaps none of the org's
// range, the sites' ranges and every LAN range. "" when none is found.
export function suggestSlice(orgRange: string | null, sites: readonly Pick<SiteRec, "nat_slice" | "lan_cidrs">[]): string {
  const slices = sites.map((s) => parseRange(s.nat_slice)).filter((r): r is Range => r !== null);
  const org = orgRange ? parseRange(orgRange) : null;
  const lans = sites.flatMap((s) => s.lan_cidrs.map(parseRange)).filter((r): r is Range => r !== null);
  const bits = slices.length > 0 ? slices[slices.length - 1]!.bits : 26;
  const step = size(bits);
  const taken = [...(org ? [org] : []), ...slices];
  const top = Math.max(0, ...taken.map(end));
  const avoid = [...taken, ...lans];
  let base = Math.ceil(top / step) * step;
  for (let i = 0; i < MAX_TRIES && base + step <= 2 ** 32; i++, base += step) {
    const r = { base, bits };
    if (!avoid.some((a) => overlaps(a, r))) return rangeText(r);
  }
  return "";
}

// ---- a site's words --------------------------------------------------------------------------

export interface Gateway {
  id: string;
  name: string;
  state: "online" | "late" | "offline";
}

export function natCount(n: number): string {
  return `${n} NAT ${n === 1 ? "resource" : "resources"}`;
}
export function gatewayCount(n: number): string {
  return `${n} ${n === 1 ? "gateway" : "gateways"}`;
}
export function sitesFoot(n: number): string {
  return `${n} local ${n === 1 ? "network" : "networks"}`;
}
export function siteLine(gateways: number, nat: number): string {
  return `local network · ${gatewayCount(gateways)} · ${natCount(nat)}`;
}
export function sitePill(gws: readonly Gateway[]): "Online" | "Offline" {
  return gws.some((g) => g.state !== "offline") ? "Online" : "Offline";
}
export function siteWords(s: SiteRec, gws: readonly Gateway[]): string[] {
  return [s.slug, ...s.lan_cidrs, ...gws.map((g) => g.name)];
}

export const SLICE_TIP_HEAD = "The addresses this network’s IPv4 1:1 NAT resources take. Outside its LANs and the org’s IPv4 range ";
export function sliceTip(orgRange: string): string {
  return `${SLICE_TIP_HEAD}${orgRange}. Change or remove it while no IPv4 1:1 resource uses it.`;
}
export function suggestTip(bits: number): string {
  return `Suggested: the next free /${bits} beside the org’s other ranges. Any free IPv4 block outside the LANs and the org’s range works.`;
}

// ---- Add a local network ----------------------------------------------------------------------

export function splitRanges(text: string): string[] {
  return [...new Set(text.split(/[\s,]+/).map((s) => s.trim()).filter((s) => s !== ""))];
}

export function siteAddFlags(name: string, lans: string, slice: string): Flag[] {
  const out: Flag[] = [{ name: "name", value: name.trim() }];
  const list = splitRanges(lans);
  if (list.length > 0) out.push({ name: "lan_cidrs", value: list.join(",") });
  if (slice.trim() !== "") out.push({ name: "nat_slice", value: slice.trim() });
  return out;
}

export function siteAddSummary(name: string, lans: string, slice: string): string {
  const list = splitRanges(lans);
  return `${name.trim()}${list.length > 0 ? ` · ${list.join(", ")}` : ""}${slice.trim() !== "" ? ` · IPv4 NAT ${slice.trim()}` : ""}`;
}

// ---- Edit LAN ranges -------------------------------------------------------------------------

export function addChip(chips: readonly string[], typed: string): string[] {
  const t = typed.trim();
  return t === "" || chips.includes(t) ? [...chips] : [...chips, t];
}

export function lanFlags(slug: string, chips: readonly string[]): Flag[] {
  return [{ name: "site", value: slug }, chips.length > 0 ? { name: "lan_cidrs", value: chips.join(",") } : { name: "lan_cidrs", empty: true }];
}

export function lanError(was: readonly string[], chips: readonly string[]): string {
  return was.length === chips.length && was.every((x, i) => x === chips[i]) ? "nothing changed" : "";
}

// ---- the IPv4 NAT range ------------------------------------------------------------------------

// An IPv4 1:1 resource on the site holds the range: the form waits on it.
export function sliceHold(slug: string, nat: readonly NatRes[], siteId: string): string {
  const user = nat.find((n) => n.v4 && n.site_id === siteId);
  return user ? `${natLabel(user)} uses this range. Remove ${possessive(slug)} IPv4 1:1 NAT resources first.` : "";
}

export function sliceError(was: string, value: string, removing: boolean): string {
  if (removing) return "";
  if (value.trim() === "") return "the range is required";
  return value.trim() === was ? "nothing changed" : "";
}

export function sliceFlags(slug: string, value: string, removing: boolean): Flag[] {
  return [{ name: "site", value: slug }, removing ? { name: "nat_slice", empty: true } : { name: "nat_slice", value: value.trim() }];
}

export function sliceSummary(slug: string, value: string, removing: boolean): string {
  return removing
    ? `${possessive(slug)} IPv4 NAT range goes.`
    : `${possessive(slug)} IPv4 1:1 NAT resources take addresses from ${value.trim()}.`;
}
