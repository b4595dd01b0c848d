// The one harness of the browser tests. A console for one test: a fresh data folder; optionally a
// software TPM (swtpm) on free ports for the device keys; the stand-in control plane with the demo
// orgs and a development sign-in made by orvane-dev-setup (its passkey in the development
// authenticator); the console in browser mode, signed in or on its first run; and Debian's
// Chromium headless through playwright-core. Everything started here is stopped by stop().
//
//   const h = await startConsole({ standin, devSetup, console: bin });               // signed in
//   const h = await startConsole({ standin, devSetup, console: bin, key: "tpm", org: "fleet" });
//   const h = await startFirstRun({ standin, devSetup, console: bin });   // empty profile folder
//   const h = await startConsole({ console: bin, profile: false });     // no control plane at all
//   const b = await startConsole({ console: bin, on: h, key: "tpm", org: "demo" }); // h's stand-in
//   h.page, h.url, h.dataDir, h.standinUrl, h.standinApi, h.history(), h.runAs(noun, verb, flags), await h.stop()
//
// Also here: the accessibility scan (axeSerious), photographs in both themes (shots), the Tab
// walk with its focus rings (tabRing), a card's command (dialogCommand) and the test's deadline.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));

// The first stdout line of a child (its address), or an error when it ends first.
export function firstLine(child, what, ms = 60_000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what}: no address within ${ms} ms`)), ms);
    lines.once("line", (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early (${code})`));
    });
    child.once("error", (err) => {
      clearTimeout(timer);
      reject(new Error(`${what}: ${err.message}`));
    });
  });
}

