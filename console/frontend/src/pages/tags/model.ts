// The Tags page's pure logic: the name rule and the near-miss, a row's badge and uses, the panel's
// certificate meter, and the words of the delete and tagging dry runs.
import type { TagInfo } from "../../frame/tags";

export const NAME_RULE = /^[a-z][a-z0-9-]{0,31}$/;
export const RULE_WORDS = "Lowercase, digits and dashes";

// Case and underscores folded to dashes, so web_srv and web-srv are the same name.
export function fold(name: string): string {
  return name.toLowerCase().replace(/_/g, "-");
}

// Insertions, deletions and substitutions count one each.
export function editDistance(a: string, b: string): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[b.length]!;
}

// The listed custom tag the name is one edit from once both are folded, or "".
export function nearMiss(name: string, tags: readonly TagInfo[]): string {
  const f = fold(name.trim());
  if (f === "") return "";
  for (const t of tags) {
    if (t.built_in || !t.listed) continue;
    if (editDistance(f, fold(t.name)) === 1) return t.name;
  }
  return "";
}

// Why Add a tag can't run with this name, or "".
export function nameError(name: string): string {
  const n = name.trim();
  if (n === "") return "a name is required";
  if (!NAME_RULE.test(n)) return RULE_WORDS;
  return "";
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

// A row's badge: built in, shared, used by Admins' own reach, or applied by Techs.
export function badge(t: TagInfo): "Built in" | "Shared" | "Admins" | "Techs" | "" {
  if (t.built_in) return "Built in";
  if (t.grants_served > 0) return "Shared";
  if (t.egress > 0 || t.grants_received > 0) return "Admins";
  if (t.techs_may_apply) return "Techs";
  return "";
}

// "Used by": rules, the partners its shares go to (else their count), received shares, egress,
// join codes; "—" when nothing uses it.
export function usedBy(t: TagInfo, partners: readonly string[] = []): string {
  const bits: string[] = [];
  const rules = t.rules_from + t.rules_to;
  if (rules > 0) bits.push(plural(rules, "rule"));
  if (partners.length > 0) bits.push(...partners);
  else if (t.grants_served > 0) bits.push(plural(t.grants_served, "share"));
  if (t.grants_received > 0) bits.push(plural(t.grants_received, "received share"));
  if (t.egress > 0) bits.push("egress");
  if (t.codes > 0) bits.push(plural(t.codes, "join code"));
  return bits.length === 0 ? "—" : bits.join(", ");
}

export type Seg = "all" | "techs" | "shared";

export function inSeg(t: TagInfo, seg: Seg): boolean {
  if (seg === "all") return true;
  if (t.built_in) return false;
  return seg === "techs" ? t.techs_may_apply : t.grants_served > 0;
}

// The words the Filter looks in: name, device count, uses and the badge's word.
export function rowWords(t: TagInfo, partners: readonly string[] = []): (string | number)[] {
  return [t.name, t.devices, usedBy(t, partners), badge(t)];
}

// Built-in tags last, otherwise as read.
export function ordered(tags: readonly TagInfo[]): TagInfo[] {
  return [...tags.filter((t) => !t.built_in), ...tags.filter((t) => t.built_in)];
}

// ---- a tag's panel ----------------------------------------------------------------------------

export interface TagDevice {
  id: string;
  name: string;
  zone: string;
  carries: boolean;
}
export interface TagRule {
  id: string;
  ports: string;
  proto: string;
}
export interface TagDetail {
  name: string;
  devices: TagDevice[];
  rules: TagRule[];
  egress: string[];
  grants: { role: string; partner: string }[];
  codes: string[];
}

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const s = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const arr = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRec) : []);

export function toDetail(v: unknown): TagDetail | null {
  if (!isRec(v) || s(v["name"]) === "") return null;
  return {
    name: s(v["name"]),
    devices: arr(v["device_list"]).map((d) => ({
      id: s(d["id"]),
      name: s(d["name"]) || s(d["id"]),
      zone: s(d["zone"]),
      carries: d["cert_carries"] === true,
    })),
    rules: arr(v["rule_list"]).map((r) => ({ id: s(r["id"]), ports: s(r["ports"]), proto: s(r["proto"]) })),
    egress: arr(v["egress_list"]).map((e) => s(e["name"])),
    grants: arr(v["grant_list"]).map((g) => ({ role: s(g["role"]), partner: s(g["partner"]) })),
    codes: arr(v["code_list"]).map((c) => s(c["kind"])),
  };
}

