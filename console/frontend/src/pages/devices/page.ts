// The Devices page's state and its reads and writes through the frame.
import { addOps, gate, ops, orgNameFull } from "../../frame/pages";
import { batchBody, batchToast, nameAddBody, renameBody, zoneBody } from "./forms";
import { type DialogInit, openDialog as frameOpenDialog } from "../../frame/dialogs/dialog";
import { onceEach, readOn } from "./listpages";
import { bridge, held, peek, readMode, refusalToast, run, runCall, runReads, whenIdle, type ReadCmd } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Flag, type Result, S, redraw } from "../../frame/state";
import { closeToast, showToast } from "../../frame/toast";
import {
  BATCH_OPS,
  BATCH_TIP,
  type BatchItem,
  type BatchOp,
  type Cmd,
  type ResultsToast,
  batchButton,
  batchHint,
  batchLine,
  batchRows,
  batchTitle,
  devicesWord,
  nothingRan,
  results,
  restStillShown,
  writeFor,
} from "./batch";
import {
  type Counts,
  type Device,
  type Filter,
  type ForgottenRec,
  type NameRec,
  counts,
  deviceState,
  displayName,
  isInfra,
  isRecord,
  shown,
  forgottenShown,
  toDevice,
  toDevices,
  toForgotten,
  toNames,
} from "./model";
import {
  DEVICE_OPS,
  type DevOp,
  type Nat,
  type Profile,
  type Site,
  type Zone,
  confirmLine,
  dnsZone,
  fullName,
  holderName,
  moveCmd,
  moveError,
  moveManyError,
  moveSummary,
  nameAddCmd,
  nameAddError,
  nameAddSummary,
  nameRemoveCmd,
  nameTaken,
  nameTakenText,
  otherZones,
  profilePorts,
  profilesCmd,
  renameCmd,
  renameError,
  renameSummary,
  simpleCmd,
  supportingReads,
  toProfiles,
  toZones,
  withProfile,
  withoutProfile,
} from "./ops";
import { ONE_PASSKEY, type PickList, capOf, headerClick, ordered, toggle, windowOpen } from "./pick";

addOps(DEVICE_OPS as Record<string, [string, string, string]>);
if (!ops["code-create"]) addOps({ "code-create": ["code", "create", "Create"] });
if (!ops["tag-members"]) addOps({ "tag-members": ["group", "add", "Save"] });

export const MOVE_TIP = "It takes that zone’s reach on its next check-in.";

export const INFRA_REASON = "Infrastructure is read-only in the console";

export interface Placement {
  device: string;
  hosted: boolean;
}

// The page's own fields; reset on an org switch.
export const P = {
  devices: null as Device[] | null,
  // devices of a large org's list still to come while its pages land
  unread: 0,
  names: [] as NameRec[],
  forgotten: null as ForgottenRec[] | null,
  filter: "all" as Filter,
  sel: "",
  cursor: "",
  detail: null as Device | null,
  // the Show selector with a fly-out open, and the Filter icon opened
  showOpen: false,
  showHi: 0,
  filterOpen: false,
  flySeq: 0,
  // the last batch's results, under the generation it ran in
  batch: null as (ResultsToast & { op: BatchOp; zone: string; gen: number }) | null,
  // shared lists, read once per session when a fly-out needs them
  profiles: null as Profile[] | null,
  zones: null as Zone[] | null,
  sites: null as Site[] | null,
  nat: null as Nat[] | null,
  placements: null as Placement[] | null,
};

export function reset(): void {
  P.devices = null;
  P.unread = 0;
  P.names = [];
  P.forgotten = null;
  P.filter = "all";
  P.sel = "";
  P.cursor = "";
  P.detail = null;
  P.showOpen = false;
  P.showHi = 0;
  P.filterOpen = false;
  P.flySeq++;
  P.batch = null;
  P.profiles = null;
  P.zones = null;
  P.sites = null;
  P.nat = null;
  P.placements = null;
  S.find = "";
  S.pick = [];
  S.pickAt = "";
}

export const now = (): number => Date.now();

