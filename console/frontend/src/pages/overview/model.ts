// The Overview's pure pieces: reading control's answers, the counts of Needs you, the control
// plane and agent panels, At a glance, the join rows and the Control plane page's verdicts.
// Nothing here reads the window state; the page hands in what it holds.

export type Rec = Record<string, unknown>;
export const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// A count from control: a positive number, rounded down; anything else counts as none.
export function cnt(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// ---- the overview -------------------------------------------------------------------------------

export interface Needs {
  device_approvals: number;
  admin_device_requests: number;
  tech_requests: number;
  owner_approvals: number;
}
export interface Convergence {
  drifting: number;
  converged: number | null; // null when the answer left it out
  unknown: number;
  stragglers: number;
}
export interface OverviewRec {
  needs: Needs;
  convergence: Convergence;
}

export function toOverview(v: unknown): OverviewRec | null {
  if (!isRec(v)) return null;
  const n = isRec(v["needs"]) ? v["needs"] : {};
  const c = isRec(v["convergence"]) ? v["convergence"] : {};
  return {
    needs: {
      device_approvals: cnt(n["device_approvals"]),
      admin_device_requests: cnt(n["admin_device_requests"]),
      tech_requests: cnt(n["tech_requests"]),
      owner_approvals: cnt(n["owner_approvals"]),
    },
    convergence: {
      drifting: cnt(c["drifting"]),
      converged: typeof c["converged"] === "number" ? cnt(c["converged"]) : null,
      unknown: cnt(c["unknown"]),
      stragglers: cnt(c["stragglers"]),
    },
  };
}

// ---- Needs you ------------------------------------------------------------------------------------

export interface NeedRow {
  kind: "setup" | "join" | "devices" | "requests" | "owner" | "offers" | "deletion" | "quiet";
  title: string;
  sub: string;
  button?: string;
  join?: JoinRow;
  approval?: string;
}

export interface Offer {
  id: string;
  partner: string;
  partner_name: string;
}
export function toOffers(v: unknown): Offer[] {
  const src = isRec(v) ? v["incoming_offers"] : v;
  return list(src)
    .filter(isRec)
    .map((o) => ({ id: str(o["id"]), partner: str(o["partner"]), partner_name: str(o["partner_name"]) }));
}

// A waiting Owner approval from approval list: its id and purpose.
export interface OwnerWait {
  id: string;
  purpose: string;
}
export function subjectOf(v: unknown): Rec | null {
  if (isRec(v)) return v;
  if (typeof v === "string") {
    try {
      const parsed: unknown = JSON.parse(atob(v));
      return isRec(parsed) ? parsed : null;
    } catch {
      return null;
    }
  }
  return null;
}
export function toOwnerWaits(v: unknown): OwnerWait[] {
  const out: OwnerWait[] = [];
  for (const r of list(v)) {
    if (!isRec(r) || str(r["kind"]) !== "anchor-use" || str(r["state"]) !== "pending") continue;
    const s = subjectOf(r["subject"]);
    out.push({ id: str(r["id"]), purpose: str(s?.["purpose"]) });
  }
  return out;
}

export function possessive(name: string): string {
  return /s$/i.test(name) ? `${name}\u2019` : `${name}\u2019s`;
}

export function purposeWords(purpose: string, org: string): string {
  if (purpose === "registry:register") return `register ${org} in the Orvane registry`;
  if (purpose === "org-retire") return `delete ${possessive(org)} keys`;
  return purpose;
}

export type SetupState = "unregistered" | "pending" | "first-devices" | "";

export interface NeedsInput {
  role: string; // "" unknown
  org: string; // the org's name
  overview: OverviewRec | null;
  setup: SetupState;
  joins: JoinRow[];
  offers: Offer[] | null;
  owner: OwnerWait[] | null; // approval list, when read
  deleting?: { waits: number } | null;
}

export interface NeedsOut {
  rows: NeedRow[];
  count: string;
}

export function needsYou(i: NeedsInput): NeedsOut {
  if (i.deleting) {
    if (i.role === "owner" || i.role === "") {
      const rows: NeedRow[] = [];
      for (let k = 0; k < i.deleting.waits; k++)
        rows.push({ kind: "owner", title: "1 Owner approval", sub: `delete ${possessive(i.org)} keys · you sign`, button: "Review" });
      return { rows, count: rows.length > 0 ? `${rows.length} waiting` : "nothing" };
    }
    return { rows: [{ kind: "deletion", title: "Being deleted", sub: "nothing else waits on you" }], count: "nothing" };
  }
  if (i.role === "viewer") return { rows: [{ kind: "quiet", title: "Nothing waits for a Viewer", sub: "" }], count: "nothing" };
  const rows: NeedRow[] = [];
  let waiting = 0;
  if (i.setup === "unregistered") {
    rows.push({ kind: "setup", title: `Set up ${i.org}`, sub: "not registered", button: "Set up" });
  } else if (i.setup === "pending") {
    rows.push({ kind: "setup", title: `Approve ${possessive(i.org)} registration`, sub: "waiting · you sign", button: "Approve" });
    waiting++;
  } else if (i.setup === "first-devices") {
    rows.push({ kind: "setup", title: "Add the first devices", sub: "", button: "Add a device" });
  }
  for (const j of i.joins) rows.push({ kind: "join", title: j.title, sub: j.sub, button: "Revoke", join: j });
  const o = i.overview;
  if (o) {
    const d = o.needs.device_approvals;
    if (d > 0) {
      rows.push({ kind: "devices", title: plural(d, "device waiting for approval", "devices waiting for approval"), sub: "", button: "Review" });
      waiting += d;
    }
    const ad = o.needs.admin_device_requests;
    const tr = o.needs.tech_requests;
    if (ad + tr > 0) {
      const parts: string[] = [];
      if (ad > 0) parts.push(plural(ad, "admin device", "admin devices"));
      if (tr > 0) parts.push(plural(tr, "tech request", "tech requests"));
      rows.push({ kind: "requests", title: plural(ad + tr, "approval waiting", "approvals waiting"), sub: parts.join(" · "), button: "Review" });
      waiting += ad + tr;
    }
    // The registration's own approval is the setup row's; it isn't counted again here.
    const ownReg = i.setup === "pending";
    let owners = o.needs.owner_approvals;
    let purposes = (i.owner ?? []).map((w) => w.purpose);
    if (ownReg) {
      const at = purposes.indexOf("registry:register");
      if (at >= 0) purposes = [...purposes.slice(0, at), ...purposes.slice(at + 1)];
      if (owners > 0) owners--;
    }
    if (owners > 0) {
      const words = purposes.slice(0, owners).map((p) => purposeWords(p, i.org));
      rows.push({
        kind: "owner",
        title: owners === 1 ? "1 Owner approval" : `${owners} Owner approvals`,
        sub: [...words, "you sign"].join(" · "),
        button: "Review",
      });
      waiting += owners;
    }
  }
  const offers = i.offers ?? [];
  if (offers.length > 0) {
    const senders = new Set(offers.map((x) => x.partner_name || x.partner).filter((x) => x !== ""));
    const one = senders.size === 1 ? `${[...senders][0]} offers access · ` : "";
    rows.push({ kind: "offers", title: plural(offers.length, "offer to review", "offers to review"), sub: `${one}Sharing, Received`, button: "Review" });
  }
  let count: string;
  if (!o) count = "unknown";
  else if (rows.length === 0) count = "nothing";
  else count = waiting > 0 ? `${waiting} waiting` : "nothing";
  return { rows, count };
}

// ---- joins ----------------------------------------------------------------------------------------

export interface JoinKey {
  kid: string;
  state: string;
}
export interface Join {
  id: string;
  user: string;
  name: string;
  computer: string;
  role: string;
  invited_by: string;
  approved_device: boolean;
  removed: boolean;
  joined_at: string;
  tpm: boolean | null;
  admin: JoinKey | null;
  tech: JoinKey | null;
}
export interface JoinRow extends Join {
  title: string;
  sub: string;
}

function keyOf(v: unknown): JoinKey | null {
  if (!isRec(v) || str(v["kid"]) === "") return null;
  return { kid: str(v["kid"]), state: str(v["state"]) };
}
export function toJoins(v: unknown): Join[] {
  return list(v)
    .filter(isRec)
    .map((j) => ({
      id: str(j["id"]),
      user: str(j["user"]),
      name: str(j["name"]),
      computer: str(j["computer"]),
      role: str(j["role"]),
      invited_by: str(j["invited_by"]),
      approved_device: j["approved_device"] === true,
      removed: j["removed"] === true,
      joined_at: str(j["joined_at"]),
      tpm: typeof j["tpm_proven"] === "boolean" ? (j["tpm_proven"] as boolean) : null,
      admin: keyOf(j["admin_device"]),
      tech: keyOf(j["tech_device"]),
    }));
}

export const live = (k: JoinKey | null): boolean => !!k && (k.state === "approved" || k.state === "pending");

export function ageWords(at: string, now: number): string {
  const t = Date.parse(at);
  if (Number.isNaN(t)) return "";
  const m = Math.max(0, Math.floor((now - t) / 60_000));
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = Math.floor(h / 24);
  return d === 1 ? "1 day ago" : `${d} days ago`;
}

// The joins Needs you shows: those whose invite approved the computer, not removed, with a key
// still live.
export function joinRows(joins: Join[], me: string, now: number): JoinRow[] {
  return joins
    .filter((j) => j.approved_device && !j.removed && (live(j.admin) || live(j.tech)))
    .map((j) => {
      const key = (live(j.admin) ? j.admin : j.tech)!;
      const parts = [
        `key ${key.kid.slice(0, 8)}`,
        j.role,
        j.invited_by !== "" && j.invited_by === me ? "your invite approved this computer" : "an invite approved this computer",
        ageWords(j.joined_at, now),
      ].filter((p) => p !== "");
      const tpm = j.tpm === null ? "" : ` · TPM proven: ${j.tpm ? "yes" : "no"}`;
      return { ...j, title: `${j.name} joined${j.computer !== "" ? ` on ${j.computer}` : ""}`, sub: parts.join(" · ") + tpm };
    });
}

export interface RevokeStep {
  noun: string;
  verb: string;
  flags: { name: string; value: string }[];
  key: "console key" | "tunnel key";
}
// The revokes a join's card runs, in their order: the tunnel key, then the console key.
export function revokeSteps(j: Join, withUser: boolean): RevokeStep[] {
  const out: RevokeStep[] = [];
  if (live(j.tech))
    out.push({
      noun: "tech",
      verb: "revoke",
      flags: [{ name: "kid", value: j.tech!.kid }, ...(withUser && j.user !== "" ? [{ name: "user", value: j.user }] : [])],
      key: "tunnel key",
    });
  if (live(j.admin)) out.push({ noun: "admin-device", verb: "revoke", flags: [{ name: "kid", value: j.admin!.kid }], key: "console key" });
  return out;
}

export function article(word: string): string {
  return /^[aeiou]/i.test(word) ? "an" : "a";
}
export function joinKeys(keys: string[]): string {
  // the console key named first, as a person says it
  const order = ["console key", "tunnel key"];
  const sorted = [...keys].sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return sorted.join(" and ");
}
export function revokeLine(org: string, j: Join, steps: RevokeStep[]): string {
  const keys = joinKeys(steps.map((s) => s.key));
  const first = j.name.split(/\s+/)[0] ?? j.name;
  return `${org} · ${possessive(j.name)} ${keys} ${steps.length === 1 ? "stops" : "stop"} working; ${first} stays ${article(j.role)} ${j.role}`;
}

// ---- the control plane ----------------------------------------------------------------------------

export interface Head {
  text: string;
  title?: string;
  kind: "drift" | "ok" | "unknown";
}
export function convergenceHead(o: OverviewRec | null): Head {
  if (o && o.convergence.drifting > 0) return { text: `${o.convergence.drifting} drifting`, kind: "drift" };
  if (o && o.convergence.converged !== null && o.convergence.unknown === 0 && o.convergence.stragglers === 0)
    return { text: "converged", kind: "ok" };
  return { text: "—", title: "Not known: the overview couldn’t say every node is converged", kind: "unknown" };
}

export interface Plan {
  active: Record<string, number>;
  missing: string[];
}
export function toPlan(v: unknown): Plan | null {
  if (!isRec(v)) return null;
  const active: Record<string, number> = {};
  if (isRec(v["active"])) for (const [k, n] of Object.entries(v["active"])) active[k] = cnt(n);
  return { active, missing: list(v["missing"]).map(str).filter((x) => x !== "") };
}

const LH_KINDS = ["lighthouse", "fedlighthouse"];
export interface PlanRow {
  text: string;
  tone: "gold" | "grey" | "";
}
export function lighthousesRow(p: Plan | null): PlanRow {
  if (!p) return { text: "—", tone: "" };
  const active = LH_KINDS.reduce((n, k) => n + (p.active[k] ?? 0), 0);
  const missing = p.missing.filter((k) => LH_KINDS.includes(k)).length;
  return { text: `${active} of ${active + missing}`, tone: missing > 0 ? "gold" : active === 0 ? "grey" : "" };
}
export function relaysRow(p: Plan | null): PlanRow {
  if (!p) return { text: "—", tone: "" };
  return { text: String(p.active["relay"] ?? 0), tone: "" };
}

// ---- the agent panel --------------------------------------------------------------------------------

// Versions compare part by part: numbers as numbers, other parts as text.
export function compareVersions(a: string, b: string): number {
  const pa = a.split(/[.\-+]/);
  const pb = b.split(/[.\-+]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    const nx = /^\d+$/.test(x);
    const ny = /^\d+$/.test(y);
    if (nx && ny) {
      const d = Number(x) - Number(y);
      if (d !== 0) return d < 0 ? -1 : 1;
    } else if (x !== y) {
      if (nx !== ny) return nx ? 1 : -1;
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

export interface AgentDev {
  kind: string;
  status: string;
  version: string;
  ring: string;
}
export interface VersionLine {
  text: string;
  tip: string;
}
const ordinary = (d: AgentDev): boolean => (d.kind === "endpoint" || d.kind === "mobile" || d.kind === "") && d.status === "active";

export function versionLine(devs: AgentDev[]): VersionLine {
  const act = devs.filter(ordinary);
  if (act.length === 0) return { text: "No devices yet", tip: "" };
  const reporting = act.filter((d) => d.version !== "");
  const silent = act.length - reporting.length;
  const tip = silent > 0 ? plural(silent, "device hasn't reported a version yet.", "devices haven't reported a version yet.") : "";
  if (reporting.length === 0) return { text: "Not reported yet", tip };
  const by = new Map<string, number>();
  for (const d of reporting) by.set(d.version, (by.get(d.version) ?? 0) + 1);
  let best = "";
  let most = 0;
  for (const [v, n] of by) if (n > most || (n === most && compareVersions(v, best) > 0)) [best, most] = [v, n];
  const others = reporting.length - most;
  const rest = others > 0 ? ` · ${plural(others, "on another version", "on other versions")}` : "";
  return { text: `${best} · ${most} of ${reporting.length}${rest}`, tip };
}

export interface Pin {
  component: string;
  version: string;
  ring: string;
  expires_at: string;
}
export function toPins(v: unknown): Pin[] {
  const src = isRec(v) ? v["overrides"] : null;
  return list(src)
    .filter(isRec)
    .map((p) => ({ component: str(p["component"]), version: str(p["version"]), ring: str(p["ring"]), expires_at: str(p["expires_at"]) }));
}

export const LADDER_TIP =
  "Orvane's release ladder: every release reaches canary first, then early +3 days, main +7 days, late +18 days. Every device follows the org's ring.";

export function ringWord(r: string): string {
  return r === "default" || r === "" ? "main" : r;
}
function day(at: string): string {
  return at.slice(0, 10);
}
export function updatesLine(orgRing: string, devs: AgentDev[], pins: Pin[], now: number): VersionLine {
  const own = devs.filter((d) => ordinary(d) && d.ring !== "" && d.ring !== orgRing);
  const livePins = pins.filter((p) => {
    const t = Date.parse(p.expires_at);
    return p.expires_at === "" || (!Number.isNaN(t) && t > now);
  });
  if (own.length === 0 && livePins.length === 0) return { text: `Default · ${ringWord(orgRing)}`, tip: LADDER_TIP };
  const parts: string[] = [];
  if (own.length > 0) {
    const rings = [...new Set(own.map((d) => d.ring))].join(", ");
    parts.push(`${own.length} ${own.length === 1 ? "device on its own ring (" : "devices on their own ring ("}${rings})`);
  }
  if (livePins.length > 0) {
    const each = livePins.map((p) => `${p.component} ${p.version} on ${p.ring} until ${day(p.expires_at)}`).join(", ");
    parts.push(`${livePins.length} ${livePins.length === 1 ? "pin (" : "pins ("}${each})`);
  }
  return { text: "Custom", tip: `Not every device is on the org's ring: ${parts.join(" · ")}.` };
}

// ---- At a glance --------------------------------------------------------------------------------

export interface Code {
  kind: string;
  cap: number;
  uses: number;
  revoked: boolean;
  expires_at: string;
}
export function toCodes(v: unknown): Code[] {
  return list(v)
    .filter(isRec)
    .map((c) => ({
      kind: str(c["kind"]),
      cap: typeof c["cap"] === "number" ? (c["cap"] as number) : 0,
      uses: typeof c["uses"] === "number" ? (c["uses"] as number) : 0,
      revoked: c["revoked"] === true,
      expires_at: str(c["expires_at"]),
    }));
}
export function activeCodes(codes: Code[], now: number): number {
  return codes.filter((c) => {
    if (c.kind !== "device" && c.kind !== "fleet") return false;
    if (c.revoked) return false;
    if (c.cap > 0 && c.uses >= c.cap) return false;
    const t = Date.parse(c.expires_at);
    return c.expires_at === "" || (!Number.isNaN(t) && t > now);
  }).length;
}

export function namesTile(names: { state: string }[]): string {
  const own = names.filter((n) => n.state === "internal" || n.state === "gated");
  const shared = names.filter((n) => n.state === "gated").length;
  return `${plural(own.length, "name", "names")} · ${shared} shared`;
}

// ---- the Control plane page -------------------------------------------------------------------------

export interface Verdict {
  device: string;
  doc: string;
  state: string;
}
export function toVerdicts(v: unknown): Verdict[] {
  const src = isRec(v) ? v["verdicts"] : v;
  return list(src)
    .filter(isRec)
    .map((x) => ({ device: str(x["device"]), doc: str(x["doc"]), state: str(x["state"]) }));
}
// A node's Config from the last Check now: failed beats drifting; in step when every verdict is.
export function nodeConfig(device: string, report: Verdict[] | null): string {
  if (report === null) return "—";
  const mine = report.filter((v) => v.device === device).map((v) => v.state);
  if (mine.length === 0) return "unknown";
  if (mine.includes("APPLY-FAILED")) return "failed";
  if (mine.includes("DRIFT")) return "drifting";
  if (mine.every((s) => s === "CONVERGED" || s === "NO-CONFIG")) return "in step";
  return "unknown";
}

export function kindWord(kind: string): string {
  if (kind === "fedlighthouse") return "federation lighthouse";
  return kind;
}

// The command-line notice's command for a gateway or a site relay.
export function ignitionCommand(org: string, kind: "gateway" | "relay", site: string): string {
  const parts = ["orvane edge ignition", `--org ${org}`, `--kind ${kind}`, `--name <${kind}-name>`];
  if (kind === "gateway") parts.push(`--site ${site !== "" ? site : "<site>"}`);
  parts.push("--image <orvane-gateway-image@sha256:...>", "--control_url <control-url>");
  if (kind === "gateway") parts.push("--nat64_image <orvane-nat64-image@sha256:...>");
  return parts.join(" ");
}

// The title bar's crumb: the org's name, and " · home org" when the person's home org (as me show
// names it: a handle or an id) is this org.
export function overviewCrumb(name: string, homeOrg: string, thisOrg: (string | undefined)[]): string {
  const home = homeOrg !== "" && thisOrg.some((o) => o !== undefined && o !== "" && o === homeOrg);
  return home ? `${name} \u00b7 home org` : name;
}

// The command-line notice's title: a gateway opened from a site says where.
export function noticeTitle(kind: "gateway" | "relay", site: string): string {
  return kind === "gateway" ? `Add a gateway${site !== "" ? ` at ${site}` : ""}` : "Add a site relay";
}

// ---- Get started ------------------------------------------------------------------------------------

// A grant as the sharing tracks read it: which side this org is on, its state, whether the
// partner lets this org pick its own tags and how many it picked.
export interface GrantLite {
  received: boolean;
  state: string;
  picks: boolean;
  picked: number;
}
export function toGrantsLite(v: unknown): GrantLite[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter(isRec).map((g) => {
    const role = str(g["role"]);
    const dir = str(g["direction"]);
    const groups = g["grantee_groups"] ?? g["groups"];
    return {
      received: role === "grantee" || dir === "received",
      state: str(g["state"]),
      picks: g["partner_picks"] === true || g["partner_picks"] === 1,
      picked: Array.isArray(groups) ? groups.length : 0,
    };
  });
}
const taken = (g: GrantLite) => g.state === "active" || g.state === "accepted";

export interface ShareStep {
  title: string;
  done: boolean;
  button?: string;
  act?: "allow" | "review" | "pick" | "tag" | "move" | "offer";
}

// The Work with others track, or null while its reads haven't answered.
export function clientSteps(intake: { mode: string; allowed: number } | null | undefined, grants: GrantLite[] | null | undefined): ShareStep[] | null {
  if (!intake || !grants) return null;
  const mine = grants.filter((g) => g.received);
  const accepted = mine.filter(taken);
  const pickable = mine.some((g) => g.picks && g.state !== "");
  return [
    { title: "Allow others to connect", done: intake.mode === "anyone" || (intake.mode === "allowed" && intake.allowed > 0), button: "Allow an org", act: "allow" },
    { title: "Accept their share", done: accepted.length > 0, button: "Review", act: "review" },
    { title: "Pick your devices", done: accepted.some((g) => g.picked > 0), ...(pickable ? { button: "Pick a tag", act: "pick" as const } : {}) },
    { title: "What you can reach", done: mine.some((g) => g.state === "active") },
  ];
}

export interface TagLite {
  name: string;
  built_in: boolean;
}
export interface DevLite {
  zone: string;
  groups: string[];
}
// The Share with others track, or null while its reads haven't answered.
export function shareSteps(
  tags: TagLite[] | null | undefined,
  shareable: Set<string> | null | undefined,
  devices: DevLite[] | null | undefined,
  grants: GrantLite[] | null | undefined,
): ShareStep[] | null {
  if (!tags || !shareable || !devices || !grants) return null;
  const own = new Set(tags.filter((t) => !t.built_in).map((t) => t.name));
  const tagged = devices.filter((d) => d.groups.some((g) => own.has(g)));
  const given = grants.filter((g) => !g.received);
  return [
    { title: "Tag the computer", done: tagged.length > 0, button: "Add a tag", act: "tag" },
    { title: "Put it in a shareable zone", done: tagged.some((d) => shareable.has(d.zone)), button: "Move a device", act: "move" },
    { title: "Offer it", done: given.length > 0, button: "Offer access", act: "offer" },
    { title: "They accept", done: given.some(taken) },
  ];
}


export const HIDDEN_KEY = "orvane.console.getstarted.hidden";
export interface Store {
  getItem(k: string): string | null;
  setItem(k: string, v: string): void;
}
export function hiddenOrgs(store: Store | null, mem: string[]): string[] {
  if (!store) return mem;
  try {
    const v: unknown = JSON.parse(store.getItem(HIDDEN_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}
export function setHidden(store: Store | null, mem: string[], org: string, hide: boolean): string[] {
  const now = hiddenOrgs(store, mem).filter((o) => o !== org);
  if (hide) now.push(org);
  if (store) {
    try {
      store.setItem(HIDDEN_KEY, JSON.stringify(now));
    } catch {
      /* storage full or off: this window only */
    }
  }
  return now;
}

export { peopleOf } from "../../frame/people";
