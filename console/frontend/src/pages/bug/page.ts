// Report a bug and Bug reports: their state, the builds and the desk's calls, the list's reads
// and Withdraw. The core builds, scrubs, fences, saves and sends; this side only asks and shows.
//
// A window without native pickers or a clipboard of its own (the browser mode) answers
// "unavailable"; the page then uses what a browser has: its own clipboard, a file input, and
// a download of the report folder as one archive.
import { strToU8, zipSync } from "fflate";

import { openDialog } from "../../frame/dialogs/dialog";
import { addOps } from "../../frame/pages";
import { copyText } from "../../frame/parts";
import { bridge, runCall, runReads } from "../../frame/run";
import { goPage } from "../../frame/shell";
import { type Entry, type Result, S, redraw } from "../../frame/state";
import { closeToast, showToast } from "../../frame/toast";
import {
  type BugFormFields,
  type BugReport,
  BuildSeq,
  type ReportRow,
  emptyForm,
  formEmpty,
  sendWords,
  stepLines,
  toRows,
  withdrawWords,
} from "./model";

addOps({
  "bug-withdraw": ["bug", "withdraw", "Withdraw"],
});

export const SUBMIT_LINE = "orvane bug submit --report @report.json";
export const DRAFT_BYTES = 262144;

export interface DraftText {
  ok: boolean;
  canceled?: boolean;
  text?: string;
  name?: string;
  error?: string;
  code?: string;
}
interface Saved {
  ok: boolean;
  canceled?: boolean;
  dir?: string;
  error?: string;
  code?: string;
}
interface Files {
  ok: boolean;
  folder?: string;
  files?: { name: string; text: string }[];
  error?: string;
}
interface SendState {
  send: boolean;
  code?: string;
}
interface Sent {
  ok: boolean;
  id?: string;
  status?: string;
  code?: string;
  error?: string;
  not_enabled?: boolean;
}
export interface DevFacts {
  device: string;
  agent: string;
  os: string;
  removed: Record<string, number>;
  masked: Record<string, number>;
}

export interface BugState {
  tab: "ai" | "form";
  draft: string;
  draftName: string;
  draftHow: "" | "opened" | "pasted";
  draftAt: string;
  readErr: string; // a draft that couldn't be read in
  form: BugFormFields;
  device: boolean;
  unmask: string[];
  rep: BugReport | null;
  err: string;
  busy: boolean;
  dev: DevFacts | null;
  again: boolean;
  send: SendState | null;
  sent: number;
  sending: boolean;
  typed: number; // changes to the person's text, for "nothing was typed since"
  focus: boolean; // the keyboard goes to the tab's first control once the controls are live
  builtAt: number; // typed as it was when the last build began
  leaving: boolean; // a field was left and its build is about to begin
}
function freshBug(): BugState {
  return {
    tab: "ai",
    draft: "",
    draftName: "",
    draftHow: "",
    draftAt: "",
    readErr: "",
    form: emptyForm(),
    device: true,
    unmask: [],
    rep: null,
    err: "",
    busy: false,
    dev: null,
    again: false,
    send: null,
    sent: 0,
    sending: false,
    typed: 0,
    focus: false,
    builtAt: 0,
    leaving: false,
  };
}
export const B: BugState = freshBug();
const builds = new BuildSeq();
let sendableSeq = 0;

export function resetBug(): void {
  builds.drop();
  sendableSeq++;
  Object.assign(B, freshBug());
}

// ---- builds ------------------------------------------------------------------------------------

function nothingWritten(): boolean {
  return B.tab === "ai" ? B.draft.trim() === "" : formEmpty(B.form);
}

function request(): Record<string, unknown> {
  const probe = nothingWritten();
  const req: Record<string, unknown> = { device: B.device, unmask: B.unmask, probe };
  if (probe) return req;
  if (B.tab === "ai") req["draft"] = B.draft;
  else {
    const f = B.form;
    req["form"] = {
      title: f.title,
      component: f.component,
      what: f.what,
      expected: f.expected,
      steps: stepLines(f.steps),
      frequency: f.frequency,
    };
  }
  return req;
}

