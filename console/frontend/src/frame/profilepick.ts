// The profiles picker's own logic: which rows it lists for a filter, what its field reads, how it
// moves and picks, and on which side of its field it opens. Drawn by profilepicker.tsx.

// A port profile as the picker lists it: its name and its ports as one line ("22, 2222/tcp").
export interface ProfileChoice {
  name: string;
  ports: string;
}

// One row: the names it stands for ([] for None), its words and its ports.
export interface PickRow {
  key: string;
  names: string[];
  label: string;
  ports: string;
}

export const NONE_ROW: PickRow = { key: "", names: [], label: "None", ports: "" };

// The rows before filtering: None, the org's profiles by name, then what is held but not listed.
// Picking one profile, several held read as one comma-joined choice; picking several, each held
// name that isn't listed is a row of its own.
export function allRows(profiles: readonly ProfileChoice[], held: readonly string[], multi: boolean): PickRow[] {
  const listed = [...profiles].sort((a, b) => a.name.localeCompare(b.name));
  const names = new Set(listed.map((p) => p.name));
  const rows: PickRow[] = [NONE_ROW, ...listed.map((p) => ({ key: p.name, names: [p.name], label: p.name, ports: p.ports }))];
  if (!multi && held.length > 1) {
    const key = held.join(",");
    rows.push({ key, names: [...held], label: key, ports: "" });
  } else {
    for (const h of held) if (!names.has(h)) rows.push({ key: h, names: [h], label: h, ports: "" });
  }
  return rows;
}

// The rows a filter leaves: by name, any case; None only while nothing is typed.
export function filterRows(rows: readonly PickRow[], q: string): PickRow[] {
  const t = q.trim().toLowerCase();
  if (t === "") return [...rows];
  return rows.filter((r) => r.names.length > 0 && r.label.toLowerCase().includes(t));
}

// Whether a row is ticked for the held names.
export function ticked(row: PickRow, held: readonly string[], multi: boolean): boolean {
  if (row.names.length === 0) return held.length === 0;
  if (multi) return row.names.every((n) => held.includes(n));
  return row.names.length === held.length && row.names.every((n) => held.includes(n));
}

// What the closed field reads: "None", one profile's name and ports, or the names held.
export function fieldWords(profiles: readonly ProfileChoice[], held: readonly string[]): { name: string; ports: string } {
  if (held.length === 0) return { name: "None", ports: "" };
  if (held.length === 1) {
    const p = profiles.find((x) => x.name === held[0]);
    return { name: held[0]!, ports: p?.ports ?? "" };
  }
  return { name: held.join(", "), ports: "" };
}

// The names after picking a row: one profile replaces the choice; picking several, a row turns
// on or off and None clears them all.
export function pickRow(row: PickRow, held: readonly string[], multi: boolean): string[] {
  if (!multi || row.names.length === 0) return [...row.names];
  const on = row.names.every((n) => held.includes(n));
  return on ? held.filter((n) => !row.names.includes(n)) : [...held, ...row.names.filter((n) => !held.includes(n))];
}

// The highlighted row after ↑ or ↓, kept inside the list.
export function moveHi(hi: number, by: number, count: number): number {
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, hi + by));
}

export const MAX_ROWS_PX = 208;

// Which side the list opens on and how tall its rows may be: the side with more room inside
// the card, at most 208 px of rows, never past the card's edges (chrome is the filter line and
// the list's frame). A room too small for any row still opens, with what room there is.
export function placeList(
  field: { top: number; bottom: number },
  card: { top: number; bottom: number },
  chrome: number,
  gap = 4,
  edge = 8,
): { side: "below" | "above"; max: number } {
  const below = card.bottom - edge - field.bottom - gap;
  const above = field.top - gap - (card.top + edge);
  const side = below >= above ? "below" : "above";
  const room = (side === "below" ? below : above) - chrome;
  return { side, max: Math.max(0, Math.min(MAX_ROWS_PX, Math.floor(room))) };
}
