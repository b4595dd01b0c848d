// The sign-in screens' actions: each calls the bridge, reads the answer through the pure rules
// and moves the window (S.sgn) to the screen that follows.
import { onEvent } from "../bridge";
import { openDialog, openOwnerApproval } from "../frame/dialogs/dialog";
import { frameHooks } from "../frame/view";
import { orgName as frameOrgName, myRole } from "../frame/pages";
import { bridge, hooks, peek, run, setCaller } from "../frame/run";
import { afterSignIn as frameAfterSignIn, boot, orgReset } from "../frame/shell";
import { S, type OwnerPrompt, type Result as FrameResult, redraw } from "../frame/state";
import { call } from "../bridge";
import { showToast } from "../frame/toast";
import { readAuthenticator } from "../passkey";
import { afterCreate, passkeyNote, readLegal, registerNote, type OrgForm } from "./create";
import { type Handoff, hasHandoffKeys, readHandoff, withoutHandoff } from "./handoff";
import { afterJoin, cardForCore, joinName, readJoinCard } from "./join";
import {
  type SetupMode,
  afterSignIn,
  continueStep,
  freshSetup,
  meEntry,
  meExpires,
  meKid,
  orgName,
  readEntry,
  readResult,
  readStart,
  revokedText,
  savedProfiles,
  afterRemove,
  fieldsAsPairs,
  firstScreen,
  type Start,
} from "./rules";
import { HOSTED_API, HOSTED_AUD } from "./settings";
import { G, freshSign } from "./state";
import { waitDelay, waitOutcome, waitStillValid } from "./wait";


function toast(text: string): void {
  if (text !== "") showToast(text);
}

// ---- Start -------------------------------------------------------------------------------------

// Step 1 of the start: the site hand-off is read before anything can change the address, and its
// keys are taken off so a reload is a plain start.
export function readHandoffOnce(loc: Pick<Location, "search" | "pathname" | "hash"> = window.location): Handoff | null {
  const h = readHandoff(loc.search);
  if (hasHandoffKeys(loc.search)) {
    try {
      window.history.replaceState(null, "", `${loc.pathname}${withoutHandoff(loc.search)}${loc.hash}`);
    } catch {
      // an address that can't change stays; the hand-off is still read only once
    }
  }
  G.handoff = h;
  return h;
}

function applyStart(s: Start): void {
  S.org = s.org;
  S.host = s.host !== "" ? s.host : S.host;
  S.roles = s.roles;
  S.batch = s.batch;
  S.exempt = s.exempt;
  S.reads = s.reads;
  S.issuer = s.issuer;
  S.ms = s.ms;
  S.startError = s.error;
  S.noProfile = s.noProfile;
  G.devAuth = s.devAuthenticator;
}

async function readStartAnswer(): Promise<Start> {
  try {
    return readStart(await bridge<unknown>("Start"));
  } catch (err) {
    return readStart({ error: err instanceof Error ? err.message : String(err) });
  }
}

export async function readProfiles(): Promise<void> {
  try {
    G.r1.list = savedProfiles(await bridge<unknown>("Profiles"));
  } catch {
    // the list stays as it was
  }
}

// Every Start answer (and a switch's, which answers as Start does) tells whether passkeys come
// from the development authenticator; every Profiles answer is the saved sign-ins.
export function watchBridge(): void {
  setCaller(async <T,>(method: string, ...args: unknown[]): Promise<T> => {
    const answer = await call<T>(method, ...args);
    // The core writes a statement's fields as {key, value} records; the approval card reads
    // [key, value] pairs.
    if (method === "OwnerApproval" || method === "MadeApproval") return fieldsAsPairs(answer) as T;
    if (method === "Start" || method === "UseProfile") {
      G.devAuth = readStart(answer).devAuthenticator;
      readAuthenticator(answer);
    }
    if (method === "Profiles") {
      G.r1.list = savedProfiles(answer);
      redraw();
    }
    return answer;
  });
  // Every me show: a computer whose admin device waits for an Admin starts the approval wait.
  const prev = hooks.meAnswer;
  hooks.meAnswer = (r) => {
    prev(r);
    if (G.wait !== null) return;
    const e = meEntry(r.result, S.org);
    if (e?.admin_device === "pending") startApprovalWait(meKid(r.result));
  };
}

