// The Sharing page's state, its reads and its writes through the frame: Offer access, Withdraw or
// Revoke, Accept, Deny and Who here uses it.
import { openDialog, setField } from "../../frame/dialogs/dialog";
import { addOps, orgName } from "../../frame/pages";
import { held, readMode, refusalToast, run, runReads } from "../../frame/run";
import { goPage, loadPage } from "../../frame/shell";
import { type Dialog, type Flag, type Result, S, redraw } from "../../frame/state";
import { loadTags } from "../../frame/tags";
import { showToast } from "../../frame/toast";
import { possessive } from "../../words";
import { mayRun as mayRead, T as settingsState } from "../settings/page";
import {
  type Grant,
  type IntakeOrg,
  type TagDevice,
  type TrustRule,
  type Until,
  denyLine,
  denyTitle,
  isLive,
  offerError,
  partnerName,
  revokeLine,
  revokeTitle,
  toGrant,
  toGrants,
  toRules,
  ttlFlag,
} from "./model";

addOps({
  "grant-offer": ["grant", "offer", "Offer"],
  "grant-revoke": ["grant", "revoke", "Revoke"],
  "grant-accept": ["grant", "accept", "Accept"],
  "grant-deny": ["grant", "deny", "Deny"],
  "grant-use": ["grant", "use", "Save"],
});

export type Tab = "given" | "received";
export interface OrgDevice {
  id: string;
  name: string;
  groups: string[];
}

// The page's own fields (shr); reset on an org switch.
export const H = {
  tab: "given" as Tab,
  list: null as Grant[] | null,
  answer: null as unknown, // the list's answer as read, for the palette's search
  sel: "",
  detail: null as { grant: Grant; chain: unknown[] } | null,
  pending: null as number | null,
  people: null as TrustRule[] | null,
  intake: null as { mode: string; allowed: IntakeOrg[] } | null,
  devices: null as OrgDevice[] | null,
  seq: 0,
};

export function reset(): void {
  H.tab = "given";
  H.list = null;
  H.answer = null;
  H.sel = "";
  H.detail = null;
  H.pending = null;
  H.people = null;
  H.intake = null;
  H.devices = null;
  H.seq++;
}

// The Overview's Review lands here on the offers received.
export function showReceived(): void {
  H.tab = "received";
  closePanel();
}

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

function toDevices(v: unknown): OrgDevice[] {
  const list = Array.isArray(v) ? v : isRec(v) && Array.isArray(v["devices"]) ? v["devices"] : [];
  return list.filter(isRec).map((d) => ({
    id: str(d["id"]),
    name: str(d["name"]) || str(d["id"]),
    groups: Array.isArray(d["groups"]) ? d["groups"].map(str).filter((x) => x !== "") : [],
  }));
}

export function selected(): Grant | null {
  if (H.sel === "") return null;
  return H.list?.find((g) => g.id === H.sel) ?? (H.detail?.grant.id === H.sel ? H.detail.grant : null);
}

export async function load(): Promise<void> {
  await held(async () => {
    const [list] = await runReads([{ noun: "grant", verb: "list" }]);
    if (!list || list.code === "moved") return;
    if (list.ok) {
      H.list = toGrants(list.result);
      H.answer = list.result;
    }
    const keep = S.last;
    const reads = [
      ...(mayRead("grant pending") ? [{ noun: "grant", verb: "pending" }] : []),
      { noun: "people", verb: "list" },
      ...(mayRead("grant intake show") ? [{ noun: "grant", verb: "intake show" }] : []),
      ...(H.devices === null ? [{ noun: "device", verb: "list" }] : []),
    ];
    const quiet = reads.map((r) => `${r.noun} ${r.verb}`);
    const answers = await runReads(reads, quiet);
    S.last = keep;
    answers.forEach((a, i) => {
      if (!a.ok) return;
      const key = quiet[i];
      if (key === "grant pending") {
        const offers = isRec(a.result) && Array.isArray(a.result["incoming_offers"]) ? a.result["incoming_offers"] : [];
        H.pending = offers.length;
      } else if (key === "people list") H.people = toRules(a.result);
      else if (key === "grant intake show" && isRec(a.result)) {
        const allowed = Array.isArray(a.result["allowed"]) ? a.result["allowed"].filter(isRec) : [];
        H.intake = { mode: str(a.result["mode"]), allowed: allowed.map((o) => ({ org: str(o["org"]), handle: str(o["handle"]) })) };
      } else if (key === "device list") H.devices = toDevices(a.result);
    });
    // A grant no longer live after a read closes its panel.
    if (H.sel !== "" && list.ok && !(H.list ?? []).some((g) => g.id === H.sel && isLive(g.state))) closePanel();
    redraw();
    if (H.sel !== "" && !readMode.timed) await readDetail(H.sel);
  });
}

