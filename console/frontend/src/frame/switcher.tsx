// The org switcher (Ctrl O, the crest, the palette's Switch org): the sign-in's orgs, its other
// saved sign-ins and the foot's Create an org and Add a controller; a switch to another org in
// its steps; and the session's org cache laid over the state while a switch back reads.
import { useEffect } from "preact/hooks";

import { mark } from "../brand/draw";
import { G } from "../signin/state";
import { openCreate, pickProfile, readProfiles, removeSaved, setMode } from "../signin/flow";
import { type OrgCopy, orgCache, takeCopy } from "./orgcache";
import { NOT_VERIFIED_TIP, type OrgRow, flatRows, keepHighlight, listedOrgs, moveHighlight, stillListed, switcherSections } from "./orgrows";
import { settings } from "./pages";
import { SESSION_CODES, bridge, busy, hooks, peek, run } from "./run";
import { loadMe, loadPage, meEntry, orgReset } from "./shell";
import { S, redraw } from "./state";
import { closeToast, showToast } from "./toast";
import { Glyph, Kbd, Tip } from "./parts";
import { frameHooks } from "./view";

// What the frame asks of the pages around a switch: the other orgs' deletion records after it.
export const switchHooks = {
  readOtherDeletions: (): Promise<void> => Promise.resolve(),
};

type Rec = Record<string, unknown>;

function rows(): OrgRow[] {
  return flatRows(sections());
}
function sections() {
  return switcherSections({
    me: S.sgnMe as Rec | null,
    org: S.org,
    saved: G.r1.list,
    deleting: (id) => id in S.dz,
    q: S.sgnSw?.q ?? "",
    registryDomain: settings.registryDomain,
  });
}

// ---- opening and the quiet read behind it -------------------------------------------------

// It opens once me show is known and never over a dialog, a command, a page load, another
// switch, a sign-in screen or Session ended.
export function canOpen(): boolean {
  return (
    S.sgnMe !== null &&
    S.dlg === null &&
    !busy() &&
    S.sgnLoads === 0 &&
    !S.sgnFetch &&
    S.sgn === null &&
    S.sgnEnded === "" &&
    S.sgnSw === null &&
    !(G.orgNew && G.orgNew.from === "app")
  );
}

let behind: Promise<void> | null = null;
let focusBox = false;

export function openSwitcher(hiKey = ""): boolean {
  if (!canOpen()) return false;
  S.srch = null;
  const list = rows();
  const at = hiKey !== "" ? list.findIndex((r) => r.key === hiKey) : list.findIndex((r) => r.here);
  S.sgnSw = { q: "", hi: Math.max(0, at), rm: "", add: "" };
  focusBox = true;
  redraw();
  behind = readBehind();
  return true;
}

// The saved sign-ins and me show read again, outside the strip and the history; the list is
// redrawn in place with the highlight on its row. Dropped when the org or the session changed.
async function readBehind(): Promise<void> {
  const gen = S.sgnGen;
  const epoch = S.sgnEpoch;
  const before = rows();
  const hiBefore = S.sgnSw?.hi ?? 0;
  const [me] = await Promise.all([peek("me", "show"), readProfiles()]);
  behind = null;
  if (gen !== S.sgnGen || epoch !== S.sgnEpoch || me.code === "moved") return;
  if (SESSION_CODES.has(me.code ?? "")) {
    S.sgnSw = null;
    redraw();
    return;
  }
  if (!S.sgnSw) return;
  const after = rows();
  const same = before.length === after.length && before.every((r, i) => JSON.stringify(r) === JSON.stringify(after[i]));
  if (same) return;
  S.sgnSw.hi = keepHighlight(before, hiBefore === S.sgnSw.hi ? hiBefore : S.sgnSw.hi, after);
  redraw();
}

export function closeSwitcher(): void {
  if (!S.sgnSw) return;
  S.sgnSw = null;
  redraw();
  document.querySelector<HTMLElement>("[data-crest]")?.focus();
}

// ---- picking a row -------------------------------------------------------------------------

let adding = false;

