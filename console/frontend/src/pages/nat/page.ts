// The NAT page's reads and writes: the list, the fly-out, Add, Edit, Remove (one or several on
// one passkey) and the fly-out's port profiles.
import { openDialog, setField } from "../../frame/dialogs/dialog";
import { addOps, gate, orgName } from "../../frame/pages";
import { bridge, refusalToast, runCall, whenIdle } from "../../frame/run";
import { goPage, loadPage } from "../../frame/shell";
import { type Dialog, type Result, S, redraw } from "../../frame/state";
import { showToast } from "../../frame/toast";
import { ignitionCommand } from "../overview/model";
import { ignitionNotice } from "../overview/page";
import { natFormBody, removeManyBody } from "./forms";
import { type Facts, type NatForm, type NatRes, addError, addHold, addFlags, addSummary, defaultNatZone, editError, editFlags, editSummary, formOf, natLabel, profilesFlags, removeLine } from "./model";
import { N, dns, gatewayCount, readNet, reread } from "./net";

addOps({
  "nat-add": ["nat", "add", "Add"],
  "nat-set": ["nat", "set", "Save"],
  "nat-remove": ["nat", "remove", "Remove"],
  "nat-profiles": ["nat", "set", "Save"],
});

export function reset(): void {
  S.finds["nat"] = "";
}

export async function load(): Promise<void> {
  const r = await readNet("nat", ["sites", "profiles", "zones", "devices", "names", "org"]);
  if (r?.ok) {
    if (N.natSel !== "" && !byId(N.natSel)) N.natSel = "";
    S.pick = S.pick.filter((id) => byId(id));
  }
  redraw();
}

export function byId(id: string): NatRes | undefined {
  return N.nat?.find((n) => n.id === id);
}
export function selected(): NatRes | null {
  return N.natSel === "" ? null : (byId(N.natSel) ?? null);
}

export function facts(): Facts {
  return { sites: N.sites, gateways: gatewayCount(), org: N.org, dns: dns(), zones: N.zones ?? [] };
}

// ---- after a write ------------------------------------------------------------------------------

async function afterWrite(r: Result, closeFly: boolean): Promise<void> {
  if (r.code === "pending") {
    showToast({ title: "Waiting for an Owner", text: r.error && r.error !== "" ? r.error : "An Owner approves this change.", info: true, stay: true });
    return;
  }
  if (!r.ok) return;
  if (closeFly) N.natSel = "";
  const keep = S.last;
  await reread(["nat"]);
  S.last = keep;
  const warning = warningOf(r.result);
  if (warning !== "") showToast({ title: "Added, with a warning", text: warning, warn: true, stay: true });
  redraw();
}

function warningOf(v: unknown): string {
  if (typeof v === "object" && v !== null && !Array.isArray(v)) {
    const w = (v as Record<string, unknown>)["warning"];
    if (typeof w === "string") return w;
  }
  return "";
}

// ---- Add and Edit -------------------------------------------------------------------------------

const formIn = (d: Dialog): NatForm => d.f["form"] as NatForm;

export function setForm(patch: Partial<NatForm>): void {
  const d = S.dlg;
  if (!d || !d.f["form"]) return;
  // Stored through the frame: it previews and checks the form again.
  setField("form", { ...formIn(d), ...patch });
}

// From elsewhere (the Overview): the NAT page opens first, then Add over what it read.
export async function openAddOnNat(): Promise<void> {
  goPage("nat");
  await whenIdle();
  if (S.page === "nat") openAdd();
}

export function openAdd(): void {
  const sites = N.sites ?? [];
  const zones = N.zones ?? [];
  const f: NatForm = {
    site: sites[0]?.slug ?? "",
    lan: "",
    v4: false,
    name: "",
    icon: "",
    zone: defaultNatZone(zones) || (zones[0]?.name ?? ""),
    profiles: [],
    front: false,
    port: "",
    scheme: "https",
  };
  void openDialog({
    op: "nat-add",
    kind: "form",
    title: "Add a NAT resource",
    button: "Add",
    hint: "Ctrl K N",
    f: { form: f, mode: "add" },
    command: "",
    error: "",
    flags: (d) => addFlags(formIn(d), N.zones ?? []),
    check: (d) => addError(formIn(d), facts()),
    hold: (d) => addHold(formIn(d), facts())?.line ?? "",
    // Held, the form shows no summary: only the line saying what comes first.
    summary: (d) => (addHold(formIn(d), facts()) ? "" : addSummary(formIn(d), facts())),
    body: (d) => natFormBody(d),
    after: (r) => afterWrite(r, false),
  }).then(focusHoldLever);
}

// A held form's fields are inert: the keyboard starts on the lever that comes first.
export function focusHoldLever(): void {
  setTimeout(() => document.querySelector<HTMLElement>(".dialog [data-hold-lever]")?.focus(), 20);
}

