// A switch between orgs, from Enter in the switcher: to the first frame that shows the org's
// Overview, and to its live reads landed. A first visit draws nothing of the org until the live
// reads land; a switch back draws the cached copy at once. On a small org (Kestrel Labs) and on
// the 5,000-device org; the median of several runs, after a first visit each.
//   node switcher_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs]
import { startConsole } from "../../tests/browser/harness.mjs";

const [standin, devSetup, consoleBin, runsArg] = process.argv.slice(2);
if (!consoleBin) {
  console.error("usage: switcher_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 5);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const h = await startConsole({
  standin,
  devSetup,
  console: consoleBin,
  org: "fleet",
  standinSeed: "bench5000",
  devArgs: ["--more-orgs"],
  seed: (s) => {
    for (const u of s.users ?? []) u.roles = { ...u.roles, org_bench: "owner" };
    return s;
  },
});
const { page } = h;

// Watches frames from now: when the org's name and devices tile first show, and when the
// switch's live reads have landed.
function watch(name) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    let first = -1;
    const check = () => {
      const crest = (document.querySelector("[data-crest] .crest-name")?.textContent ?? "").replace("▾", "").trim();
      const tile = document.querySelector('[data-tile="devices"] .tile-big')?.textContent ?? "—";
      const fetching = document.querySelector("[data-crest] .crest-fetch") !== null;
      const strip = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      if (crest === name && tile !== "—" && first < 0) first = performance.now() - t0;
      if (crest === name && tile !== "—" && !fetching && strip !== "running") resolve({ first, live: performance.now() - t0 });
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

async function switchTo(name) {
  await page.keyboard.press("Control+o");
  await page.waitForSelector("[data-switcher]");
  await page.keyboard.type(name);
  await page.waitForFunction((n) => document.querySelector("[data-sw-row].hi .sw-name")?.textContent === n, name);
  const seen = page.evaluate(watch, name);
  await page.keyboard.press("Enter");
  return seen;
}

try {
  await page.goto(h.url);
  await page.waitForSelector("[data-overview]", { timeout: 60_000 });
  await page.waitForFunction(() => document.querySelector("[data-crest] .crest-fetch") === null && /\d/.test(document.querySelector('[data-tile="devices"] .tile-big')?.textContent ?? ""), null, { timeout: 60_000 });
  const home = "Fleet Works";
  for (const [label, name] of [["small org (Kestrel Labs)", "Kestrel Labs"], ["5,000 devices (Bench Fleet)", "Bench Fleet"]]) {
    const firstVisit = await switchTo(name);
    await switchTo(home);
    const cached = [];
    const live = [];
    for (let i = 0; i < RUNS; i++) {
      const t = await switchTo(name);
      cached.push(t.first);
      live.push(t.live);
      await switchTo(home);
    }
    const c = median(cached);
    const l = median(live);
    console.log(
      `${label}: first visit ${firstVisit.first.toFixed(0)} ms to its Overview; switch back ${c.toFixed(1)} ms to the cached Overview ` +
        `beside ${l.toFixed(0)} ms to its live reads (median of ${RUNS}); ratio ${(c / l).toFixed(3)}`,
    );
  }
} finally {
  await h.stop();
}
