// The Overview's and Control plane's state, their reads and their writes through the frame.
import { approvalsRead, closeDialog, openDialog, openOwnerApproval } from "../../frame/dialogs/dialog";
import { addOps, myRole, orgName, rank } from "../../frame/pages";
import { type ReadCmd, bridge, held, run, runCall, runReads } from "../../frame/run";
import { goPage, loadMe, loadPage } from "../../frame/shell";
import { type Dialog, type Flag, type Result, S, redraw } from "../../frame/state";
import { loadTags } from "../../frame/tags";
import { showToast } from "../../frame/toast";
import { P as DevP } from "../devices/page";
import { readOnAll } from "../devices/listpages";
import { toDevices, toNames } from "../devices/model";
import {
  type AgentDev,
  type Code,
  type Join,
  type Offer,
  type OverviewRec,
  type OwnerWait,
  type Pin,
  type Plan,
  type Rec,
  type Verdict,
  isRec,
  joinKeys,
  noticeTitle,
  peopleOf,
  possessive,
  revokeLine,
  revokeSteps,
  str,
  subjectOf,
  toCodes,
  toJoins,
  toOffers,
  toOverview,
  toOwnerWaits,
  toPins,
  toPlan,
  toVerdicts,
} from "./model";

addOps({
  "v4-add": ["org", "v4 add", "Confirm with your passkey"],
  "edge-converge": ["edge", "converge", "Check now"],
  "edge-ignition": ["edge", "ignition", "Add a gateway"],
  "org-register": ["org", "register", "Continue"],
  "org-zone-ds": ["org", "zone-ds", "Continue"],
  "tech-revoke": ["tech", "revoke", "Revoke"],
  "ov-connect": ["tech", "connect", "Connect to network"],
  "ov-add-device": ["code", "create", "Add a device"],
  "ov-move": ["device", "set", "Move a device"],
  "ov-nat-add": ["nat", "add", "Add a NAT resource"],
});
// The join revoke's card and the command-line notice aren't single commands of the ops table:
// their cards keep the command lines they are given.

export interface OrgRecord {
  v6_prefix: string;
  v4_prefix: string;
  v4_staged: string;
  cas: { id: string; state: string }[];
  ring: string;
}
function toOrg(v: unknown): OrgRecord | null {
  if (!isRec(v)) return null;
  const cas = Array.isArray(v["cas"]) ? (v["cas"] as unknown[]).filter(isRec).map((c) => ({ id: str(c["id"]), state: str(c["state"]) })) : [];
  return { v6_prefix: str(v["v6_prefix"]), v4_prefix: str(v["v4_prefix"]), v4_staged: str(v["v4_staged"]), cas, ring: str(v["ring"]) };
}

// A device's agent column: a JSON object, or a JSON string holding its base64.
function agentRec(v: unknown): Rec | null {
  return subjectOf(v);
}
function toAgentDevs(v: unknown): AgentDev[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isRec).map((d) => {
    const a = agentRec(d["agent"]);
    return {
      kind: str(d["kind"]) || "endpoint",
      status: str(d["status"]),
      version: str(a?.["version"]) || str(d["version"]),
      ring: str(a?.["ring"]),
    };
  });
}

// The Overview's fields. `undefined`: not answered yet; `null`: the read failed.
export const O = {
  overview: undefined as OverviewRec | null | undefined,
  plan: undefined as Plan | null | undefined,
  offers: undefined as Offer[] | null | undefined,
  owner: undefined as OwnerWait[] | null | undefined,
  grants: undefined as unknown,
  org: undefined as OrgRecord | null | undefined,
  pins: undefined as Pin[] | null | undefined,
  joins: undefined as Join[] | null | undefined,
  devs: undefined as AgentDev[] | null | undefined,
  devsAt: 0,
  // read once per session (kept across visits, dropped by an org switch)
  people: undefined as unknown[] | null | undefined,
  names: undefined as { state: string }[] | null | undefined,
  codes: undefined as Code[] | null | undefined,
  placements: undefined as { device: string; hosted: boolean }[] | null | undefined,
  // the Control plane page
  edge: undefined as Rec[] | null | undefined,
  sites: undefined as Rec[] | null | undefined,
  verdicts: null as Verdict[] | null,
  setupDone: "",
  gsTrack: "org" as "org" | "client" | "share",
  // the sharing tracks' reads, only while one is picked
  gsIntake: undefined as { mode: string; allowed: number } | null | undefined,
  gsZones: undefined as Set<string> | null | undefined,
};