// The whole start-up: the hand-off, then the frame's start (Start, the saved sign-ins, me show,
// the first page); a first run opens Set up this computer, or Create your org from the hand-off.
export async function startUp(): Promise<void> {
  readHandoffOnce();
  await boot();
  if (S.sgn === "r1-setup") {
    G.mode = "setup";
    G.focus = "#sgn-org";
    const s = { ...readStart({}), noProfile: true, error: S.startError };
    const first = firstScreen(s, G.handoff !== null);
    redraw();
    if (first.kind === "setup") {
      toast(first.toast);
      if (first.create && G.handoff) openCreate("first", G.handoff);
    }
  } else if (S.sgn === "signin") {
    G.focus = "#sgn-signin";
    redraw();
  }
}

// A made, joined or created sign-in opens as the start does: loading, me, the Overview.
async function enterConsole(): Promise<void> {
  await frameAfterSignIn(true);
}

// The sign-in screen with the revoked computer's sentence, the session dropped.
export async function revokedSignIn(state: string, name: string): Promise<void> {
  S.sgn = "signin";
  G.busy = false;
  G.phase = "";
  redraw();
  let err = "";
  try {
    err = await bridge<string>("DropSession");
  } catch (e) {
    err = e instanceof Error ? e.message : String(e);
  }
  toast(typeof err === "string" && err !== "" ? err : revokedText(state, name));
}

// ---- Signing in --------------------------------------------------------------------------------------

function endBusy(): void {
  G.busy = false;
  G.phase = "";
  redraw();
}

// The sign-in, from the sign-in screen or from Session ended; `carried` when it goes straight on
// to single sign-on after the passkey.
export async function signIn(withSSO: boolean, carried = false): Promise<void> {
  const fromEnded = S.sgn === null && S.sgnEnded !== "";
  if (!carried && (G.busy || (S.sgn !== "signin" && !fromEnded))) return;
  G.busy = true;
  G.phase = "passkey";
  G.notInOrg = false;
  redraw();
  let entry;
  try {
    entry = readEntry(await bridge<unknown>("SignIn", withSSO));
  } catch (err) {
    entry = readEntry({ command: "orvane login", code: "error", error: err instanceof Error ? err.message : String(err), exit: 1 });
  }
  S.last = { ...entry, ms: 0, at: new Date().toISOString() } as FrameResult;
  if (!entry.ok && entry.code !== "not_in_org" && entry.code !== "device_revoked") {
    const next = afterSignIn(entry, withSSO, S.issuer);
    if (next.kind === "refused") {
      toast(next.toast);
      if (next.rereadIssuer) S.issuer = (await readStartAnswer()).issuer;
    }
    endBusy();
    return;
  }
  if (entry.ok) S.issuer = (await readStartAnswer()).issuer;
  const next = afterSignIn(entry, withSSO, S.issuer);
  switch (next.kind) {
    case "not-in-org":
      G.notInOrg = true;
      endBusy();
      return;
    case "revoked":
      await revokedSignIn(next.state, frameOrgName());
      return;
    case "refused":
      toast(next.toast);
      endBusy();
      return;
    case "again-with-sso": {
      const err = await bridge<string>("DropSession").catch((e: unknown) => (e instanceof Error ? e.message : String(e)));
      if (typeof err === "string" && err !== "") {
        toast(err);
        endBusy();
        return;
      }
      await signIn(true, true);
      return;
    }
    case "signed-in":
      break;
  }
  G.busy = false;
  G.phase = "";
  redraw();
  await frameAfterSignIn(!fromEnded);
}

