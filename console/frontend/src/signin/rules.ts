// The sign-in screens' pure rules: form fields, what the saved sign-ins show, and which screen
// follows which answer. The screens draw from these; nothing here calls the bridge.
import { hostOf } from "../words";
import { HOSTED_API, HOSTED_AUD, REGISTRY_DOMAIN } from "./settings";

const str = (v: unknown): string => (typeof v === "string" ? v : "");
export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// ---- Addresses ---------------------------------------------------------------------------

export function isHosted(api: string): boolean {
  return api.trim().replace(/\/+$/, "") === HOSTED_API;
}

// ---- Set up this computer, I have an invite, Add a controller ----------------------------

export interface SetupForm {
  link: string;
  api: string;
  org: string;
  aud: string;
  rp: string;
  audTyped: boolean;
  rpTyped: boolean;
}

export function freshSetup(): SetupForm {
  return { link: "", api: HOSTED_API, org: "", aud: HOSTED_AUD, rp: hostOf(HOSTED_API), audTyped: false, rpTyped: false };
}

// Typing the address fills the Controller ID and the passkey site until either is typed by hand.
export function typeApi(f: SetupForm, api: string): SetupForm {
  const next = { ...f, api };
  if (!f.audTyped) next.aud = isHosted(api) ? HOSTED_AUD : "";
  if (!f.rpTyped) next.rp = hostOf(api);
  return next;
}

export function typeAud(f: SetupForm, aud: string): SetupForm {
  return { ...f, aud, audTyped: true };
}

export function typeRp(f: SetupForm, rp: string): SetupForm {
  return { ...f, rp, rpTyped: true };
}

export type SetupMode = "setup" | "invite" | "add" | "another";

// Continue needs the org typed (or, on I have an invite, a link) and nothing running.
export function canContinue(f: SetupForm, mode: SetupMode, busy: boolean): boolean {
  if (busy) return false;
  if (mode === "invite") return f.link.trim() !== "" || f.org.trim() !== "";
  return f.org.trim() !== "";
}

export type ContinueStep = { kind: "join" } | { kind: "more" } | { kind: "make"; profile: NewProfile };

export interface NewProfile {
  api: string;
  org: string;
  aud: string;
  rp_id: string;
  another?: boolean;
}

// What Continue does with the form as it stands.
export function continueStep(f: SetupForm, mode: SetupMode): ContinueStep {
  if (f.link.trim() !== "" && mode !== "add" && mode !== "another") return { kind: "join" };
  if (f.aud.trim() === "") return { kind: "more" };
  const profile: NewProfile = { api: f.api.trim(), org: f.org.trim(), aud: f.aud.trim(), rp_id: f.rp.trim() };
  if (mode === "another") profile.another = true;
  return { kind: "make", profile };
}

// "This computer makes its own key in its TPM for acme on control.example."
export function keySummary(f: SetupForm): string {
  const org = f.org.trim() !== "" ? f.org.trim() : "the org";
  return `This computer makes its own key in its TPM for ${org} on ${hostOf(f.api) || "the controller"}.`;
}

// ---- Saved sign-ins ------------------------------------------------------------------------

export interface SavedProfile {
  file: string;
  org: string;
  api: string;
  host: string;
  aud: string;
  rp_id?: string;
  signed_in: boolean;
  current: boolean;
  used: string;
  name: string;
  where?: string;
}

export function savedProfiles(v: unknown): SavedProfile[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isRecord).map((r) => {
    const p: SavedProfile = {
      file: str(r["file"]),
      org: str(r["org"]),
      api: str(r["api"]),
      host: str(r["host"]),
      aud: str(r["aud"]),
      signed_in: r["signed_in"] === true,
      current: r["current"] === true,
      used: str(r["used"]),
      name: str(r["name"]),
    };
    if (str(r["rp_id"]) !== "") p.rp_id = str(r["rp_id"]);
    if (str(r["where"]) !== "") p.where = str(r["where"]);
    return p;
  });
}