export function reset(): void {
  forget();
  O.people = undefined;
  O.names = undefined;
  O.codes = undefined;
  O.placements = undefined;
  O.edge = undefined;
  O.sites = undefined;
  O.verdicts = null;
  O.gsTrack = "org";
  O.gsZones = undefined;
}
// What a new read forgets first: a failed read then shows unknown, never an old value.
function forget(): void {
  O.overview = undefined;
  O.plan = undefined;
  O.offers = undefined;
  O.owner = undefined;
  O.grants = undefined;
  O.org = undefined;
  O.pins = undefined;
  O.joins = undefined;
  O.devs = undefined;
  O.gsIntake = undefined;
}

export function mayAcceptOffers(): boolean {
  const need = S.roles?.["grant accept"] ?? "admin";
  const mine = myRole();
  return mine !== "" && rank(mine) >= rank(need);
}
function mayRead(verb: string): boolean {
  const need = S.roles?.[verb];
  if (need === undefined) return false;
  const mine = myRole();
  return mine === "" ? need === "" || need === "viewer" : rank(mine) >= rank(need);
}

const placed = (v: unknown) =>
  Array.isArray(v) ? v.filter(isRec).map((p) => ({ device: str(p["device"]), hosted: p["hosted"] === true })) : [];

// Reading the Overview: org overview alone, then the together-reads, then the after-reads. Stops
// wherever the org was switched or the session signed in again meanwhile.
export async function load(): Promise<void> {
  await held(async () => {
    const gen = S.sgnGen;
    const epoch = S.sgnEpoch;
    const moved = (): boolean => gen !== S.sgnGen || epoch !== S.sgnEpoch;
    // Left for another page: what has landed stays, but nothing more is read for a page not shown
    // and the strip is that page's.
    const left = (): boolean => S.page !== "overview";
    forget();
    redraw();
    const [ov] = await runReads([{ noun: "org", verb: "overview" }], ["org overview"]);
    if (!ov || ov.code === "moved" || moved()) return;
    O.overview = ov.ok ? toOverview(ov.result) : null;
    if (S.sgn === "loading") S.sgn = null;
    redraw();

    const reads: ReadCmd[] = [];
    const want = (noun: string, verb: string, when = true): void => {
      if (when) reads.push({ noun, verb });
    };
    const admin = rank(myRole()) >= rank("admin");
    want("grant", "pending", mayAcceptOffers());
    want("user", "join list", S.roles !== null && "user join list" in S.roles && admin);
    want("edge", "plan");
    want("device", "list");
    want("name", "list", O.names === undefined);
    want("people", "list", O.people === undefined);
    want("code", "list", O.codes === undefined && mayRead("code list"));
    want("org", "show");
    want("release", "rings");
    want("edge", "placements", O.placements === undefined);
    const quiet = reads.map((r) => `${r.noun} ${r.verb}`);
    const answers = await readOnAll(reads, await runReads(reads, quiet));
    if (moved() || answers.some((a) => a.code === "moved")) return;
    let failed: Result | null = ov.ok ? null : ov;
    answers.forEach((a, i) => {
      const key = quiet[i]!;
      if (!a.ok && !failed) failed = a;
      land(key, a);
    });
    redraw();

    if (left()) return;
    const after: ReadCmd[] = [];
    const ownerWaits = O.overview?.needs.owner_approvals ?? 0;
    if (ownerWaits > 0) after.push({ noun: "approval", verb: "list" });
    if ((O.offers?.length ?? 0) > 0 && mayAcceptOffers()) after.push({ noun: "grant", verb: "list" });
    if (after.length > 0) {
      const more = await runReads(after, ["approval list"]);
      if (moved() || more.some((a) => a.code === "moved")) return;
      more.forEach((a, i) => {
        const r = after[i]!;
        const key = `${r.noun} ${r.verb}`;
        if (!a.ok && !failed) failed = a;
        if (key === "approval list") O.owner = a.ok ? toOwnerWaits(a.result) : null;
        else O.grants = a.ok ? a.result : null;
      });
    }
    // The strip keeps org overview unless a read failed.
    if (!left()) S.last = failed ?? ov;
    redraw();
    if (!left() && O.gsTrack !== "org") await readTrack();
  });
}

