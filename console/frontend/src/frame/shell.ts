// The window's life: start-up, loading me, moving between pages and reading them, the timed
// refresh with its back-off, org resets and the session's end.
import { onEvent, shellRuntime } from "../bridge";
import { type Start } from "../start";
import { browserWait, closeDialog } from "./dialogs/dialog";
import { flyOpen, isBuilt, myRole, orgName, pageOf, pagesReady, resetAll, PAGE_IDS, rank, registerPage } from "./pages";
import { SESSION_CODES, bridge, busy, held, hooks, inflight, readMode, run } from "./run";
import { type MeOrg, type Result, S, freshRefresh, redraw } from "./state";
import { PAGE_TIMERS, TICK_MS, backoffMs, cueWords, due, retryWords } from "./timing";
import { showToast, toastClock } from "./toast";

// ---- me show ---------------------------------------------------------------------------------

function rec(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}
const str = (v: unknown): string => (typeof v === "string" ? v : "");

// This org's entry in a me show result: the one whose handle or org id equals org.
export function meEntry(result: unknown, org: string): MeOrg | null {
  const r = rec(result);
  if (!r) return null;
  const orgs = Array.isArray(r["orgs"]) ? (r["orgs"] as unknown[]) : [];
  let e: Record<string, unknown> | null = null;
  for (const o of orgs) {
    const x = rec(o);
    if (x && org !== "" && (str(x["handle"]) === org || str(x["org"]) === org || str(x["id"]) === org)) e = x;
  }
  // The top level describes the org the request named; it fills what the entry leaves out.
  const top = org === "" || str(r["handle"]) === org || str(r["org"]) === org ? r : null;
  if (!e && !top) return null;
  const src: Record<string, unknown> = { ...(top ?? {}), ...(e ?? {}) };
  const me: MeOrg = {};
  const id = str(src["org"]) || str(src["id"]);
  if (id) me.org = id;
  if (str(src["handle"])) me.handle = str(src["handle"]);
  const dn = str(src["display_name"]) || str(src["name"]);
  if (dn) me.display_name = dn;
  const reg = str(src["registry_state"]) || str(src["registry"]);
  if (reg) me.registry_state = reg;
  if (Array.isArray(src["roles"])) me.roles = (src["roles"] as unknown[]).map(str).filter((x) => x !== "");
  else if (str(src["role"])) me.roles = [str(src["role"])];
  const ad = (e && e["admin_device"]) ?? top?.["admin_device"];
  const adr = rec(ad);
  if (typeof ad === "string") me.admin_device = ad;
  else if (adr) me.admin_device = str(adr["status"]);
  if (src["need"] !== undefined) me.need = src["need"];
  if (src["write_window"] !== undefined) me.write_window = src["write_window"];
  return me;
}

export function adminDeviceState(me: MeOrg | null): string {
  const a = me?.admin_device;
  if (typeof a === "string") return a;
  return a?.status ?? "";
}

// The session's end time from me show, for the menu foot and the loading screen.
export function sessionEnds(): string {
  const s = rec(S.sgnMe?.["session"]);
  return str(s?.["expires_at"]) || str(S.sgnMe?.["expires_at"]);
}
export function otherOrgs(): number {
  const orgs = S.sgnMe?.["orgs"];
  return Array.isArray(orgs) ? Math.max(0, orgs.length - 1) : 0;
}

hooks.meAnswer = (r: Result) => {
  const res = rec(r.result);
  if (!res) return;
  S.sgnMe = res;
  S.whoami = res;
  S.whoamiAt = new Date().toISOString();
  const names = (Array.isArray(res["orgs"]) ? (res["orgs"] as unknown[]) : []).map((o) => {
    const x = rec(o) ?? {};
    return { org: str(x["org"]) || str(x["id"]), handle: str(x["handle"]), name: str(x["name"]) };
  });
  // The profile's file remembers the names; a shell without the method simply skips it.
  bridge("RememberName", S.org, names).catch(() => {});
};

let startMe: Result | null = null;