// The core's sign-in steps, and the browser it opened.
export function listenSignInEvents(): () => void {
  const off1 = onEvent<unknown>("orvane:signin", (step) => {
    if (!G.busy) return;
    if (step === "passkey") G.phase = "passkey";
    if (step === "sso") {
      G.phase = "sso";
      // Without a provider the window knows, the browser step goes on by itself.
      if (S.issuer === "") {
        G.phase = "browser";
        void bridge("ContinueSSO").catch(() => undefined);
      }
    }
    redraw();
  });
  const off2 = onEvent<unknown>("orvane:browser", () => {
    if (!G.busy) return;
    G.phase = "browser";
    redraw();
  });
  return () => {
    off1();
    off2();
  };
}

// ---- Making and picking sign-ins ---------------------------------------------------------------------

// A new profile made the window's: every page reset, the sign-in screen with Start's error.
async function adopt(s: Start): Promise<void> {
  hooks.dropOrgCache();
  applyStart(s);
  orgReset();
  S.me = null;
  S.sgnMe = null;
  S.dlg = null;
  S.sgnSw = null;
  S.page = "overview";
  S.sgnEnded = "";
  S.sgn = "signin";
  G.r1.open = false;
  G.notInOrg = false;
  redraw();
  toast(s.error);
  await readProfiles();
  redraw();
}

export function setMode(mode: SetupMode | "create", from: "signin" | "app" = "signin"): void {
  if (G.busy) return;
  G.mode = mode;
  G.addFrom = from;
  if (mode === "add") {
    G.form = freshSetup();
    G.more = false;
  }
  if (mode === "another") {
    const cur = G.r1.list.find((p) => p.current);
    G.form = {
      ...freshSetup(),
      api: cur?.api ?? "",
      org: cur?.org ?? S.org,
      aud: cur?.aud ?? "",
      rp: cur?.rp_id ?? cur?.host ?? "",
      audTyped: true,
      rpTyped: true,
    };
  }
  S.sgn = "r1-setup";
  G.focus = mode === "invite" ? "#sgn-link" : mode === "create" ? "#org-name" : "#sgn-org";
  redraw();
}

export async function continueSetup(): Promise<void> {
  if (G.busy) return;
  const mode = G.mode === "create" ? "setup" : G.mode;
  const step = continueStep(G.form, mode);
  if (step.kind === "join") {
    G.link = G.form.link.trim();
    await readLink();
    return;
  }
  if (step.kind === "more") {
    G.more = true;
    G.focus = "#sgn-aud";
    redraw();
    return;
  }
  G.busy = true;
  redraw();
  let made;
  try {
    made = readEntry(await bridge<unknown>("MakeProfile", step.profile));
  } catch (err) {
    made = readEntry({ code: "error", error: err instanceof Error ? err.message : String(err) });
  }
  G.busy = false;
  if (!made.ok) {
    toast(made.error !== "" ? made.error : made.code || "refused");
    redraw();
    return;
  }
  await adopt(await readStartAnswer());
  if (mode === "setup") await signIn(S.issuer !== "");
}

export async function pickProfile(file: string, current: boolean): Promise<void> {
  if (G.busy) return;
  G.r1.open = false;
  if (current || file === "") {
    redraw();
    return;
  }
  let s: Start;
  try {
    s = readStart(await bridge<unknown>("UseProfile", file));
  } catch (err) {
    s = readStart({ error: err instanceof Error ? err.message : String(err) });
  }
  await adopt(s);
}

// Removes a saved sign-in from this computer (the switcher's bin or Delete): the row leaves the
// list even when the list can't be read again.
let removing = "";
export async function removeSaved(file: string, name: string): Promise<void> {
  if (removing !== "" || file === "") return;
  removing = file;
  try {
    hooks.dropOrgCache();
    let why: unknown;
    try {
      why = await bridge<string>("RemoveProfile", file);
    } catch (err) {
      why = err instanceof Error ? err.message : String(err);
    }
    const out = afterRemove(G.r1.list, file, name, why);
    G.r1.list = out.list;
    if (out.toast !== null) showToast(out.toast);
    if (out.removed) await readProfiles();
    if (out.removed) G.r1.list = G.r1.list.filter((p) => p.file !== file);
    redraw();
  } finally {
    removing = "";
  }
}