// The sharing track picked in Get started: its reads, quietly (no toast, the strip kept).
export async function readTrack(): Promise<void> {
  const track = O.gsTrack;
  if (track === "org") return;
  const gen = S.sgnGen;
  const reads: ReadCmd[] = [];
  if (O.grants === undefined) reads.push({ noun: "grant", verb: "list" });
  if (track === "client" && O.gsIntake === undefined) reads.push({ noun: "grant", verb: "intake show" });
  if (track === "share" && O.gsZones === undefined) reads.push({ noun: "fwzone", verb: "list" });
  if (track === "share") void loadTags();
  if (reads.length === 0) return;
  const keys = reads.map((r) => `${r.noun} ${r.verb}`);
  const keep = S.last;
  const got = await runReads(reads, keys, { background: true });
  if (got.some((a) => S.last === a)) S.last = keep;
  if (gen !== S.sgnGen || got.some((a) => a.code === "moved")) return;
  got.forEach((a, i) => {
    const key = keys[i];
    if (key === "grant list") O.grants = a.ok ? a.result : null;
    else if (key === "grant intake show") {
      const r = isRec(a.result) ? a.result : null;
      O.gsIntake = a.ok && r ? { mode: str(r["mode"]), allowed: Array.isArray(r["allowed"]) ? r["allowed"].length : 0 } : null;
    } else if (key === "fwzone list") {
      const list = a.ok && Array.isArray(a.result) ? (a.result as unknown[]).filter(isRec) : null;
      O.gsZones = list ? new Set(list.filter((z) => z["shareable"] === true).map((z) => str(z["name"]))) : null;
    }
  });
  redraw();
}

export function pickTrack(track: "org" | "client" | "share"): void {
  O.gsTrack = track;
  redraw();
  void readTrack();
}

function land(key: string, a: Result): void {
  switch (key) {
    case "grant pending":
      O.offers = a.ok ? toOffers(a.result) : null;
      break;
    case "user join list":
      O.joins = a.ok ? toJoins(a.result) : null;
      break;
    case "edge plan":
      O.plan = a.ok ? toPlan(a.result) : null;
      break;
    case "device list":
      // A failed list marks the tile unknown; the Devices list itself stays as it was.
      O.devs = a.ok ? toAgentDevs(a.result) : null;
      O.devsAt = Date.now();
      if (a.ok) DevP.devices = toDevices(a.result);
      break;
    case "name list":
      O.names = a.ok ? toNames(a.result) : null;
      if (a.ok) DevP.names = toNames(a.result);
      break;
    case "people list":
      O.people = a.ok ? peopleOf(a.result) : null;
      break;
    case "code list":
      O.codes = a.ok ? toCodes(a.result) : null;
      break;
    case "org show":
      O.org = a.ok ? toOrg(a.result) : null;
      break;
    case "release rings":
      O.pins = a.ok ? toPins(a.result) : null;
      break;
    case "edge placements":
      O.placements = a.ok ? placed(a.result) : null;
      break;
  }
}

// ---- the Control plane page ------------------------------------------------------------------

