// The org switcher's rows, worked out from `me show`, the saved sign-ins, the deletion records
// and what is typed. Pure: the switcher draws what this gives.
import { type SavedProfile, badge, secondLine as savedLine, shownName } from "../signin/rules";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter(isRec) : []);

export const NOT_VERIFIED_TIP = "Its owner named it; the registry hasn’t checked the name.";

export type RowKind = "home" | "org" | "new" | "signin" | "create" | "add";

export interface OrgRow {
  key: string;
  kind: RowKind;
  name: string;
  line: string;
  badge: { mark: boolean; letter: string; colour: string };
  notVerified: boolean;
  mark: "" | "New" | "being deleted";
  role: string; // "Admin"; "" when unknown
  id: string; // org id
  ref: string; // what UseOrg and --to take: the handle, else the id
  here: boolean; // the org shown now
  file: string; // a saved sign-in's file
  hit: [number, number] | null; // the typed letters within the name
}

export interface Section {
  heading: string;
  rows: OrgRow[];
}

export interface RowFacts {
  me: Rec | null; // me show's whole result
  org: string; // S.org: the org commands send
  saved: readonly SavedProfile[];
  deleting: (id: string) => boolean;
  q: string;
  registryDomain: string;
}

const ROLE_RANK: Record<string, number> = { viewer: 1, tech: 2, admin: 3, owner: 4 };

function roleOf(e: Rec): string {
  const roles = Array.isArray(e["roles"]) ? (e["roles"] as unknown[]).map(str) : [str(e["role"])];
  let best = "";
  for (const r of roles) if ((ROLE_RANK[r] ?? 0) > (ROLE_RANK[best] ?? 0)) best = r;
  return best;
}
const roleWord = (r: string): string => (r === "" ? "" : r[0]!.toUpperCase() + r.slice(1));

export const idOf = (e: Rec): string => str(e["org"]) || str(e["id"]);
const displayName = (e: Rec): string => (str(e["display_name"]) || str(e["name"])).trim();
export const entryName = (e: Rec): string => displayName(e) || str(e["handle"]) || idOf(e);

// Verified means registered and not named by its owner: any other display name is the owner's own.
export function notVerified(e: Rec): boolean {
  if (displayName(e) === "") return false;
  const registered = str(e["registry_state"]) === "registered";
  return !(registered && e["named_by_owner"] !== true);
}

// The second line: the full handle when registered; the handle and "not registered" when the
// registry state is known but not registered; else the handle or id.
export function rowLine(e: Rec, domain: string): string {
  const h = str(e["handle"]);
  const state = str(e["registry_state"]);
  if (h !== "" && state === "registered") return `${h}.${domain}`;
  if (h !== "" && state !== "") return `${h} · not registered`;
  return h || idOf(e);
}

function hitOf(name: string, q: string): [number, number] | null {
  const t = q.trim().toLowerCase();
  if (t === "") return null;
  const at = name.toLowerCase().indexOf(t);
  return at < 0 ? null : [at, at + t.length];
}

const names = (e: Rec): string[] => [idOf(e), str(e["handle"])].filter((x) => x !== "");

