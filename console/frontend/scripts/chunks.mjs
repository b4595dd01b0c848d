// The console's first part: console.js and the chunks it imports before it runs (not those it
// loads later), read from the bundler's metafile, whose paths are relative to the folder the
// bundler ran in (the frontend's, which the callers run in too). Gives the metafile's output keys.
import { resolve } from "node:path";

export function firstPart(meta, dist) {
  const outputs = meta.outputs;
  const key = Object.keys(outputs).find((k) => resolve(k) === resolve(dist, "console.js"));
  if (key === undefined) throw new Error("console.js isn't in the metafile");
  const seen = new Set([key]);
  const walk = (k) => {
    for (const imp of outputs[k]?.imports ?? []) {
      if (imp.kind !== "import-statement" || seen.has(imp.path)) continue;
      seen.add(imp.path);
      walk(imp.path);
    }
  };
  walk(key);
  return [...seen].sort();
}
