// Settings' state, its section reads and its writes through the frame: a single setting changed
// or reset, a posture previewed and moved (after control's dry run), intake's mode and allowed
// orgs (the partner looked up outside the strip while typing), sign-in trust rules.
import { closeDialog, dryRun, openDialog, setField } from "../../frame/dialogs/dialog";
import { addOps, myRole, orgName, orgNameFull, rank, settings as names } from "../../frame/pages";
import { type ReadCmd, held, peek, runReads } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Flag, S, redraw } from "../../frame/state";
import { showToast } from "../../frame/toast";
import { providerWord } from "../../words";
import {
  type Change,
  type Posture,
  type PostureSetting,
  type Rec,
  countLine,
  dryChanges,
  isRec,
  judge,
  moveRefusal,
  partnerHandle,
  presetDiff,
  presetWord,
  type RuleForm,
  roleTitle,
  ruleCheck,
  ruleRefusal,
  signIns,
  str,
  toPosture,
  valueWords,
} from "./model";

addOps({
  "org-set": ["org", "set", "Change"],
  "posture-set": ["posture", "set", "Apply"],
  "intake-set": ["grant", "intake set", "Set"],
  "intake-allow": ["grant", "intake allow", "Allow"],
  "intake-remove": ["grant", "intake remove", "Stop offers"],
  "trust-add": ["idp", "trust add", "Add the rule"],
  "trust-remove": ["idp", "trust remove", "Remove the rule"],
});

export type Sec = "general" | "security" | "trust" | "intake";

export interface TrustRule {
  id: string;
  issuer: string;
  client_id: string;
  claim: string;
  value: string;
  role: string;
  auto_approve_devices: boolean;
  partner: string;
}
export interface Partner {
  org: string;
  handle: string;
  display_name: string;
  full: string;
}
export interface Intake {
  mode: string;
  version: number | null;
  allowed: Partner[];
}

// `undefined`: not answered yet; `null`: the read failed (shown as nothing, or "—").
export const T = {
  sec: "general" as Sec,
  settings: undefined as Rec | null | undefined,
  zone: undefined as Rec | null | undefined,
  zones: undefined as Rec[] | null | undefined, // read once per session
  trust: undefined as TrustRule[] | null | undefined,
  intake: undefined as Intake | null | undefined,
  posture: undefined as Posture | null | undefined,
  prev: "", // a previewed preset
  open: "", // the setting whose list is open
  hi: 0, // its keyboard row
  gen: 0,
};

export function reset(): void {
  T.sec = "general";
  T.settings = undefined;
  T.zone = undefined;
  T.zones = undefined;
  T.trust = undefined;
  T.intake = undefined;
  T.posture = undefined;
  T.prev = "";
  T.open = "";
  T.hi = 0;
  T.gen++;
}

function toPartner(v: unknown): Partner | null {
  if (!isRec(v)) return null;
  const handle = str(v["handle"]);
  const registered = str(v["registry_state"]) === "registered";
  return {
    org: str(v["org"]),
    handle,
    display_name: str(v["display_name"]),
    full: str(v["full_handle"]) || (registered ? `${handle}.${names.registryDomain}` : handle),
  };
}
export function toIntake(v: unknown): Intake | null {
  if (!isRec(v)) return null;
  const allowed = Array.isArray(v["allowed"]) ? (v["allowed"] as unknown[]).map(toPartner).filter((p): p is Partner => p !== null) : [];
  return { mode: str(v["mode"]), version: typeof v["version"] === "number" ? v["version"] : null, allowed };
}
export function toTrust(v: unknown): TrustRule[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter(isRec).map((r) => ({
    id: str(r["id"]),
    issuer: str(r["issuer"]),
    client_id: str(r["client_id"]),
    claim: str(r["claim"]) || "groups",
    value: str(r["value"]),
    role: str(r["role"]),
    auto_approve_devices: r["auto_approve_devices"] === true,
    partner: str(r["partner"]),
  }));
}

// Whether the verb table lets this person run the verb (an unknown role lets it).
export function mayRun(verb: string): boolean {
  const need = S.roles?.[verb];
  if (need === undefined) return false;
  const mine = myRole();
  return mine === "" || rank(mine) >= rank(need);
}

