// The Devices page with 5,000 devices: time from entering the page to the list drawn, and from
// a Filter keystroke to the narrowed list drawn, in Chromium; the median of several runs. Then
// the page's side of that read taken apart: the Bridge call over loopback HTTP (browser mode),
// the page reading the answer's text, the list's model (the page's own model code, bundled
// here), beside the baseline of the page parsing the same bytes. A large org's pages are timed
// as each lands; the Overview's devices tile, the palette's device search and a zone's members
// panel are measured once each.
//   node devices_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs] [seed]
// The stand-in's benchmark org (--seed bench5000 or bench50000, handle bench) is the org read.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// playwright-core is the browser tests' package.
const require = createRequire(join(process.cwd(), "package.json"));
const { chromium } = require("playwright-core");

const [standin, devSetup, consoleBin, runsArg, seedArg] = process.argv.slice(2);
const SEED = seedArg ?? "bench5000";
if (!consoleBin) {
  console.error("usage: devices_bench.mjs <orvane-standin> <orvane-dev-setup> <orvane-console> [runs]");
  process.exit(2);
}
const RUNS = Number(runsArg ?? 7);

function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`${what}: no address`)), 180_000);
    createInterface({ input: child.stdout }).once("line", (l) => {
      clearTimeout(t);
      resolve(l.trim());
    });
    child.once("exit", (c) => reject(new Error(`${what} ended (${c})`)));
  });
}
function run(bin, args, env) {
  return new Promise((resolve, reject) =>
    execFile(bin, args, { env, timeout: 60_000 }, (err, out, errOut) => (err ? reject(new Error(`${err.message}\n${errOut}`)) : resolve(out.trim()))),
  );
}
const stop = (c) =>
  new Promise((r) => {
    if (!c || c.exitCode !== null) return r();
    c.once("exit", r);
    c.kill("SIGTERM");
  });
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const dataDir = mkdtempSync(join(tmpdir(), "orvane-bench-devices-"));
const children = [];
let browser = null;
try {
  const env = { ...process.env };
  const startStandin = async (listen, seed) => {
    const args = ["--listen", listen, "--db", join(dataDir, "standin.db"), "--seed", SEED];
    if (seed) args.push("--seed-file", seed);
    const c = spawn(standin, args, { stdio: ["ignore", "pipe", "inherit"] });
    children.push(c);
    return firstLine(c, "orvane-standin");
  };
  const first = await startStandin("127.0.0.1:0");
  const profile = await run(devSetup, ["--dir", dataDir, "--api", first.replace("127.0.0.1", "localhost"), "--key", "software"], env);
  await stop(children.pop());
  // The development sign-in reads the benchmark org (5,000 devices) as its Owner.
  const seed = JSON.parse(readFileSync(join(dataDir, "seed.json"), "utf8"));
  for (const u of seed.users ?? []) u.roles = { ...u.roles, org_bench: "owner" };
  writeFileSync(join(dataDir, "seed-big.json"), JSON.stringify(seed));
  await startStandin(`127.0.0.1:${first.split(":").pop()}`, join(dataDir, "seed-big.json"));
  env.ORVANE_PROFILE = profile;
  env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
  const con = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  children.push(con);
  const url = await firstLine(con, "orvane-console");

  mkdirSync(join(dataDir, "chromium"));
  browser = await chromium.launchPersistentContext(join(dataDir, "chromium"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  // The console sends the benchmark org from now on; every later start of the window reads it.
  await page.goto(url);
  await page.waitForSelector("[data-frame]", { timeout: 60_000 });
  if ((await page.evaluate(() => window.OrvaneBridge.UseOrg("bench"))) !== "bench") throw new Error("can't use the bench org");

  // The moment the page's read set leaves for the core: the bridge the shell puts on the window
  // is wrapped as it arrives.
  await page.addInitScript(() => {
    window.__pages = [];
    let inner;
    Object.defineProperty(window, "OrvaneBridge", {
      configurable: true,
      get: () => inner,
      set: (b) => {
        inner = Object.freeze({
          ...b,
          RunReads: (cmds, ...rest) => {
            if (Array.isArray(cmds) && cmds.some((c) => c.noun === "device" && c.verb === "list") && window.__readAt === undefined) {
              window.__readAt = performance.now();
            }
            const mine = window.__readAt !== undefined && window.__answerAt === undefined;
            const at = cmds.findIndex((c) => c.noun === "device" && c.verb === "list");
            return b.RunReads(cmds, ...rest).then((answer) => {
              if (mine) window.__answerAt = performance.now();
              // Each page of the list, as it lands, from the page's first read leaving.
              if (at >= 0 && window.__readAt !== undefined && window.__wholeAt === undefined) window.__pages.push(performance.now() - window.__readAt);
              // A large org's list comes in pages: the last page carries no "next".
              const r = at >= 0 && Array.isArray(answer) ? answer[at]?.result : undefined;
              if (window.__readAt !== undefined && window.__wholeAt === undefined && at >= 0 && !(r && typeof r === "object" && "next" in r)) {
                window.__wholeAt = performance.now();
              }
              return answer;
            });
          },
        });
      },
    });
  });
  const enter = [];
  const draw = [];
  const wholes = [];
  const keystroke = [];
  let rows = 0;
  let pageTimes = [];
  for (let i = 0; i < RUNS + 1; i++) {
    await page.goto(url);
    // The console opens on the Overview; Devices is entered from the side column, timed from
    // its own read leaving.
    await page.waitForSelector("[data-overview]", { timeout: 60_000 });
    // The Overview reads the whole list too (page by page in a large org).
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, { timeout: 600_000 });
    await page.evaluate(() => {
      window.__readAt = undefined;
      window.__answerAt = undefined;
      window.__wholeAt = undefined;
      window.__pages = [];
    });
    await page.click('.menu-item[data-page="devices"]');
    const t = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () => {
            const f = document.querySelector("[data-foot]");
            if (f && /devices?$/.test(f.textContent) && document.querySelector("tr[data-row]")) {
              requestAnimationFrame(() => resolve({
                  read: performance.now() - window.__readAt,
                  draw: performance.now() - window.__answerAt,
                  start: performance.now(),
                }));
            } else requestAnimationFrame(check);
          };
          check();
        }),
    );
    // Every page of the list landed and drawn.
    const whole = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const check = () => {
            if (window.__wholeAt !== undefined && document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running") {
              requestAnimationFrame(() => resolve({ whole: performance.now() - window.__readAt, drawn: performance.now() - window.__wholeAt }));
            } else requestAnimationFrame(check);
          };
          check();
        }),
    );
    rows = Number((await page.textContent("[data-foot]")).split(" ")[0]);
    pageTimes = await page.evaluate(() => window.__pages.map((x) => Math.round(x)));
    // A keystroke in the Filter: from the key to the narrowed list drawn.
    await page.focus('input[data-filter="devices"]');
    await page.keyboard.type("host-01");
    await page.waitForTimeout(100);
    const before = await page.textContent("[data-foot]");
    await page.evaluate(() => {
      window.__kt = new Promise((resolve) => {
        let t0 = 0;
        const box = document.querySelector('input[data-filter="devices"]');
        box.addEventListener("keydown", () => (t0 = performance.now()), { once: true, capture: true });
        const foot = document.querySelector("[data-foot]");
        const obs = new MutationObserver(() => {
          obs.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - t0));
        });
        obs.observe(foot, { subtree: true, childList: true, characterData: true });
      });
    });
    await page.keyboard.type("2");
    const kms = await page.evaluate(() => window.__kt);
    const after = await page.textContent("[data-foot]");
    if (before === after) throw new Error("the Filter did not narrow the list");
    if (i > 0) {
      // the first run warms the browser's caches
      // The Overview read the list first: the page draws those rows at once, then its own.
      enter.push(t.read);
      draw.push(whole.drawn);
      wholes.push(whole.whole);
      keystroke.push(kms);
    }
  }
  console.log(`devices bench: ${rows} devices, ${RUNS} runs (after one warm-up)`);
    console.log(`enter the page (its reads sent) to rows drawn (the Overview's earlier read): median ${median(enter).toFixed(1)} ms (min ${Math.min(...enter).toFixed(1)}, max ${Math.max(...enter).toFixed(1)})`);
  console.log(`enter the page to its own read's list drawn (every page): median ${median(wholes).toFixed(1)} ms`);
  console.log(`  of which the last answer arriving to the list drawn (the page's own work): median ${median(draw).toFixed(1)} ms`);
  console.log(`  each page of the list landing, from the page's read leaving (last run): ${pageTimes.join(", ")} ms`);
  console.log(`Filter keystroke to the narrowed list: median ${median(keystroke).toFixed(1)} ms (min ${Math.min(...keystroke).toFixed(1)}, max ${Math.max(...keystroke).toFixed(1)})`);

  // The other places that list the devices, each measured once: the Overview's devices tile
  // (the page opened to its number drawn, the whole list read), the palette's device search (a
  // keystroke to its rows drawn) and a zone's members panel (the zone opened to its rows drawn,
  // and a Find keystroke there).
  const keyToDrawn = async (watch, key) => {
    await page.evaluate(
      (watch) => {
        window.__kt = new Promise((resolve) => {
          let t0 = 0;
          // On the window, first of all: the palette takes its keys before they reach the box.
          window.addEventListener("keydown", () => (t0 = performance.now()), { once: true, capture: true });
          const obs = new MutationObserver(() => {
            obs.disconnect();
            requestAnimationFrame(() => resolve(performance.now() - t0));
          });
          obs.observe(document.querySelector(watch), { subtree: true, childList: true, characterData: true });
        });
      },
      watch,
    );
    await page.keyboard.type(key);
    return page.evaluate(() => window.__kt);
  };
  const others = {};
  {
    await page.goto(url);
    const t0 = Date.now();
    await page.waitForFunction(() => /\d/.test(document.querySelector('[data-tile="devices"] .tile-big')?.textContent ?? ""), null, { timeout: 600_000, polling: 50 });
    others.tile = Date.now() - t0;
    others.tileText = (await page.textContent('[data-tile="devices"]')).trim();
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, { timeout: 600_000 });
    await page.keyboard.press("Control+k");
    await page.waitForSelector("[data-palette] [data-palette-box]");
    await page.keyboard.type("host-01");
    // The devices found for the text so far are drawn before the timed key.
    await page.waitForFunction(() => document.querySelector('[data-palette] [data-pal-row][data-pal-id^="dev_"]') !== null, null, { timeout: 60_000 });
    others.palette = await keyToDrawn("[data-palette]", "2");
    const palRow = await page.textContent('[data-palette] [data-pal-row][data-pal-id^="dev_"]');
    if (!palRow.includes("host-012")) throw new Error(`the palette did not narrow to host-012: ${palRow}`);
    await page.keyboard.press("Escape");
    await page.click('.menu-item[data-page="firewall"]');
    const zone = await page
      .waitForSelector('[data-page="firewall"] tr[data-zone="servers"]', { timeout: 60_000 })
      .then(() => "servers")
      .catch(() => "");
    if (zone !== "") {
      const t1 = Date.now();
      await page.click(`tr[data-zone="${zone}"]`);
      await page.waitForSelector('[data-list="members"] tr[data-device]', { timeout: 600_000 });
      others.zone = Date.now() - t1;
      others.zoneFoot = (await page.textContent('[data-panel="devices"]')).match(/\d+ of \d+/)?.[0] ?? "";
      await page.focus(`input[data-filter="fwzone:${zone}"]`);
      await page.keyboard.type("host-01");
      await page.waitForTimeout(200);
      others.zoneKey = await keyToDrawn('[data-list="members"]', "2");
    }
  }
  console.log("other places that list the devices (once):");
  console.log(`  Overview: opened to the devices tile's number drawn (${others.tileText}): ${others.tile} ms`);
  console.log(`  palette: a keystroke in its search to the rows drawn: ${others.palette.toFixed(1)} ms`);
  if (others.zone !== undefined) {
    console.log(`  firewall zone servers: opened to its members drawn (${others.zoneFoot}): ${others.zone} ms`);
    console.log(`  firewall zone servers: a Find keystroke to the members drawn: ${others.zoneKey.toFixed(1)} ms`);
  } else console.log("  firewall zone: the benchmark org has no zone servers listed");

  // The page's side, piece by piece, in the same page. The model is the page's own code,
  // bundled here from its source.
  const esbuild = createRequire(join(process.cwd(), "../../console/frontend/package.json"))("esbuild");
  const model = await esbuild.build({
    entryPoints: [join(process.cwd(), "../../console/frontend/src/pages/devices/model.ts")],
    bundle: true,
    format: "iife",
    globalName: "__devModel",
    write: false,
    logLevel: "warning",
  });
  // Evaluated through the browser's debugging channel: the page's policy allows no inline script.
  await page.evaluate(`${model.outputFiles[0].text};window.__devModel = __devModel;`);
  const parts = await page.evaluate(async (runs) => {
    const token = new URLSearchParams(location.search).get("token") ?? "";
    const med = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    };
    const call = () =>
      fetch("/bridge/RunReads", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
        body: JSON.stringify([[{ noun: "device", verb: "list", flags: [] }]]),
        cache: "no-store",
      });
    const M = window.__devModel;
    const out = { bridge: [], parse: [], model: [], filter: [], bytes: 0 };
    let text = "";
    for (let i = 0; i < runs + 1; i++) {
      let t = performance.now();
      text = await (await call()).text();
      const bridge = performance.now() - t;
      // The baseline: the page reading the same bytes, nothing else.
      t = performance.now();
      const answer = JSON.parse(text)[0];
      const parse = performance.now() - t;
      t = performance.now();
      const devs = M.toDevices(answer.result);
      const now = Date.now();
      M.counts(devs, now);
      const rows = M.shown(devs, [], "all", "", now);
      const model = performance.now() - t;
      t = performance.now();
      M.shown(devs, [], "all", "host-01", now);
      M.shown(devs, [], "all", "host-012", now);
      const filter = (performance.now() - t) / 2;
      if (rows.length === 0) throw new Error("the model gave no rows");
      if (i > 0) {
        out.bridge.push(bridge);
        out.parse.push(parse);
        out.model.push(model);
        out.filter.push(filter);
      }
    }
    out.bytes = text.length;
    return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, Array.isArray(v) ? med(v) : v]));
  }, RUNS);
  const base = parts.parse;
  const line = (what, ms) => console.log(`  ${what.padEnd(62)} ${ms.toFixed(1).padStart(7)} ms  ${(ms / base).toFixed(2).padStart(6)}x baseline`);
  console.log(`the page's side of the list read (${(parts.bytes / 1e6).toFixed(2)} MB of text, median of ${RUNS}):`);
  line("baseline: the page parsing the answer's bytes (JSON.parse)", base);
  line("Bridge RunReads over loopback HTTP (core and stand-in included)", parts.bridge);
  line("the list's model (records, counts, rows shown)", parts.model);
  line("a Filter keystroke's rows (model alone)", parts.filter);
  line("entering the page to rows drawn (the Overview's read)", median(enter));
  line("entering the page to its own read's list drawn (every page)", median(wholes));
  line("  of which the last answer arriving to the list drawn", median(draw));
  line("Filter keystroke to the narrowed list drawn (above)", median(keystroke));
} finally {
  await browser?.close().catch(() => {});
  for (const c of children.reverse()) await stop(c);
  rmSync(dataDir, { recursive: true, force: true });
}