// The rows shown, worked out once per change (and again as check-ins age, every few seconds).
let rowsMemo: { devs: Device[] | null; names: NameRec[]; filter: Filter; find: string; tick: number; out: Device[] } | null = null;
export function rows(): Device[] {
  if (!P.devices) return [];
  const tick = Math.floor(now() / 5000);
  const m = rowsMemo;
  if (m && m.devs === P.devices && m.names === P.names && m.filter === P.filter && m.find === S.find && m.tick === tick) return m.out;
  const out = shown(P.devices, P.names, P.filter, S.find, now());
  rowsMemo = { devs: P.devices, names: P.names, filter: P.filter, find: S.find, tick, out };
  return out;
}
// The list's counts by state, for the chips and the side column's number: worked out once per
// list and again as check-ins age, not on every redraw (a keystroke redraws the whole window).
let countsMemo: { devs: Device[] | null; tick: number; c: Counts } | null = null;
export function listCounts(): Counts {
  const tick = Math.floor(now() / 5000);
  const m = countsMemo;
  if (m && m.devs === P.devices && m.tick === tick) return m.c;
  const c = counts(P.devices ?? [], now());
  countsMemo = { devs: P.devices, tick, c };
  return c;
}
export function forgottenRows(): ForgottenRec[] {
  return P.forgotten ? forgottenShown(P.forgotten, S.find) : [];
}
let index: { devs: Device[] | null; map: Map<string, Device> } = { devs: null, map: new Map() };
export function byId(id: string): Device | undefined {
  if (!P.devices) return undefined;
  if (index.devs !== P.devices) index = { devs: P.devices, map: new Map(P.devices.map((d) => [d.id, d])) };
  return index.map.get(id);
}
// The open device: the fly-out's fresher answer, else the list's row.
export function selected(): Device | null {
  if (P.sel === "") return null;
  if (P.detail && P.detail.id === P.sel) return P.detail;
  return byId(P.sel) ?? null;
}

// ---- the write window and the pick ----

// When the org's write window closes, from me show: this org's entry, else the answer's top
// level when it describes this org.
export function writeWindowUntil(): string {
  const pickUntil = (src: Record<string, unknown> | null | undefined): string => {
    if (!src) return "";
    const w = src["write_window_until"] ?? src["write_window"];
    if (typeof w === "string") return w;
    if (isRecord(w) && typeof w["until"] === "string") return w["until"];
    return "";
  };
  const me = S.me as Record<string, unknown> | null;
  const own = pickUntil(me);
  if (own !== "") return own;
  const all = S.sgnMe;
  if (!all) return "";
  const ids = [S.org, S.me?.org ?? "", S.me?.handle ?? ""].filter((x) => x !== "");
  const orgs = Array.isArray(all["orgs"]) ? (all["orgs"] as unknown[]) : [];
  for (const o of orgs) {
    if (isRecord(o) && (ids.includes(String(o["org"] ?? "")) || ids.includes(String(o["handle"] ?? "")))) {
      const u = pickUntil(o);
      if (u !== "") return u;
    }
  }
  const top = ids.includes(String(all["org"] ?? "")) || ids.includes(String(all["handle"] ?? ""));
  return top ? pickUntil(all) : "";
}
export function windowCarries(): boolean {
  return windowOpen(writeWindowUntil(), now());
}
let pickMemo: { from: Device[]; cap: number; list: PickList } | null = null;
export function pickList(): PickList {
  const from = P.filter === "forgotten" ? [] : rows();
  const cap = capOf(writeWindowUntil(), now(), true);
  if (pickMemo && pickMemo.from === from && pickMemo.cap === cap) return pickMemo.list;
  const list: PickList = {
    rows: from.map((d) => d.id),
    reason: (id) => (isInfra(byId(id)?.kind ?? "") ? INFRA_REASON : ""),
    cap,
  };
  pickMemo = { from, cap, list };
  return list;
}
export function picked(): string[] {
  return ordered(pickList(), S.pick);
}