export async function loadControlPlane(): Promise<void> {
  await held(async () => {
    const gen = S.sgnGen;
    const [list] = await runReads([{ noun: "edge", verb: "list" }]);
    if (!list || list.code === "moved" || gen !== S.sgnGen) return;
    O.edge = list.ok && Array.isArray(list.result) ? (list.result as unknown[]).filter(isRec) : null;
    // A fresh list drops the last report, unless it is the one Check now just made.
    const check = fromCheck;
    fromCheck = null;
    if (!check) O.verdicts = null;
    const reads: ReadCmd[] = [
      { noun: "org", verb: "overview" },
      { noun: "edge", verb: "placements" },
    ];
    if (O.sites === undefined) reads.push({ noun: "site", verb: "list" });
    const more = await runReads(reads, reads.map((r) => `${r.noun} ${r.verb}`));
    if (gen !== S.sgnGen || more.some((a) => a.code === "moved")) return;
    O.overview = more[0]!.ok ? toOverview(more[0]!.result) : null;
    O.placements = more[1]!.ok ? placed(more[1]!.result) : null;
    if (more[2]) O.sites = more[2].ok && Array.isArray(more[2].result) ? (more[2].result as unknown[]).filter(isRec) : null;
    S.last = check ?? list;
    redraw();
  });
}
// Check now's answer, kept for the Control plane's read that follows it.
let fromCheck: Result | null = null;

// Check now: the card, edge converge; a refused check keeps the previous report. From the
// Overview it lands on the Control plane with the report.
export function checkNow(): void {
  void openDialog({
    op: "edge-converge",
    kind: "card",
    title: `Check ${possessive(orgName())} nodes`,
    what: "Each node’s config is compared with what control signed.",
    button: "Check now",
    after: async (r) => {
      if (!r.ok) return;
      O.verdicts = toVerdicts(r.result);
      fromCheck = r;
      if (S.page !== "control-plane") {
        delete S.readAt["control-plane"];
        goPage("control-plane");
      } else await loadPage("control-plane", "lever");
    },
  });
}

export function ignitionNotice(kind: "gateway" | "relay", command: string, site = ""): void {
  void openDialog({
    op: "edge-ignition-notice",
    kind: "notice",
    title: noticeTitle(kind, site),
    button: "Done",
    command,
  });
}

// ---- writes from the Overview ------------------------------------------------------------------

async function again(): Promise<void> {
  await loadPage("overview", "lever");
}

// A join's two-step Revoke: the tunnel key, then the console key, each its own passkey.
export function revokeJoin(j: Join): void {
  const steps = revokeSteps(j, true);
  if (steps.length === 0) return;
  const lines = steps.map((s) => `orvane ${s.noun} ${s.verb} ${s.flags.map((f) => `--${f.name} ${f.value}`).join(" ")}`);
  const computer = j.computer !== "" ? j.computer : `${possessive(j.name)} computer`;
  void openDialog({
    op: "join-revoke",
    kind: "card",
    title: `Revoke ${computer}`,
    what: revokeLine(orgName(), j, steps).replace(`${orgName()} · `, ""),
    button: "Revoke",
    command: lines.join(" · "),
    strip: true,
    confirm: async () => {
      const stopped: string[] = [];
      let refusal: Result | null = null;
      let last: Result | null = null;
      for (let i = 0; i < steps.length; i++) {
        const s = steps[i]!;
        const r = await run(s.noun, s.verb, s.flags as Flag[], { quiet: true, of: `${i + 1} of ${steps.length}` });
        if (r.code === "moved") return r;
        last = r;
        if (!r.ok) {
          refusal = r;
          break;
        }
        stopped.push(s.key);
      }
      if (refusal === null) {
        showToast({ title: `${computer} is revoked`, text: `${j.name} keeps their role.`, ok: true });
      } else {
        const words = refusal.error && refusal.error !== "" ? refusal.error : refusal.code ?? "refused";
        showToast({
          title: `${computer} is partly revoked`,
          text: `The ${stopped.length > 0 ? joinKeys(stopped) : "keys"} stopped; the rest didn’t: ${words}.`,
          warn: true,
          stay: true,
        });
      }
      await again();
      return last;
    },
  });
}

