// The palette (Ctrl K, or a click on the title bar's search box): searches the lists the window
// has already read and runs the window's main levers. Pages hand it their lists and openers
// through paletteHooks; typing redraws the palette alone, so the page under it stays as it is.
import { useLayoutEffect, useState } from "preact/hooks";

import { gateFacts, orgName } from "./pages";
import {
  COMMANDS,
  type Command,
  type CommandId,
  type Group,
  type KeyFacts,
  type PalDevice,
  type PalName,
  type PalShare,
  type Row,
  TIP,
  commandOff,
  enabledRows,
  letterCommand,
  moveHighlight,
  paletteGroups,
  toShares,
} from "./palette";
import { Glyph, Kbd, Tip } from "./parts";
import { inflight } from "./run";
import { goPage } from "./shell";
import { S, redraw } from "./state";

export const paletteHooks = {
  // The devices and names as last read (null: the devices not read yet).
  devices: (): readonly PalDevice[] | null => null,
  names: (): readonly PalName[] => [],
  // Each page that reads the grant list hands its answer here (undefined or null while it hasn't
  // answered); the last registered that has an answer is searched.
  grants: [] as (() => unknown)[],
  openDevice: null as null | ((id: string) => void),
  openShare: (_id: string): void => goPage("sharing"),
  commands: {} as Partial<Record<CommandId, () => void>>,
};

// The share list, worked out once per answer read.
let sharesMemo: { answer: unknown; devs: readonly PalDevice[] | null; out: PalShare[] } | null = null;
function shares(devs: readonly PalDevice[] | null): PalShare[] | null {
  for (let i = paletteHooks.grants.length - 1; i >= 0; i--) {
    const answer = paletteHooks.grants[i]!();
    if (answer === undefined || answer === null) continue;
    if (!sharesMemo || sharesMemo.answer !== answer || sharesMemo.devs !== devs) sharesMemo = { answer, devs, out: toShares(answer, devs) };
    return sharesMemo.out;
  }
  return null;
}

function runs(id: CommandId): boolean {
  return paletteHooks.commands[id] !== undefined;
}
function offOf(c: Command): string {
  return commandOff(c, gateFacts(), runs);
}

function groupsFor(q: string): Group[] {
  const devices = paletteHooks.devices();
  return paletteGroups(q, { devices, names: paletteHooks.names(), shares: shares(devices) }, offOf);
}

// ---- opening and closing -------------------------------------------------------------------------

// Where the keyboard goes back to when the palette closes.
let opener: HTMLElement | null = null;

// Not while a sign-in screen, Session ended, the switcher, a dialog (the Connect form is one) or
// a command is up; a page's read in the strip doesn't hold it (the switcher waits for those, the
// palette doesn't).
export function paletteRefused(): boolean {
  return S.sgn !== null || S.sgnEnded !== "" || S.sgnSw !== null || S.dlg !== null || inflight.commands > 0;
}

export function openPalette(): void {
  if (S.srch !== null) {
    focusBox();
    return;
  }
  if (paletteRefused()) return;
  const a = typeof document !== "undefined" ? document.activeElement : null;
  opener = a instanceof HTMLElement && a !== document.body ? a : null;
  S.srch = { q: "", cur: 0 };
  S.menu = null;
  redraw();
}

export function closePalette(): void {
  if (S.srch === null) return;
  S.srch = null;
  const back = opener;
  opener = null;
  if (back && back.isConnected) back.focus();
  else if (document.activeElement instanceof HTMLElement && document.activeElement.matches("[data-palette-box]")) document.activeElement.blur();
  redraw();
}

function focusBox(): void {
  document.querySelector<HTMLInputElement>("[data-palette-box]")?.focus();
}

// Runs a row: the palette closes first (the keyboard back where it was, so a form opened next
// returns it there), then the row's lever.
export function runRow(r: Row): void {
  if (r.off !== "") return;
  closePalette();
  switch (r.kind) {
    case "device":
    case "name":
      paletteHooks.openDevice?.(r.id);
      return;
    case "share":
      paletteHooks.openShare(r.id);
      return;
    case "command":
      paletteHooks.commands[r.id]?.();
  }
}

function runCommand(id: CommandId): void {
  const c = COMMANDS.find((x) => x.id === id);
  if (!c) return;
  const off = offOf(c);
  if (off !== "") return;
  runRow({ kind: "command", id, title: c.words, key: c.key, glyph: c.glyph, off });
}

// ---- keys ----------------------------------------------------------------------------------------