export function run(bin, args, env) {
  return new Promise((resolve, reject) => {
    execFile(bin, args, { env, timeout: 60_000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${bin} ${args.join(" ")}: ${err.message}\n${stderr}`));
      else resolve(stdout.trim());
    });
  });
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const t = setTimeout(() => child.kill("SIGKILL"), 3000);
  await gone;
  clearTimeout(t);
}

export function startStandin(bin, dataDir, listen, seedFile, builtIn = "demo") {
  const args = ["--listen", listen, "--db", join(dataDir, "standin.db"), "--seed", builtIn];
  if (seedFile) args.push("--seed-file", seedFile);
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "inherit"] });
  return firstLine(child, "orvane-standin").then((url) => ({ child, url }));
}

// ---- free ports and the software TPM -----------------------------------------------------------

function portFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once("error", () => resolve(false));
    srv.listen(port, "127.0.0.1", () => srv.close(() => resolve(true)));
  });
}

// Two neighbouring loopback ports that were free a moment ago (swtpm's server and its control).
export async function freePortPair() {
  for (let i = 0; i < 200; i++) {
    const p = 20000 + 2 * Math.floor(Math.random() * 20000);
    if ((await portFree(p)) && (await portFree(p + 1))) return p;
  }
  throw new Error("no two free ports in a row");
}

function answers(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.destroy();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

// A software TPM of the test's own in dataDir/tpm; env is pointed at it. Gives the child.
export async function startSwtpm(dataDir, env) {
  const dir = join(dataDir, "tpm");
  mkdirSync(dir, { recursive: true });
  const port = await freePortPair();
  const child = spawn(
    "swtpm",
    ["socket", "--tpm2", "--tpmstate", `dir=${dir}`,
      "--server", `type=tcp,port=${port},bindaddr=127.0.0.1`,
      "--ctrl", `type=tcp,port=${port + 1},bindaddr=127.0.0.1`, "--flags", "not-need-init,startup-clear"],
    { stdio: "ignore" },
  );
  // Ready once it takes a connection.
  for (let i = 0; i < 100 && !(await answers(port)); i++) {
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  if (!(await answers(port))) {
    await stopChild(child);
    throw new Error("swtpm did not start");
  }
  env.TPM2OPENSSL_TCTI = `swtpm:host=127.0.0.1,port=${port}`;
  return child;
}

// ---- the console ---------------------------------------------------------------------------------

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// The browser tests' build of the window script (the console with the frame hook), made by the
// build beside the product's and named by the test's environment.
function testBundle() {
  const path = process.env.ORVANE_TEST_BUNDLE ?? "";
  if (path === "" || !existsSync(path)) {
    throw new Error(`the tests' build of console.js is missing (ORVANE_TEST_BUNDLE=${path || "unset"}): build orvane_frontend_test_bundle`);
  }
  return path;
}

export async function startConsole({
  standin = null,
  devSetup = null,
  console: consoleBin,
  profile = true, // false: the console's own profile folder, empty (a first run)
  key = "software", // "tpm": device keys in a software TPM, so writes step up with the passkey
  org = null, // the seeded org the development sign-in opens on ("fleet"); the demo by default
  seed = null, // changes the development seed before the stand-in applies it: (seed) => seed
  hook = false, // the page from the tests' build, with the frame hook (window.orvaneFrame)
  viewport = { width: 1280, height: 800 },
  colorScheme = "light",
  standinSeed = "demo", // the stand-in's built-in seed (bench5000 adds the 5,000-device org)
  passkey = "dev", // "tpm": the console makes and uses this computer's passkey in the software TPM
  devArgs = [], // more orvane-dev-setup flags ("--more-orgs": the person's other demo orgs)
  on = null, // a console started here already: this one signs in to the same running stand-in
} = {}) {
  if (profile && !on && (!standin || !devSetup)) throw new Error("startConsole: a signed-in console needs the stand-in and orvane-dev-setup");
  const dataDir = mkdtempSync(join(tmpdir(), "orvane-ui-"));
  const children = [];
  let context = null;
  const stop = async () => {
    await context?.close().catch(() => {});
    for (const c of children.reverse()) await stopChild(c);
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    const env = { ...process.env };
    delete env.ORVANE_PROFILE;
    delete env.ORVANE_DEV_AUTHENTICATOR;
    delete env.TPM2OPENSSL_TCTI;
    // A home of the test's own: the console's profile folder (empty on a first run) and the TPM
    // key files the sign-ins make stay in the data folder.
    env.HOME = join(dataDir, "home");
    env.XDG_CONFIG_HOME = join(dataDir, "home", ".config");
    env.XDG_DATA_HOME = join(dataDir, "home", ".local", "share");
    mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    mkdirSync(env.XDG_DATA_HOME, { recursive: true });
    if (key === "tpm") children.push(await startSwtpm(dataDir, env));

    let standinUrl = "";
    let standinApi = "";
    let standinChild = null;
    let profilePath = "";
    let seedPath = "";
    let standinPort = "";
    if (on) {
      // A second console on the first one's stand-in: its own sign-in, enrolled by starting that
      // stand-in again over the same store with both seeds.
      const args = ["--dir", dataDir, "--api", on.standinApi, "--key", key];
      if (org) args.push("--org", org);
      profilePath = await run(on.devSetup, args, env);
      const mine = join(dataDir, "seed.json");
      if (seed) writeFileSync(mine, JSON.stringify(seed(JSON.parse(readFileSync(mine, "utf8")))));
      await on.enrol(JSON.parse(readFileSync(mine, "utf8")));
      standinUrl = on.standinUrl;
      standinApi = on.standinApi;
      if (passkey !== "tpm") env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
    } else if (standin) {
      // First start: the address the sign-in is made for ("localhost", the passkey site); then
      // again with the seed that enrols it, on the same port, so that address still reaches it.
      const first = await startStandin(standin, dataDir, "127.0.0.1:0");
      children.push(first.child);
      const api = first.url.replace("127.0.0.1", "localhost");
      const args = ["--dir", dataDir, "--api", api, "--key", key];
      if (org) args.push("--org", org);
      args.push(...devArgs);
      profilePath = await run(devSetup, args, env);
      await stopChild(first.child);
      children.pop();
      const port = first.url.split(":").pop();
      standinPort = port;
      seedPath = join(dataDir, "seed.json");
      if (seed) writeFileSync(seedPath, JSON.stringify(seed(JSON.parse(readFileSync(seedPath, "utf8")))));
      const second = await startStandin(standin, dataDir, `127.0.0.1:${port}`, seedPath, standinSeed);
      children.push(second.child);
      standinChild = second.child;
      standinUrl = second.url;
      standinApi = `http://localhost:${port}`;
      if (passkey !== "tpm") env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
    }
    // Without a profile named, the console looks in its own profile folder, which is empty.
    if (profile) env.ORVANE_PROFILE = profilePath;
    const startServer = async (serverEnv, what) => {
      const c = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env: serverEnv, stdio: ["ignore", "pipe", "inherit"] });
      children.push(c);
      return { child: c, url: await firstLine(c, what) };
    };
    const { url } = await startServer(env, "orvane-console");

    const browserDir = join(dataDir, "chromium");
    mkdirSync(browserDir);
    context = await chromium.launchPersistentContext(browserDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport,
      colorScheme,
      args: CHROMIUM_ARGS,
    });
    if (hook) {
      const body = readFileSync(testBundle());
      await context.route(
        (u) => u.origin === new URL(url).origin && u.pathname === "/console.js",
        (route) => route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body }),
      );
    }
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push(`${e.message} ${(e.stack ?? "").split("\n").slice(1, 3).join(" ")}`));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });

    // A command run by the development sign-in's person from a second console on the same
    // profile, through its bridge (a write steps up with the development authenticator): what
    // another Admin does meanwhile. Gives the run's Result.
    const runAs = async (noun, verb, flags = []) => {
      if (!profilePath) throw new Error("runAs: no development sign-in");
      const other = await startServer({ ...env, ORVANE_PROFILE: profilePath }, "orvane-console (second)");
      try {
        const otherUrl = new URL(other.url);
        const post = async (method, args) => {
          const r = await fetch(new URL(`/bridge/${method}`, otherUrl), {
            method: "POST",
            headers: { "X-Orvane-Token": otherUrl.searchParams.get("token") ?? "", "Content-Type": "application/json" },
            body: JSON.stringify(args),
          });
          return r.json();
        };
        await post("Start", []);
        return await post("Run", [noun, verb, flags]);
      } finally {
        await stopChild(other.child);
      }
    };
    // An invite link minted by the demo org's Owner.
    const mintInvite = async (flags) => {
      const r = await runAs("user", "invite", flags);
      if (!r.ok) throw new Error(`user invite: ${r.code}: ${r.error}`);
      return r.result;
    };

    return {
      page,
      context,
      url,
      dataDir,
      env,
      standinUrl,
      standinApi,
      aud: "orvane-standin",
      problems,
      runAs,
      mintInvite,
      // Stops the control plane, so the console finds it unreachable.
      stopStandin: () => stopChild(standinChild),
      devSetup,
      // Adds another sign-in's seed rows (device key, session, passkey; the person's roles joined)
      // and starts the stand-in again on its port over the same store.
      enrol: async (extra) => {
        if (!standinChild || !seedPath) throw new Error("enrol: this console started no stand-in");
        const base = JSON.parse(readFileSync(seedPath, "utf8"));
        const merged = { ...base };
        for (const [k, v] of Object.entries(extra)) {
          if (!Array.isArray(v)) merged[k] = merged[k] ?? v;
          else if (k === "users") {
            const users = [...(base.users ?? [])];
            for (const u of v) {
              const at = users.findIndex((x) => x.id === u.id);
              if (at < 0) users.push(u);
              else users[at] = { ...users[at], roles: { ...u.roles, ...users[at].roles } };
            }
            merged.users = users;
          } else merged[k] = [...(base[k] ?? []), ...v];
        }
        writeFileSync(seedPath, JSON.stringify(merged));
        await stopChild(standinChild);
        children.splice(children.indexOf(standinChild), 1);
        const again = await startStandin(standin, dataDir, `127.0.0.1:${standinPort}`, seedPath, standinSeed);
        children.push(again.child);
        standinChild = again.child;
      },
      // The console's history as the bridge gives it.
      history: () => page.evaluate(() => window.OrvaneBridge.History()),
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

// A first run for the sign-in screens: the stand-in with the demo org and a passkey for its Owner
// in the development authenticator, a software TPM for the device keys the console makes, and
// the console with an empty profile folder.
// passkey "tpm": this computer's passkey (in the same software TPM) instead of the development
// authenticator.
export function startFirstRun({ standin, devSetup, console: consoleBin, colorScheme = "light", viewport, passkey = "dev" } = {}) {
  return startConsole({
    standin,
    devSetup,
    console: consoleBin,
    profile: false,
    key: "tpm",
    passkey,
    colorScheme,
    ...(viewport ? { viewport } : {}),
  });
}

// ---- test helpers ----------------------------------------------------------------------------------

// Runs a test's body against a console started here: the page must have shown no errors; on a
// failure the window is photographed with its toast and history; the console is always stopped.
export async function runTest(h, { artifacts, name, done }, body) {
  try {
    await body();
    assert.deepEqual(h.problems, [], "page errors");
    console.log(`${name}: ok`);
  } catch (err) {
    await showFailure(h.page, artifacts, name);
    throw err;
  } finally {
    await h.stop();
    done?.();
  }
}

// Runs one scenario of a test script's table, named on its command line, as runTest does.
export function runScenario(h, opts, scenarios, scenario) {
  return runTest(h, { ...opts, name: `${opts.name}-${scenario}` }, async () => {
    const fn = scenarios[scenario];
    if (!fn) throw new Error(`unknown scenario ${scenario}: ${Object.keys(scenarios).join(", ")}`);
    await fn();
  });
}

// The accessibility scan as an assertion: no serious or critical violation.
export async function assertAxe(page, label) {
  assert.deepEqual(await axeSerious(page), [], `${label}: serious accessibility violations`);
}

// A test script's arguments in the order named, or its usage and exit status 2.
export function testArgs(script, names) {
  const given = process.argv.slice(2, 2 + names.length);
  if (given.length < names.length || given.some((v) => !v)) {
    console.error(`usage: node ${script} ${names.map((n) => `<${n}>`).join(" ")}`);
    process.exit(2);
  }
  return given;
}

// What the window showed when a test went wrong: a photograph, the toast and the history.
export async function showFailure(page, artifacts, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}-failed.png`) }).catch(() => {});
  console.error("toast:", await page.textContent(".toast", { timeout: 1000 }).catch(() => ""));
  console.error("history:", JSON.stringify(await page.evaluate(() => window.OrvaneBridge.History()).catch(() => [])));
}

// Ends the whole test after ms, whatever hangs.
export function deadline(ms) {
  const t = setTimeout(() => {
    console.error(`browser test: out of time after ${ms} ms`);
    process.exit(1);
  }, ms);
  return () => clearTimeout(t);
}

// The command a card shows comes from its Preview answer, which lands after the card opens:
// waits for it to match, then gives the text (a time-out shows what was there instead).
export async function dialogCommand(page, re, ms = 20_000) {
  try {
    await page.waitForFunction(
      (src) => new RegExp(src).test(document.querySelector("[data-dialog-cmd]")?.textContent ?? ""),
      re.source,
      { timeout: ms },
    );
  } catch {
    /* the caller's assertion reports the text */
  }
  return (await page.textContent("[data-dialog-cmd]")) ?? "";
}

// Photographs the page in both themes (the window follows the system's choice).
export async function shots(page, artifacts, name) {
  mkdirSync(artifacts, { recursive: true });
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(250);
    const path = join(artifacts, `${name}-${scheme}.png`);
    await page.screenshot({ path });
    console.log(`wrote ${path}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// axe-core over the whole window as it stands (the frame and the page inside it): the serious
// and critical violations.
const axeSource = readFileSync(join(here, "node_modules", "axe-core", "axe.min.js"), "utf8");
export async function axeSerious(page) {
  // Evaluated through the debugging protocol, so the page's content policy doesn't block it.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const res = await page.evaluate(async () => {
    // Colours are read mid-transition otherwise (a button fading in on a slow machine).
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5) }));
  });
  return res.filter((v) => v.impact === "serious" || v.impact === "critical");
}