export function closePanel(): void {
  H.sel = "";
  H.detail = null;
  H.seq++;
}

async function readDetail(id: string): Promise<void> {
  const seq = ++H.seq;
  const [r] = await runReads([{ noun: "grant", verb: "show", flags: [{ name: "id", value: id }] }]);
  if (seq !== H.seq || H.sel !== id || !r || r.code === "moved") return;
  if (r.ok && isRec(r.result)) {
    const g = toGrant(r.result["grant"]);
    if (g) H.detail = { grant: g, chain: Array.isArray(r.result["chain"]) ? r.result["chain"] : [] };
    if (g && !isLive(g.state)) closePanel();
  }
  redraw();
}

// A row click: drawn at once from the row, then grant show fills it.
export async function openGrant(id: string): Promise<void> {
  H.sel = id;
  H.detail = null;
  redraw();
  await readDetail(id);
}

async function reread(): Promise<void> {
  const keep = S.last;
  await loadPage("sharing", "lever");
  S.last = keep;
  redraw();
}

// ---- Offer access ---------------------------------------------------------------------------------

// The tag's devices as read for the form, by tag; a slower read for an earlier tag is dropped.
const offerRead = { tag: "", devs: null as TagDevice[] | null, shareable: null as Set<string> | null, seq: 0 };

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");

export function offerFlags(d: Dialog): Flag[] {
  const to = val(d, "to").trim();
  const tag = val(d, "tag");
  const ports = val(d, "ports").trim();
  const flags: Flag[] = [
    to === "" ? { name: "grantee", empty: true } : { name: "grantee", value: to },
    tag === "" ? { name: "groups", empty: true } : { name: "groups", value: tag },
    ports === "" ? { name: "ports", empty: true } : { name: "ports", value: ports },
  ];
  const ttl = ttlFlag((d.f["until"] as Until | undefined) ?? "30d");
  if (ttl) flags.push({ name: "ttl", value: ttl });
  return flags;
}

export function offerDevices(d: Dialog): TagDevice[] | null {
  return offerRead.tag === val(d, "tag") ? offerRead.devs : null;
}
export function offerShareable(): Set<string> {
  return offerRead.shareable ?? new Set();
}

async function readZones(): Promise<void> {
  if (offerRead.shareable !== null) return;
  // Outside the strip: the form's own command stays there.
  const [z] = await runReads([{ noun: "fwzone", verb: "list" }], ["fwzone list"], { timed: true });
  if (!z?.ok) return;
  const list = Array.isArray(z.result) ? z.result : isRec(z.result) && Array.isArray(z.result["zones"]) ? z.result["zones"] : [];
  offerRead.shareable = new Set(list.filter(isRec).filter((x) => x["shareable"] === true).map((x) => str(x["name"])));
}

// A tag picked: its devices read with `group show`; an earlier tag's late answer is dropped.
export async function pickOfferTag(tag: string): Promise<void> {
  setField("tag", tag);
  const seq = ++offerRead.seq;
  offerRead.tag = tag;
  offerRead.devs = null;
  if (tag === "") return;
  await readZones();
  const [r] = await runReads([{ noun: "group", verb: "show", flags: [{ name: "name", value: tag }] }], ["group show"], { timed: true });
  if (seq !== offerRead.seq || !r || !r.ok || !isRec(r.result)) return;
  const devs = Array.isArray(r.result["device_list"]) ? r.result["device_list"].filter(isRec) : [];
  offerRead.devs = devs.map((x) => ({ id: str(x["id"]), name: str(x["name"]) || str(x["id"]), zone: str(x["zone"]) }));
  const d = S.dlg;
  if (d && d.op === "grant-offer") setField("tag", tag);
}

// The partner an offer went to, by the handle typed: its newest grant given, once read again.
function offeredTo(to: string): string {
  const t = to.trim().toLowerCase();
  const mine = (H.list ?? []).filter((g) => g.role === "grantor" && (g.peer.handle === t || g.peer.fqdn === t || g.peer.org === t));
  const g = mine.sort((x, y) => y.created_at.localeCompare(x.created_at))[0];
  return g ? partnerName(g.peer) : to.trim();
}