// A box click; going past 20 reads me show again first to confirm the window is still open.
export async function clickBox(id: string, shift: boolean): Promise<void> {
  let list = pickList();
  let next = toggle(list, { pick: S.pick, at: S.pickAt === "" ? null : S.pickAt }, id, shift);
  if (next.pick.length > 20 && S.pick.length <= 20 && list.cap > 20) {
    await peek("me", "show");
    list = pickList();
    next = toggle(list, { pick: S.pick, at: S.pickAt === "" ? null : S.pickAt }, id, shift);
  }
  S.pick = next.pick;
  S.pickAt = next.at ?? "";
  redraw();
}

// The header box: picks the first rows up to the cap, or clears the pick. Going past 20 reads
// me show again first, as a box click does, so a window that has closed caps it at 20.
export async function clickHeader(): Promise<void> {
  const at = (): string | null => (S.pickAt === "" ? null : S.pickAt);
  let next = headerClick(pickList(), { pick: S.pick, at: at() });
  if (next.pick.length > ONE_PASSKEY) {
    await peek("me", "show");
    next = headerClick(pickList(), { pick: S.pick, at: at() });
  }
  S.pick = next.pick;
  S.pickAt = next.at ?? "";
  redraw();
}

// ---- reading the page ----

const READS: ReadCmd[] = [
  { noun: "device", verb: "list" },
  { noun: "name", verb: "list" },
  { noun: "device", verb: "forgotten" },
];

export async function load(): Promise<void> {
  await held(async () => {
    const [first, names, forgotten] = await runReads(READS, ["device forgotten"]);
    if (!first || !names || !forgotten || first.code === "moved") return;
    if (names.ok) P.names = toNames(names.result);
    if (forgotten.ok) P.forgotten = toForgotten(forgotten.result);
    // A large org's list lands page by page: the rows read so far are drawn while the rest comes.
    const gen = S.sgnGen;
    const before = P.devices;
    const paged = { rows: null as Device[] | null };
    const list = await readOn(first, (rows, total) => {
      if (gen !== S.sgnGen) return;
      paged.rows = [...(paged.rows ?? []), ...toDevices(rows)];
      P.devices = paged.rows;
      P.unread = Math.max(0, total - paged.rows.length);
      redraw();
    });
    if (gen !== S.sgnGen) return;
    P.unread = 0;
    if (list.code === "moved") return;
    if (list.ok) {
      P.devices = paged.rows ? onceEach<Device>(paged.rows, (d) => d.id) : toDevices(list.result);
      if (!names.ok) P.names = [];
      // A timed read that reads fine leaves the strip on the last command.
      if (!readMode.timed || !names.ok) S.last = names.ok ? list : names;
      P.detail = null;
      // A pick keeps only rows the list still holds.
      S.pick = picked();
      if (P.sel !== "" && !byId(P.sel)) closeFly();
    } else {
      // A page after the first refused: the list stays as the last whole read left it.
      if (first.ok) P.devices = before;
      S.last = list;
      if (list.code === "unreachable") S.unreachable = true;
    }
    redraw();
  });
}

// The Forgotten view reads its list again so the strip shows it.
export async function readForgotten(): Promise<void> {
  const [f] = await runReads([{ noun: "device", verb: "forgotten" }]);
  if (f?.ok) P.forgotten = toForgotten(f.result);
  redraw();
}

// ---- the fly-out ----

export function closeFly(): void {
  P.sel = "";
  P.detail = null;
  P.showOpen = false;
  P.flySeq++;
}