export async function pick(row: OrgRow | undefined): Promise<void> {
  if (!row || !S.sgnSw) return;
  switch (row.kind) {
    case "home":
    case "org":
      if (row.here) {
        closeSwitcher();
        return;
      }
      await switchTo(row);
      return;
    case "new":
      S.sgnSw.add = row.id;
      redraw();
      return;
    case "signin":
      S.sgnSw = null;
      await pickProfile(row.file, false);
      return;
    case "create":
      S.sgnSw = null;
      openCreate("app");
      return;
    case "add":
      S.sgnSw = null;
      setMode("add", "app");
      return;
  }
}

// Continue on a New org: `session add` (one passkey), me show again, and the switcher stays open
// with the highlight on that org.
export async function addNew(row: OrgRow): Promise<void> {
  if (adding || !S.sgnSw) return;
  adding = true;
  try {
    const r = await run("session", "add", [{ name: "to", value: row.ref }]);
    if (!S.sgnSw) return;
    S.sgnSw.add = "";
    if (r.ok) await peek("me", "show");
    if (!S.sgnSw) return;
    const at = rows().findIndex((x) => x.id === row.id);
    if (at >= 0) S.sgnSw.hi = at;
    redraw();
  } finally {
    adding = false;
  }
}

// ---- switching -------------------------------------------------------------------------------

// Keeps the org being left, once its Overview has read and only while the console shows.
function keepLeaving(): void {
  const id = S.me?.org ?? "";
  const at = S.readAt["overview"] ?? "";
  if (id === "" || at === "" || S.sgn !== null || S.sgnEnded !== "") return;
  orgCache.keep(takeCopy(id, at));
}

export async function switchTo(row: OrgRow): Promise<void> {
  // Refused while a page load, a switch or a command runs.
  if (busy() || S.sgnLoads > 0 || S.sgnFetch) return;
  S.sgnSw = null;
  S.sgnFetch = true;
  redraw();
  const epoch = S.sgnEpoch;
  let switched = false;
  try {
    if (behind) await behind;
    if (epoch !== S.sgnEpoch) return;
    if (!stillListed(S.sgnMe as Rec | null, row.id)) {
      showToast(`${row.name} isn\u2019t one of this sign-in\u2019s orgs any more`);
      return;
    }
    // The copy to draw is taken before the org left joins the cache, which may drop the oldest.
    const copy = orgCache.get(row.id);
    keepLeaving();
    let org = "";
    try {
      org = await bridge<string>("UseOrg", row.ref);
    } catch {
      org = "";
    }
    S.org = typeof org === "string" && org !== "" ? org : row.ref;
    S.me = meEntry(S.sgnMe, S.org);
    orgReset();
    switched = true;
    S.page = "overview";
    S.prev = "overview";
    S.last = null;
    closeToast();
    if (copy) S.swr = copy;
    redraw();
    await loadMe();
    if (S.sgnEnded === "" && epoch === S.sgnEpoch) await loadPage("overview", "enter");
  } finally {
    S.sgnFetch = false;
    S.swr = null;
    redraw();
    if (switched) void switchHooks.readOtherDeletions();
  }
}

// The copy shown during a switch back, for the freshness cue.
export function shownCopy(): OrgCopy | null {
  return (S.swr as OrgCopy | null) ?? null;
}

// ---- the cache's life --------------------------------------------------------------------------

hooks.dropOrgCache = () => orgCache.drop();
const prevMe = hooks.meAnswer;
hooks.meAnswer = (r) => {
  prevMe(r);
  // An org that leaves me show's list loses its copy.
  if (r.ok) orgCache.prune(listedOrgs(S.sgnMe as Rec | null));
};

