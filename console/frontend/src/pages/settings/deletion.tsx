// The org's deletion: its record read quietly at each me load, the red line under every page's
// header while it lasts, the Danger zone, and the Owner's flow (a dry run, the typed handle, the
// delete, the Owner approval of the keys, then the finish), each step its own passkey.
import { closeDialog, openDialog, openOwnerApproval, setField } from "../../frame/dialogs/dialog";
import { addOps, deletionOps, fullHandle, myRole, orgName } from "../../frame/pages";
import { Lever, Tip } from "../../frame/parts";
import { busy, hooks, peek, run } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Result, S, redraw } from "../../frame/state";
import { showToast } from "../../frame/toast";
import { addBand } from "../../frame/view";
import { isRec, str } from "./model";

addOps({
  "org-delete": ["org", "delete", "Delete the org…"],
  "org-delete-finish": ["org", "delete", "Finish"],
  "org-delete-notice": ["org", "delete", "Close"],
});
// The finish runs while the org is being deleted.
deletionOps.add("org-delete-finish");
deletionOps.add("org-delete-notice");

export interface Deletion {
  org: string;
  state: string;
  class: string;
  started_by: string;
  started_at: string;
  approval_id: string;
}

function toDeletion(v: unknown): Deletion | null {
  if (!isRec(v)) return null;
  return {
    org: str(v["org"]),
    state: str(v["state"]),
    class: str(v["class"]),
    started_by: str(v["started_by"]),
    started_at: str(v["started_at"]),
    approval_id: str(v["approval_id"]),
  };
}

const BEING_DELETED = new Set(["leaving", "purging"]);

// Lands one record: an org being deleted is kept by its id; any other state drops it. A failed
// read is unknown, not deleted, and changes nothing.
export function landDeletion(r: Result): Deletion | null {
  if (!r.ok) return null;
  const d = toDeletion(r.result);
  if (!d || d.org === "") return null;
  if (BEING_DELETED.has(d.state)) S.dz[d.org] = d;
  else delete S.dz[d.org];
  return d;
}

export function current(): Deletion | null {
  const id = S.me?.org ?? "";
  const d = id !== "" ? S.dz[id] : undefined;
  return d ? (d as Deletion) : null;
}
export function deleting(): boolean {
  return current() !== null;
}

// This org's record at each me load, outside the strip and the history.
let reading = false;
async function readOwn(): Promise<void> {
  if (reading) return;
  reading = true;
  try {
    const gen = S.sgnGen;
    const r = await peek("org", "deletion");
    if (gen !== S.sgnGen || r.code === "moved") return;
    landDeletion(r);
    redraw();
  } finally {
    reading = false;
  }
}
const prevMe = hooks.meAnswer;
hooks.meAnswer = (r) => {
  prevMe(r);
  if ("org deletion" in S.reads) void readOwn();
};

// ---- the red line -----------------------------------------------------------------------------

function RedLine() {
  const d = current();
  if (!d) return null;
  return (
    <div class="band red st-deleting" role="status" data-deleting>
      <strong>{orgName()} is being deleted</strong>
      <span>{d.class === "owner" ? "If this was a mistake, an Owner may be able to restore it from the CLI." : "Started by Orvane"}</span>
    </div>
  );
}
addBand("deletion", RedLine);

// ---- the Danger zone ----------------------------------------------------------------------------

function starter(d: Deletion): string {
  if (d.class !== "owner") return "Orvane";
  const me = S.sgnMe?.["user"];
  const myName = isRec(me) ? str(me["name"]) : "";
  if (d.started_by !== "" && d.started_by === myName) return `you (${myName})`;
  return d.started_by !== "" ? d.started_by : "an Owner";
}

function dayYear(at: string): string {
  const t = Date.parse(at);
  if (!Number.isFinite(t)) return "";
  return new Date(t).toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric" });
}

export function DangerZone() {
  const d = current();
  const owner = myRole() === "owner";
  return (
    <section class="ov-panel st-panel st-danger" data-panel="danger" aria-label="Danger zone">
      <header class="ov-head">
        <h2>Danger zone</h2>
      </header>
      <div class="ov-body">
        {d ? (
          <div class="st-gone" data-deletion-state={d.state}>
            <p>
              <strong>{orgName()} is being deleted</strong>
            </p>
            <p class="quiet">
              Started by {starter(d)}
              {d.started_at !== "" ? ` · ${dayYear(d.started_at)}` : ""}
            </p>
            {d.class === "owner" && <p class="quiet">If this was a mistake, an Owner may be able to restore it from the CLI.</p>}
          </div>
        ) : (
          <div class="ov-row st-row">
            <span class="st-danger-words">
              <strong>Delete this org</strong>
              <span class="quiet">
                Removes {orgName()} and deletes its key data.{!owner && myRole() !== "" ? " · Owners delete the org" : ""}
              </span>
            </span>
            <Lever op="org-delete" kind="outline" own="Owners delete the org" disabled={S.unreachable} onClick={() => void startDeletion()}>
              Delete the org…
            </Lever>
          </div>
        )}
      </div>
    </section>
  );
}

// ---- the flow -----------------------------------------------------------------------------------

function handle(): string {
  return S.me?.handle ?? "";
}
function prompts(): number {
  return S.exempt["org delete"] ? 2 : 3;
}