// ---- Joining -----------------------------------------------------------------------------------------------

export async function readLink(): Promise<void> {
  if (G.busy) return;
  G.busy = true;
  redraw();
  let card;
  try {
    card = readJoinCard(await bridge<unknown>("JoinCard", G.link));
  } catch (err) {
    card = readJoinCard({ error: err instanceof Error ? err.message : String(err) });
  }
  G.busy = false;
  if (card.error !== "") {
    toast(card.error);
    redraw();
    return;
  }
  G.card = card;
  G.name = "";
  S.sgn = "r1-join";
  G.focus = "#jn-name, #jn-join";
  redraw();
}

export async function join(): Promise<void> {
  const card = G.card;
  if (G.busy || !card) return;
  G.busy = true;
  G.phase = "";
  redraw();
  let answer: unknown;
  try {
    answer = await bridge<unknown>("JoinLink", G.link, joinName(card, G.name).trim(), cardForCore(card));
  } catch (err) {
    answer = { ok: false, code: "error", error: err instanceof Error ? err.message : String(err) };
  }
  S.last = { ...readEntry(answer), ms: 0, at: new Date().toISOString() } as FrameResult;
  G.busy = false;
  G.phase = "";
  const next = afterJoin(answer, card);
  switch (next.kind) {
    case "wait":
      G.jnWait = { org: next.org, role: next.role, hash: next.hash };
      S.sgn = "r1-jn-wait";
      G.focus = "#jn-done";
      redraw();
      return;
    case "refused":
      toast(next.toast);
      redraw();
      return;
    case "use-error":
      toast(next.toast);
      S.sgn = "r1-setup";
      G.mode = "setup";
      redraw();
      return;
    case "joined":
      G.jnWhy = { org: card.org, why: next.fallback };
      await readProfiles();
      await enterConsole();
  }
}

export function cancelJoin(): void {
  if (G.busy) return;
  G.form = { ...G.form, link: G.link };
  G.mode = "invite";
  S.sgn = "r1-setup";
  G.focus = "#sgn-link";
  redraw();
}

export async function joinWaitDone(): Promise<void> {
  G.jnWait = null;
  G.mode = "setup";
  S.sgn = "r1-setup";
  await readProfiles();
  redraw();
}

// ---- Creating an org ----------------------------------------------------------------------------------------

export function openCreate(from: "first" | "app", h: Handoff | null = null): void {
  const cur = G.r1.list.find((p) => p.current);
  const f: OrgForm = {
    name: h?.name ?? "",
    handle: h?.handle ?? "",
    person: "",
    ident: "",
    api: from === "app" ? (cur?.api ?? HOSTED_API) : HOSTED_API,
    aud: from === "app" ? (cur?.aud ?? "") : HOSTED_AUD,
    rp: from === "app" ? (cur?.rp_id ?? cur?.host ?? "") : new URL(HOSTED_API).hostname,
  };
  G.orgNew = { from, f, more: false, legal: null, agreed: false, busy: false, made: false, track: h?.track ?? "" };
  if (from === "first") {
    S.sgn = "r1-setup";
    G.mode = "create";
  }
  G.focus = h ? "#org-person" : "#org-name";
  redraw();
  void readStatement();
}

// The sign-up statement of the controller in the form; read again when the address changes.
export async function readStatement(): Promise<void> {
  const o = G.orgNew;
  if (!o) return;
  const api = o.f.api;
  o.legal = null;
  o.agreed = false;
  redraw();
  let legal;
  try {
    legal = readLegal(await bridge<unknown>("SignupLegal", api));
  } catch (err) {
    legal = readLegal({ error: err instanceof Error ? err.message : String(err) });
  }
  if (G.orgNew !== o || o.f.api !== api) return; // a newer address asked meanwhile
  o.legal = legal;
  redraw();
}

