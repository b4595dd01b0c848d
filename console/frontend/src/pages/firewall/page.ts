// The Firewall page's state and its reads and writes through the frame: zones, custom rules and
// port profiles, the forms and cards that change them.
import { type DialogInit, openDialog } from "../../frame/dialogs/dialog";
import { addOps, orgName } from "../../frame/pages";
import { type ReadCmd, bridge, held, readMode, runCall, runReads } from "../../frame/run";
import { goPage, loadPage } from "../../frame/shell";
import { type Dialog, type Result, S, redraw } from "../../frame/state";
import { type Device, isInfra, toDevices } from "../devices/model";
import { readOnAll } from "../devices/listpages";
import { toZones } from "../devices/ops";
import { P as DevP, openFly, openMoveTo } from "../devices/page";
import {
  type Carrier,
  type FwProfile,
  type FwRule,
  type FwZone,
  type RuleForm,
  type Seg,
  type ZoneForm,
  blankZoneForm,
  carriersIn,
  customRules,
  moveLead,
  profileFormError,
  profileSummary,
  removeError,
  removeSummary,
  ruleFlags,
  ruleLine,
  ruleSummary,
  splitPorts,
  toCarriers,
  toFwProfiles,
  toFwZones,
  toRules,
  zoneAddFlags,
  zoneFormError,
  zoneFormOf,
  zoneSetFlags,
  zoneSummary,
} from "./model";

addOps({
  "fw-zone-add": ["fwzone", "add", "Add zone"],
  "fw-zone-set": ["fwzone", "set", "Save"],
  "fw-zone-remove": ["fwzone", "remove", "Remove"],
  "fw-rule-add": ["rule", "add", "Add rule"],
  "fw-rule-remove": ["rule", "remove", "Remove"],
  "fw-profile-set": ["profile", "set", "Add profile"],
  "fw-profile-remove": ["profile", "remove", "Remove"],
  "fw-move": ["device", "set", "Move"],
});

// The page's own fields; reset on an org switch.
export const F = {
  zones: null as FwZone[] | null,
  rules: null as FwRule[] | null,
  profiles: null as FwProfile[] | null,
  nat: null as Carrier[] | null,
  zone: "", // the zone whose page is open
  view: "" as "" | "profiles",
  seg: "all" as Seg,
  pick: [] as string[], // picked custom rules on the zone's page
};

export function reset(): void {
  F.zones = null;
  F.rules = null;
  F.profiles = null;
  F.nat = null;
  F.zone = "";
  F.view = "";
  F.seg = "all";
  F.pick = [];
}

export function openZone(): FwZone | null {
  return F.zone === "" ? null : (F.zones?.find((z) => z.name === F.zone) ?? null);
}

// Devices as members: not forgotten (the list never holds them) and not edge nodes.
// Worked out once per list and zone: a zone of a large org holds thousands, and every
// keystroke redraws the window.
let memberMemo: { devs: Device[] | null; zone: string; out: readonly Device[] } | null = null;
export function members(zone: string): readonly Device[] {
  const m = memberMemo;
  if (m && m.devs === DevP.devices && m.zone === zone) return m.out;
  const out = (DevP.devices ?? []).filter((d) => d.zone === zone && !isInfra(d.kind));
  memberMemo = { devs: DevP.devices, zone, out };
  return out;
}
export function deviceCarriers(): Carrier[] {
  return (DevP.devices ?? []).map((d) => ({ zone: d.zone, profiles: d.profiles }));
}

// ---- reads ---------------------------------------------------------------------------------

export async function load(): Promise<void> {
  await held(async () => {
    const profilesView = F.view === "profiles";
    const first: ReadCmd = profilesView ? { noun: "profile", verb: "list" } : { noun: "fwzone", verb: "list" };
    const [head] = await runReads([first]);
    if (!head || head.code === "moved") return;
    if (!head.ok) {
      S.last = head;
      if (head.code === "unreachable") S.unreachable = true;
      redraw();
      return;
    }
    if (profilesView) F.profiles = toFwProfiles(head.result);
    else land("fwzone list", head);
    const more: ReadCmd[] = [];
    if (!profilesView) more.push({ noun: "rule", verb: "list" });
    if (DevP.devices === null) more.push({ noun: "device", verb: "list" });
    if (F.profiles === null) more.push({ noun: "profile", verb: "list" });
    if (F.nat === null) more.push({ noun: "nat", verb: "list" });
    if (profilesView && F.zones === null) more.push({ noun: "fwzone", verb: "list" });
    let failed: Result | null = null;
    if (more.length > 0) {
      const quiet = more.map((r) => `${r.noun} ${r.verb}`);
      const answers = await readOnAll(more, await runReads(more, quiet));
      if (answers.some((a) => a.code === "moved")) return;
      answers.forEach((a, i) => {
        if (!a.ok && !failed) failed = a;
        land(quiet[i]!, a);
      });
    }
    // A timed read that reads fine leaves the strip on the last command.
    if (!readMode.timed || failed) S.last = failed ?? head;
    // A zone gone from a fresh read closes its page; picks keep only rules still there.
    if (F.zone !== "" && F.zones && !F.zones.some((z) => z.name === F.zone)) {
      F.zone = "";
      F.pick = [];
    }
    if (F.rules) F.pick = F.pick.filter((id) => F.rules!.some((r) => r.id === id));
    redraw();
  });
}