// Every key while the palette is open: its own keys act, typing goes to the box, nothing
// reaches the page behind. True when the key was taken (the caller stops it).
export function paletteKey(e: KeyboardEvent): boolean {
  const srch = S.srch;
  if (srch === null) return false;
  const box = document.querySelector<HTMLInputElement>("[data-palette-box]");
  // The box has the keyboard whatever was clicked inside the palette.
  if (box && document.activeElement !== box) box.focus();
  const letter = letterCommand(e as KeyFacts, box?.value ?? srch.q);
  if (letter) {
    runCommand(letter);
    return true;
  }
  switch (e.key) {
    case "Escape":
      closePalette();
      return true;
    case "ArrowDown":
    case "ArrowUp": {
      const n = enabledRows(groupsFor(srch.q)).length;
      srch.cur = moveHighlight(srch.cur, e.key === "ArrowDown" ? 1 : -1, n);
      paletteDraw();
      return true;
    }
    case "Enter": {
      const row = enabledRows(groupsFor(srch.q))[srch.cur];
      if (row) runRow(row);
      return true;
    }
    case "Tab":
      return true;
  }
  // Typing: the box takes it; nothing else in the window sees it.
  e.stopPropagation();
  return false;
}

// ---- the view ------------------------------------------------------------------------------------

// The palette draws itself again as the box changes, without redrawing the frame.
let paletteDraw: () => void = () => redraw();

function rowGlyph(r: Row): string {
  switch (r.kind) {
    case "device":
      return "desktop";
    case "name":
      return "name";
    case "share":
      return "sharing";
    case "command":
      return r.glyph;
  }
}

function PaletteRow({ r, at, hi }: { r: Row; at: number; hi: boolean }) {
  const off = r.off !== "";
  return (
    <li
      id={at >= 0 ? `pal-row-${at}` : undefined}
      role="option"
      class={`pal-row${hi ? " hi" : ""}${off ? " off" : ""}`}
      aria-selected={hi ? "true" : "false"}
      aria-disabled={off ? "true" : undefined}
      title={off ? r.off : undefined}
      data-pal-row={r.kind}
      data-pal-id={r.id}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => runRow(r)}
    >
      <Glyph name={rowGlyph(r)} />
      <span class="pal-title">{r.title}</span>
      {r.kind !== "command" && r.sub !== "" && <span class="pal-sub">{r.sub}</span>}
      {r.kind === "command" && r.key !== "" && <Kbd>{r.key}</Kbd>}
    </li>
  );
}

export function PaletteView() {
  const [, setTick] = useState(0);
  paletteDraw = () => setTick((n) => n + 1);
  const srch = S.srch;
  // The box takes the keyboard as the palette opens.
  useLayoutEffect(() => {
    if (S.srch !== null) focusBox();
  }, [srch !== null]);
  if (srch === null || S.sgn !== null || S.sgnEnded !== "" || S.dlg !== null) return null;

  const groups = groupsFor(srch.q);
  const enabled = enabledRows(groups);
  const cur = Math.min(srch.cur, Math.max(0, enabled.length - 1));
  const hiRow = enabled[cur];
  const typed = srch.q.trim();
  let at = -1;
  return (
    <div class="scrim pal-scrim" data-palette onMouseDown={(e) => e.target === e.currentTarget && closePalette()}>
      <div class="palette" role="dialog" aria-modal="true" aria-label="Search and commands">
        <div class="pal-box">
          <Glyph name="search" />
          <input
            type="text"
            data-palette-box
            role="combobox"
            aria-expanded="true"
            aria-controls="pal-list"
            aria-activedescendant={hiRow ? `pal-row-${cur}` : undefined}
            aria-label={`Search ${orgName()}, or type a command`}
            placeholder={`Search ${orgName()}, or type a command`}
            autocomplete="off"
            spellcheck={false}
            value={srch.q}
            onInput={(e) => {
              srch.q = e.currentTarget.value;
              srch.cur = 0;
              paletteDraw();
            }}
          />
          <Kbd>Esc</Kbd>
        </div>
        <div class="pal-list" id="pal-list" role="listbox" aria-label="Results">
          {groups.length === 0 && (
            <p class="pal-none" data-pal-none>
              Nothing matches <strong class="mono">{typed}</strong>
            </p>
          )}
          {groups.map((g) => (
            <ul class="pal-group" role="group" aria-labelledby={`pal-g-${g.title}`} data-pal-group={g.title} key={g.title}>
              <li class="pal-head" role="presentation" id={`pal-g-${g.title}`}>
                <span>{g.title}</span>
                {g.total > g.rows.length && <span class="pal-count">{`${g.rows.length} of ${g.total.toLocaleString("en-GB")}`}</span>}
              </li>
              {g.rows.map((r) => {
                if (r.off === "") at++;
                const mine = r.off === "" ? at : -1;
                return <PaletteRow key={`${r.kind}:${r.id}:${r.title}`} r={r} at={mine} hi={mine >= 0 && mine === cur} />;
              })}
            </ul>
          ))}
        </div>
        <div class="pal-foot">
          {COMMANDS.filter((c) => c.letter).map((c) => (
            <Kbd key={c.id}>{c.key}</Kbd>
          ))}
          <span>open a lever</span>
          <Tip text={TIP} />
        </div>
      </div>
    </div>
  );
}