// Loads me: this org's entry, the You record and the menu foot; the approval wait.
export async function loadMe(): Promise<Result> {
  const r = startMe ?? (await run("me", "show"));
  startMe = null;
  if (r.ok) {
    if (!S.sgnMe) hooks.meAnswer(r);
    S.me = meEntry(r.result, S.org);
    S.devWait = adminDeviceState(S.me) === "pending";
  }
  redraw();
  return r;
}

// ---- screens and pages -------------------------------------------------------------------------

// The page the console opens on: the Overview when it is here, else the first page built.
export function firstPage(): string {
  if (isBuilt("overview")) return "overview";
  for (const id of PAGE_IDS) if (id !== "cli" && isBuilt(id)) return id;
  return "overview";
}

export function refreshBlocked(): boolean {
  return (
    busy() ||
    S.sgnLoads > 0 ||
    S.sgnFetch ||
    S.sgn !== null ||
    S.sgnEnded !== "" ||
    S.sgnSw !== null ||
    S.dlg !== null ||
    S.srch !== null ||
    !pageOf(S.page)?.load
  );
}

function fieldHasKeyboard(): boolean {
  const a = document.activeElement;
  return !!a && a.matches("input, select, textarea, [contenteditable=true]");
}
export function timedBlocked(): boolean {
  return refreshBlocked() || S.pick.length > 0 || S.menu !== null || fieldHasKeyboard() || flyOpen();
}

function fresh(id: string): boolean {
  const at = S.readAt[id];
  const secs = PAGE_TIMERS[id];
  if (!at || secs === undefined) return false;
  return Date.now() - Date.parse(at) < secs * 1000;
}

export type LoadKind = "enter" | "lever" | "timed" | "start";

// Reads a page and keeps what the refresh needs from the outcome. A read whose page or org
// changed meanwhile changes nothing.
export async function loadPage(id: string, kind: LoadKind = "enter"): Promise<void> {
  const r = pageOf(id);
  if (!r?.load) return;
  const gen = S.sgnGen;
  const epoch = S.sgnEpoch;
  const track = { ok: 0, unreachable: 0, refused: 0 };
  const outer = readMode.track;
  readMode.track = track;
  readMode.timed = kind === "timed";
  S.rf.reading = true;
  let threw = false;
  try {
    await held(r.load);
  } catch (err) {
    threw = true;
    if (kind !== "timed") showToast(err instanceof Error ? err.message : String(err));
  } finally {
    readMode.track = outer;
    readMode.timed = false;
    S.rf.reading = false;
  }
  if (gen !== S.sgnGen || epoch !== S.sgnEpoch || S.page !== id) {
    redraw();
    return;
  }
  const now = Date.now();
  if (threw || track.refused > 0) {
    S.rf.stopped[id] = true;
  } else if (track.unreachable > 0) {
    S.rf.fails++;
    S.rf.nextAt = now + backoffMs(S.rf.fails);
    S.unreachable = true;
  } else {
    S.readAt[id] = new Date(now).toISOString();
    S.loadedAt = S.readAt[id]!;
    S.rf.fails = 0;
    S.rf.nextAt = 0;
    S.unreachable = false;
    delete S.rf.stopped[id];
  }
  redraw();
}

export function goPage(id: string): void {
  if (id === S.page) return;
  if (!isBuilt(id) && id !== "cli") {
    // a page that isn't here yet still shows as such, with nothing read
  }
  // The page behind the CLI view keeps its state, picks included; any other move clears them.
  const back = S.page === "cli" && id === S.prev;
  if (id === "cli") S.prev = S.page;
  else if (!back) S.pick = [];
  S.page = id;
  S.menu = null;
  S.unreachable = false;
  S.rf.fails = 0;
  S.rf.nextAt = 0;
  S.loadedAt = S.readAt[id] ?? "";
  redraw();
  if (id !== "cli" && !back && !fresh(id)) void loadPage(id, "enter");
}

export function toggleCli(): void {
  goPage(S.page === "cli" ? S.prev : "cli");
}

// The Refresh lever, F5 and Ctrl R: the page shown at once, the back-off started over.
export function refreshNow(): boolean {
  if (refreshBlocked()) return false;
  S.rf.fails = 0;
  S.rf.nextAt = 0;
  delete S.rf.stopped[S.page];
  void loadPage(S.page, "lever");
  return true;
}