// While the cached copy shows, every click is swallowed ahead of every other handler (keys are
// the keyboard's first check).
for (const type of ["pointerdown", "mousedown", "mouseup", "click", "dblclick", "auxclick", "contextmenu"]) {
  window.addEventListener(
    type,
    (e) => {
      if (S.swr === null) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true,
  );
}

// ---- keys ---------------------------------------------------------------------------------------

// The open switcher takes every key: typing filters, Backspace deletes, ↑↓ move, Enter switches
// or picks, Delete asks to remove a saved sign-in, Esc or Ctrl O closes.
export function switcherKey(e: KeyboardEvent): boolean {
  const sw = S.sgnSw;
  if (!sw) return false;
  const ctrl = e.ctrlKey || e.metaKey;
  const list = rows();
  const row = list[sw.hi];
  const target = sw.rm !== "" || sw.add !== "" ? list.find((r) => (sw.rm !== "" ? r.file === sw.rm : r.id === sw.add)) : undefined;
  if ((sw.rm !== "" || sw.add !== "") && !target) {
    // The row asked about is gone (removed, or read again away): keys act on the list again.
    sw.rm = "";
    sw.add = "";
  }
  if (target) {
    if (e.key === "Escape") {
      sw.rm = "";
      sw.add = "";
      redraw();
    } else if (e.key === "Enter") {
      if (sw.rm !== "") void removeRow(target);
      else void addNew(target);
    }
    return true;
  }
  if (e.key === "Escape" || (ctrl && (e.key === "o" || e.key === "O"))) {
    closeSwitcher();
    return true;
  }
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    sw.hi = moveHighlight(sw.hi, e.key === "ArrowDown" ? 1 : -1, list.length);
    redraw();
    return true;
  }
  if (e.key === "Enter") {
    void pick(row);
    return true;
  }
  if (e.key === "Delete" && row?.kind === "signin") {
    sw.rm = row.file;
    redraw();
    return true;
  }
  if (e.key === "Tab") return true;
  // Typing and Backspace go to the box, wherever the keyboard was.
  const box = document.querySelector<HTMLInputElement>("[data-switcher-q]");
  if (box && document.activeElement !== box && !ctrl && (e.key.length === 1 || e.key === "Backspace")) {
    box.focus();
    sw.q = e.key === "Backspace" ? sw.q.slice(0, -1) : sw.q + e.key;
    sw.hi = 0;
    redraw();
    return true;
  }
  return false;
}

async function removeRow(row: OrgRow): Promise<void> {
  await removeSaved(row.file, row.name);
  if (!S.sgnSw) return;
  S.sgnSw.rm = "";
  S.sgnSw.hi = moveHighlight(S.sgnSw.hi, 0, rows().length);
  redraw();
}

// ---- the view -------------------------------------------------------------------------------------

function Name({ row }: { row: OrgRow }) {
  if (!row.hit) return <span class="sw-name">{row.name}</span>;
  const [a, b] = row.hit;
  return (
    <span class="sw-name">
      {row.name.slice(0, a)}
      <mark>{row.name.slice(a, b)}</mark>
      {row.name.slice(b)}
    </span>
  );
}

function Badge({ row }: { row: OrgRow }) {
  if (row.badge.mark) return <span class="badge badge-home" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(18, "currentColor") }} />;
  if (row.kind === "create" || row.kind === "add")
    return (
      <span class="badge badge-plus" aria-hidden="true">
        <Glyph name="plus" />
      </span>
    );
  return (
    <span class={`badge badge-${row.badge.colour}`} aria-hidden="true">
      {row.badge.letter}
    </span>
  );
}

