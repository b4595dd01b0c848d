// Tags on picked devices: the Devices selection bar's Tags lever. One dialog picks Add or Remove
// and the tag; every change runs that write's dry run, whose answer names what changes; the
// write itself is one call for all the picked devices.
import { dryRun, openDialog } from "../../frame/dialogs/dialog";
import { addOps, gate, myRole, rank } from "../../frame/pages";
import { busy } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Flag, S, redraw } from "../../frame/state";
import { loadTags, pickable, tagCache } from "../../frame/tags";
import { tagEffect } from "./model";
import { T } from "./page";

addOps({
  "tag-members": ["group", "add", "Save"],
  "tag-members-remove": ["group", "remove", "Save"],
});

export type Mode = "add" | "remove";

export interface Member {
  id: string;
  name: string;
}

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");
export const modeOf = (d: Dialog): Mode => (d.f["mode"] === "remove" ? "remove" : "add");
export const membersOf = (d: Dialog): Member[] => (d.f["devices"] as Member[] | undefined) ?? [];

export function memberFlags(d: Dialog): Flag[] {
  return [
    val(d, "tag") === "" ? { name: "name", empty: true } : { name: "name", value: val(d, "tag") },
    { name: "device", value: membersOf(d).map((m) => m.id).join(",") },
  ];
}

function wouldOf(d: Dialog): unknown {
  const r = d.dry?.result;
  return typeof r === "object" && r !== null && !Array.isArray(r) ? (r as Record<string, unknown>)["would"] : undefined;
}

// Why the main button is off once the dry run answered, or "".
export function memberCheck(d: Dialog): string {
  if (val(d, "tag") === "") return "pick a tag";
  if (!d.dry || !d.dry.ok) return "";
  const eff = tagEffect(wouldOf(d), modeOf(d));
  if (!eff) return "control\u2019s dry run couldn\u2019t be read";
  if (eff.changed.length === 0) return "nothing changes";
  return "";
}

export function effectLines(d: Dialog): string[] {
  if (!d.dry || !d.dry.ok) return [];
  return tagEffect(wouldOf(d), modeOf(d))?.lines ?? [];
}

// A refused dry run: control's words, except a Tech refused on a shared tag is told who it's
// shared with.
export function refusalWords(d: Dialog): string {
  if (!d.dry || d.dry.ok) return "";
  const t = tagCache.list?.find((x) => x.name === val(d, "tag"));
  const partners = t ? (T.partners.get(t.name) ?? []) : [];
  if (t && t.grants_served > 0 && rank(myRole()) < rank("admin") && partners.length > 0) {
    return `Admins only: shared with ${partners.join(", ")}`;
  }
  return d.dry.error && d.dry.error !== "" ? d.dry.error : (d.dry.code ?? "refused");
}

function buttonOf(mode: Mode, n: number): string {
  return `${mode === "add" ? "Add to" : "Remove from"} ${n}`;
}

// Every change of mode or tag: the op, the button, then the dry run (a later one wins).
export function choose(d: Dialog, mode: Mode, tag: string): void {
  d.f["mode"] = mode;
  d.f["tag"] = tag;
  d.op = mode === "add" ? "tag-members" : "tag-members-remove";
  d.button = buttonOf(mode, membersOf(d).length);
  d.title = `Tags \u00b7 ${membersOf(d).length}`;
  delete d.dry;
  redraw();
  if (tag === "") {
    delete d.dryKey;
    d.error = "pick a tag";
    redraw();
    return;
  }
  void dryRun(d, `${mode}:${tag}`).then(() => {
    if (S.dlg === d && d.dry && !d.dry.ok) d.error = refusalWords(d);
    redraw();
  });
}

export function membersRefused(): string {
  if (S.unreachable) return "Control can\u2019t be reached";
  if (busy()) return "A command is running";
  if (S.dlg !== null) return "A dialog is open";
  return "";
}

export async function openMembers(devices: Member[], body: (d: Dialog) => unknown, afterDevices: () => Promise<void>): Promise<void> {
  if (devices.length === 0 || membersRefused() !== "" || gate("tag-members", "Tags") !== "") return;
  const list = await loadTags();
  if (list === null || S.dlg !== null) return;
  const first = pickable(list)[0]?.name ?? "";
  const n = devices.length;
  const opened = await openDialog({
    op: "tag-members",
    kind: "form",
    form: true,
    title: `Tags \u00b7 ${n}`,
    button: buttonOf("add", n),
    f: { mode: "add", tag: first, devices },
    command: "",
    error: "",
    ...(first !== "" ? { dryKey: `add:${first}` } : {}),
    flags: memberFlags,
    check: memberCheck,
    // The form becomes the passkey card, titled by the write, before anything runs.
    confirm: (d) => {
      d.kind = "card";
      d.form = false;
      d.title = `${modeOf(d) === "add" ? "Add" : "Remove"} ${val(d, "tag")}`;
      delete d.confirm;
      S.dlg = d;
      redraw();
      return Promise.resolve(null);
    },
    body,
    after: async (r) => {
      if (!r.ok) return;
      S.pick = [];
      S.pickAt = "";
      // The tag list is read again on the next visit.
      tagCache.list = null;
      delete S.readAt["tags"];
      const keep = S.last;
      await afterDevices();
      S.last = keep;
      redraw();
    },
    opener: '[data-op="tag-members"]',
  });
  const d = S.dlg as Dialog | null;
  if (opened && d && d.f["devices"] === devices) choose(d, "add", first);
}

export async function readDevicesAgain(): Promise<void> {
  await loadPage("devices", "lever");
}