export function cancelCreate(): void {
  const o = G.orgNew;
  if (!o || o.busy) return;
  G.orgNew = null;
  if (o.from === "first") {
    G.mode = "setup";
    G.focus = "#sgn-org";
  }
  redraw();
}

export async function createOrg(): Promise<void> {
  const o = G.orgNew;
  if (!o || o.busy || o.made || !o.legal || o.legal.error !== "" || !o.agreed) return;
  o.busy = true;
  G.phase = "";
  redraw();
  const f = o.f;
  const newOrg = { name: f.name.trim(), handle: f.handle.trim(), person: f.person.trim(), ident: f.ident.trim(), api: f.api.trim(), aud: f.aud.trim(), rp_id: f.rp.trim(), register: true };
  let answer: unknown;
  try {
    answer = await bridge<unknown>("CreateOrg", newOrg, true, o.legal.texts, o.from === "first");
  } catch (err) {
    answer = { ok: false, code: "error", error: err instanceof Error ? err.message : String(err) };
  }
  S.last = { ...readEntry(answer), ms: 0, at: new Date().toISOString() } as FrameResult;
  o.busy = false;
  G.phase = "";
  const next = afterCreate(answer, f);
  if (next.kind === "refused") {
    toast(next.toast);
    redraw();
    if (next.reread) await readStatement();
    return;
  }
  if (next.kind === "use-error") {
    o.made = true;
    toast(next.toast);
    await readProfiles();
    redraw();
    return;
  }
  o.made = true;
  const note = passkeyNote(next.label) + (next.registerError !== "" ? `\n${registerNote(f.handle.trim(), next.registerError, o.from === "app")}` : "");
  if (o.from === "first") {
    G.orgNew = null;
    await readProfiles();
    showToast({ title: "Your Owner passkey", text: note, info: true, stay: true });
    createdTrack = o.track;
    await enterConsole();
    if (next.approval !== "" && S.sgn === null && !S.unreachable && myRole() === "owner") {
      await openRegistration(next.approval, f.handle.trim());
    }
    return;
  }
  // From Ctrl O: the new org's registration approval over the form, then the switcher with the
  // new sign-in highlighted. The window stays in its org.
  const handle = f.handle.trim();
  const why = next.approval !== "" ? await madeRegistration(next.approval, handle) : next.registerError;
  G.orgNew = null;
  await readProfiles();
  const file = isRecord(answer) && typeof answer["file"] === "string" ? answer["file"] : "";
  frameHooks.openSwitcher(file !== "" ? `signin:${file}` : "");
  const appNote = passkeyNote(next.label) + (why !== "" ? `\n${registerNote(handle, why, true)}` : "");
  showToast({ title: "Your Owner passkey", text: appNote, info: true, stay: true });
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The registration approval of an org made from Ctrl O, by its hidden sign-in: Approve signs and
// registers; Cancel, or a card that can't open, lets the hidden sign-in go. Gives why the
// registration didn't finish, or "".
async function madeRegistration(id: string, handle: string): Promise<string> {
  let p: OwnerPrompt;
  try {
    p = await bridge<OwnerPrompt>("MadeApproval", id);
  } catch (err) {
    p = { id, error: err instanceof Error ? err.message : String(err) };
  }
  let why = p.error ?? "";
  if (why === "") {
    why = "you cancelled it";
    const opened = await openDialog({
      op: "owner-approve",
      kind: "owner",
      title: `Approve registering ${handle}`,
      what: "you sign its registry statements as its Owner: the name, the address block and the CA.",
      button: "Approve",
      owner: p,
      label: id,
      command: p.command ?? `orvane approval approve --id ${id}`,
      of: "2 of 2",
      confirm: async (d) => {
        let made: { approve?: FrameResult; register?: FrameResult };
        try {
          made = await bridge<{ approve?: FrameResult; register?: FrameResult }>("MadeApprove", id);
        } catch (err) {
          made = { approve: { command: d.command, ok: false, code: "error", error: err instanceof Error ? err.message : String(err), exit: 1, ms: 0, at: "" } };
        }
        const a = made.approve ?? null;
        const r = made.register ?? null;
        if (a) S.last = a;
        if (r) S.last = r;
        const failed = a && !a.ok ? a : r && !r.ok ? r : null;
        why = failed ? failed.error || failed.code || "refused" : a ? "" : "refused";
        return r ?? a;
      },
    });
    if (!opened) why = "the approval card couldn\u2019t open";
    const card = S.dlg;
    while (opened && card !== null && S.dlg === card) await new Promise((res) => setTimeout(res, 100));
  }
  if (why !== "") await bridge("MadeDone", id).catch(() => undefined);
  return why;
}

// The new org's registration: the Owner approves its registry statements at once (step 2 of 2),
// then `org register` runs with that approval, without another prompt.
async function openRegistration(id: string, handle: string): Promise<void> {
  const opened = await openOwnerApproval(id, {
    button: "Approve",
    of: "2 of 2",
    after: async (r) => {
      if (r.ok) await run("org", "register", [{ name: "approval", value: id }]);
    },
  });
  if (opened && S.dlg?.op === "owner-approve") {
    S.dlg.title = `Approve registering ${handle}`;
    S.dlg.what = "you sign its registry statements as its Owner: the name, the address block and the CA.";
    redraw();
  }
}

// The Get started track the site hand-off asked for, taken once by the Overview.
let createdTrack: string = "";
export function takeStartTrack(): string {
  const t = createdTrack;
  createdTrack = "";
  return t;
}

// ---- The approval wait ------------------------------------------------------------------------------------

let waitTimer: ReturnType<typeof setTimeout> | null = null;

export function startApprovalWait(kid: string): void {
  stopApprovalWait();
  G.wait = { org: S.org, kid, epoch: S.sgnEpoch, gen: S.sgnGen, why: G.jnWhy.org !== "" && G.jnWhy.why !== "" ? G.jnWhy.why : "" };
  S.devWait = true;
  redraw();
  schedule(0);
}

export function stopApprovalWait(): void {
  if (waitTimer !== null) clearTimeout(waitTimer);
  waitTimer = null;
  G.wait = null;
  S.devWait = false;
}

function schedule(unreachable: number): void {
  waitTimer = setTimeout(() => void waitTick(unreachable), waitDelay(unreachable));
}

async function waitTick(unreachable: number): Promise<void> {
  const w = G.wait;
  if (!w) return;
  if (!waitStillValid(w, { org: S.org, epoch: S.sgnEpoch, gen: S.sgnGen })) {
    stopApprovalWait();
    return;
  }
  if (S.rf.minimised || document.hidden) {
    schedule(unreachable);
    return;
  }
  const r = readResult(await peek("me", "show"));
  if (G.wait !== w || !waitStillValid(w, { org: S.org, epoch: S.sgnEpoch, gen: S.sgnGen })) return;
  const out = waitOutcome(r, S.org);
  switch (out.kind) {
    case "pending":
    case "refused":
      schedule(0);
      return;
    case "unreachable":
      schedule(unreachable + 1);
      return;
    case "approved":
      stopApprovalWait();
      redraw();
      return;
    case "session-ended":
      stopApprovalWait();
      redraw();
      return; // the frame's session check shows Session ended
    case "revoked":
      stopApprovalWait();
      await revokedSignIn(out.state, orgName(meEntry(r.result, S.org), S.org));
  }
}

// Everything of the sign-in screens back to empty (a profile change).
export function resetSign(): void {
  const keep = { handoff: G.handoff, devAuth: G.devAuth, list: G.r1.list, jnWhy: G.jnWhy, busy: G.busy, phase: G.phase };
  stopApprovalWait();
  Object.assign(G, freshSign());
  G.handoff = keep.handoff;
  G.devAuth = keep.devAuth;
  G.r1.list = keep.list;
  // A join's reason to wait belongs to the joined org and outlives the reset that opens it; a
  // sign-in still running keeps its buttons off.
  G.jnWhy = keep.jnWhy;
  G.busy = keep.busy;
  G.phase = keep.phase;
}
