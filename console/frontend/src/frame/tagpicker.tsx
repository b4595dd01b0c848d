// The tag picker every page shares: the org's listed custom tags from `group list` (read once per
// session), picked as chips (several) or from one choice (single). Keyboard first: the choice
// adds, each chip's × (or Backspace on the choice) takes the last one off.
import type { TargetedEvent } from "preact";

import { Glyph } from "./parts";
import { type TagInfo, loadTags, pickable, tagCache, togglePick } from "./tags";

export interface TagPickerProps {
  id: string; // the choice's id, for its label's `for`
  value: readonly string[]; // the picked tags' names
  onChange: (next: string[]) => void;
  multi?: boolean; // several tags (default) or one
  disabled?: boolean;
  // Which tags may be picked (default: the listed custom tags); a page may narrow them further.
  filter?: (t: TagInfo) => boolean;
  placeholder?: string; // the choice's first line
  label?: string; // aria-label when no <label for> names it
}

export function TagPicker(p: TagPickerProps) {
  const list = tagCache.list;
  if (list === null) void loadTags();
  const multi = p.multi !== false;
  const all = list === null ? [] : pickable(list).filter((t) => (p.filter ? p.filter(t) : true));
  const left = multi ? all.filter((t) => !p.value.includes(t.name)) : all;
  const state =
    list === null ? (tagCache.error !== "" ? tagCache.error : "reading tags…") : all.length === 0 ? "no tags yet" : "";
  const aria = p.label ? { "aria-label": p.label } : {};
  if (!multi) {
    return (
      <div class="tag-picker" data-tag-picker={p.id}>
        <select
          id={p.id}
          class="mono"
          {...aria}
          disabled={p.disabled || list === null}
          value={p.value[0] ?? ""}
          onChange={(e: TargetedEvent<HTMLSelectElement>) => p.onChange(e.currentTarget.value === "" ? [] : [e.currentTarget.value])}
        >
          <option value="">{state !== "" ? state : (p.placeholder ?? "Pick a tag")}</option>
          {left.map((t) => (
            <option key={t.name} value={t.name}>
              {t.name}
            </option>
          ))}
        </select>
      </div>
    );
  }
  return (
    <div class="tag-picker" data-tag-picker={p.id}>
      {p.value.length > 0 && (
        <ul class="tag-picked" aria-label="Picked tags">
          {p.value.map((n) => (
            <li key={n} class="tag-chip mono" data-picked-tag={n}>
              {n}
              <button
                type="button"
                class="tag-x"
                aria-label={`Take off ${n}`}
                title={`Take off ${n}`}
                disabled={p.disabled}
                onClick={() => p.onChange(togglePick(p.value, n))}
              >
                <Glyph name="close" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <select
        id={p.id}
        class="mono"
        {...aria}
        disabled={p.disabled || list === null || left.length === 0}
        value=""
        onChange={(e: TargetedEvent<HTMLSelectElement>) => {
          const v = e.currentTarget.value;
          e.currentTarget.value = "";
          if (v !== "") p.onChange(togglePick(p.value, v));
        }}
        onKeyDown={(e) => {
          if (e.key === "Backspace" && p.value.length > 0) {
            e.preventDefault();
            p.onChange(p.value.slice(0, -1));
          }
        }}
      >
        <option value="">
          {state !== "" ? state : left.length === 0 ? "every tag picked" : (p.placeholder ?? "Add a tag")}
        </option>
        {left.map((t) => (
          <option key={t.name} value={t.name}>
            {t.name}
          </option>
        ))}
      </select>
    </div>
  );
}