// IPv4 add: its answer is normally pending; the card waits for an Owner, and IPv4 reads Pending.
export function addV4(): void {
  void openDialog({
    op: "v4-add",
    kind: "card",
    title: "Add an IPv4 range",
    what: "a /24 (253 devices) from Orvane’s range, under a new certificate authority. Devices change nothing until the switch-over.",
    button: "Confirm with your passkey",
    // Pending is its normal answer: the Owner's card says so, not a refusal toast.
    confirm: () => run("org", "v4 add", [], { quiet: true }),
    after: async (r) => {
      if (!r.ok && r.code !== "pending" && r.code !== "unreachable") showToast(r.error && r.error !== "" ? r.error : r.code ?? "refused");
      if (r.code === "pending") {
        showToast({ title: "Waiting for an Owner", text: r.error ?? "", info: true, stay: true });
      }
      const [org] = await runReads([{ noun: "org", verb: "show" }], ["org show"]);
      if (org && org.code !== "moved") {
        O.org = org.ok ? toOrg(org.result) : null;
        redraw();
      }
    },
  });
}

// ---- the registration ------------------------------------------------------------------------

export interface SetupChoice {
  now: boolean;
}
export function setupSteps(now: boolean): string[] {
  return now ? ["Your passkey", "Owner approval", "Finish", "Publish names"] : ["Your passkey", "Owner approval", "Finish"];
}
export function promptCounts(now: boolean): [number, number] {
  return now ? [4, 5] : [2, 3];
}

interface BatchItem {
  status: string;
  approval?: string;
  code?: string;
  error?: string;
}
interface BatchResult extends Result {
  items?: BatchItem[];
}

const regFlow = { now: false, approval: "" };

// The cards' bodies, drawn by the view (filled in when the page registers).
export const bodies: { setup: (d: Dialog) => unknown; notYet: (d: Dialog) => unknown } = {
  setup: () => null,
  notYet: () => null,
};

export function openSetup(): void {
  regFlow.now = false;
  void openDialog({
    op: "org-register",
    kind: "form",
    title: `Set up ${orgName()}`,
    button: "Set up",
    command: "orvane org register",
    f: { names: "later" },
    flags: () => [],
    body: (d) => bodies.setup(d),
    confirm: async (d) => {
      setupCard(d.f["names"] === "now");
      return null;
    },
  });
}

// Set up's Continue: the card, then RunSetup.
export function setupCard(now: boolean): void {
  regFlow.now = now;
  const of = `1 of ${now ? 4 : 3}`;
  void openDialog({
    op: "org-register",
    kind: "card",
    title: `Register ${orgName()}`,
    what: "asks the Orvane registry; the Owner approves next",
    button: "Continue",
    command: "orvane org register",
    of,
    flags: () => [],
    confirm: async () => {
      const r = (await runCall("orvane org register", () => bridge<BatchResult>("RunSetup"), { quiet: true, of })) as BatchResult;
      if (r.code === "moved") return r;
      const item = r.items?.[0];
      if (!item || (r.code !== undefined && r.code !== "" && r.code !== "pending" && !r.ok)) {
        if (r.code !== "unreachable") showToast(r.error && r.error !== "" ? r.error : r.code ?? "refused");
        await loadMe();
        redraw();
        return r;
      }
      if (item.status === "done") {
        await finished(r);
        return r;
      }
      if (item.status !== "pending") {
        showToast(item.error && item.error !== "" ? item.error : item.code ?? "refused");
        await loadMe();
        redraw();
        return r;
      }
      if (!item.approval) {
        showToast("the request left no approval to approve");
        return r;
      }
      regFlow.approval = item.approval;
      // me now says pending: the setup row asks for the approval if the card is left.
      await loadMe();
      await openRegistrationApproval(item.approval);
      return r;
    },
  });
}

// The approval a write just asked for: the core's approval list read again first, so the card
// finds it however recently the list was read.
async function freshApprovals(): Promise<boolean> {
  const [list] = await runReads([{ noun: "approval", verb: "list" }], ["approval list"]);
  if (!list || list.code === "moved") return false;
  approvalsRead();
  return true;
}