export async function openFly(id: string): Promise<void> {
  const row = byId(id);
  if (!row) return;
  P.sel = id;
  P.cursor = id;
  P.detail = null;
  const seq = ++P.flySeq;
  redraw();
  // One command of the window's own at a time: a write still waiting (for its passkey) keeps the
  // strip, and the fly-out reads its device once it has landed, if it is still open on it.
  await whenIdle();
  if (seq !== P.flySeq) return;
  const r = await run("device", "show", [{ name: "device", value: id }]);
  if (seq !== P.flySeq || r.code === "moved") return;
  if (r.ok) {
    const raw = isRecord(r.result) && isRecord(r.result["device"]) ? r.result["device"] : r.result;
    const d = toDevice(raw);
    if (d) {
      if (d.kind === "" && !(isRecord(raw) && typeof raw["kind"] === "string")) d.kind = row.kind;
      P.detail = d;
    }
  }
  redraw();
  const d = selected();
  if (!d) return;
  const hostedKnown = P.placements !== null;
  for (const need of supportingReads(d, hostedKnown)) {
    if (P[need] !== null) continue;
    const read = { sites: ["site", "list"], nat: ["nat", "list"], placements: ["edge", "placements"], profiles: ["profile", "list"], zones: ["fwzone", "list"] }[need] as [string, string];
    const keep = S.last;
    const [a] = await runReads([{ noun: read[0], verb: read[1] }]);
    if (!a || a.code === "moved") return;
    // The strip keeps device show unless one of these failed, even when the fly-out has gone.
    if (a.ok && S.last === a) S.last = keep;
    if (a.ok) take(need, a.result);
    redraw();
    if (seq !== P.flySeq) return;
  }
}

function listIn(v: unknown, key: string): unknown[] {
  return Array.isArray(v) ? v : isRecord(v) && Array.isArray(v[key]) ? (v[key] as unknown[]) : [];
}
const s = (v: unknown): string => (typeof v === "string" ? v : "");

function take(need: "sites" | "nat" | "placements" | "profiles" | "zones", v: unknown): void {
  switch (need) {
    case "profiles":
      P.profiles = toProfiles(v);
      return;
    case "zones":
      P.zones = toZones(v);
      return;
    case "sites":
      P.sites = listIn(v, "sites").flatMap((x) =>
        isRecord(x) && s(x["id"]) !== ""
          ? [
              {
                id: s(x["id"]),
                slug: s(x["slug"]) || s(x["name"]) || s(x["id"]),
                lan_cidrs: Array.isArray(x["lan_cidrs"]) ? x["lan_cidrs"].map(String) : [],
              },
            ]
          : [],
      );
      return;
    case "nat":
      P.nat = listIn(v, "resources").flatMap((x) =>
        isRecord(x)
          ? [
              {
                site: s(x["site_id"]) || s(x["site"]),
                https: x["https"] !== undefined && x["https"] !== null && x["https"] !== "" && x["https"] !== false,
              },
            ]
          : [],
      );
      return;
    case "placements":
      P.placements = listIn(v, "placements").flatMap((x) =>
        isRecord(x) ? [{ device: s(x["device"]) || s(x["node"]) || s(x["id"]), hosted: x["hosted"] !== false }] : [],
      );
      return;
  }
}

export function siteOf(d: Device): Site | undefined {
  return d.site_id === "" ? undefined : P.sites?.find((x) => x.id === d.site_id);
}
export function hosted(d: Device): boolean {
  return !!P.placements?.some((p) => p.device === d.id && p.hosted);
}

// ---- dialogs ----

export async function openDialog(d: DialogInit): Promise<void> {
  await frameOpenDialog(d);
}

function card(op: DevOp, d: Device, cmd: Cmd, title: string, what: string, extra: Partial<Dialog> = {}): Dialog {
  return {
    op,
    kind: "card",
    dev: d.id,
    title,
    what,
    button: ops[op]?.[2] ?? "",
    f: {},
    command: "",
    error: "",
    flags: () => cmd.flags,
    after: (r) => afterWrite(op, d.id, r),
    opener: `[data-act="${op}"]`,
    ...extra,
  };
}

export function refuseInfra(d: Device | null | undefined): boolean {
  return !d || isInfra(d.kind);
}

