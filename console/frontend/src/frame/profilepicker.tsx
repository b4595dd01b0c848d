// The profiles picker: a select-like field for a form's port profiles. Open, it holds the keys
// (typing filters, ↑↓ move, Enter picks, Esc or Tab close it and leave the form open); it opens
// on the side of its field with more room inside the card and keeps that side while filtered.
import { holdKeys } from "./keyhold";
import { Glyph } from "./parts";
import {
  type PickRow,
  type ProfileChoice,
  allRows,
  fieldWords,
  filterRows,
  moveHi,
  pickRow,
  placeList,
  ticked,
} from "./profilepick";
import { redraw } from "./state";

export type { ProfileChoice } from "./profilepick";

export interface ProfilePickerProps {
  id: string; // the field's element id (a label's for=)
  profiles: readonly ProfileChoice[]; // the org's profiles with their ports
  value: readonly string[]; // the names held now
  onChange: (names: string[]) => void;
  multi?: boolean; // several profiles on at once
  disabled?: boolean;
}

interface Open {
  id: string;
  q: string;
  hi: number;
  side: "below" | "above";
  max: number;
}
let open: Open | null = null;
// The props the open picker was last drawn with: its keys act on them.
let live: ProfilePickerProps | null = null;

// The filter line and the list's frame, above or below the rows.
const CHROME_PX = 38;

function rowsOf(p: ProfilePickerProps, q: string): PickRow[] {
  return filterRows(allRows(p.profiles, p.value, p.multi === true), q);
}

function fieldOf(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function close(focus: boolean): void {
  const id = open?.id ?? "";
  open = null;
  live = null;
  holdKeys(null);
  document.removeEventListener("mousedown", outside, true);
  redraw();
  if (focus && id !== "") fieldOf(id)?.focus();
}

function outside(e: MouseEvent): void {
  if (!open) return;
  const host = document.querySelector(`[data-profile-picker="${CSS.escape(open.id)}"]`);
  if (host && e.target instanceof Node && host.contains(e.target)) return;
  close(false);
}

function choose(p: ProfilePickerProps, row: PickRow | undefined): void {
  if (!row) return;
  const multi = p.multi === true;
  p.onChange(pickRow(row, p.value, multi));
  if (!multi) close(true);
  else redraw();
}

function onKey(e: KeyboardEvent): boolean {
  if (!open || !live) return false;
  // The form went away under the list: let go.
  if (!fieldOf(open.id)) {
    close(false);
    return false;
  }
  const p = live;
  const rows = rowsOf(p, open.q);
  switch (e.key) {
    case "Escape":
    case "Tab":
      close(true);
      return true;
    case "ArrowDown":
      open.hi = moveHi(open.hi, 1, rows.length);
      break;
    case "ArrowUp":
      open.hi = moveHi(open.hi, -1, rows.length);
      break;
    case "Enter":
      choose(p, rows[open.hi]);
      return true;
    case "Backspace":
      open.q = open.q.slice(0, -1);
      open.hi = 0;
      break;
    default:
      if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
        open.q += e.key;
        open.hi = 0;
      }
  }
  redraw();
  return true;
}

function toggle(p: ProfilePickerProps, field: HTMLElement): void {
  if (open?.id === p.id) {
    close(true);
    return;
  }
  const card = field.closest(".dialog") ?? document.body;
  const cr = card.getBoundingClientRect();
  const fr = field.getBoundingClientRect();
  const place = placeList(fr, { top: Math.max(cr.top, 0), bottom: Math.min(cr.bottom, window.innerHeight) }, CHROME_PX);
  const at = rowsOf(p, "").findIndex((r) => ticked(r, p.value, p.multi === true));
  open = { id: p.id, q: "", hi: Math.max(0, at), ...place };
  live = p;
  holdKeys(onKey);
  document.addEventListener("mousedown", outside, true);
  redraw();
}

export function ProfilePicker(p: ProfilePickerProps) {
  const st = open?.id === p.id ? open : null;
  if (st) live = p;
  const words = fieldWords(p.profiles, p.value);
  const rows = st ? rowsOf(p, st.q) : [];
  const hi = st ? Math.min(st.hi, Math.max(0, rows.length - 1)) : 0;
  const listId = `${p.id}-list`;
  return (
    <div class={`pp${st ? ` pp-open pp-${st.side}` : ""}`} data-profile-picker={p.id}>
      <button
        type="button"
        id={p.id}
        class="pp-field"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={st ? "true" : "false"}
        aria-controls={st ? listId : undefined}
        aria-activedescendant={st && rows[hi] ? `${listId}-${hi}` : undefined}
        disabled={p.disabled === true}
        onClick={(e) => toggle(p, e.currentTarget)}
      >
        <span class="pp-name mono">{words.name}</span>
        {words.ports !== "" && <span class="pp-ports mono">{words.ports}</span>}
        <Glyph name="chevron-down" class="pp-chev" />
      </button>
      {st && (
        <div class="pp-pop" data-side={st.side}>
          <div class="pp-filter" data-pp-filter>
            <Glyph name="filter" />
            <span class={st.q === "" ? "pp-ph" : "mono"}>{st.q === "" ? "Filter profiles" : st.q}</span>
            <span class="pp-count" data-pp-count>
              {rows.length}
            </span>
          </div>
          <ul id={listId} role="listbox" aria-multiselectable={p.multi === true ? "true" : undefined} style={{ maxHeight: `${st.max}px` }}>
            {rows.map((r, i) => {
              const on = ticked(r, p.value, p.multi === true);
              return (
                <li
                  key={r.key === "" ? "(none)" : r.key}
                  id={`${listId}-${i}`}
                  role="option"
                  aria-selected={on ? "true" : "false"}
                  class={`${i === hi ? "hi" : ""}${on ? " on" : ""}`}
                  data-pp-row={r.label}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(p, r)}
                >
                  <span class="pp-tick">{on && <Glyph name="check" />}</span>
                  <span class="pp-row-name mono">{r.label}</span>
                  <span class="pp-row-ports mono">{r.ports}</span>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}