// ---- the tick ------------------------------------------------------------------------------------

// Updates the freshness cue and the alert's retry time in place, without a redraw.
export function updateCueInPlace(now = Date.now()): void {
  const cue = document.querySelector<HTMLElement>("[data-cue]");
  if (cue && !pageOf(S.page)?.noCue) {
    // A switch back shows the cached copy's age.
    const copy = S.swr as { loadedAt?: string } | null;
    const w = copy
      ? cueWords({ busy: false, unreachable: false, loadedAt: copy.loadedAt ?? "", now })
      : cueWords({ busy: busy() || S.sgnFetch, unreachable: S.unreachable, loadedAt: S.loadedAt, now });
    setText(cue, w.text);
    cue.classList.toggle("stale", w.stale);
  }
  const retry = document.querySelector<HTMLElement>("[data-retry]");
  if (retry) setText(retry, S.rf.nextAt > 0 ? ` \u00b7 retrying in ${retryWords(S.rf.nextAt - now)}` : "");
}

// Changes the text node the frame drew rather than replacing it, so the next frame's text lands
// in the node on screen and not in one the tick left detached.
function setText(el: HTMLElement, text: string): void {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && el.childNodes.length === 1) (node as Text).data = text;
  else el.textContent = text;
}

export function tick(now = Date.now()): void {
  S.rf.minimised = document.hidden;
  if (S.rf.minimised) return;
  updateCueInPlace(now);
  if (timedBlocked()) return;
  if (S.rf.held) {
    S.rf.held = false;
    redraw();
  }
  if (S.rf.stopped[S.page]) return;
  if (due(S.page, S.readAt[S.page], now, S.rf.nextAt, S.rf.fails)) void loadPage(S.page, "timed");
}

// ---- org resets and the session --------------------------------------------------------------

// Every page's org-scoped fields back to empty; answers still out are dropped as moved.
export function orgReset(): void {
  S.sgnGen++;
  resetAll();
  S.readAt = {};
  S.loadedAt = "";
  S.unreachable = false;
}

registerPage({
  reset: () => {
    S.loadedAt = "";
    S.menu = null;
    startMe = null;
    S.rf = freshRefresh(S.rf.minimised);
    S.dz = {};
    S.devWait = false;
    S.srch = null;
    S.pick = [];
    S.dlg = null;
  },
});

export function endSession(code: string): void {
  S.sgnEpoch++;
  hooks.dropOrgCache();
  S.sgnSw = null;
  S.dlg = null;
  S.running = null;
  if (S.sgn !== null || S.page === "") {
    S.sgn = "signin";
  } else {
    S.sgnEnded = (SESSION_CODES.has(code) || code === "ended" ? code : "ended") as typeof S.sgnEnded;
  }
  redraw();
}
hooks.sessionEnded = (code) => endSession(code);

export const SESSION_WORDS: Record<string, string> = {
  session_idle: "Your session ended after 16 hours away.",
  session_expired: "Your session reached its 16 hours.",
  session_revoked: "Your session was ended from the CLI, from another console, or by an Admin.",
  ended: "You ended your session.",
};

// Signed in again (from Session ended or the sign-in screen): me again, then the page.
export async function afterSignIn(fromScreen: boolean): Promise<void> {
  const epoch = S.sgnEpoch;
  if (fromScreen) {
    orgReset();
    S.sgn = "loading";
    redraw();
    await boot();
    return;
  }
  S.sgnEnded = "";
  redraw();
  const me = await loadMe();
  if (S.sgnEnded !== "" || epoch !== S.sgnEpoch || !me.ok) return;
  await loadPage(S.page, "lever");
  void hooks.afterPage();
}

export async function signInAgain(): Promise<void> {
  const r = await bridge<Result>("SignIn", false).catch(
    (err: unknown): Result => ({ command: "orvane login", ok: false, code: "error", error: String(err), exit: 1, ms: 0, at: "" }),
  );
  S.last = r;
  if (!r.ok) {
    showToast(r.error && r.error !== "" ? r.error : r.code ?? "refused");
    redraw();
    return;
  }
  await afterSignIn(S.sgnEnded === "");
}

