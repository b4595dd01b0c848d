// The rows of `people list` for every page that names people: its "people" list (an older
// control plane answered the list alone).
const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function peopleOf(v: unknown): unknown[] | null {
  if (Array.isArray(v)) return v;
  if (isRec(v) && Array.isArray(v["people"])) return v["people"] as unknown[];
  return null;
}