function offerAfter(r: Result, to: string): void {
  if (r.ok) return;
  const words = r.error ?? "";
  const name = offeredTo(to);
  if (r.code === "not_delivered" && words.startsWith("offered, but delivery")) {
    showToast({ title: "Offered, not delivered yet", text: `${name} didn\u2019t answer. The offer is kept here; Orvane sends it again each day.`, warn: true });
  } else if (r.code === "not_delivered" && words.startsWith("offered here, but not delivered")) {
    const says = /doesn['\u2019]t accept offers from you/.test(words);
    showToast({
      title: "Not delivered",
      text: says ? `${name} doesn\u2019t accept offers from ${orgName()}. Ask them to add you; Orvane sends the offer again each day.` : words,
      warn: true,
    });
  } else refusalToast(r);
}

export async function openOffer(body: (d: Dialog) => unknown, summary: (d: Dialog) => string): Promise<void> {
  if (S.unreachable) return;
  offerRead.tag = "";
  offerRead.devs = null;
  offerRead.seq++;
  void loadTags();
  void readZones();
  await openDialog({
    op: "grant-offer",
    kind: "form",
    form: true,
    title: "Offer access",
    button: "Offer",
    f: { to: "", tag: "", ports: "", until: "30d" },
    command: "",
    error: "",
    flags: offerFlags,
    check: (d) => offerError(val(d, "to"), val(d, "tag"), val(d, "ports"), offerDevices(d), offerShareable()),
    body,
    summary,
    confirm: async (d) => run("grant", "offer", offerFlags(d), { quiet: true }),
    after: async (r, d) => {
      if (r.ok || r.code === "not_delivered") {
        H.tab = "given";
        closePanel();
      }
      await reread();
      offerAfter(r, val(d, "to"));
    },
    opener: '[data-op="grant-offer"]',
  });
}

// ---- Revoke / Withdraw and Deny ------------------------------------------------------------------

export function deviceNames(): Map<string, string> {
  return new Map((H.devices ?? []).map((d) => [d.id, d.name]));
}

export function openRevoke(g: Grant): void {
  const offer = g.state === "offered";
  void openDialog({
    op: "grant-revoke",
    kind: "card",
    title: revokeTitle(g),
    what: revokeLine(g, deviceNames()),
    button: offer ? "Withdraw" : "Revoke",
    f: { id: g.id },
    command: "",
    error: "",
    flags: () => [{ name: "id", value: g.id }],
    after: async (r) => {
      // Read again even when refused: control may have revoked it here without telling the partner.
      if (r.ok && H.sel === g.id) closePanel();
      await reread();
    },
  });
}

export function openDeny(g: Grant): void {
  void openDialog({
    op: "grant-deny",
    kind: "card",
    title: denyTitle(g),
    what: denyLine(g),
    button: "Deny",
    f: { id: g.id },
    command: "",
    error: "",
    flags: () => [{ name: "id", value: g.id }],
    after: async (r) => {
      if (!r.ok) return;
      if (H.sel === g.id) closePanel();
      await reread();
    },
  });
}

// ---- Accept and Who here uses it ------------------------------------------------------------------

const tagsOf = (d: Dialog): string[] => (Array.isArray(d.f["tags"]) ? (d.f["tags"] as string[]) : []);

function acceptFlags(g: Grant, tags: string[]): Flag[] {
  return [{ name: "id", value: g.id }, ...(tags.length > 0 ? [{ name: "groups", value: tags.join(",") }] : [])];
}

// The form picks the own tags; its Accept leads to the passkey card "Accept a share".
export function openAccept(g: Grant, body: (d: Dialog) => unknown, card: (d: Dialog) => unknown): void {
  void loadTags();
  void openDialog({
    op: "grant-accept",
    kind: "form",
    form: true,
    title: `Accept ${possessive(partnerName(g.peer))} share`,
    button: "Accept",
    f: { id: g.id, tags: [] as string[] },
    command: "",
    error: "",
    flags: (d) => acceptFlags(g, tagsOf(d)),
    body,
    confirm: async (d) => {
      const tags = tagsOf(d);
      await openDialog({
        op: "grant-accept",
        kind: "card",
        title: "Accept a share",
        button: "Accept",
        f: { id: g.id, tags },
        command: "",
        error: "",
        flags: () => acceptFlags(g, tags),
        body: card,
        after: async (r) => {
          if (!r.ok) return;
          closePanel();
          await reread();
        },
      });
      return null;
    },
  });
}

export function openUse(g: Grant, body: (d: Dialog) => unknown): void {
  void loadTags();
  void openDialog({
    op: "grant-use",
    kind: "form",
    form: true,
    title: "Who here uses it",
    button: "Save",
    f: { id: g.id, tags: [...g.use_groups] },
    command: "",
    error: "",
    // The whole list; given empty for nobody.
    flags: (d) => {
      const tags = tagsOf(d);
      return [{ name: "id", value: g.id }, tags.length === 0 ? { name: "groups", empty: true } : { name: "groups", value: tags.join(",") }];
    },
    body,
    after: async (r) => {
      if (!r.ok) return;
      await reread();
    },
  });
}

// "Who can offer you access": Settings' Sharing intake.
export function openIntake(): void {
  settingsState.sec = "intake";
  goPage("settings");
}
