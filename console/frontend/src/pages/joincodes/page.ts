// The Join codes page's state and its reads and writes through the frame: the list, Revoke,
// and Add a device with the card that shows a new code once.
import { openDialog, setField } from "../../frame/dialogs/dialog";
import { addOps, myRole, orgName, orgNameFull } from "../../frame/pages";
import { bridge, held, readMode, refusalToast, run, runReads } from "../../frame/run";
import { showToast } from "../../frame/toast";
import { BATCH_TIP, type Cmd } from "../devices/batch";
import { runBatchCmds } from "../devices/page";
import { batchBody } from "../devices/forms";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Result, S, redraw } from "../../frame/state";
import { type Profile, type Zone, toProfiles, toZones } from "../devices/ops";
import {
  type AddForm,
  type Card,
  type Code,
  type NewKind,
  type Tab,
  DEFAULT_TTL,
  addError,
  addFlags,
  addSummary,
  isActive,
  revokeLine,
  revokeRole,
  revokeTitle,
  toCard,
  toCodes,
  toPeople,
  ttlFor,
} from "./model";

// The release store whose version folders the install lines and files must name; the control
// plane's setting of the same name.
export const RELEASE_STORE = "https://releases.orvane.net/agent";

addOps({
  "code-create": ["code", "create", "Create code"],
  "code-revoke": ["code", "revoke", "Revoke"],
});

export const P = {
  codes: null as Code[] | null,
  codeTab: "active" as Tab,
  codeMakers: null as Map<string, string> | null,
  // what the form reads the first time it needs them
  zones: null as Zone[] | null,
  defaultZone: "",
  profiles: null as Profile[] | null,
};

export function reset(): void {
  P.codes = null;
  P.codeTab = "active";
  P.codeMakers = null;
  P.zones = null;
  P.defaultZone = "";
  P.profiles = null;
  S.finds["join-codes"] = "";
}

export const now = (): number => Date.now();

export async function load(): Promise<void> {
  await held(async () => {
    const reads = [{ noun: "code", verb: "list" }];
    // People are read once per session, for Made by; their failure stays quiet.
    const withPeople = P.codeMakers === null;
    if (withPeople) reads.push({ noun: "people", verb: "list" });
    const [list, people] = await runReads(reads, ["people list"]);
    if (!list || list.code === "moved") return;
    if (people?.ok) P.codeMakers = toPeople(people.result);
    if (list.ok) {
      P.codes = toCodes(list.result);
      // The strip keeps the page's command, whatever became of people list.
      if (!readMode.timed || (people && !people.ok)) S.last = list;
      const keep = new Set(P.codes.filter((c) => isActive(c, now())).map((c) => c.hash));
      S.pick = S.pick.filter((h) => keep.has(h));
    } else if (list.code === "unreachable") {
      S.unreachable = true;
    }
    redraw();
  });
}

export function setTab(tab: Tab): void {
  if (P.codeTab === tab) return;
  P.codeTab = tab;
  S.pick = [];
  S.pickAt = "";
  redraw();
}

// ---- Revoke --------------------------------------------------------------------------------

export function openRevoke(c: Code): void {
  void openDialog({
    op: "code-revoke",
    kind: "card",
    label: c.hash,
    title: revokeTitle(c),
    what: revokeLine(orgName(), c).slice(orgName().length + 3),
    button: "Revoke",
    raise: revokeRole(c),
    f: {},
    command: "",
    error: "",
    flags: () => [{ name: "hash", value: c.hash }],
    after: async (r) => {
      if (r.ok) S.pick = [];
      if (S.page === "join-codes") await reread();
    },
  });
}

// Several picked active codes revoked under one passkey.
export function openRevokeMany(codes: Code[]): void {
  if (codes.length === 0) return;
  if (codes.length === 1) {
    openRevoke(codes[0]!);
    return;
  }
  const cmds: Cmd[] = codes.map((c) => ({ noun: "code", verb: "revoke", flags: [{ name: "hash", value: c.hash }] }));
  const joined = codes.reduce((n, c) => n + c.used, 0);
  void openDialog({
    op: "code-revoke",
    kind: "card",
    title: `Revoke ${codes.length} codes`,
    what: revokeLine(orgName(), { ...codes[0]!, used: joined }).slice(orgName().length + 3),
    button: `Revoke ${codes.length} codes`,
    raise: codes.some((c) => revokeRole(c) !== "") ? "admin" : "",
    f: { rows: codes.map((c) => `${c.kind} ${c.hash.slice(0, 12)}`) },
    body: (g) => batchBody(g, BATCH_TIP),
    command: "orvane batch run --file -",
    error: "",
    writes: codes.length,
    confirm: async () => {
      const r = await runBatchCmds(cmds);
      if (r.code === "moved") return r;
      const items = Array.isArray(r.items) ? r.items : [];
      const done = items.filter((i) => i.status === "done").length;
      if (done === 0) {
        refusalToast(r.ok || (r.code ?? "") !== "" ? r : { ...r, code: "refused" });
        return r;
      }
      S.pick = [];
      S.pickAt = "";
      if (S.page === "join-codes") await reread();
      if (done === codes.length) showToast({ title: `Revoked ${done} codes`, text: "", ok: true });
      else showToast({ title: `Revoked ${done} of ${codes.length} codes`, text: items.find((i) => i.error)?.error ?? "", warn: true });
      return r;
    },
  });
}