// The sections in their order; with text typed, only the orgs whose names hold it, under one
// heading that counts them.
export function switcherSections(f: RowFacts): Section[] {
  const me = f.me ?? {};
  const orgs = list(me["orgs"]);
  const others = list(me["others"]);
  const home = str(me["home_org"]);
  const q = f.q.trim();
  const isHome = (e: Rec): boolean => home !== "" && names(e).includes(home);
  const here = (e: Rec): boolean => f.org !== "" && names(e).includes(f.org);
  const byName = (a: Rec, b: Rec): number => entryName(a).localeCompare(entryName(b));

  const row = (e: Rec, kind: RowKind, colour: number): OrgRow => {
    const name = entryName(e);
    const id = idOf(e);
    return {
      key: `org:${id}`,
      kind,
      name,
      line: rowLine(e, f.registryDomain),
      badge: kind === "home" ? { mark: true, letter: "", colour: "forest" } : { mark: false, ...badge(name, colour) },
      notVerified: notVerified(e),
      mark: f.deleting(id) ? "being deleted" : kind === "new" ? "New" : "",
      role: roleWord(roleOf(e)),
      id,
      ref: str(e["handle"]) || id,
      here: here(e),
      file: "",
      hit: hitOf(name, q),
    };
  };

  const homeEntry = orgs.find((e) => isHome(e) && e["need"] === undefined);
  const worked = orgs.filter((e) => e !== homeEntry && e["need"] === undefined && roleOf(e) !== "").sort(byName);
  const listed = new Set([...(homeEntry ? [homeEntry] : []), ...worked].map(idOf));
  // Gained since the sign-in: a passkey adds them. An org only an SSO sign-in opens isn't listed.
  const gained = others.filter((e) => str(e["need"]) === "passkey" && roleOf(e) !== "" && !listed.has(idOf(e))).sort(byName);

  let turn = 0;
  const homeRows = homeEntry ? [row(homeEntry, "home", 0)] : [];
  const workRows = worked.map((e) => row(e, "org", turn++));
  const newRows = gained.map((e) => row(e, "new", turn++));

  if (q !== "") {
    const found = [...homeRows, ...workRows, ...newRows].filter((r) => r.hit !== null);
    return [{ heading: found.length === 1 ? "1 match" : `${found.length} matches`, rows: found }];
  }

  // Other sign-ins: not the one in use, and not an org of this sign-in on the same controller.
  const cur = f.saved.find((p) => p.current) ?? null;
  const mine = new Set([...orgs, ...others].flatMap(names));
  // Rows that aren't orgs of this sign-in: no role, no marks, nothing to switch to.
  const plain = (key: string, kind: RowKind, name: string, line: string, b: OrgRow["badge"], file = ""): OrgRow => ({
    key,
    kind,
    name,
    line,
    badge: b,
    notVerified: false,
    mark: "",
    role: "",
    id: "",
    ref: "",
    here: false,
    file,
    hit: null,
  });
  const signins = f.saved
    .filter((p) => !p.current && !(cur && p.api === cur.api && mine.has(p.org)))
    .map((p, i) => {
      const name = shownName(p, null);
      return plain(`signin:${p.file}`, "signin", name, savedLine(p, null), { mark: false, ...badge(name, i) }, p.file);
    });
  const plus = { mark: false, letter: "+", colour: "plus" };
  const foot = (kind: "create" | "add", name: string, line: string): OrgRow => plain(kind, kind, name, line, plus);
  const out: Section[] = [];
  if (homeRows.length > 0) out.push({ heading: "Your home org", rows: homeRows });
  if (workRows.length + newRows.length > 0) out.push({ heading: "Orgs you work in", rows: [...workRows, ...newRows] });
  if (signins.length > 0) out.push({ heading: "Your other sign-ins", rows: signins });
  out.push({
    heading: "",
    rows: [foot("create", "Create an org", "a new org, with its own Owner sign-in"), foot("add", "Add a controller", "another org’s address and org")],
  });
  return out;
}

export function flatRows(sections: readonly Section[]): OrgRow[] {
  return sections.flatMap((s) => s.rows);
}

// The highlight after the list changed: on the same row when it is still there, else kept in range.
export function keepHighlight(before: readonly OrgRow[], hi: number, after: readonly OrgRow[]): number {
  const key = before[hi]?.key;
  const at = key === undefined ? -1 : after.findIndex((r) => r.key === key);
  if (at >= 0) return at;
  return Math.max(0, Math.min(hi, after.length - 1));
}

// ↑↓ move through every row, the foot's included, stopping at either end.
export function moveHighlight(hi: number, by: number, count: number): number {
  if (count === 0) return 0;
  return Math.max(0, Math.min(count - 1, hi + by));
}

// The orgs me show opens, as it gives them.
export function meOrgs(me: Rec | null): Rec[] {
  return list(me?.["orgs"]);
}

// The org ids me show lists (open and not yet open): the cache keeps only these.
export function listedOrgs(me: Rec | null): string[] {
  return [...list(me?.["orgs"]), ...list(me?.["others"])].map(idOf).filter((x) => x !== "");
}

// Whether the org (a row's id) is still among the sign-in's open orgs.
export function stillListed(me: Rec | null, id: string): boolean {
  return list(me?.["orgs"]).some((e) => idOf(e) === id && e["need"] === undefined);
}