// ---- reads -------------------------------------------------------------------------------------

// Reads the section shown; a newer read or another section drops an older one's answers.
export async function load(): Promise<void> {
  const gen = ++T.gen;
  const sec = T.sec;
  const moved = (): boolean => gen !== T.gen || S.page !== "settings";
  await held(async () => {
    if (sec === "general") {
      const [s] = await runReads([{ noun: "org", verb: "settings" }]);
      if (!s || s.code === "moved" || moved()) return;
      T.settings = s.ok && isRec(s.result) ? s.result : null;
      redraw();
      const quiet: ReadCmd[] = [{ noun: "zone", verb: "show" }];
      if (T.zones === undefined) quiet.push({ noun: "fwzone", verb: "list" });
      if (mayRun("idp trust list")) quiet.push({ noun: "idp", verb: "trust list" });
      const keys = quiet.map((r) => `${r.noun} ${r.verb}`);
      const more = await runReads(quiet, keys, { background: true });
      if (moved() || more.some((a) => a.code === "moved")) return;
      more.forEach((a, i) => {
        const k = keys[i];
        if (k === "zone show") T.zone = a.ok && isRec(a.result) ? (isRec(a.result["zone"]) ? a.result["zone"] : a.result) : null;
        else if (k === "fwzone list") T.zones = a.ok && Array.isArray(a.result) ? (a.result as unknown[]).filter(isRec) : null;
        else T.trust = a.ok ? toTrust(a.result) : null;
      });
      S.last = s;
    } else if (sec === "security") {
      const [p] = await runReads([{ noun: "posture", verb: "show" }]);
      if (!p || p.code === "moved" || moved()) return;
      T.posture = p.ok ? toPosture(p.result) : null;
    } else if (sec === "trust") {
      if (!mayRun("idp trust list")) return;
      const [t] = await runReads([{ noun: "idp", verb: "trust list" }]);
      if (!t || t.code === "moved" || moved()) return;
      T.trust = t.ok ? toTrust(t.result) : null;
    } else {
      const [i] = await runReads([{ noun: "grant", verb: "intake show" }]);
      if (!i || i.code === "moved" || moved()) return;
      T.intake = i.ok ? toIntake(i.result) : null;
    }
    redraw();
  });
}

export function showSection(sec: Sec): void {
  if (sec === T.sec) return;
  T.sec = sec;
  T.prev = "";
  T.open = "";
  redraw();
  void loadPage("settings", "lever");
}

async function again(): Promise<void> {
  T.prev = "";
  T.open = "";
  await loadPage("settings", "lever");
}

// ---- one setting --------------------------------------------------------------------------------

function lowerFirst(s: string): string {
  return s === "" ? s : s[0]!.toLowerCase() + s.slice(1);
}
const BY_VALUE = new Set(["write_window", "write_window_browser"]);

