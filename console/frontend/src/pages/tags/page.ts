// The Tags page's state, its reads and its writes through the frame: Add a tag, Techs can apply
// and Delete after its dry run.
import { closeDialog, dryRun, openDialog } from "../../frame/dialogs/dialog";
import { addOps, gate } from "../../frame/pages";
import { busy, held, readMode, runReads } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Flag, S, redraw } from "../../frame/state";
import { type TagInfo, keepTags, toTags } from "../../frame/tags";
import { type Seg, type SharedWith, type TagDetail, deleteWould, nameError, nearMiss, shareableZones, sharesByTag, toDetail } from "./model";

addOps({
  "tag-add": ["group", "create", "Add"],
  "tag-techs": ["group", "set", "Allow"],
  "tag-delete": ["group", "delete", "Delete"],
});

// The page's own fields; reset on an org switch.
export const T = {
  list: null as TagInfo[] | null,
  seg: "all" as Seg,
  sel: "",
  detail: null as TagDetail | null,
  seq: 0,
  // The partners each shared tag's live shares go to, by tag, when `grant list` answered.
  partners: new Map<string, string[]>(),
  // Each shared tag's live shares as its panel lists them: the partner and the share's ports.
  sharedWith: new Map<string, SharedWith[]>(),
  // Zones a share may reach, read once when a shared tag's panel needs them.
  shareable: null as Set<string> | null,
};

export function reset(): void {
  T.list = null;
  T.seg = "all";
  T.sel = "";
  T.detail = null;
  T.seq++;
  T.partners = new Map();
  T.sharedWith = new Map();
  T.shareable = null;
  S.finds["tags"] = "";
}

export function selected(): TagInfo | null {
  return T.sel === "" ? null : (T.list?.find((t) => t.name === T.sel) ?? null);
}

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export async function load(): Promise<void> {
  await held(async () => {
    const [list, grants] = await runReads(
      [
        { noun: "group", verb: "list" },
        { noun: "grant", verb: "list" },
      ],
      ["grant list"],
    );
    if (!list || list.code === "moved") return;
    if (grants?.ok) ({ partners: T.partners, sharedWith: T.sharedWith } = sharesByTag(grants.result));
    if (list.ok) {
      T.list = toTags(list.result);
      keepTags(T.list);
      if (!readMode.timed || !grants?.ok) S.last = list;
      // A tag gone from a fresh read closes its panel.
      if (T.sel !== "" && !selected()) closePanel();
    } else {
      S.last = list;
    }
    redraw();
    if (T.sel !== "" && !readMode.timed) await readDetail(T.sel);
  });
}

export function closePanel(): void {
  T.sel = "";
  T.detail = null;
  T.seq++;
}

async function readDetail(name: string): Promise<void> {
  const seq = ++T.seq;
  // A shared tag's devices are ticked or struck through by their zone.
  if (T.shareable === null && (T.list?.find((t) => t.name === name)?.grants_served ?? 0) > 0) {
    const keep = S.last;
    const [z] = await runReads([{ noun: "fwzone", verb: "list" }], ["fwzone list"]);
    if (z?.ok) T.shareable = shareableZones(z.result);
    S.last = keep;
  }
  const [r] = await runReads([{ noun: "group", verb: "show", flags: [{ name: "name", value: name }] }]);
  if (seq !== T.seq || T.sel !== name || !r || r.code === "moved") return;
  if (r.ok) T.detail = toDetail(r.result);
  redraw();
}

// A row click: the panel is drawn at once from the row, then group show fills it.
export async function openTag(name: string): Promise<void> {
  const t = T.list?.find((x) => x.name === name);
  if (!t || t.built_in) return;
  T.sel = name;
  T.detail = null;
  redraw();
  await readDetail(name);
}

// ---- Add a tag ----

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");

export function addFlags(d: Dialog): Flag[] {
  const name = val(d, "name").trim();
  // An empty name is still given, so the form's own words say what is missing.
  const flags: Flag[] = [name === "" ? { name: "name", empty: true } : { name: "name", value: name }];
  const desc = val(d, "description").trim();
  if (desc !== "") flags.push({ name: "description", value: desc });
  if (d.f["techs"] === true) flags.push({ name: "techs", value: "true" });
  if (nearMiss(name, T.list ?? []) !== "") flags.push({ name: "confirm", value: "true" });
  return flags;
}

export function openAdd(body: (d: Dialog) => unknown): void {
  void openDialog({
    op: "tag-add",
    kind: "form",
    form: true,
    passkeyFirst: true,
    title: "Add a tag",
    button: "Add",
    f: { name: "", description: "", techs: false },
    command: "",
    error: "",
    flags: addFlags,
    check: (d) => {
      const name = val(d, "name");
      d.button = nearMiss(name, T.list ?? []) !== "" ? "Add anyway" : "Add";
      return nameError(name);
    },
    body,
    after: async (r) => {
      // Control knew a tag this list didn't: read it again so the next try shows the near-miss.
      if (r.code === "near_miss") {
        const keep = S.last;
        await loadPage("tags", "lever");
        S.last = keep;
        return;
      }
      if (!r.ok) return;
      const name = String(r.result && isRec(r.result) ? (r.result["name"] ?? "") : "");
      const keep = S.last;
      await loadPage("tags", "lever");
      S.last = keep;
      if (name !== "") await openTag(name);
      S.last = keep;
      redraw();
    },
    opener: '[data-op="tag-add"]',
  });
}

// ---- Techs can apply ----

export function openTechs(t: TagInfo, body: (d: Dialog) => unknown): void {
  const on = !t.techs_may_apply;
  void openDialog({
    op: "tag-techs",
    kind: "card",
    title: on ? "Techs can apply" : "Techs can\u2019t apply",
    button: on ? "Allow" : "Turn off",
    f: { rows: [t.name] },
    command: "",
    error: "",
    flags: () => [
      { name: "name", value: t.name },
      { name: "techs", value: on ? "true" : "false" },
    ],
    body,
    after: async (r) => {
      if (!r.ok) return;
      const keep = S.last;
      await loadPage("tags", "lever");
      S.last = keep;
      redraw();
    },
  });
}

// ---- Delete, after its dry run ----

export function deleteRefused(): string {
  if (S.unreachable) return "Control can\u2019t be reached";
  if (busy()) return "A command is running";
  if (S.dlg !== null) return "A dialog is open";
  return "";
}

export async function openDelete(t: TagInfo, body: (d: Dialog) => unknown): Promise<void> {
  if (deleteRefused() !== "" || gate("tag-delete", "Delete") !== "") return;
  const opened = await openDialog({
    op: "tag-delete",
    kind: "card",
    title: `Delete ${t.name}`,
    button: "Delete",
    f: { name: t.name },
    command: "",
    error: "",
    dryKey: t.name,
    // The strip keeps the dry run until Delete runs.
    strip: false,
    flags: () => [{ name: "name", value: t.name }],
    check: (d) => (d.dry && d.dry.ok && deleteWould(dryResult(d)) === null ? "control\u2019s dry run couldn\u2019t be read" : ""),
    body,
    after: async (r) => {
      if (!r.ok) return;
      if (T.sel === t.name) closePanel();
      const keep = S.last;
      await loadPage("tags", "lever");
      S.last = keep;
      redraw();
    },
  });
  const d = S.dlg as Dialog | null;
  if (opened && d && d.op === "tag-delete") await dryRun(d, t.name);
}

// The dry run's would, when it answered.
export function dryResult(d: Dialog): unknown {
  const r = d.dry?.result;
  return isRec(r) ? r["would"] : undefined;
}

export { closeDialog };