// The certificate meter: how many tagged devices' certificates carry the tag already.
export function meter(devs: readonly TagDevice[]): { carry: number; of: number; pct: number } {
  const carry = devs.filter((d) => d.carries).length;
  const of = devs.length;
  return { carry, of, pct: of === 0 ? 0 : Math.round((carry * 100) / of) };
}

// What uses the tag, one line each, for a refused delete.
export function useLines(d: TagDetail | null): string[] {
  if (!d) return [];
  return [
    ...d.rules.map((r) => `Used by rule ${r.id}`),
    ...d.grants.filter((g) => g.role === "serves").map((g) => `Used by share ${g.partner}`),
    ...d.grants.filter((g) => g.role === "receives").map((g) => `Used by received share ${g.partner}`),
    ...d.egress.map((e) => `Used by egress ${e}`),
    ...d.codes.map((c) => `Used by join code ${c}`),
  ];
}

// ---- dry runs --------------------------------------------------------------------------------------

const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

// Delete's dry run: the devices the tag comes off, or null when the answer has no such list.
export function deleteWould(would: unknown): string[] | null {
  return isRec(would) && Array.isArray(would["devices"]) ? strs(would["devices"]) : null;
}

export interface Effect {
  changed: string[];
  lines: string[];
}
// Tagging's dry run: the devices whose tags change and the lines of what that does; null when
// the answer can't be read.
export function tagEffect(would: unknown, mode: "add" | "remove"): Effect | null {
  if (!isRec(would) || !Array.isArray(would["changed"])) return null;
  const changed = strs(would["changed"]);
  if (changed.length === 0) return { changed, lines: [] };
  const lines = [
    ...strs(would["opens"]).map((r) => `Opens rule ${r} to them`),
    ...strs(would["closes"]).map((r) => `Closes rule ${r} to them`),
    mode === "add" ? "Applies at each device\u2019s next check-in" : "Stops working as each device updates",
  ];
  return { changed, lines };
}

// The zones whose devices a share may reach, from `fwzone list`.
export function shareableZones(v: unknown): Set<string> {
  const list = Array.isArray(v) ? v : isRec(v) && Array.isArray(v["zones"]) ? v["zones"] : [];
  const out = new Set<string>();
  for (const z of list) if (isRec(z) && typeof z["name"] === "string" && z["shareable"] === true) out.add(z["name"]);
  return out;
}

// The live shares this org gives, by tag, from `grant list`: the partners each tag goes to (for
// "Used by" and a Tech's refusal) and, for the tag's panel, each partner with the share's ports
// as port/protocol.
export interface SharedWith {
  partner: string;
  ports: string;
}
export function sharesByTag(v: unknown): { partners: Map<string, string[]>; sharedWith: Map<string, SharedWith[]> } {
  const partners = new Map<string, string[]>();
  const sharedWith = new Map<string, SharedWith[]>();
  const list = Array.isArray(v) ? v : isRec(v) && Array.isArray(v["grants"]) ? v["grants"] : [];
  for (const g of list) {
    if (!isRec(g) || g["role"] !== "grantor") continue;
    const st = String(g["state"] ?? "");
    if (st !== "offered" && st !== "accepted" && st !== "active") continue;
    const peer = isRec(g["peer"]) ? g["peer"] : {};
    const name = String(peer["display_name"] ?? "") || String(peer["handle"] ?? "") || String(g["grantee"] ?? "");
    const res = isRec(g["resources"]) ? g["resources"] : {};
    const groups = Array.isArray(res["groups"]) ? res["groups"] : [];
    const ports = (Array.isArray(g["ports"]) ? g["ports"] : [])
      .filter(isRec)
      .map((p) => `${String(p["port"] ?? "")}/${String(p["proto"] ?? "tcp")}`)
      .join(", ");
    for (const t of groups) {
      if (typeof t !== "string") continue;
      const have = partners.get(t) ?? [];
      if (name !== "" && !have.includes(name)) have.push(name);
      partners.set(t, have);
      sharedWith.set(t, [...(sharedWith.get(t) ?? []), { partner: name, ports }]);
    }
  }
  return { partners, sharedWith };
}
