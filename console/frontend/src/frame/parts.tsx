// The small pieces every page draws with: glyphs, ⓘ tips, Copy buttons, levers that pass the
// role gate, the lever band, Filter boxes and the empty-list line.
import type { ComponentChildren } from "preact";

import { glyph } from "../glyphs/set";
import { flyOpen, gate, ops } from "./pages";
import { S, redraw } from "./state";
import { openTip, closeTipOnLeave } from "./tips";

export function Glyph({ name, class: cls }: { name: string; class?: string }) {
  return <span class={cls ? `glyph ${cls}` : "glyph"} aria-hidden="true" dangerouslySetInnerHTML={{ __html: glyph(name) }} />;
}

export function Kbd({ children }: { children: ComponentChildren }) {
  return <kbd class="key">{children}</kbd>;
}

// ---- ⓘ tips ------------------------------------------------------------------------------------

function tipId(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return `tip-${h.toString(36)}`;
}
export function Tip({ text, label = "More information" }: { text: string; label?: string }) {
  const id = tipId(text);
  return (
    <span class="tip-host">
      <button
        type="button"
        class="info-btn"
        aria-label={label}
        aria-describedby={id}
        data-tip
        onMouseEnter={(e) => openTip(e.currentTarget)}
        onMouseLeave={(e) => closeTipOnLeave(e.currentTarget)}
        onFocus={(e) => openTip(e.currentTarget)}
        onBlur={(e) => closeTipOnLeave(e.currentTarget)}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            e.stopPropagation();
          }
        }}
      >
        <Glyph name="info" />
      </button>
      <span role="tooltip" id={id} class="tip">
        {text}
      </span>
    </span>
  );
}

// ---- Copy ------------------------------------------------------------------------------------------

// Which Copy shows "Copied", by what it copies, and until when: kept across redraws.
const copied = new Map<string, number>();
export const COPIED_MS = 1500;

export async function copyText(value: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch {
    return false; // a refused clipboard shows nothing
  }
}

export function Copy({ value, what, class: cls }: { value: string | (() => string | Promise<string>); what: string; class?: string }) {
  const key = what;
  const until = copied.get(key) ?? 0;
  const done = until > Date.now();
  const label = `Copy ${what}`;
  return (
    <button
      type="button"
      class={`copy${done ? " copied" : ""}${cls ? ` ${cls}` : ""}`}
      title={label}
      aria-label={label}
      data-copy={what}
      onClick={async (e) => {
        e.stopPropagation();
        const v = typeof value === "function" ? await value() : value;
        if (!(await copyText(v))) return;
        copied.set(key, Date.now() + COPIED_MS);
        redraw();
        setTimeout(() => {
          if ((copied.get(key) ?? 0) <= Date.now()) copied.delete(key);
          redraw();
        }, COPIED_MS + 20);
      }}
    >
      <Glyph name={done ? "check" : "copy"} />
      <span>{done ? "Copied" : "Copy"}</span>
    </button>
  );
}

// ---- levers ----------------------------------------------------------------------------------------

export interface LeverProps {
  op: string;
  kind?: "main" | "outline" | "text";
  children?: ComponentChildren;
  label?: string; // the words when no children are given
  keyHint?: string;
  raise?: string; // a page's own rule raising the role the row needs
  own?: string; // a page's own title when the role refuses
  disabled?: boolean;
  title?: string;
  onClick?: () => void;
  data?: Record<string, string>;
}

// A lever: an orvane-button carrying its op, greyed by the role gate as it is drawn.
export function Lever(p: LeverProps) {
  const words = p.label ?? ops[p.op]?.[2] ?? "";
  const why = gate(p.op, typeof p.children === "string" ? p.children : words, undefined, p.raise ?? "", p.own ?? "");
  const off = p.disabled === true || why !== "";
  const extra: Record<string, string> = {};
  for (const [k, v] of Object.entries(p.data ?? {})) extra[`data-${k}`] = v;
  return (
    <orvane-button
      kind={p.kind ?? "outline"}
      data-op={p.op}
      {...(p.raise ? { "data-raise": p.raise } : {})}
      {...(p.own ? { "data-own": p.own } : {})}
      {...extra}
      disabled={off}
      title={why !== "" ? why : (p.title ?? "")}
      onClick={() => {
        if (!off) p.onClick?.();
      }}
    >
      {p.children ?? words}
      {p.keyHint && <span class="key">{p.keyHint}</span>}
    </orvane-button>
  );
}

// Its label gives way while the page's fly-out is open, so the narrowed band keeps one line.
export function LeverBand({ children, right }: { children?: ComponentChildren; right?: ComponentChildren }) {
  return (
    <div class="lever-band">
      {!flyOpen() && <span class="lever-label">Lever actions</span>}
      <div class="levers">{children}</div>
      <div class="band-right">{right}</div>
    </div>
  );
}

// ---- Filter boxes and empty lists ----------------------------------------------------------

export function filterText(list: string): string {
  return list === "devices" ? S.find : (S.finds[list] ?? "");
}
export function setFilterText(list: string, text: string): void {
  if (list === "devices") S.find = text;
  else S.finds[list] = text;
}

// Whether a row's words hold the Filter text (trimmed, any case); a slot not drawn is no word.
export function matches(words: (string | number | null | undefined | false)[], text: string): boolean {
  const t = text.trim().toLowerCase();
  if (t === "") return true;
  return words
    .filter((w) => w !== null && w !== undefined && w !== false && w !== "")
    .join(" ")
    .toLowerCase()
    .includes(t);
}

export function FilterBox({ list, placeholder = "Filter" }: { list: string; placeholder?: string }) {
  return (
    <label class="filter-box">
      <Glyph name="filter" />
      <input
        type="search"
        data-filter={list}
        aria-label={placeholder}
        placeholder={placeholder}
        value={filterText(list)}
        onInput={(e) => {
          setFilterText(list, e.currentTarget.value);
          redraw();
        }}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          e.stopPropagation();
          if (e.currentTarget.value !== "") {
            setFilterText(list, "");
            redraw();
          } else {
            e.currentTarget.blur();
          }
        }}
      />
      <span class="key">Ctrl F</span>
    </label>
  );
}

// One quiet line across a list's columns when it has no rows.
export function EmptyLine({ list, cols = 1, empty }: { list: string; cols?: number; empty?: ComponentChildren }) {
  const text = filterText(list).trim();
  const body =
    text !== "" ? (
      <>
        Nothing matches <strong class="mono">{text}</strong>
        <orvane-button
          kind="text"
          onClick={() => {
            setFilterText(list, "");
            redraw();
          }}
        >
          Clear
        </orvane-button>
      </>
    ) : (
      (empty ?? null)
    );
  if (body === null) return null;
  return (
    <tr class="empty-line">
      <td colSpan={cols}>{body}</td>
    </tr>
  );
}

// A fly-out's close button; Esc on the page does the same.
export function FlyClose({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" class="icon-btn" title="Close (Esc)" aria-label="Close (Esc)" data-fly-close onClick={onClose}>
      <Glyph name="close" />
    </button>
  );
}