function failed(words: string): BugReport {
  return { ok: false, error: words, bytes: 0, budget: 0, removed: null, masked: null, unmasked: null, prefilter: null, device: "" };
}

// One build at a time; a change while one runs builds once more when it lands.
export async function build(): Promise<void> {
  if (B.busy) {
    B.again = true;
    return;
  }
  const probe = nothingWritten();
  if (probe && !B.device) {
    B.rep = null;
    B.err = "";
    B.dev = null;
    redraw();
    return;
  }
  const t = builds.begin();
  B.builtAt = B.typed;
  B.busy = true;
  B.again = false;
  redraw();
  let r: BugReport;
  try {
    r = await bridge<BugReport>("BugCollect", request());
    if (!r || typeof r !== "object") r = failed("the report couldn't be built");
  } catch {
    r = failed("the report couldn't be built");
  }
  if (!builds.current(t)) return;
  B.busy = false;
  if (r.ok) {
    B.dev = { device: r.device, agent: r.agent ?? "", os: r.os ?? "", removed: r.removed ?? {}, masked: r.masked ?? {} };
  }
  if (probe) {
    B.rep = null;
    B.err = r.ok ? "" : r.error || "the report couldn't be built";
  } else if (r.ok) {
    B.rep = r;
    B.err = "";
  } else {
    B.rep = null;
    B.err = r.error || "the report couldn't be built";
  }
  if (B.again) {
    B.again = false;
    void build();
  }
  redraw();
  if (!B.busy && B.focus) focusStart();
}

// The keyboard's first stop: Copy prompt (Ask your AI) or Title (Write it here). Controls are
// greyed while a build runs, so it waits for the build to land.
export function focusStart(): void {
  if (B.busy || typeof document === "undefined") {
    B.focus = true;
    return;
  }
  B.focus = false;
  setTimeout(() => {
    // A palette or card opened meanwhile keeps the keyboard.
    if (S.srch !== null || S.dlg !== null) return;
    document.querySelector<HTMLElement>(B.tab === "ai" ? "[data-bug-copy-prompt]" : "[data-bug-field=title]")?.focus();
  }, 0);
}

// Entering the page: build once and ask whether control takes reports.
export function enterBug(): void {
  B.focus = true;
  void build();
  focusStart();
  const seq = ++sendableSeq;
  void (async () => {
    let st: SendState;
    try {
      st = await bridge<SendState>("BugSendable");
    } catch {
      st = { send: false };
    }
    if (seq !== sendableSeq) return;
    B.send = st && typeof st === "object" ? st : { send: false };
    redraw();
  })();
}
// Leaving it: a build in flight lands nowhere.
export function leaveBug(): void {
  builds.drop();
  if (B.busy) {
    B.busy = false;
    B.again = false;
  }
}

export function setTab(tab: "ai" | "form"): void {
  if (B.tab === tab) return;
  B.tab = tab;
  void build();
}
export function setDevice(on: boolean): void {
  B.device = on;
  void build();
}
export function setUnmask(kinds: string[]): void {
  B.unmask = kinds;
  void build();
}
// Typing keeps the text and its counter; the build runs when the field is left.
export function typeField(name: keyof BugFormFields, value: string): void {
  B.form[name] = value;
  B.typed++;
}
// A field left unchanged builds nothing.
export function leaveField(): void {
  if (B.typed === B.builtAt) return;
  B.leaving = true;
  setTimeout(() => {
    B.leaving = false;
    void build();
  }, 0);
}

// Save, Copy and Send act on the preview the person is about to see: a build that a left field
// just started lands first.
async function settled(): Promise<void> {
  while (B.busy || B.leaving) await new Promise((r) => setTimeout(r, 50));
}

// ---- drafts read in --------------------------------------------------------------------------

function byteLength(s: string): number {
  return new TextEncoder().encode(s).length;
}