// What the current `me show` says of the org in use: its name and full handle.
export interface MeOrg {
  name: string;
  fullHandle: string;
}

export function shownName(p: SavedProfile, me: MeOrg | null): string {
  if (p.current && me && me.name !== "") return me.name;
  if (p.name !== "") return p.name;
  return p.where ?? p.org;
}

export function secondLine(p: SavedProfile, me: MeOrg | null): string {
  const org = p.current && me && me.fullHandle !== "" ? me.fullHandle : p.where ?? p.org;
  return `${org} · ${p.host}`;
}

// The badge: the name's first letter on one of four brand colours by the row's place.
export const BADGE_COLOURS = ["forest", "loch", "gold", "plum"] as const;
export function badge(name: string, place: number): { letter: string; colour: (typeof BADGE_COLOURS)[number] } {
  const letter = [...name.trim()][0]?.toUpperCase() ?? "?";
  return { letter, colour: BADGE_COLOURS[((place % 4) + 4) % 4] ?? "forest" };
}

// Tags in Change's menu: the first row is the last used; a sign-in elsewhere than the hosted
// controller is an own controller.
export function savedTag(p: SavedProfile, place: number): string {
  if (place === 0) return "Last used";
  if (!isHosted(p.api)) return "Own controller";
  return "";
}

// What removing a saved sign-in leaves: the rows, and the toast (an error, or a done card).
export function afterRemove(
  list: readonly SavedProfile[],
  file: string,
  name: string,
  answer: unknown,
): { list: SavedProfile[]; removed: boolean; toast: string | { title: string; text: string; ok: true } | null } {
  const why = typeof answer === "string" ? answer : "the answer to removing it couldn't be read";
  if (why !== "") return { list: [...list], removed: false, toast: why };
  return { list: list.filter((p) => p.file !== file), removed: true, toast: { title: `Removed ${name}`, text: "this computer", ok: true } };
}

// ---- Start and the sign-in's answers -------------------------------------------------------

export interface Start {
  org: string;
  host: string;
  roles: Record<string, string> | null;
  batch: Record<string, boolean>;
  exempt: Record<string, boolean>;
  reads: Record<string, boolean>;
  error: string;
  noProfile: boolean;
  signedIn: boolean;
  issuer: string;
  ms: number | null;
  devAuthenticator: string;
}

function boolMap(v: unknown): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (isRecord(v)) for (const [k, b] of Object.entries(v)) if (b === true) out[k] = true;
  return out;
}

export function readStart(v: unknown): Start {
  const r = isRecord(v) ? v : {};
  let roles: Record<string, string> | null = null;
  if (isRecord(r["roles"])) {
    roles = {};
    for (const [k, role] of Object.entries(r["roles"])) if (typeof role === "string") roles[k] = role;
  }
  const ms = r["ms"];
  const dev = r["dev_authenticator"];
  return {
    org: str(r["org"]),
    host: str(r["host"]),
    roles,
    batch: boolMap(r["batch"]),
    exempt: boolMap(r["exempt"]),
    reads: boolMap(r["reads"]),
    error: isRecord(v) ? str(r["error"]) : "the console's start answer was not a record",
    noProfile: r["no_profile"] === true,
    signedIn: r["signed_in"] === true,
    issuer: str(r["issuer"]),
    ms: typeof ms === "number" && Number.isFinite(ms) && ms >= 0 ? ms : null,
    devAuthenticator: dev === true ? "development authenticator" : str(dev),
  };
}

// The first screen after Start.
export type FirstScreen =
  | { kind: "setup"; toast: string; create: boolean }
  | { kind: "signin"; toast: string }
  | { kind: "console-error"; toast: string }
  | { kind: "loading" };