export function openAction(op: DevOp, extra: { label?: string; profile?: string } = {}): void {
  const d = selected();
  if (refuseInfra(d) || !d) return;
  const name = displayName(d);
  switch (op) {
    case "approve":
    case "deny":
    case "suspend":
    case "resume":
    case "revoke":
    case "forget":
      void openDialog(card(op, d, simpleCmd(op, d.id), `${ops[op]?.[2]} ${name}`, confirmLine(op, d)));
      return;
    case "name-remove": {
      const n = P.names.find((x) => x.label === extra.label);
      if (!n) return;
      void openDialog(
        card(op, d, nameRemoveCmd(n.label), `Remove ${fullName(n)}`, confirmLine(op, d, { state: n.state }), { label: n.label }),
      );
      return;
    }
    case "profile-add":
    case "profile-remove": {
      const p = extra.profile ?? "";
      const ports = profilePorts(P.profiles ?? []).get(p) ?? "";
      const next = op === "profile-add" ? withProfile(d.profiles, p) : withoutProfile(d.profiles, p);
      const title = `${op === "profile-add" ? "Add" : "Remove"} ${p} ${op === "profile-add" ? "to" : "from"} ${name}`;
      void openDialog(card(op, d, profilesCmd(d.id, next), title, confirmLine(op, d, { ports }), { label: p }));
      return;
    }
    case "rename":
      void openDialog({
        op,
        kind: "form",
        form: true,
        dev: d.id,
        title: `Rename ${name}`,
        button: "Save",
        f: { name: d.name !== "" ? d.name : d.hostname },
        command: "",
        error: "",
        flags: (g) => renameCmd(d.id, String(g.f["name"] ?? "").trim()).flags,
        // The row as last read: a queued confirm checks what the read it waited for saw.
        check: (g) => renameError(byId(d.id) ?? d, String(g.f["name"] ?? "")),
        summary: (g) => renameSummary(d, String(g.f["name"] ?? "")),
        body: renameBody,
        after: (r) => afterWrite(op, d.id, r),
        opener: '[data-act="rename"]',
      });
      return;
    case "name-add": {
      const zone = dnsZone(P.names);
      void openDialog({
        op,
        kind: "form",
        form: true,
        dev: d.id,
        title: `Add a name to ${name}`,
        button: "Add",
        f: { label: "", zone },
        command: "",
        error: "",
        flags: (g) => nameAddCmd(d.id, String(g.f["label"] ?? "").trim()).flags,
        check: (g) => nameAddError(String(g.f["label"] ?? "")),
        summary: (g) => nameAddSummary(String(g.f["label"] ?? ""), zone, d),
        body: (g) => nameAddBody(g, name),
        after: (r) => afterWrite(op, d.id, r),
        confirm: (g) => confirmNameAdd(d, String(g.f["label"] ?? "").trim()),
        opener: '[data-act="name-add"]',
      });
      return;
    }
    case "move":
      void openMove(d);
      return;
    case "restore":
      return;
  }
}

export function openRestore(f: ForgottenRec): void {
  if (isInfra(f.kind) || !f.restorable || f.status !== "revoked") return;
  const d = { ...f } as unknown as Device;
  void openDialog({
    op: "restore",
    kind: "card",
    dev: f.id,
    title: `Restore ${displayName(f)}`,
    what: confirmLine("restore", d),
    button: "Restore",
    f: {},
    command: "",
    error: "",
    flags: () => simpleCmd("restore", f.id).flags,
    after: (r) => afterWrite("restore", f.id, r),
    opener: `[data-restore="${f.id}"]`,
  });
}

async function readZones(): Promise<boolean> {
  if (P.zones !== null) return true;
  const keep = S.last;
  const [z] = await runReads([{ noun: "fwzone", verb: "list" }]);
  if (!z || !z.ok) return false;
  S.last = keep;
  P.zones = toZones(z.result);
  return true;
}

async function openMove(d: Device): Promise<void> {
  await openMoveTo(d, (r) => afterWrite("move", d.id, r));
}

// The Move form for one device; `after` is the opening page's own step after the write.
export async function openMoveTo(d: Device, after: (r: Result) => void | Promise<void>): Promise<void> {
  if (!(await readZones())) return;
  const zones = P.zones ?? [];
  const first = otherZones(zones, d.zone)[0] ?? "";
  void openDialog({
    op: "move",
    kind: "form",
    form: true,
    dev: d.id,
    title: `Move ${displayName(d)}`,
    button: "Move",
    f: { zone: first, choices: otherZones(zones, d.zone) },
    command: "",
    error: "",
    flags: (g) => moveCmd(d.id, String(g.f["zone"] ?? "")).flags,
    check: (g) => moveError(P.zones ?? zones, byId(d.id) ?? d, String(g.f["zone"] ?? "")),
    summary: (g) => moveSummary(d, String(g.f["zone"] ?? "")),
    body: (g) => zoneBody(g, MOVE_TIP),
    after,
  });
}

