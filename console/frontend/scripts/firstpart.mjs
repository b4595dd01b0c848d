// Fails when the console's first part (what the window parses before the page's first call)
// holds a page's code: the pages load after the first paint (src/pages/all.ts), and a static
// import of one from the frame or the sign-in screens would quietly pull it in again.
// Usage: node firstpart.mjs <dist> <console's metafile>
import { readFileSync } from "node:fs";

import { firstPart } from "./chunks.mjs";

const [dist, metafile] = process.argv.slice(2);
if (!dist || !metafile) {
  console.error("usage: firstpart.mjs <dist> <console's metafile>");
  process.exit(2);
}
const meta = JSON.parse(readFileSync(metafile, "utf8"));
const part = firstPart(meta, dist);
const pages = part.flatMap((k) =>
  Object.keys(meta.outputs[k].inputs).filter((i) => /(^|\/)src\/(pages\/|orgslots\.ts$)/.test(i)),
);
const bytes = part.reduce((n, k) => n + meta.outputs[k].bytes, 0);
const all = Object.entries(meta.outputs)
  .filter(([k]) => k.endsWith(".js"))
  .reduce((n, [, o]) => n + o.bytes, 0);
if (pages.length > 0) {
  console.error(`firstpart: the first part holds pages' code: ${pages.join(", ")}`);
  process.exit(1);
}
console.log(`firstpart: ${part.length} files, ${bytes} of ${all} script bytes, no page`);