// Presses Tab as a person does and notes each control reached and whether it shows a visible
// focus ring; stops when the walk comes round again, after max presses, or once a control
// matching stopAt has the focus.
export async function tabRing(page, max = 40, stopAt = null) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press("Tab");
    const info = await page.evaluate((sel) => {
      const a = document.activeElement;
      if (!a || a === document.body) return null;
      const outlined = (el) => {
        const cs = getComputedStyle(el);
        return cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 1;
      };
      // The ring is the control's own, or drawn round the box that holds it (a field's frame).
      let ring = outlined(a) || getComputedStyle(a).boxShadow !== "none";
      for (let p = a.parentElement, up = 0; !ring && p && up < 3; p = p.parentElement, up++) ring = outlined(p);
      const data = [...a.attributes].filter((x) => x.name.startsWith("data-")).map((x) => `${x.name}=${x.value}`).join(",");
      return {
        tag: a.tagName.toLowerCase(),
        id: a.id,
        data,
        text: (a.textContent ?? "").trim().slice(0, 40),
        ring,
        stop: sel !== null && a.matches(sel),
      };
    }, stopAt);
    if (!info) continue;
    const key = `${info.tag}#${info.id}[${info.data}]:${info.text}`;
    if (seen.some((s) => s.key === key)) break;
    seen.push({ key, ...info });
    if (info.stop) break;
  }
  return seen;
}