export function firstScreen(s: Start, handoffPending: boolean): FirstScreen {
  if (s.noProfile) {
    // The no-profile sentence itself is what the setup screen is for; other errors (control
    // unreachable) are worth a toast.
    const toast = s.error !== "" && !s.error.startsWith("no profile") ? s.error : "";
    return { kind: "setup", toast, create: handoffPending && toast === "" };
  }
  if (!s.signedIn) return { kind: "signin", toast: s.error };
  if (s.error !== "") return { kind: "console-error", toast: s.error };
  return { kind: "loading" };
}

export const SESSION_CODES = ["session_idle", "session_expired", "session_revoked"] as const;
export function isSessionCode(code: string): boolean {
  return (SESSION_CODES as readonly string[]).includes(code);
}

export interface Entry {
  command: string;
  ok: boolean;
  code: string;
  error: string;
  exit: number;
  admin_device: string;
}

export function readEntry(v: unknown): Entry {
  const r = isRecord(v) ? v : {};
  const exit = r["exit"];
  return {
    command: str(r["command"]),
    ok: r["ok"] === true,
    code: str(r["code"]),
    error: str(r["error"]),
    exit: typeof exit === "number" ? exit : 1,
    admin_device: str(r["admin_device"]),
  };
}

// What follows a sign-in's answer.
export type AfterSignIn =
  | { kind: "not-in-org" }
  | { kind: "revoked"; state: string }
  | { kind: "refused"; toast: string; rereadIssuer: boolean }
  | { kind: "again-with-sso" }
  | { kind: "signed-in" };

export function afterSignIn(e: Entry, withSSO: boolean, issuerNow: string): AfterSignIn {
  if (!e.ok) {
    if (e.code === "not_in_org") return { kind: "not-in-org" };
    if (e.code === "device_revoked") return { kind: "revoked", state: "revoked" };
    return { kind: "refused", toast: e.error !== "" ? e.error : e.code || "refused", rereadIssuer: e.code === "refused" };
  }
  const dead = e.admin_device === "revoked" || e.admin_device === "expired";
  // A first passkey-only sign-in of a profile whose org turns out to have SSO goes straight on
  // to single sign-on: the session it made lacks the org's SSO.
  if (!withSSO && issuerNow !== "" && !e.command.endsWith(" --sso") && !dead) return { kind: "again-with-sso" };
  if (dead) return { kind: "revoked", state: e.admin_device };
  return { kind: "signed-in" };
}

// "This computer's admin device is revoked in Acme."
export function revokedText(state: string, orgName: string): string {
  return `This computer's admin device is ${state} in ${orgName}.`;
}

// ---- me show ---------------------------------------------------------------------------------

export interface MeEntry {
  org: string;
  handle: string;
  display_name: string;
  registry_state: string;
  roles: string[];
  admin_device: string;
}

export interface Result {
  command: string;
  ok: boolean;
  code: string;
  error: string;
  exit: number;
  result: unknown;
}

export function readResult(v: unknown): Result {
  const r = isRecord(v) ? v : {};
  const exit = r["exit"];
  return {
    command: str(r["command"]),
    ok: r["ok"] === true,
    code: str(r["code"]),
    error: str(r["error"]),
    exit: typeof exit === "number" ? exit : 1,
    result: r["result"],
  };
}

// An admin device's state, written either as its state word or as a record with a status.
function deviceState(v: unknown): string {
  if (typeof v === "string") return v;
  if (isRecord(v)) return str(v["status"]) || str(v["state"]);
  return "";
}