export async function startDeletion(): Promise<void> {
  if (S.unreachable || deleting() || busy() || S.dlg !== null) return;
  const h = handle();
  if (h === "") return;
  const dry = await run("org", "delete", [{ name: "confirm", value: h }], { dry: true, quiet: true });
  if (dry.code === "moved") return;
  if (!dry.ok) {
    const why = dry.error && dry.error !== "" ? dry.error : dry.code ?? "refused";
    void openDialog({
      op: "org-delete-notice",
      kind: "shown",
      title: `Delete ${orgName()}`,
      cancel: "Close",
      button: "Close",
      body: () => (
        <div class="st-refused" data-refused>
          <p class="mono quiet">{fullHandle(S.me)}</p>
          <p>
            <strong>Can’t delete {orgName()}</strong>
          </p>
          <p>{why}. Nothing has changed.</p>
        </div>
      ),
    });
    return;
  }
  openTyped("");
}

function openTyped(typed: string): void {
  const h = handle();
  const n = prompts();
  const org = orgName();
  void openDialog({
    op: "org-delete",
    kind: "form",
    title: `Delete ${org}`,
    button: `Delete ${org}`,
    f: { confirm: typed },
    passkeyFirst: true,
    of: `1 of ${n}`,
    flags: () => [{ name: "confirm", value: h }],
    check: (d) => (str(d.f["confirm"]) === h ? "" : "type the handle"),
    body: (d) =>
      d.form ? (
        <div class="st-typed">
          <p class="mono quiet">{fullHandle(S.me)}</p>
          <p>You are about to delete {org}.</p>
          <p>This removes the organization. Its key data is deleted.</p>
          <label class="field">
            <span>
              Type <strong class="mono">{h}</strong> below to confirm.
            </span>
            <input
              type="text"
              data-field="confirm"
              autocomplete="off"
              spellcheck={false}
              placeholder={`type ${h}`}
              value={str(d.f["confirm"])}
              onInput={(e) => setField("confirm", e.currentTarget.value)}
            />
          </label>
          <p class="quiet" data-prompts>
            {n} passkey prompts
            <Tip
              text={
                n === 2
                  ? "The delete, then your Owner approval of the keys. Each is bound to its own step and never batched."
                  : "The delete, your Owner approval of the keys, then the finish. Each is bound to its own step and never batched."
              }
            />
          </p>
          <p class="quiet">Nothing changes until your passkey.</p>
        </div>
      ) : (
        <p class="quiet">{fullHandle(S.me)} · this removes the organization.</p>
      ),
    onCancel: () => {
      // Leaving the passkey card goes back to the typed handle.
      const d = lastTyped;
      if (d && !d.form) openTyped(str(d.f["confirm"]));
    },
    confirm: (d) => deleteStep(d),
  });
  lastTyped = S.dlg;
}
let lastTyped: Dialog | null = null;

async function deleteStep(d: Dialog): Promise<Result | null> {
  lastTyped = null;
  const h = handle();
  const r = await run("org", "delete", [{ name: "confirm", value: str(d.f["confirm"]) || h }], { of: d.of ?? "" });
  if (!r.ok || r.code === "moved") return r;
  const rec = landDeletion(await peek("org", "deletion"));
  const approval = rec?.approval_id || (typeof r.approval === "string" ? r.approval : "");
  redraw();
  if (approval === "") {
    await done(r);
    return r;
  }
  await ownerStep(approval);
  return r;
}

async function ownerStep(approval: string): Promise<void> {
  const n = prompts();
  const org = orgName();
  const opened = await openOwnerApproval(approval, {
    button: "Approve",
    of: `2 of ${n}`,
    after: async (r) => {
      if (!r.ok) return;
      if (n === 2) await finish(approval, "");
      else openFinish(approval);
    },
  });
  const d = S.dlg as Dialog | null;
  if (opened && d && d.kind === "owner") {
    d.cancel = "Not now";
    d.hint = `You sign as the Owner · with your passkey · this removes ${org}.`;
    d.onCancel = () =>
      showToast({
        title: `${org} is being deleted`,
        text: "Its keys aren’t deleted yet: approve that in Needs you.",
        warn: true,
      });
    redraw();
  }
}

function openFinish(approval: string): void {
  void openDialog({
    op: "org-delete-finish",
    kind: "card",
    title: "Hand the retirement to the signer",
    what: "the approval you just signed",
    button: "Finish",
    of: "3 of 3",
    flags: () => [{ name: "approval", value: approval }],
    confirm: (d) => finish(approval, d.of ?? ""),
  });
}

async function finish(approval: string, of: string): Promise<Result | null> {
  const r = await run("org", "delete", [{ name: "approval", value: approval }], of !== "" ? { of } : {});
  if (r.ok) await done(r);
  return r;
}

async function done(r: Result): Promise<void> {
  closeDialog();
  landDeletion(await peek("org", "deletion"));
  const retired = isRec(r.result) && Array.isArray(r.result["retired"]) ? (r.result["retired"] as unknown[]).filter((x) => typeof x === "string") : [];
  showToast({
    title: `${orgName()} is being deleted`,
    text: retired.length > 0 ? `Retired: ${retired.join(", ")}.` : "It is switched off now.",
    ok: true,
  });
  await loadPage(S.page, "lever");
}