// Add a name: a label the org already has is refused here, before anything runs.
async function confirmNameAdd(d: Device, label: string): Promise<Result | null> {
  const taken = nameTaken(label, P.names, P.devices ?? []);
  const cmd = nameAddCmd(d.id, label);
  if (taken) {
    let line = `orvane name set --label ${label}`;
    try {
      line = (await bridge<{ command: string }>("Preview", cmd.noun, cmd.verb, cmd.flags)).command;
    } catch {
      // keep the short line
    }
    S.last = { command: line, ok: false, code: "name_taken", error: "name taken", exit: 5, ms: 0, at: new Date().toISOString() };
    showToast({ title: "Name taken", text: taken.text, warn: true });
    redraw();
    return null;
  }
  const r = await run(cmd.noun, cmd.verb, cmd.flags, { quiet: true });
  if (r.code === "moved") return r;
  if (!r.ok && r.code === "name_taken") {
    const keep = S.last;
    const [n] = await runReads([{ noun: "name", verb: "list" }], ["name list"]);
    if (n?.ok) P.names = toNames(n.result);
    S.last = keep;
    const hit = P.names.find((x) => x.label.toLowerCase() === label.toLowerCase());
    if (hit) showToast({ title: "Name taken", text: nameTakenText(hit.label, holderName(hit.target, P.devices ?? [])), warn: true });
    else showToast(r.error ?? "name_taken");
    redraw();
    return r;
  }
  refusalToast(r);
  return r;
}

// After a write: read again keeping the write in the strip; close or keep the fly-out.
export async function afterWrite(op: DevOp, id: string, r: Result): Promise<void> {
  if (!r.ok || r.code === "moved") return;
  const keep = S.last;
  await loadPage("devices", "lever");
  S.last = keep;
  if (op === "restore") P.filter = "all";
  if (op === "resume" || op === "revoke" || op === "deny" || op === "forget" || !byId(id)) {
    if (P.sel === id) closeFly();
  }
  redraw();
}

// ---- writes on the picked rows ----

export function batchOpen(op: BatchOp, ids: string[] = picked(), zone = ""): void {
  const devs = ids.map((i) => byId(i)).filter((d): d is Device => !!d && !isInfra(d.kind));
  if (devs.length === 0) return;
  if (op === "move" && zone === "") {
    void openMoveMany(devs);
    return;
  }
  if (devs.length === 1) {
    const d = devs[0]!;
    const cmd = writeFor(op, d.id, zone);
    const label = op === "move" ? "Move" : BATCH_OPS[op].label;
    void openDialog({
      op: `batch-${op}`,
      kind: "card",
      dev: d.id,
      title: `${label} ${displayName(d)}`,
      what: op === "move" ? `it takes the ${zone} zone’s reach on its next check-in.` : confirmLine(op, d),
      button: label,
      f: {},
      command: "",
      error: "",
      flags: () => cmd.flags,
      after: async (r) => {
        if (r.ok) S.pick = [];
        await afterWrite(op === "move" ? "move" : op, d.id, r);
      },
    });
    return;
  }
  if (gate(`batch-${op}`, BATCH_OPS[op].label) !== "") return;
  const carries = windowCarries();
  const until = now() + 5 * 60_000;
  const names = devs.map((d) => displayName(d));
  void openDialog({
    // Not an ops key: the card shows the batch's line, not one write's preview; the role was
    // checked above and is checked again before it runs.
    op: `devices-batch-${op}`,
    kind: "card",
    title: batchTitle(op, devs.length),
    what: batchLine(op, carries),
    hint: batchHint(devs.length, carries, until),
    button: batchButton(op, devs.length),
    f: { rows: batchRows(op, names, zone), ids: devs.map((d) => d.id), zone },
    command: "orvane batch run --file -",
    writes: devs.length,
    error: "",
    strip: true,
    body: (g) => batchBody(g, BATCH_TIP),
    confirm: () => runBatch(op, devs, zone, until),
  });
}