export function meOrgs(result: unknown): MeEntry[] {
  if (!isRecord(result) || !Array.isArray(result["orgs"])) return [];
  // The computer's own admin device, when the answer gives it once for the org in use.
  const top = deviceState(result["admin_device"]);
  const topOrg = str(result["org"]);
  return result["orgs"].filter(isRecord).map((o) => {
    const roles = Array.isArray(o["roles"]) ? o["roles"].filter((x): x is string => typeof x === "string") : [];
    if (roles.length === 0 && str(o["role"]) !== "") roles.push(str(o["role"]));
    let dev = deviceState(o["admin_device"]);
    if (dev === "" && topOrg !== "" && str(o["org"]) === topOrg) dev = top;
    return {
      org: str(o["org"]),
      handle: str(o["handle"]),
      display_name: str(o["display_name"]) || str(o["name"]),
      registry_state: str(o["registry_state"]) || str(o["registry"]),
      roles,
      admin_device: dev,
    };
  });
}

// This computer's admin key id, as `me show` gives it.
export function meKid(result: unknown): string {
  if (!isRecord(result)) return "";
  for (const k of ["admin_device", "device"]) {
    const d = result[k];
    if (isRecord(d) && str(d["kid"]) !== "") return str(d["kid"]);
  }
  return "";
}

// When the session ends, from `me show`.
export function meExpires(result: unknown): string {
  if (!isRecord(result)) return "";
  const s = result["session"];
  if (isRecord(s) && str(s["expires_at"]) !== "") return str(s["expires_at"]);
  return str(result["expires_at"]);
}

// This org's entry: the one whose handle or org id is the org in use.
export function meEntry(result: unknown, org: string): MeEntry | null {
  return meOrgs(result).find((o) => o.handle === org || o.org === org) ?? null;
}

const RANK: Record<string, number> = { viewer: 1, tech: 2, admin: 3, owner: 4 };
export function topRank(roles: readonly string[]): number {
  return roles.reduce((m, r) => Math.max(m, RANK[r] ?? 0), 0);
}

export function orgName(e: MeEntry | null, fallback: string): string {
  if (!e) return fallback;
  return e.display_name || e.handle || fallback;
}

// What the start's `me show` leads to.
export type AfterMe =
  | { kind: "session-ended"; code: string }
  | { kind: "revoked"; state: string }
  | { kind: "signin" }
  | { kind: "console"; waiting: boolean };

export function afterMeShow(r: Result, org: string): AfterMe {
  if (!r.ok) {
    if (isSessionCode(r.code)) return { kind: "session-ended", code: r.code };
    if (r.code === "device_revoked") return { kind: "revoked", state: "revoked" };
    return { kind: "signin" };
  }
  const e = meEntry(r.result, org);
  const dev = e?.admin_device ?? "";
  if (dev === "revoked" || dev === "expired") return { kind: "revoked", state: dev };
  if (dev === "none" && e && topRank(e.roles) >= RANK["tech"]!) return { kind: "revoked", state: "none" };
  return { kind: "console", waiting: dev === "pending" };
}


// "Fetching Acme and 2 other orgs"
export function fetchingLine(name: string, others: number): string {
  if (others <= 0) return `Fetching ${name}`;
  return `Fetching ${name} and ${others} other org${others === 1 ? "" : "s"}`;
}

export function fullHandle(e: MeEntry): string {
  return e.registry_state === "registered" ? `${e.handle}.${REGISTRY_DOMAIN}` : e.handle;
}

// An Owner approval prompt with each statement's fields as [key, value] pairs (the core writes
// them as {key, value} records).
export function fieldsAsPairs(prompt: unknown): unknown {
  if (typeof prompt !== "object" || prompt === null || !Array.isArray((prompt as Record<string, unknown>)["statements"])) return prompt;
  const p = prompt as { statements: unknown[] };
  return {
    ...p,
    statements: p.statements.map((st) => {
      if (typeof st !== "object" || st === null) return st;
      const fields = (st as Record<string, unknown>)["fields"];
      if (!Array.isArray(fields)) return st;
      return {
        ...st,
        fields: fields.map((f) =>
          typeof f === "object" && f !== null && !Array.isArray(f) ? [String((f as Record<string, unknown>)["key"] ?? ""), String((f as Record<string, unknown>)["value"] ?? "")] : f,
        ),
      };
    }),
  };
}