export function switchSignIn(): void {
  hooks.dropOrgCache();
  orgReset();
  S.sgnEnded = "";
  S.sgn = "signin";
  bridge("DropSession").catch(() => {});
  redraw();
}
export function quit(): void {
  const sh = shellRuntime();
  if (sh) sh.quit();
  else switchSignIn();
}

// ---- start-up ------------------------------------------------------------------------------------

function refusedSignIn(state: string): void {
  hooks.dropOrgCache();
  showToast(`This computer\u2019s admin device is ${state} in ${orgName()}.`);
  bridge("DropSession").catch(() => {});
  S.sgn = "signin";
  redraw();
}

export async function boot(): Promise<void> {
  let start: Start;
  try {
    start = await bridge<Start>("Start");
  } catch (err) {
    S.startError = err instanceof Error ? err.message : String(err);
    S.sgn = "r1-setup";
    S.noProfile = true;
    redraw();
    return;
  }
  S.org = start.org ?? "";
  S.host = start.host ?? "";
  S.roles = start.roles ?? null;
  S.batch = start.batch ?? {};
  S.exempt = start.exempt ?? {};
  S.reads = start.reads ?? {};
  S.startError = start.error ?? "";
  S.issuer = start.issuer ?? "";
  S.ms = typeof start.ms === "number" ? start.ms : null;
  S.noProfile = start.no_profile === true;
  bridge("Profiles").catch(() => {});
  if (S.noProfile) {
    S.sgn = "r1-setup";
    redraw();
    return;
  }
  if (start.signed_in !== true) {
    S.sgn = "signin";
    if (S.startError !== "") showToast(S.startError);
    redraw();
    return;
  }
  // The pages' code comes after the first screen: the frame draws none before it is here.
  const missing = await pagesReady();
  if (missing !== "" && S.startError === "") S.startError = missing;
  S.page = firstPage();
  if (S.startError !== "") {
    S.sgn = null;
    S.last = { command: "orvane org overview", ok: false, code: "error", error: S.startError, exit: 1, ms: 0, at: "" };
    showToast(S.startError);
    redraw();
    return;
  }
  S.sgn = "loading";
  redraw();
  const epoch = S.sgnEpoch;
  const me = await run("me", "show", [], { quiet: true });
  if (epoch !== S.sgnEpoch || S.sgnEnded !== "" || SESSION_CODES.has(me.code ?? "")) {
    S.sgnEnded = "";
    bridge("DropSession").catch(() => {});
    S.sgn = "signin";
    redraw();
    return;
  }
  if (!me.ok) {
    if (me.code === "device_revoked") return refusedSignIn("revoked");
    if (me.code !== "unreachable") {
      S.sgn = "signin";
      redraw();
      return;
    }
  } else {
    hooks.meAnswer(me);
    const entry = meEntry(me.result, S.org);
    const st = adminDeviceState(entry);
    S.me = entry;
    if (st === "revoked" || st === "expired" || (st === "none" && rank(myRole(entry)) >= rank("tech"))) {
      return refusedSignIn(st);
    }
    startMe = me;
    await loadMe();
  }
  S.fetched = true;
  redraw();
  await loadPage(S.page, "start");
  if (S.sgn === "loading") S.sgn = null;
  redraw();
  void hooks.afterPage();
}

// ---- events --------------------------------------------------------------------------------------

let started = false;
export function startShell(): void {
  if (started) return;
  started = true;
  onEvent<unknown>("orvane:passkey", () => {
    if (!S.running) return;
    S.running.passkey = true;
    redraw();
  });
  onEvent<unknown>("orvane:passkey-batch", () => {
    if (!S.running) return;
    S.running.passkey = true;
    redraw();
  });
  onEvent<unknown>("orvane:browser", (issuer) => browserWait(typeof issuer === "string" ? issuer : ""));
  setInterval(() => tick(), TICK_MS);
  document.addEventListener("visibilitychange", () => {
    S.rf.minimised = document.hidden;
    toastClock.hold("hidden", document.hidden);
  });
  void inflight;
  void closeDialog;
}