function land(key: string, a: Result): void {
  if (!a.ok) return;
  switch (key) {
    case "rule list":
      F.rules = toRules(a.result);
      break;
    case "device list":
      DevP.devices = toDevices(a.result);
      break;
    case "profile list":
      F.profiles = toFwProfiles(a.result);
      break;
    case "nat list":
      F.nat = toCarriers(a.result);
      break;
    case "fwzone list":
      F.zones = toFwZones(a.result);
      // The Devices page's Move offers the zones as this read found them.
      DevP.zones = toZones(a.result);
      break;
  }
}

async function again(devicesToo = false): Promise<void> {
  const keep = S.last;
  if (devicesToo) DevP.devices = null;
  if (devicesToo) F.nat = null;
  await loadPage("firewall", "lever");
  // The write stays in the strip, done or refused, unless the read after it failed.
  if (keep && (S.last?.ok ?? true)) S.last = keep;
  redraw();
}

// ---- navigation ----------------------------------------------------------------------------

export function showZone(name: string): void {
  F.zone = name;
  F.view = "";
  F.pick = [];
  redraw();
}
export function showList(): void {
  F.zone = "";
  F.view = "";
  F.pick = [];
  redraw();
}
export function showProfiles(): void {
  F.zone = "";
  F.view = "profiles";
  F.pick = [];
  redraw();
  void loadPage("firewall", "lever");
}
export function showCustom(): void {
  F.seg = "custom";
  showList();
}
export function openDevice(id: string): void {
  goPage("devices");
  void openFly(id);
}

// ---- zones -----------------------------------------------------------------------------------

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");
function formOf(d: Dialog): ZoneForm {
  return d.f["zone"] as ZoneForm;
}

