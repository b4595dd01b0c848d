// The palette's keystroke on a large org, in Node: the palette's own model (bundled here from its
// source) searching 5,000 and 50,000 devices with their names, beside a plain Array.filter over
// the device names with the same text. Each keystroke of a typed word is timed; the median of
// several runs is printed, and as a ratio to the plain filter measured in the same run.
//   node palette_bench.mjs [runs]
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = join(here, "../../console/frontend");
const RUNS = Number(process.argv[2] ?? 9);

const esbuild = createRequire(join(frontend, "package.json"))("esbuild");
const out = await esbuild.build({
  entryPoints: [join(frontend, "src/frame/palette.ts")],
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
  logLevel: "warning",
});
const M = await import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// An org shaped as the stand-in's benchmark orgs are: hosts by site and number, one name for
// every tenth device, a few shares.
function org(n) {
  const kinds = ["endpoint", "endpoint", "endpoint", "mobile", "gateway"];
  const devices = [];
  const names = [];
  for (let i = 0; i < n; i++) {
    const site = ["lon", "par", "ber", "mad"][i % 4];
    devices.push({
      id: `dev_${i}`,
      name: `${site}-host-${String(i).padStart(5, "0")}`,
      hostname: `WKS-${String(i).padStart(5, "0")}.${site}.corp`,
      kind: kinds[i % kinds.length],
      zone: ["default", "servers", "lab", "infra"][i % 4],
      agent: { os: i % 3 ? "windows" : "linux" },
    });
    if (i % 10 === 0) names.push({ label: `svc${i}`, zone: "bench.internal", target: `device:dev_${i}`, state: i % 20 ? "internal" : "gated" });
  }
  const shares = M.toShares(
    Array.from({ length: 40 }, (_, k) => ({ id: `g${k}`, role: "grantor", state: "active", peer: { handle: `partner${k}` }, resources: { groups: [`tag${k}`] } })),
    devices,
  );
  return { devices, names, shares };
}

// The text as a person types it, one keystroke at a time.
const WORDS = ["ber-host-0", "wks-0123", "svc12", "zzz"];
const strokes = WORDS.flatMap((w) => [...w].map((_, i) => w.slice(0, i + 1)));
const off = () => "";

for (const n of [5000, 50000]) {
  const o = org(n);
  const plainNames = o.devices.map((d) => d.name);
  // The first keystroke after a list is read again builds its index: timed on its own, each run
  // on a fresh copy of the list (as a new read hands the palette).
  const rebuild = [];
  for (let r = 0; r < RUNS + 1; r++) {
    const devices = o.devices.slice();
    const names = o.names.slice();
    const t0 = performance.now();
    M.paletteGroups("b", { devices, names, shares: o.shares }, off);
    if (r > 0) rebuild.push(performance.now() - t0);
  }
  let t = 0;

  const palette = [];
  const plain = [];
  let sink = 0;
  for (let r = 0; r < RUNS + 1; r++) {
    t = performance.now();
    for (const q of strokes) sink += M.paletteGroups(q, { devices: o.devices, names: o.names, shares: o.shares }, off).length;
    const p = (performance.now() - t) / strokes.length;
    t = performance.now();
    for (const q of strokes) {
      const s = q.trim().toLowerCase();
      sink += plainNames.filter((name) => name.toLowerCase().includes(s)).length;
    }
    const b = (performance.now() - t) / strokes.length;
    if (r > 0) {
      palette.push(p);
      plain.push(b);
    }
  }
  if (sink === 0) throw new Error("nothing was found");
  const pm = median(palette);
  const bm = median(plain);
  console.log(`palette bench: ${n} devices, ${o.names.length} names, ${o.shares.length} shares; ${strokes.length} keystrokes x ${RUNS} runs (after one warm-up)`);
  console.log(`  first keystroke after a read (builds the index): median ${median(rebuild).toFixed(2)} ms`);
  console.log(`  palette keystroke: median ${pm.toFixed(3)} ms (min ${Math.min(...palette).toFixed(3)}, max ${Math.max(...palette).toFixed(3)})`);
  console.log(`  plain Array.filter over the names: median ${bm.toFixed(3)} ms`);
  console.log(`  ratio palette / plain filter: ${(pm / bm).toFixed(2)}`);
}