export function openEdit(n: NatRes): void {
  void openDialog({
    op: "nat-set",
    kind: "form",
    title: `Edit ${natLabel(n)}`,
    button: "Save",
    f: { form: formOf(n), mode: "edit", res: n },
    command: "",
    error: "",
    flags: (d) => editFlags(n, formIn(d)),
    check: (d) => editError(n, formIn(d)),
    summary: (d) => editSummary(n, formIn(d)),
    body: (d) => natFormBody(d),
    after: (r) => afterWrite(r, false),
  });
}

// ---- Remove --------------------------------------------------------------------------------------

export function openRemove(n: NatRes): void {
  void openDialog({
    op: "nat-remove",
    kind: "card",
    title: `Remove ${natLabel(n)}`,
    what: removeLine(n),
    button: "Remove",
    f: {},
    command: "",
    error: "",
    flags: () => [{ name: "id", value: n.id }],
    after: (r) => afterWrite(r, true),
  });
}

// Several picked: one card, one passkey, the writes in list order.
export function openRemoveMany(list: NatRes[]): void {
  if (list.length === 1) return openRemove(list[0]!);
  if (gate("nat-remove", "Remove") !== "") return;
  void openDialog({
    op: "nat-remove-many",
    kind: "card",
    title: `Remove ${list.length} NAT resources`,
    what: "their addresses and names go with them, in this order, one passkey",
    button: `Remove ${list.length}`,
    f: { rows: list.map(natLabel) },
    command: "orvane batch run --file -",
    writes: list.length,
    error: "",
    strip: true,
    body: (d) => removeManyBody(d),
    confirm: () => runRemoveMany(list),
  });
}

// One write's outcome in the batch's answer: "done", "pending", "refused" or "not_run".
interface BatchItem {
  status?: string;
  code?: string;
  error?: string;
}

async function runRemoveMany(list: NatRes[]): Promise<Result | null> {
  const cmds = list.map((n) => ({ noun: "nat", verb: "remove", flags: [{ name: "id", value: n.id }] }));
  const r = (await runCall(
    "orvane batch run --file -",
    async () => {
      if (S.running) S.running.writes = cmds.length;
      redraw();
      return bridge<Result>("RunBatch", cmds);
    },
    { quiet: true },
  )) as Result & { items?: BatchItem[] };
  if (r.code === "moved") return r;
  const items = Array.isArray(r.items) ? r.items : [];
  const done = items.filter((i) => i.status === "done" || i.status === "pending").length;
  if (done === 0) {
    refusalToast(r.ok || (r.code ?? "") !== "" ? r : { ...r, code: "refused" });
    return r;
  }
  S.pick = [];
  S.pickAt = "";
  if (N.natSel !== "" && list.some((n) => n.id === N.natSel)) N.natSel = "";
  const keep = S.last;
  await reread(["nat"]);
  S.last = keep;
  const failed = items.filter((i) => !(i.status === "done" || i.status === "pending"));
  showToast(
    failed.length === 0
      ? { title: `Removed ${done} NAT resources`, ok: true }
      : { title: `Removed ${done} of ${list.length}`, text: failed.map((i) => (i.status === "not_run" ? "didn’t run" : (i.error ?? i.code ?? "refused"))).join(" · "), warn: true, stay: true },
  );
  redraw();
  return r;
}

// ---- the fly-out's port profiles ------------------------------------------------------------

export function openProfiles(n: NatRes, next: string[], adding: string): void {
  const removing = adding === "" ? n.profiles.find((p) => !next.includes(p)) ?? "" : "";
  void openDialog({
    op: "nat-profiles",
    kind: "card",
    title: adding !== "" ? `Add ${adding} to ${natLabel(n)}` : `Remove ${removing} from ${natLabel(n)}`,
    what: adding !== "" ? `${natLabel(n)} accepts ${adding}’s ports from what its zone lets in.` : `${natLabel(n)} stops accepting ${removing}’s ports.`,
    button: adding !== "" ? "Add" : "Remove",
    f: {},
    command: "",
    error: "",
    flags: () => profilesFlags(n.id, next),
    after: (r) => afterWrite(r, false),
  });
}

// ---- levers of the held Add form --------------------------------------------------------------

export function addGateway(site: string): void {
  S.dlg = null;
  ignitionNotice("gateway", ignitionCommand(S.org, "gateway", site), site);
}

// Opens Local networks with its Add form, or with a site open and its IPv4 NAT range form.
export const siteLevers = {
  addSite: (): void => undefined,
  addSlice: (_slug: string): void => undefined,
};

export function goSites(then: () => void): void {
  S.dlg = null;
  goPage("sites");
  void loadPage("sites", "enter").then(then);
}

export function orgLine(): string {
  return orgName();
}
