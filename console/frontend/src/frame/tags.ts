// The org's tags as `group list` gives them, read once per session for every page that picks
// tags (Devices' Tags lever, custom rules, join codes, shares). The Tags page keeps its own list.
import { registerPage } from "./pages";
import { runReads } from "./run";
import { S, redraw } from "./state";

export interface TagInfo {
  name: string;
  description: string;
  built_in: boolean;
  listed: boolean;
  devices: number;
  orphan: boolean;
  techs_may_apply: boolean;
  grants_served: number;
  grants_received: number;
  egress: number;
  rules_from: number;
  rules_to: number;
  codes: number;
}

const isRec = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
// Counts may come as a number or as the list they count.
const count = (v: unknown): number =>
  typeof v === "number" && Number.isFinite(v) ? v : Array.isArray(v) ? v.length : 0;

export function toTag(x: unknown): TagInfo | null {
  if (!isRec(x)) return null;
  const name = str(x["name"]);
  if (name === "") return null;
  return {
    name,
    description: str(x["description"]),
    built_in: x["built_in"] === true,
    listed: x["listed"] !== false,
    devices: count(x["devices"]),
    orphan: x["orphan"] === true,
    techs_may_apply: x["techs_may_apply"] === true,
    grants_served: count(x["grants_served"]),
    grants_received: count(x["grants_received"]),
    egress: count(x["egress"]),
    rules_from: count(x["rules_from"]),
    rules_to: count(x["rules_to"]),
    codes: count(x["codes"]),
  };
}

// `group list`'s answer: {groups: [...]} or the bare list.
export function toTags(v: unknown): TagInfo[] {
  const list = Array.isArray(v) ? v : isRec(v) && Array.isArray(v["groups"]) ? v["groups"] : [];
  return list.map(toTag).filter((t): t is TagInfo => t !== null);
}

// The tags a person picks from: the listed custom ones, in the order read.
export function pickable(tags: readonly TagInfo[]): TagInfo[] {
  return tags.filter((t) => t.listed && !t.built_in);
}

// The org's tags for pickers: null until read; "" error while the read worked.
export const tagCache = { list: null as TagInfo[] | null, error: "", reading: null as Promise<TagInfo[] | null> | null };

registerPage({
  reset: () => {
    tagCache.list = null;
    tagCache.error = "";
    tagCache.reading = null;
  },
});

// Reads `group list` once per session (again only when asked to); the strip keeps what it had.
export function loadTags(again = false): Promise<TagInfo[] | null> {
  if (tagCache.list !== null && !again) return Promise.resolve(tagCache.list);
  if (tagCache.reading) return tagCache.reading;
  const gen = S.sgnGen;
  const p = (async () => {
    const keep = S.last;
    const [r] = await runReads([{ noun: "group", verb: "list" }], ["group list"], { background: true });
    if (S.last === r) S.last = keep;
    if (gen !== S.sgnGen || !r || r.code === "moved") return null;
    if (r.ok) {
      tagCache.list = toTags(r.result);
      tagCache.error = "";
    } else tagCache.error = r.error && r.error !== "" ? r.error : (r.code ?? "refused");
    redraw();
    return tagCache.list;
  })();
  tagCache.reading = p;
  void p.finally(() => {
    if (tagCache.reading === p) tagCache.reading = null;
  });
  return p;
}

// A page that read `group list` itself hands it over so pickers don't read it again.
export function keepTags(tags: TagInfo[]): void {
  tagCache.list = tags;
  tagCache.error = "";
}

// Adds or takes off one tag in a pick, keeping the order of the pick.
export function togglePick(pick: readonly string[], name: string): string[] {
  return pick.includes(name) ? pick.filter((n) => n !== name) : [...pick, name];
}