async function pageClipboard(): Promise<DraftText> {
  let text: string;
  try {
    text = await navigator.clipboard.readText();
  } catch {
    return { ok: false, error: "the clipboard couldn't be read" };
  }
  if (text.trim() === "") return { ok: false, error: "the clipboard has no text" };
  if (byteLength(text) > DRAFT_BYTES) return { ok: false, error: "the clipboard holds over 256 KiB: copy only the draft" };
  return { ok: true, text, name: "pasted" };
}

function pageFile(): Promise<DraftText> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = ".md,.txt,text/markdown,text/plain";
    input.hidden = true;
    const done = (d: DraftText): void => {
      input.remove();
      resolve(d);
    };
    input.addEventListener("cancel", () => done({ ok: false, canceled: true }));
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      if (!file) return done({ ok: false, canceled: true });
      if (file.size > DRAFT_BYTES) return done({ ok: false, error: "the file is over 256 KiB: it should be the draft" });
      file.text().then(
        (text) => done({ ok: true, text, name: file.name }),
        () => done({ ok: false, error: "the file couldn't be read" }),
      );
    });
    document.body.append(input);
    input.click();
  });
}

function hhmmNow(): string {
  const d = new Date();
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

async function readDraft(how: "pasted" | "opened"): Promise<void> {
  let d: DraftText;
  try {
    d = await bridge<DraftText>(how === "pasted" ? "BugPaste" : "BugOpen");
    if (d?.code === "unavailable") d = how === "pasted" ? await pageClipboard() : await pageFile();
  } catch {
    d = { ok: false, error: "it couldn't be read" };
  }
  if (d.canceled) return;
  if (!d.ok) {
    B.readErr = d.error || "it couldn't be read";
    redraw();
    return;
  }
  B.readErr = "";
  B.draft = d.text ?? "";
  B.draftHow = how;
  B.draftName = how === "opened" ? (d.name ?? "") : "";
  B.draftAt = hhmmNow();
  B.typed++;
  void build();
}
export const pasteDraft = (): Promise<void> => readDraft("pasted");
export const openDraft = (): Promise<void> => readDraft("opened");

// ---- copying and saving ------------------------------------------------------------------------

export async function copyPrompt(): Promise<void> {
  let prompt = "";
  try {
    prompt = (await bridge<{ prompt: string }>("BugGuide")).prompt ?? "";
  } catch {
    prompt = "";
  }
  if (prompt !== "" && (await copyText(prompt))) showToast({ title: "Copied", text: "The prompt · paste it into your AI", ok: true });
  else showToast({ title: "Not copied", text: "The clipboard refused it.", warn: true });
}

export async function copyPreview(): Promise<void> {
  await settled();
  const text = B.rep?.preview ?? "";
  if (text !== "" && (await copyText(text))) {
    showToast({ title: "Copied", text: "The preview, fenced as data · paste it into your AI", ok: true });
  } else showToast({ title: "Not copied", text: "The clipboard refused it.", warn: true });
}

function download(name: string, data: Uint8Array, type: string): void {
  const url = URL.createObjectURL(new Blob([data as BlobPart], { type }));
  // Kept out of the document: the window stops every click on a link inside it.
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

// The folder as one archive: the same three files a saved folder holds, under its name.
export function folderArchive(folder: string, files: { name: string; text: string }[]): Uint8Array {
  const entries: Record<string, Uint8Array> = {};
  for (const f of files) entries[`${folder}/${f.name}`] = strToU8(f.text);
  return zipSync(entries, { level: 0 });
}

export async function saveFolder(): Promise<void> {
  await settled();
  const id = B.rep?.id;
  if (!id) return;
  let s: Saved;
  try {
    s = await bridge<Saved>("BugSave", id);
    if (s?.code === "unavailable") {
      const f = await bridge<Files>("BugFiles", id);
      if (f.ok && f.folder && f.files) {
        const name = `${f.folder}.zip`;
        download(name, folderArchive(f.folder, f.files), "application/zip");
        s = { ok: true, dir: name };
      } else s = { ok: false, error: f.error || "the report folder couldn't be written" };
    }
  } catch {
    s = { ok: false, error: "the report folder couldn't be written" };
  }
  if (s.canceled) return;
  if (s.ok) showToast({ title: "Saved", text: s.dir ?? "", ok: true });
  else showToast({ title: "Not saved", text: s.error ?? "", warn: true });
}

// ---- sending -------------------------------------------------------------------------------------

export function canSend(): boolean {
  const r = B.rep;
  return !!r && r.ok && !B.busy && !B.sending && !!B.send?.send && B.sent !== r.id && (r.send ?? "") !== "";
}

export async function openSend(): Promise<void> {
  await settled();
  const r = B.rep;
  if (!r || !canSend()) return;
  const id = r.id!;
  await openDialog({
    op: "bug-send",
    kind: "card",
    title: "Send bug report",
    button: "Send",
    what: sendWords(r.send ?? ""),
    command: SUBMIT_LINE,
    confirm: () => send(id),
  });
}

async function send(id: number): Promise<Result | null> {
  const typedAt = B.typed;
  const gen = S.sgnGen;
  let sent: Sent = { ok: false };
  B.sending = true;
  redraw();
  const r = await runCall(
    SUBMIT_LINE,
    async () => {
      try {
        sent = await bridge<Sent>("BugSend", id);
      } catch {
        sent = { ok: false, error: "it couldn't be sent" };
      }
      let last: Entry | undefined;
      try {
        const h = await bridge<Entry[]>("History");
        last = Array.isArray(h) ? h[h.length - 1] : undefined;
      } catch {
        last = undefined;
      }
      return (last ?? { command: SUBMIT_LINE, ok: sent.ok, exit: sent.ok ? 0 : 1, ms: 0, at: "" }) as Result;
    },
    { quiet: true },
  );
  B.sending = false;
  if (gen !== S.sgnGen || r.code === "moved") {
    redraw();
    return r;
  }
  if (sent.ok) {
    B.sent = id;
    const later = B.rep?.id !== id || B.typed !== typedAt;
    const text = `${sent.id ?? ""} · ${sent.status || "queued"}${later ? " · an earlier build than the one shown" : ""}`;
    // Reports, when control lists reports: the Bug reports page, where the one just sent shows.
    const acts = S.reads["bug list"] ? [{ label: "Reports", act: "reports", run: toReports }] : [];
    showToast({ title: "Sent", text, ok: true, stay: true, acts });
    if (!later) startOver();
  } else if (sent.not_enabled || sent.code === "not_enabled") {
    B.send = { send: false, code: "not_enabled" };
    showToast({ title: "Not sent", text: "Sending not on yet · save the report folder", warn: true });
  } else if (sent.code === "unreachable") {
    showToast({ title: "Not sent", text: "Control didn\u2019t answer · try again, or save the report folder", warn: true });
  } else {
    showToast({ title: "Not sent", text: sent.error || "it couldn't be sent", warn: true });
  }
  redraw();
  return r;
}

// After a send of what was shown: the person's words go, the tab and the device switch stay.
function startOver(): void {
  const keep = { tab: B.tab, device: B.device, send: B.send, sent: B.sent, dev: B.dev };
  builds.drop();
  Object.assign(B, freshBug(), keep);
  redraw();
  void build();
  focusStart();
}

// ---- Bug reports ---------------------------------------------------------------------------------

export interface Shown {
  title: string;
  created_at: string;
  fixed_in: string;
  dup_count_org: number;
  status: string;
  reporter: string;
}
export interface ReportsState {
  rows: ReportRow[] | null;
  view: "org" | "mine";
  sel: string;
  shown: Shown | null;
  fenced: string;
  err: string; // the list's refusal
  flyErr: string; // the fly-out's refusal
}
function freshReports(): ReportsState {
  return { rows: null, view: "mine", sel: "", shown: null, fenced: "", err: "", flyErr: "" };
}
export const R: ReportsState = freshReports();
let listSeq = 0;
let showSeq = 0;

export function resetReports(): void {
  listSeq++;
  showSeq++;
  Object.assign(R, freshReports());
}

export async function loadReports(): Promise<void> {
  const seq = ++listSeq;
  const gen = S.sgnGen;
  const [r] = await runReads([{ noun: "bug", verb: "list" }], ["bug list"]);
  if (seq !== listSeq || gen !== S.sgnGen || S.page !== "reports" || !r || r.code === "moved") return;
  if (!r.ok) {
    R.err = r.error || r.code || "it couldn't be read";
    redraw();
    return;
  }
  R.err = "";
  R.rows = toRows(r.result);
  if (R.sel !== "" && !R.rows.some((x) => x.id === R.sel)) closeReport();
  redraw();
}

export function mixed(rows: ReportRow[]): boolean {
  return rows.some((r) => r.mine === false);
}
export function shownRows(): ReportRow[] {
  const rows = R.rows ?? [];
  if (!mixed(rows) || R.view === "org") return rows;
  return rows.filter((r) => r.mine !== false);
}

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}
function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

export async function openReport(id: string): Promise<void> {
  const seq = ++showSeq;
  const gen = S.sgnGen;
  R.sel = id;
  R.shown = null;
  R.fenced = "";
  R.flyErr = "";
  redraw();
  const [r] = await runReads([{ noun: "bug", verb: "show", flags: [{ name: "id", value: id }] }], ["bug show"]);
  if (seq !== showSeq || gen !== S.sgnGen || R.sel !== id || !r || r.code === "moved") return;
  if (!r.ok) {
    R.flyErr = r.error || r.code || "it couldn't be read";
    redraw();
    return;
  }
  const o = (r.result && typeof r.result === "object" ? r.result : {}) as Record<string, unknown>;
  if (text(o["id"]) !== id) {
    R.flyErr = "control answered for another report";
    redraw();
    return;
  }
  const row = R.rows?.find((x) => x.id === id);
  R.shown = {
    title: text(o["title"]),
    created_at: text(o["created_at"]),
    fixed_in: text(o["fixed_in"]),
    dup_count_org: num(o["dup_count_org"]),
    status: text(o["status"]) || row?.status || "",
    reporter: text(o["reporter"]) || row?.reporter || "",
  };
  const rep = o["report"];
  if (R.shown.status === "withdrawn" || rep === null || rep === undefined) {
    redraw();
    return;
  }
  const body = typeof rep === "string" ? rep : JSON.stringify(rep, null, 2);
  let fenced = "";
  try {
    fenced = await bridge<string>("BugFence", "report.json", body);
  } catch {
    fenced = "";
  }
  if (seq !== showSeq || R.sel !== id) return;
  R.fenced = typeof fenced === "string" ? fenced : "";
  redraw();
}

export function closeReport(): void {
  showSeq++;
  R.sel = "";
  R.shown = null;
  R.fenced = "";
  R.flyErr = "";
  redraw();
}

export async function openWithdraw(): Promise<void> {
  const id = R.sel;
  if (id === "" || R.fenced === "") return;
  const title = R.shown?.title ?? "";
  await openDialog({
    op: "bug-withdraw",
    kind: "card",
    title: "Withdraw bug report",
    button: "Withdraw",
    what: withdrawWords(id, title),
    flags: () => [{ name: "id", value: id }],
    check: () => (R.sel === id ? "" : "that report is no longer open"),
    after: (r) => {
      if (!r.ok) return;
      showToast({ title: "Withdrawn", text: "Its text is removed at Orvane", ok: true });
      const row = R.rows?.find((x) => x.id === id);
      if (row) row.status = "withdrawn";
      if (R.sel === id && R.shown) {
        R.shown.status = "withdrawn";
        R.fenced = "";
      }
      redraw();
    },
  });
}

export async function copyFenced(): Promise<void> {
  if (R.fenced !== "" && (await copyText(R.fenced))) {
    showToast({ title: "Copied", text: "The report, fenced as data · paste it into your AI", ok: true });
  } else showToast({ title: "Not copied", text: "The clipboard refused it.", warn: true });
}

export function toReports(): void {
  closeToast();
  goPage("reports");
}
