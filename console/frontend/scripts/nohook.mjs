// Fails when a file of the product's web UI names the browser tests' frame hook, or when the
// tests' own build doesn't (the name looked for would then be stale).
// Usage: node nohook.mjs <product dist folder> <tests' console.js>
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const HOOK = "orvaneFrame";
const [dist, testBundle] = process.argv.slice(2);
if (!dist || !testBundle) {
  console.error("usage: nohook.mjs <dist> <tests' console.js>");
  process.exit(2);
}

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

const all = files(dist);
const scripts = all.filter((f) => f.endsWith(".js"));
if (!scripts.some((f) => f.endsWith("console.js"))) {
  console.error(`nohook: no console.js under ${dist}`);
  process.exit(1);
}
const carrying = all.filter((f) => readFileSync(f).includes(HOOK));
if (carrying.length > 0) {
  console.error(`nohook: the product's web UI carries ${HOOK}: ${carrying.join(", ")}`);
  process.exit(1);
}
if (!readFileSync(testBundle).includes(HOOK)) {
  console.error(`nohook: the tests' build doesn't define ${HOOK}; the check looks for a stale name`);
  process.exit(1);
}
console.log(`nohook: ${all.length} product files, none with ${HOOK}`);