async function reread(): Promise<void> {
  const last = S.last;
  await loadPage("join-codes", "lever");
  // The write stays in the strip after the page's reads.
  if (last) S.last = last;
  redraw();
}

// ---- Add a device -----------------------------------------------------------------------------

// The zones (when no page has read them) and, on first opening More options, the profiles: each
// read once per session. The tag picker reads the tags itself.
async function readZones(): Promise<boolean> {
  if (P.zones !== null) return true;
  const [z] = await runReads([{ noun: "fwzone", verb: "list" }]);
  if (!z?.ok) return false;
  P.zones = toZones(z.result);
  const list = Array.isArray(z.result) ? (z.result as Record<string, unknown>[]) : [];
  P.defaultZone = String(list.find((x) => x && x["default"] === true)?.["name"] ?? P.zones[0]?.name ?? "");
  return true;
}

export async function readProfiles(): Promise<void> {
  if (P.profiles !== null) return;
  const [r] = await runReads([{ noun: "profile", verb: "list" }]);
  P.profiles = r?.ok ? toProfiles(r.result) : [];
  redraw();
}

export function formOf(d: Dialog): AddForm {
  return d.f["form"] as AddForm;
}
export function zoneTakesProfiles(zone: string): boolean {
  return P.zones?.find((z) => z.name === zone)?.takes_profiles !== false;
}

// A change to the form: switching kind resets Valid for when the new kind doesn't offer it;
// a zone that takes no profile ports drops the chosen profiles.
export function changeForm(d: Dialog, change: Partial<AddForm>): void {
  const f = { ...formOf(d), ...change };
  if (change.kind) f.ttl = ttlFor(change.kind, f.ttl);
  if (change.zone !== undefined && !zoneTakesProfiles(f.zone)) f.profiles = [];
  d.f["form"] = f;
  d.title = `Add a device to ${orgName()}`;
  // The frame previews and checks again on every change.
  setField("form", f);
}

export async function openAddDevice(): Promise<void> {
  if (!(await readZones())) return;
  const kind: NewKind = "device";
  const form: AddForm = {
    kind,
    cap: "50",
    ttl: DEFAULT_TTL[kind],
    zone: P.defaultZone,
    groups: [],
    profiles: [],
    hold: false,
  };
  const { addBody } = await import("./forms");
  void openDialog({
    op: "code-create",
    kind: "form",
    title: `Add a device to ${orgName()}`,
    button: "Create code",
    f: { form, more: false },
    command: "",
    error: "",
    flags: (d) => addFlags(formOf(d)),
    check: (d) => addError(formOf(d)),
    summary: (d) => addSummary(formOf(d)),
    body: (d) => addBody(d),
    confirm: async (d) => createCode(formOf(d)),
  });
}

// Runs code create; the strip keeps the command with its result dropped, and the card holds
// the code only while it is open.
async function createCode(f: AddForm): Promise<Result | null> {
  const r = await run("code", "create", addFlags(f));
  const card = r.ok ? toCard(r.result, RELEASE_STORE) : null;
  const shown: Result = { ...r };
  delete shown.result;
  if (S.last === r) S.last = shown;
  redraw();
  if (!card) return shown;
  if (S.page === "join-codes") await reread();
  await showCard(card);
  return shown;
}

async function showCard(card: Card): Promise<void> {
  let rows: string[] = [];
  try {
    const got = await bridge<string[]>("QR", card.link);
    rows = Array.isArray(got) ? got : [];
  } catch {
    rows = [];
  }
  const { cardBody } = await import("./forms");
  const org = orgName();
  S.dlg = {
    op: "code-card",
    kind: "shown",
    title: "Your code is ready",
    button: "Done, I’ve copied it",
    cancel: "Done, I’ve copied it",
    f: { card, rows, org, full: orgNameFull(), role: myRole() },
    command: "",
    error: "",
    strip: false,
    body: (d) => cardBody(d),
    // Enter forgets the code as Done does: nothing runs.
    confirm: async () => null,
  };
  redraw();
  setTimeout(() => document.querySelector<HTMLElement>(".dialog [data-main]")?.focus(), 0);
}