function RowView({ row, at }: { row: OrgRow; at: number }) {
  const sw = S.sgnSw!;
  const hi = sw.hi === at;
  if (sw.rm !== "" && row.file === sw.rm) {
    return (
      <div class="sw-row sw-confirm" data-sw-confirm="remove" data-sw-row={row.key}>
        <span class="who">
          <span class="sw-name">Remove {row.name}</span>
          <span class="sw-line">this computer only · passkey and roles stay</span>
        </span>
        <orvane-button kind="text" onClick={() => ((sw.rm = ""), redraw())}>
          Cancel
        </orvane-button>
        <orvane-button kind="main" data-sw-remove onClick={() => void removeRow(row)}>
          Remove
        </orvane-button>
      </div>
    );
  }
  return (
    <div
      role="option"
      aria-selected={hi}
      class={`sw-row sw-${row.kind}${hi ? " hi" : ""}${row.here ? " here" : ""}`}
      data-sw-row={row.key}
      data-sw-kind={row.kind}
      onMouseMove={() => {
        if (sw.hi !== at) {
          sw.hi = at;
          redraw();
        }
      }}
      onClick={() => void pick(row)}
    >
      <Badge row={row} />
      <span class="who">
        <span class="sw-top">
          <Name row={row} />
          {row.notVerified && (
            <span class="sw-unverified" onClick={(e) => e.stopPropagation()}>
              not verified
              <Tip text={NOT_VERIFIED_TIP} />
            </span>
          )}
          {row.mark !== "" && <span class={`sw-mark${row.mark === "New" ? " new" : " deleting"}`}>{row.mark}</span>}
        </span>
        <span class={`sw-line${row.kind === "create" || row.kind === "add" ? "" : " mono"}`}>{row.line}</span>
      </span>
      {row.role !== "" && <span class="sw-role">{row.role}</span>}
      {row.kind === "signin" && (
        <>
          <span class="sw-tag">Sign in</span>
          <button
            type="button"
            class="sw-bin"
            title="Remove from this computer (Del)"
            aria-label="Remove from this computer (Del)"
            data-sw-bin
            onClick={(e) => {
              e.stopPropagation();
              sw.rm = row.file;
              sw.hi = at;
              redraw();
            }}
          >
            <Glyph name="close" />
          </button>
        </>
      )}
    </div>
  );
}

function NewCard({ row }: { row: OrgRow }) {
  return (
    <div class="sw-card" role="group" aria-labelledby="sw-open-title" data-sw-card="new">
      <h3 id="sw-open-title">Open {row.name}</h3>
      <p class="quiet">new since you signed in · one passkey adds it</p>
      <div class="dialog-buttons">
        <orvane-button kind="text" data-sw-cancel onClick={() => ((S.sgnSw!.add = ""), redraw())}>
          Cancel
        </orvane-button>
        <orvane-button kind="main" data-sw-continue disabled={adding} onClick={() => void addNew(row)}>
          Continue
        </orvane-button>
      </div>
    </div>
  );
}

export function SwitcherView() {
  const sw = S.sgnSw;
  useEffect(() => {
    if (!focusBox) return;
    focusBox = false;
    document.querySelector<HTMLInputElement>("[data-switcher-q]")?.focus();
  });
  if (!sw) return null;
  const secs = sections();
  const flat = flatRows(secs);
  const adding = sw.add !== "" ? flat.find((r) => r.id === sw.add) : undefined;
  let at = 0;
  return (
    <div
      class="scrim sw-scrim"
      data-overlay="switcher"
      onClick={(e) => {
        if (e.target === e.currentTarget) closeSwitcher();
      }}
    >
      <div class="dialog switcher" role="dialog" aria-modal="true" aria-label="Switch org" data-switcher>
        <div class="sw-box">
          <Glyph name="search" />
          <input
            data-switcher-q
            value={sw.q}
            placeholder="Type an org’s name…"
            aria-label="Type an org’s name…"
            autoComplete="off"
            spellcheck={false}
            onInput={(e) => {
              sw.q = (e.currentTarget as HTMLInputElement).value;
              sw.hi = 0;
              redraw();
            }}
          />
        </div>
        {adding ? (
          <NewCard row={adding} />
        ) : (
          <div class="sw-list" role="listbox" aria-label="Orgs">
            {secs.map((s, i) => (
              <div class={`sw-section${s.heading === "" ? " sw-foot-rows" : ""}`} key={s.heading || `foot-${i}`}>
                {s.heading !== "" && (
                  <div class="sw-head" data-sw-head>
                    {s.heading}
                  </div>
                )}
                {s.rows.map((r) => {
                  const n = at++;
                  return <RowView key={r.key} row={r} at={n} />;
                })}
              </div>
            ))}
          </div>
        )}
        <div class="sw-foot">
          <span>
            <Kbd>↑↓</Kbd> move
          </span>
          <span>
            <Kbd>Enter</Kbd> switch
          </span>
          <span>
            <Kbd>Esc</Kbd> close
          </span>
        </div>
      </div>
    </div>
  );
}

frameHooks.openSwitcher = (hi?: string) => void openSwitcher(hi ?? "");
frameHooks.switcher = () => <SwitcherView />;
frameHooks.switcherKey = switcherKey;
