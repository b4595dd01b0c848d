// The session's cache of orgs already seen: what each org last read (its read-only lists and the
// Overview's record, with their read times), so a switch back draws at once while the live
// reads run. It lives in this module's memory only: no file, no browser storage, nothing handed
// to the core.

// A piece of window state the cache keeps: the fields `keys` of `obj`, copied out and laid back.
export interface Slot {
  take: () => unknown;
  lay: (v: unknown) => void;
}

const slots: Slot[] = [];

// A page's read-only lists, by their field names on its state record.
export function cacheFields<T extends object>(obj: T, keys: readonly (keyof T)[]): void {
  slots.push({
    take: () => {
      const out: Partial<T> = {};
      for (const k of keys) out[k] = obj[k];
      return out;
    },
    lay: (v) => Object.assign(obj, v as Partial<T>),
  });
}
export function cacheSlot(s: Slot): void {
  slots.push(s);
}

// One org's copy: every slot's piece, in registration order, and when it was read.
export interface OrgCopy {
  org: string;
  parts: unknown[];
  loadedAt: string; // the Overview's read time: the freshness cue's age
}

export function takeCopy(org: string, loadedAt: string): OrgCopy {
  return { org, parts: slots.map((s) => s.take()), loadedAt };
}

// Lays a copy over the state and gives the function that puts the state back as it was.
export function layOver(copy: OrgCopy): () => void {
  const before = slots.map((s) => s.take());
  copy.parts.forEach((p, i) => slots[i]?.lay(p));
  return () => before.forEach((p, i) => slots[i]?.lay(p));
}

export const CACHE_MAX = 8;

// The kept copies, the org left most recently last.
export class OrgCache {
  private copies: OrgCopy[] = [];
  constructor(private readonly max = CACHE_MAX) {}

  // Keeps the org being left; a ninth drops the one left longest ago.
  keep(copy: OrgCopy): void {
    this.copies = this.copies.filter((c) => c.org !== copy.org);
    this.copies.push(copy);
    while (this.copies.length > this.max) this.copies.shift();
  }
  get(org: string): OrgCopy | null {
    return this.copies.find((c) => c.org === org) ?? null;
  }
  // Orgs that left the sign-in's list lose their copies.
  prune(listed: readonly string[]): void {
    const keep = new Set(listed);
    this.copies = this.copies.filter((c) => keep.has(c.org));
  }
  drop(org?: string): void {
    this.copies = org === undefined ? [] : this.copies.filter((c) => c.org !== org);
  }
  orgs(): string[] {
    return this.copies.map((c) => c.org);
  }
}

export const orgCache = new OrgCache();