export function zoneAdd(body: (d: Dialog) => unknown): void {
  void openDialog({
    op: "fw-zone-add",
    kind: "form",
    title: "Add a zone",
    button: "Add zone",
    f: { zone: blankZoneForm() },
    flags: (d) => zoneAddFlags(formOf(d)),
    check: (d) => zoneFormError(formOf(d), null, 0),
    summary: (d) => zoneSummary(formOf(d)),
    body,
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

export function zoneEdit(z: FwZone, body: (d: Dialog) => unknown): void {
  const carriers = carriersIn(z.name, deviceCarriers(), F.nat ?? []);
  void openDialog({
    op: "fw-zone-set",
    kind: "form",
    title: `Edit ${z.name}`,
    button: "Save",
    f: { zone: zoneFormOf(z), before: z },
    flags: (d) => zoneSetFlags(formOf(d), z),
    check: (d) => zoneFormError(formOf(d), z, carriers),
    summary: (d) => zoneSummary(formOf(d)),
    body,
    after: async (r, d) => {
      if (!r.ok) return;
      // A rename keeps the zone's page open under its new name.
      const name = formOf(d).name.trim();
      if (F.zone === z.name) F.zone = name;
      await again();
    },
  });
}

export function zoneRemove(z: FwZone, body: (d: Dialog) => unknown): void {
  const others = (F.zones ?? []).filter((x) => x.name !== z.name).map((x) => x.name);
  const h = { devices: z.devices, nat: z.nat, codes: z.codes, rules: z.rules };
  const holding = h.devices + h.nat + h.codes + h.rules > 0;
  void openDialog({
    op: "fw-zone-remove",
    kind: "form",
    title: `Remove the ${z.name} zone`,
    button: holding ? "Remove and move" : "Remove",
    f: { to: others[0] ?? "", others, lead: holding ? moveLead(h) : "" },
    flags: (d) => {
      const to = val(d, "to");
      return holding && to !== "" ? [{ name: "name", value: z.name }, { name: "move_to", value: to }] : [{ name: "name", value: z.name }];
    },
    check: (d) => removeError(h, others, val(d, "to")),
    summary: (d) => removeSummary(z.name, h, val(d, "to")),
    body,
    after: async (r) => {
      if (!r.ok) return;
      showList();
      await again(holding);
    },
  });
}

// Move from a zone's member list: the Devices page's Move form, read again here after.
export function moveMember(d: Device): void {
  void openMoveTo(d, async (r) => {
    if (r.ok) await again(true);
  });
}

// ---- custom rules --------------------------------------------------------------------------

function ruleOf(d: Dialog): RuleForm {
  return d.f["rule"] as RuleForm;
}

export function ruleAdd(z: FwZone, body: (d: Dialog) => unknown): void {
  const init: DialogInit = {
    op: "fw-rule-add",
    kind: "form",
    title: `Add a custom rule to ${z.name}`,
    button: "Add rule",
    f: { rule: { from: [], into: "", ports: "", proto: "tcp" } satisfies RuleForm },
    passkeyFirst: true,
    flags: (d) => ruleFlags(ruleOf(d), z.name),
    check: (d) => {
      const ports = ruleOf(d).ports;
      if (splitPorts(ports).length === 0) return "the ports are required";
      return profileFormError("x", ports, []);
    },
    summary: (d) => ruleSummary(ruleOf(d), z.name),
    body,
    after: async (r) => {
      if (r.ok) await again();
    },
  };
  // The form's main button leads to the passkey card, titled and worded by the rule as filled in.
  void openDialog(init).then((opened) => {
    const d = S.dlg;
    if (!opened || !d || d.op !== "fw-rule-add") return;
    const title = d.title;
    Object.defineProperty(d, "title", { get: () => (d.form ? title : "Add a custom rule"), configurable: true });
    Object.defineProperty(d, "what", {
      get: () => (d.form ? undefined : ruleLine(ruleOf(d).from, z.name, splitPorts(ruleOf(d).ports), ruleOf(d).proto)),
      configurable: true,
    });
  });
}

export function ruleRemove(rules: FwRule[]): void {
  if (rules.length === 0) return;
  const r0 = rules[0]!;
  if (rules.length === 1) {
    void openDialog({
      op: "fw-rule-remove",
      kind: "card",
      title: "Remove a custom rule",
      what: ruleLine(r0.from_groups, r0.to_zone, r0.ports, r0.proto),
      button: "Remove",
      flags: () => [{ name: "id", value: r0.id }],
      after: async (r) => {
        if (r.ok) {
          F.pick = F.pick.filter((id) => id !== r0.id);
          await again();
        }
      },
    });
    return;
  }
  // Several picked: one passkey for all of them, one write each.
  void openDialog({
    op: "fw-rule-remove",
    kind: "card",
    title: `Remove ${rules.length} custom rules`,
    what: rules.map((r) => ruleLine(r.from_groups, r.to_zone, r.ports, r.proto)).join(" "),
    button: "Remove",
    writes: rules.length,
    flags: () => [{ name: "id", value: r0.id }],
    confirm: () => {
      const cmds = rules.map((r) => ({ noun: "rule", verb: "remove", flags: [{ name: "id", value: r.id }] }));
      return runCall("orvane batch run --file -", async () => {
        if (S.running) S.running.writes = cmds.length;
        redraw();
        return bridge<Result>("RunBatch", cmds);
      });
    },
    after: async () => {
      F.pick = [];
      await again();
    },
  });
}

export function customOf(zone: string): FwRule[] {
  return customRules(F.rules ?? [], zone);
}

// ---- port profiles ---------------------------------------------------------------------------

export function profileAdd(body: (d: Dialog) => unknown): void {
  void openDialog({
    op: "fw-profile-set",
    kind: "form",
    title: "Add a port profile",
    button: "Add profile",
    f: { name: "", ports: "" },
    flags: (d) => [
      { name: "name", value: val(d, "name").trim() },
      { name: "ports", value: splitPorts(val(d, "ports")).join(",") },
    ],
    check: (d) => profileFormError(val(d, "name"), val(d, "ports"), F.profiles ?? []),
    summary: (d) => profileSummary(val(d, "name"), val(d, "ports")),
    body,
    after: async (r) => {
      if (r.ok) await again();
    },
  });
}

export function profileRemove(p: FwProfile): void {
  void openDialog({
    op: "fw-profile-remove",
    kind: "card",
    title: `Remove ${p.name}`,
    what: "one of the org\u2019s own profiles; refused while a device or NAT resource uses it.",
    button: "Remove",
    flags: () => [{ name: "name", value: p.name }],
    after: async () => {
      // Read again whatever the answer: a refusal may mean the list changed.
      await again();
    },
  });
}

export function orgLine(): string {
  return orgName();
}

export async function loadAfter(r: Result): Promise<void> {
  if (r.ok) await again();
}