export async function openRegistrationApproval(id: string): Promise<void> {
  const total = regFlow.now ? 4 : 3;
  if (!(await freshApprovals())) return;
  await openOwnerApproval(id, {
    button: "Approve",
    of: `2 of ${total}`,
    after: async (r) => {
      if (!r.ok) return;
      const fin = await run("org", "register", [{ name: "approval", value: id }], { of: `3 of ${total}` });
      if (!fin.ok) return;
      if (regFlow.now) {
        await publishNames();
        return;
      }
      await finished(fin);
    },
  });
  if (S.dlg?.kind === "owner") {
    S.dlg.title = `Approve ${orgName()} in the registry`;
    S.dlg.hint = "You sign as the Owner · with your passkey";
    S.dlg.cancel = "Not now";
    S.dlg.onCancel = () => notYet();
    redraw();
  }
}

function publishNames(): Promise<boolean> {
  return openDialog({
    op: "org-zone-ds",
    kind: "card",
    title: `Publish ${possessive(orgName())} names`,
    what: "asks the Orvane registry for its zone; the Owner approves next",
    button: "Continue",
    command: "orvane org zone-ds",
    of: "3 of 4",
    flags: () => [],
    // Its answer is normally pending: the Owner card follows, not a refusal.
    confirm: (d) => run("org", "zone-ds", [], { quiet: true, of: d.of ?? "" }),
    after: async (r) => {
      if (r.code !== "pending") {
        if (r.ok) await finished(r);
        else if (r.code !== "unreachable") showToast(r.error && r.error !== "" ? r.error : r.code ?? "refused");
        return;
      }
      const id = pendingId(r);
      if (!(await freshApprovals())) return;
      await openOwnerApproval(id, {
        button: "Approve",
        of: "4 of 4",
        after: async (a) => {
          if (!a.ok) return;
          const fin = await run("org", "zone-ds", [{ name: "approval", value: id }]);
          await finished(fin);
        },
      });
      if (S.dlg?.kind === "owner") {
        S.dlg.title = `Approve ${possessive(orgName())} zone in the registry`;
        S.dlg.cancel = "Not now";
        // Not now on the zone: finished without names; they wait for the first public name.
        S.dlg.onCancel = () => void finished(null);
        redraw();
      }
    },
  });
}

function pendingId(r: Result): string {
  if (r.approval) return r.approval;
  const res = isRec(r.result) ? r.result : {};
  const a = isRec(res["approval"]) ? str(res["approval"]["id"]) : "";
  return a || str(res["approval_id"]);
}

async function finished(last: Result | null): Promise<void> {
  await loadMe();
  O.setupDone = S.org;
  const name = orgName();
  const handle = S.me?.handle ? `${S.me.handle}.orvane.net` : name;
  showToast({ title: `${name} is registered`, text: `${handle} is in the Orvane registry. Add the first devices next.`, ok: true });
  await again();
  if (last) S.last = last;
  redraw();
}

// Not now on the registration's Owner card: the request stays waiting.
export function notYet(): void {
  void openDialog({
    op: "org-register-wait",
    kind: "shown",
    title: `${orgName()} isn’t registered yet`,
    button: "Close",
    cancel: "Close",
    command: "",
    strip: false,
    body: (d) => bodies.notYet(d),
  });
}

// The waiting registration's approval, from approval list.
export async function approveRegistration(): Promise<void> {
  const [list] = await runReads([{ noun: "approval", verb: "list" }], ["approval list"]);
  if (!list || list.code === "moved") return;
  const waits = list.ok ? toOwnerWaits(list.result) : [];
  const reg = waits.find((w) => w.purpose === "registry:register");
  if (!reg) {
    showToast("no registration approval waits: read the Approvals page");
    return;
  }
  closeDialog();
  regFlow.now = false;
  await openRegistrationApproval(reg.id);
}

export { joinKeys };
