// The Overview's first draw: from entering the page (its first read leaving for the core) to every
// panel filled, beside the slowest single read of that draw (the floor the page can't beat), on
// the fleet org and on the 5,000-device org; the median of several runs after one warm-up.
//   node overview_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs]
import { startConsole } from "../../tests/browser/harness.mjs";

const [standin, devSetup, consoleBin, runsArg] = process.argv.slice(2);
if (!consoleBin) {
  console.error("usage: overview_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 5);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Every read set's send and answer, with each read's own time, noted as the bridge arrives.
const watch = () => {
  let inner;
  window.__sets = [];
  Object.defineProperty(window, "OrvaneBridge", {
    configurable: true,
    get: () => inner,
    set: (b) => {
      inner = Object.freeze({
        ...b,
        RunReads: (cmds, ...rest) => {
          const at = performance.now();
          return b.RunReads(cmds, ...rest).then((answer) => {
            const ms = Array.isArray(answer) ? answer.map((a) => a?.ms ?? 0) : [];
            window.__sets.push({ at, done: performance.now(), slowest: Math.max(0, ...ms) });
            return answer;
          });
        },
      });
    },
  });
};

// Waits for the Overview to have read everything and drawn it; gives the first draw and the
// slowest single read.
const filled = () =>
  new Promise((resolve) => {
    const check = () => {
      const strip = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      const version = document.querySelector('[data-panel="agent"] [data-row="Version"] [data-value]')?.textContent ?? "";
      const tile = document.querySelector('[data-tile="devices"] .tile-big')?.textContent ?? "—";
      const sets = window.__sets ?? [];
      if (strip !== "running" && version !== "" && version !== "—" && tile !== "—" && sets.length >= 2) {
        requestAnimationFrame(() => {
          const first = sets[0].at;
          resolve({ draw: performance.now() - first, slowest: Math.max(...sets.map((s) => s.slowest)), sets: sets.length });
        });
      } else requestAnimationFrame(check);
    };
    check();
  });

async function measure(label, orgHandle) {
  const h = await startConsole({
    standin,
    devSetup,
    console: consoleBin,
    org: "fleet",
    standinSeed: orgHandle === "bench" ? "bench5000" : "demo",
    seed: (s) => {
      for (const u of s.users ?? []) u.roles = { ...u.roles, org_bench: "owner" };
      return s;
    },
  });
  try {
    const { page } = h;
    await page.goto(h.url);
    await page.waitForSelector("[data-frame]", { timeout: 60_000 });
    if (orgHandle !== "fleet" && (await page.evaluate((o) => window.OrvaneBridge.UseOrg(o), orgHandle)) !== orgHandle)
      throw new Error(`can't use the ${orgHandle} org`);
    await page.addInitScript(watch);
    const draws = [];
    const slow = [];
    for (let i = 0; i < RUNS + 1; i++) {
      await page.goto(h.url);
      const t = await page.evaluate(filled);
      if (i > 0) {
        draws.push(t.draw);
        slow.push(t.slowest);
      }
    }
    const d = median(draws);
    const s = median(slow);
    console.log(
      `${label}: first draw median ${d.toFixed(1)} ms (min ${Math.min(...draws).toFixed(1)}, max ${Math.max(...draws).toFixed(1)}); ` +
        `slowest single read median ${s.toFixed(1)} ms; ratio ${(d / Math.max(1, s)).toFixed(2)}`,
    );
  } finally {
    await h.stop();
  }
}

console.log(`overview bench: ${RUNS} runs per org (after one warm-up)`);
await measure("fleet org (about 60 devices)", "fleet");
await measure("bench org (5,000 devices)", "bench");