// Polls an async condition every 100 ms until it holds; fails with what it waited for.
export async function waitUntil(cond, what, ms = 30_000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A table row's cells sit under their headers: as many cells as the header row, each with its
// header's left edge and width (within a pixel). Catches a row drawn out of the table's grid.
export async function assertRowInLine(page, rowSel) {
  const got = await page.$eval(rowSel, (tr) => {
    const box = (el) => {
      const b = el.getBoundingClientRect();
      return { left: Math.round(b.left * 10) / 10, width: Math.round(b.width * 10) / 10 };
    };
    const head = tr.closest("table")?.querySelector("thead tr");
    return { head: head ? [...head.children].map(box) : [], cells: [...tr.children].map(box), display: getComputedStyle(tr).display };
  });
  assert.equal(got.display, "table-row", `${rowSel} is drawn as a table row`);
  assert.ok(got.head.length > 0, `${rowSel} has a header row`);
  assert.equal(got.cells.length, got.head.length, `${rowSel}: as many cells as headers`);
  got.cells.forEach((c, i) => {
    const h = got.head[i];
    assert.ok(
      Math.abs(c.left - h.left) <= 1 && Math.abs(c.width - h.width) <= 1,
      `${rowSel} cell ${i + 1} at ${c.left}+${c.width}, its header at ${h.left}+${h.width}`,
    );
  });
}