async function openMoveMany(devs: Device[]): Promise<void> {
  if (!(await readZones())) return;
  const zones = P.zones ?? [];
  void openDialog({
    op: "batch-move",
    kind: "form",
    form: true,
    title: `Move ${devicesWord(devs.length)} to a zone`,
    button: "Next",
    f: { zone: "", choices: zones.map((z) => z.name), names: devs.map((d) => displayName(d)), cmd: { noun: "device", verb: "set" } },
    command: "",
    error: "",
    flags: (g) => writeFor("move", devs[0]!.id, String(g.f["zone"] ?? "")).flags,
    check: (g) => moveManyError(zones, devs, String(g.f["zone"] ?? "")),
    body: (g) => zoneBody(g, MOVE_TIP, devs.map((d) => displayName(d))),
    passkeyFirst: false,
    confirm: async (g) => {
      const zone = String(g.f["zone"] ?? "");
      S.dlg = null;
      batchOpen("move", devs.map((d) => d.id), zone);
      return null;
    },
  });
}

// Several writes under one passkey, shown in the strip as the batch they are.
export async function runBatchCmds(cmds: Cmd[]): Promise<Result & { items?: BatchItem[] }> {
  return (await runCall(
    "orvane batch run --file -",
    async () => {
      if (S.running) S.running.writes = cmds.length;
      redraw();
      return bridge<Result>("RunBatch", cmds);
    },
    { quiet: true },
  )) as Result & { items?: BatchItem[] };
}

export async function runBatch(op: BatchOp, devs: Device[], zone: string, until: number): Promise<Result | null> {
  if (gate(`batch-${op}`, BATCH_OPS[op].label) !== "") return null;
  if (now() > until) {
    showToast("The time to run these is over: pick them again.");
    return null;
  }
  if (devs.length > 20) {
    await peek("me", "show");
    if (!windowCarries()) {
      showToast({ title: "Pick again", text: "Your write window has closed: pick 20 at most, on one passkey.", warn: true });
      return null;
    }
  }
  const cmds: Cmd[] = devs.map((d) => writeFor(op, d.id, zone));
  const names = devs.map((d) => displayName(d));
  const ids = devs.map((d) => d.id);
  const r = await runBatchCmds(cmds);
  if (r.code === "moved") return r;
  const items = Array.isArray(r.items) ? r.items : [];
  if (nothingRan(items)) {
    refusalToast(r.ok || (r.code ?? "") !== "" ? r : { ...r, code: "refused" });
    return r;
  }
  S.pick = [];
  S.pickAt = "";
  const keep = S.last;
  await loadPage("devices", "lever");
  S.last = keep;
  if (P.sel !== "" && !byId(P.sel)) closeFly();
  const res = results(op, ids, names, items);
  P.batch = { ...res, op, zone, gen: S.sgnGen };
  const allDone = res.rows.every((x) => x.word === "done" || x.word === "pending");
  const refused = res.rows.some((x) => x.word === "refused");
  showToast({
    title: res.head,
    stay: true,
    batch: P.batch,
    // The toast draws its text as given: here the rows and Run the rest.
    text: batchToast(P.batch) as unknown as string,
    ...(allDone ? { ok: true } : refused ? {} : { warn: true }),
  });
  redraw();
  return r;
}

// Run the rest: the same write for the rows that didn't run and are still shown.
// After an org switch, or once the page has moved on, it only closes the toast.
export function runRest(): void {
  const b = P.batch;
  const rest = b && b.gen === S.sgnGen && S.page === "devices" ? restStillShown(b.rest, rows().map((d) => d.id)) : [];
  closeToast();
  if (!b || rest.length === 0) return;
  batchOpen(b.op, rest, b.zone);
}

export function flagsOf(c: Cmd): Flag[] {
  return c.flags;
}

export function stateOf(d: Device) {
  return deviceState(d, now());
}

export function orgLine(): string {
  return orgNameFull();
}