// A value picked from a setting's list: judged first; a refusal the console foresees sends nothing.
export function pickValue(s: PostureSetting, to: unknown): void {
  const p = T.posture;
  if (!p) return;
  T.open = "";
  const why = judge(myRole(), s, to, S.roles?.["org set"] ?? "admin");
  if (why === "same" || why === "viewer") {
    redraw();
    return;
  }
  if (why !== "") {
    showToast(why);
    redraw();
    return;
  }
  const flags: Flag[] = [
    { name: "key", value: s.key },
    { name: "value", value: JSON.stringify(to) },
    BY_VALUE.has(s.key) ? { name: "from", value: JSON.stringify(s.value) } : { name: "version", value: String(p.version) },
  ];
  void openDialog({
    op: "org-set",
    kind: "card",
    title: `Change ${lowerFirst(s.label)}?`,
    what: `${valueWords(s.key, s.value)} \u2192 ${valueWords(s.key, to)}`,
    button: "Change",
    flags: () => flags,
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

export function resetValue(s: PostureSetting): void {
  const p = T.posture;
  if (!p) return;
  const to = s.postures[p.posture];
  const why = judge(myRole(), s, to, S.roles?.["org set"] ?? "admin");
  if (why === "viewer") return;
  if (why !== "" && why !== "same") {
    showToast(why);
    return;
  }
  void openDialog({
    op: "org-set",
    kind: "card",
    title: `Reset ${lowerFirst(s.label)}?`,
    what: `It follows the posture again: ${presetWord(p.posture)}\u2019s ${valueWords(s.key, to)}`,
    button: "Reset",
    flags: () => [
      { name: "key", value: s.key },
      { name: "reset", value: "true" },
      { name: "version", value: String(p.version) },
    ],
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

// ---- presets --------------------------------------------------------------------------------------

export function previewPreset(preset: string): void {
  const p = T.posture;
  if (!p) return;
  T.open = "";
  // The org's own posture, or the previewed one again, ends the preview.
  T.prev = preset === T.prev || (preset === p.posture && !p.custom) ? "" : preset;
  redraw();
}

export function settingLabel(key: string): string {
  return T.posture?.settings.find((s) => s.key === key)?.label ?? key;
}

// The move's card: the console's diff first, then control's own dry run in its place.
export async function applyPreset(): Promise<void> {
  const p = T.posture;
  const preset = T.prev;
  if (!p || preset === "") return;
  const role = myRole();
  const local = presetDiff(p, preset);
  const early = moveRefusal(role, local);
  if (early !== "") {
    showToast(early);
    return;
  }
  const opened = await openDialog({
    op: "posture-set",
    kind: "card",
    title: `Move ${orgNameFull()} to ${presetWord(preset)}?`,
    button: "Apply",
    f: { changes: local },
    body: (d) => bodies.changes?.(d),
    flags: () => [
      { name: "preset", value: preset },
      { name: "version", value: String(p.version) },
    ],
    what: countLine(local),
    after: async (r) => {
      if (r.ok) await again();
    },
  });
  const d = S.dlg as Dialog | null;
  if (!opened || !d || d.op !== "posture-set") return;
  await dryRun(d, preset);
  if (S.dlg !== d || !d.dry?.ok) return;
  const dry = dryChanges(d.dry.result);
  if (dry) {
    const why = moveRefusal(role, dry);
    if (why !== "") {
      closeDialog();
      showToast(why);
      return;
    }
    d.f["changes"] = dry;
    d.what = countLine(dry);
    redraw();
  }
}

export function dialogChanges(d: Dialog): Change[] {
  return Array.isArray(d.f["changes"]) ? (d.f["changes"] as Change[]) : [];
}

// The form bodies the view draws (set by the page's index, which sees both).
export const bodies = {
  allow: null as null | ((d: Dialog) => unknown),
  rule: null as null | ((d: Dialog) => unknown),
  changes: null as null | ((d: Dialog) => unknown),
};

// ---- intake --------------------------------------------------------------------------------------

const MODE_CARDS: Record<string, [string, string]> = {
  off: ["Refuse every new offer", " \u00b7 shares you already have keep working."],
  anyone: ["Let any Orvane org offer you access", " \u00b7 at most 10 offers an hour from each; you still accept each one."],
  allowed: ["Take offers only from the orgs you allow", " \u00b7 the orgs on your list; you still accept each one."],
};

export function setMode(mode: string): void {
  const current = T.intake?.mode ?? T.posture?.settings.find((s) => s.key === "intake_mode")?.value;
  if (mode === current) return;
  const card = MODE_CARDS[mode];
  if (!card) return;
  const version = T.intake?.version ?? T.posture?.version ?? null;
  void openDialog({
    op: "intake-set",
    kind: "card",
    title: card[0],
    what: card[1].replace(/^ \u00b7 /, ""),
    button: "Set",
    flags: () => [{ name: "mode", value: mode }, ...(version !== null ? [{ name: "version", value: String(version) }] : [])],
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

export function stopOffers(pt: Partner): void {
  void openDialog({
    op: "intake-remove",
    kind: "card",
    title: `Stop offers from ${pt.display_name || pt.handle}`,
    what: "new offers from them are refused; what you already accepted stays.",
    button: "Stop offers",
    flags: () => [{ name: "partner", value: pt.handle }],
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

// The signed name of the handle typed, looked up 300 ms after the last keystroke.
export const lookup = { handle: "", name: "", verified: false, timer: 0 as ReturnType<typeof setTimeout> | 0 };
export const LOOKUP_MS = 300;

function typedPartner(d: Dialog): string {
  return partnerHandle(str(d.f["org"]), names.registryDomain);
}

export function typePartner(value: string): void {
  setField("org", value);
  const d = S.dlg;
  if (!d) return;
  if (lookup.timer) clearTimeout(lookup.timer);
  lookup.name = "";
  lookup.verified = false;
  const h = typedPartner(d);
  lookup.handle = h;
  if (h === "") return;
  lookup.timer = setTimeout(() => {
    lookup.timer = 0;
    void peek("partner", "show", [{ name: "partner", value: h }]).then((r) => {
      if (S.dlg !== d || lookup.handle !== h) return;
      if (r.ok && isRec(r.result)) {
        lookup.name = str(r.result["display_name"]) || str(r.result["handle"]);
        lookup.verified = r.result["verified"] === true;
      }
      redraw();
    });
  }, LOOKUP_MS);
}

export function allowOrg(): void {
  lookup.handle = "";
  lookup.name = "";
  void openDialog({
    op: "intake-allow",
    kind: "form",
    title: "Allow an org to offer you access",
    button: "Allow",
    f: { org: "" },
    passkeyFirst: true,
    body: (d) => bodies.allow?.(d),
    // An empty field is the page's own check to word, not the command's.
    flags: (d) => [typedPartner(d) === "" ? { name: "partner", empty: true } : { name: "partner", value: typedPartner(d) }],
    check: (d) => (typedPartner(d) === "" ? "an org is required" : ""),
    summary: (d) => `${lookup.handle === typedPartner(d) && lookup.name !== "" ? lookup.name : typedPartner(d)} can send ${orgName()} offers.`,
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

// ---- sign-in trust -------------------------------------------------------------------------------

export function ruleForm(d: Dialog): RuleForm {
  return {
    issuer: str(d.f["issuer"]),
    client_id: str(d.f["client_id"]),
    claim: str(d.f["claim"]) || "groups",
    value: str(d.f["value"]),
    role: str(d.f["role"]) || "tech",
    devices: d.f["devices"] === true,
  };
}

// Picking one of the org's sign-ins fills its client id.
export function pickSignIn(index: number): void {
  const d = S.dlg;
  const s = signIns(T.trust ?? [])[index];
  if (!d || !s) return;
  d.f["signin"] = index;
  d.f["issuer"] = s.issuer;
  setField("client_id", s.client_id);
}

export function addRule(): void {
  const first = signIns(T.trust ?? [])[0];
  void openDialog({
    op: "trust-add",
    kind: "form",
    title: "Add a sign-in trust rule",
    button: "Add the rule",
    f: { signin: 0, issuer: first?.issuer ?? "", client_id: first?.client_id ?? "", claim: "groups", value: "", role: "tech", devices: false },
    passkeyFirst: true,
    body: (d) => bodies.rule?.(d),
    flags: (d) => {
      const f = ruleForm(d);
      const text = (name: string, v: string): Flag => (v.trim() === "" ? { name, empty: true } : { name, value: v.trim() });
      return [
        text("issuer", f.issuer),
        text("client_id", f.client_id),
        text("claim", f.claim),
        text("value", f.value),
        { name: "role", value: f.role },
        ...(f.devices ? [{ name: "auto_approve_devices", value: "true" }] : []),
      ];
    },
    check: (d) => ruleCheck(ruleForm(d)) || ruleRefusal(myRole(), ruleForm(d).role, orgName()),
    summary: (d) => {
      const f = ruleForm(d);
      if (ruleRefusal(myRole(), f.role, orgName()) !== "") return "Refused";
      return `${providerWord(f.issuer, "The sign-in")} ${f.claim} = ${f.value.trim() || "\u2026"} \u2192 ${roleTitle(f.role)}`;
    },
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

export function removeRule(rule: TrustRule): void {
  void openDialog({
    op: "trust-remove",
    kind: "card",
    title: `Remove sign-in rule ${rule.id}`,
    what: `people get ${rule.role} from it no more; roles bound by hand stay.`,
    button: "Remove the rule",
    ...(rule.role === "admin" || rule.role === "owner" ? { raise: "owner", own: "Owners remove the rule" } : {}),
    flags: () => [{ name: "rule", value: rule.id }],
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}
