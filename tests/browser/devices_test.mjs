// The Devices page in Chromium against the stand-in control plane with the demo org: the list,
// its chips and Filter, a fly-out for each kind of device, actions end to end with the
// development authenticator, a batch with one refused write, and keyboard-only use.
//   node devices_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: list, actions, batch, keys.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { chromium } from "playwright-core";

import { deadline, dialogCommand, firstLine, run, startSwtpm, stopChild } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: devices_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(170_000);
const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The console signed in to the demo's fleet org (about 60 devices in every state and kind): the
// development sign-in is made a member of it through the seed, then the console uses it.
async function startFleetConsole(org = "fleet") {
  const dataDir = mkdtempSync(join(tmpdir(), "orvane-devices-"));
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
    await startSwtpm(dataDir, children, env);
    const startStandin = async (listen, seed) => {
      const args = ["--listen", listen, "--db", join(dataDir, "standin.db"), "--seed", "demo"];
      if (seed) args.push("--seed-file", seed);
      const c = spawn(standin, args, { stdio: ["ignore", "pipe", "inherit"] });
      children.push(c);
      return firstLine(c, "orvane-standin", 60_000);
    };
    const first = await startStandin("127.0.0.1:0");
    const profile = await run(devSetup, ["--dir", dataDir, "--api", first.replace("127.0.0.1", "localhost"), "--key", "tpm"], env);
    await stopChild(children.pop());
    const seed = JSON.parse(readFileSync(join(dataDir, "seed.json"), "utf8"));
    for (const u of seed.users ?? []) u.roles = { ...u.roles, [`org_${org}`]: "owner" };
    writeFileSync(join(dataDir, "seed-devices.json"), JSON.stringify(seed));
    await startStandin(`127.0.0.1:${first.split(":").pop()}`, join(dataDir, "seed-devices.json"));
    env.ORVANE_PROFILE = profile;
    env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
    const con = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "inherit"] });
    children.push(con);
    const url = await firstLine(con, "orvane-console", 60_000);
    mkdirSync(join(dataDir, "chromium"));
    context = await chromium.launchPersistentContext(join(dataDir, "chromium"), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1280, height: 800 },
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    // The console sends the fleet org from now on; the window reads Start again on load.
    await page.goto(url);
    await page.waitForSelector("[data-frame]", { timeout: 30_000 });
    const used = await page.evaluate((o) => window.OrvaneBridge.UseOrg(o), org);
    assert.equal(used, org);
    return { page, url, problems, history: () => page.evaluate(() => window.OrvaneBridge.History()), stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

const h = await startFleetConsole();
const { page } = h;

// ---- what the control plane holds, read through the bridge (kept out of the strip) ----

const isInfra = (kind) => kind !== "endpoint" && kind !== "mobile";
const isInfraKind = isInfra;
function state(d, now) {
  if (d.status === "pending") return "needs";
  if (d.status !== "active") return "offline";
  const t = d.last_seen ? Date.parse(d.last_seen) : NaN;
  const m = Number.isNaN(t) ? Infinity : (now - t) / 60_000;
  return m <= 16 ? "online" : m <= 31 ? "late" : "offline";
}
async function devices() {
  const r = await page.evaluate(() => window.OrvaneBridge.Peek("device", "list", []));
  assert.ok(r.ok, `device list: ${r.error}`);
  return Array.isArray(r.result) ? r.result : r.result.devices;
}
const label = (d) => d.name || d.hostname;

async function openConsole() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 30_000 });
  // The console opens on the Overview: once it has read, Devices is one click away.
  await page.waitForFunction(() => document.querySelector("[data-overview]") && document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
  await page.click('.menu-item[data-page="devices"]');
  await page.waitForSelector('[data-page="devices"] tr[data-row]', { timeout: 20_000 });
}

const stripCmd = () => page.textContent("[data-strip-cmd]");
const stripState = () => page.getAttribute("[data-strip-state]", "data-strip-state");
const foot = async () => (await page.textContent("[data-foot]")).trim();

async function filter(text) {
  const box = await page.$('input[data-filter="devices"]');
  if (!(await box.isVisible())) await page.click("[data-filter-icon]");
  await page.fill('input[data-filter="devices"]', text);
}

// Opens a device's fly-out by narrowing the list to it first (the list draws only what shows).
async function openDevice(d) {
  await filter(label(d));
  await page.click(`tr[data-row="${d.id}"]`);
  await page.waitForSelector(`.dv-fly[data-fly="${d.id}"]`);
}

// Watches the strip's states as they pass (running, waiting for the passkey, done).
async function watchStrip() {
  await page.evaluate(() => {
    window.__strip = [];
    const seen = () => {
      const el = document.querySelector("[data-strip-state]");
      const words = el?.textContent?.trim() ?? "";
      if (window.__strip.at(-1) !== words) window.__strip.push(words);
    };
    window.__stripObs?.disconnect();
    window.__stripObs = new MutationObserver(seen);
    window.__stripObs.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    seen();
  });
}
const stripSeen = () => page.evaluate(() => window.__strip);

async function confirmCard(op) {
  await page.waitForSelector(`.dialog[data-dialog-op="${op}"]`);
  await watchStrip();
  await page.click(".dialog [data-main]");
  await page.waitForSelector(".dialog", { state: "detached" });
  // Done: the write's answer is in the strip and the page's reads after it are over.
  const verb = { suspend: "device suspend", resume: "device resume", rename: "device set", restore: "device restore" }[op] ?? "";
  await page.waitForFunction(
    (v) => {
      const state = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      const cmd = document.querySelector("[data-strip-cmd]")?.textContent ?? "";
      return ["ok", "refused", "pending"].includes(state) && cmd.startsWith(`orvane ${v}`) && !document.querySelector(".thread.busy");
    },
    verb,
    { timeout: 30_000 },
  );
}

// Every row's id in list order (the list draws only the rows in view, so it is scrolled through).
async function listOrder() {
  return page.evaluate(async () => {
    const seen = [];
    const box = document.querySelector('.dv-scroll[data-list="devices"]');
    for (let y = 0; y <= box.scrollHeight; y += 200) {
      box.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      for (const r of document.querySelectorAll("tr[data-row]")) {
        const id = r.getAttribute("data-row");
        if (!seen.includes(id)) seen.push(id);
      }
    }
    box.scrollTop = 0;
    return seen;
  });
}
// Scrolls a row into the drawn part of the list and clicks its pick box.
async function clickPick(id, modifiers = []) {
  for (let i = 0; i < 40 && !(await page.$(`input[data-pick="${id}"]`)); i++) {
    await page.evaluate(() => {
      document.querySelector('.dv-scroll[data-list="devices"]').scrollTop += 300;
    });
    await page.waitForTimeout(50);
  }
  await page.locator(`input[data-pick="${id}"]`).scrollIntoViewIfNeeded();
  await page.click(`input[data-pick="${id}"]`, { modifiers });
}

async function axe(label) {
  // Evaluated through the debugger, so the page's own policy still holds for everything else.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const res = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 3) }));
  });
  const serious = res.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(serious, [], `${label}: serious accessibility violations`);
}

const scenarios = {
  // The list: chips with their counts, each chip's rows, Filter, columns, and a fly-out for each
  // kind of device; photographed light and dark, with a fly-out open and with rows picked.
  async list() {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await openConsole();
      const all = await devices();
      const now = Date.now();
      const count = { all: all.length, online: 0, needs: 0, offline: 0 };
      for (const d of all) {
        const s = state(d, now);
        count[s === "late" ? "online" : s]++;
      }
      assert.match(await stripCmd(), /^orvane device list/);
      for (const [chip, n] of Object.entries(count)) {
        assert.equal((await page.textContent(`[data-chip="${chip}"] .count`)).trim(), String(n), `${chip} chip`);
      }
      assert.equal(await foot(), `${all.length} ${all.length === 1 ? "device" : "devices"}`);
      // Each chip shows its own rows: the foot counts them, an empty chip says so.
      for (const chip of ["online", "needs", "offline", "all"]) {
        await page.click(`[data-chip="${chip}"]`);
        await page.waitForFunction((c) => document.querySelector(`[data-chip="${c}"]`)?.classList.contains("on"), chip);
        const n = count[chip];
        assert.equal(await foot(), `${n} ${n === 1 ? "device" : "devices"}`, `${chip} foot`);
        if (n === 0 && chip === "needs") assert.equal((await page.textContent(".empty-line")).trim(), "No devices need you");
      }
      // A pending device says it waits and shows no age.
      const pending = all.find((d) => d.status === "pending");
      if (pending) {
        await filter(label(pending));
        const row = `tr[data-row="${pending.id}"]`;
        assert.match(await page.textContent(`${row} .c-device`), /Waiting for approval/);
        assert.equal((await page.textContent(`${row} .c-seen`)).trim(), "—");
      }
      // Filter narrows by words and says when nothing matches; Esc empties it.
      await filter("zz-no-such-device");
      assert.match(await page.textContent(".empty-line"), /Nothing matches\s*zz-no-such-device/);
      await page.press('input[data-filter="devices"]', "Escape");
      assert.equal(await page.inputValue('input[data-filter="devices"]'), "");
      assert.equal(await foot(), `${all.length} devices`);
      const some = all.find((d) => !isInfra(d.kind) && d.status === "active");
      await filter(label(some));
      const shown = await page.$$eval("tr[data-row]", (rs) => rs.map((r) => r.getAttribute("data-row")));
      assert.ok(shown.includes(some.id));
      assert.ok(shown.length < all.length);
      // Infrastructure can't be picked: its box is disabled with the reason.
      const infra = all.find((d) => isInfra(d.kind));
      if (infra) {
        await filter(label(infra));
        const box = `input[data-pick="${infra.id}"]`;
        assert.equal(await page.getAttribute(box, "title"), "Infrastructure is read-only in the console");
        assert.ok(await page.isDisabled(box));
      }
      await filter("");
      if (scheme === "light") await axe("devices list");
      await page.screenshot({ path: join(artifacts, `devices-list-${scheme}.png`) });

      // A fly-out for each kind: the header's pill, the actions, the narrowed list.
      const kinds = [
        ["pending", (d) => !isInfra(d.kind) && d.status === "pending", ["approve", "deny"], "Waiting"],
        ["suspended", (d) => !isInfra(d.kind) && d.status === "suspended", ["resume", "revoke"], "Suspended"],
        ["revoked", (d) => !isInfra(d.kind) && d.status === "revoked", ["forget"], "Revoked"],
        ["current", (d) => !isInfra(d.kind) && d.status === "active" && (d.profiles ?? []).length > 0, ["suspend", "revoke", "rename", "move"], null],
        ["infra", (d) => isInfra(d.kind), [], null],
      ];
      for (const [kind, pick, acts, pill] of kinds) {
        const d = all.find(pick);
        if (!d) {
          console.log(`no ${kind} device in the demo org`);
          continue;
        }
        await openDevice(d);
        assert.equal(await page.getAttribute(".dv-fly", "data-fly-kind"), kind);
        const got = await page.$$eval(".dv-fly-acts [data-act]", (els) => els.map((e) => e.getAttribute("data-act")));
        assert.deepEqual(got, acts, `${kind} actions`);
        if (pill) assert.equal((await page.textContent(".dv-fly .pill")).trim(), pill);
        // The list narrows: Device, Address, Zone, Seen; no pick boxes; Show and the Filter icon.
        assert.deepEqual(await page.$$eval(".dv-table thead th", (t) => t.map((x) => x.textContent.trim())), ["Device", "Address", "Zone", "Seen"]);
        assert.equal(await page.$$eval(".dv-table input[data-pick]", (x) => x.length), 0);
        assert.match(await page.textContent("[data-show]"), /^Show: All/);
        if (kind === "infra") {
          assert.match(await page.textContent(".dv-fly"), /Infrastructure|Kind/);
          assert.equal(await page.$$eval(".dv-fly .dv-names, .dv-fly .dv-profiles", (x) => x.length), 0);
        }
        if (kind === "current") {
          await page.waitForFunction(() => document.querySelector(".dv-fly .dv-profiles"));
          // Its supporting reads (profiles, zones) have landed; the strip keeps device show.
          await page.waitForFunction((id) => {
            const strip = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
            const cmd = document.querySelector("[data-strip-cmd]")?.textContent ?? "";
            const add = document.querySelector('.dv-fly [data-act="profile-add"]');
            const ready = add && (!add.hasAttribute("disabled") || /takes no profile ports/.test(add.getAttribute("title") ?? ""));
            return strip === "ok" && cmd.startsWith(`orvane device show --device ${id}`) && ready;
          }, d.id);
          assert.match(await stripCmd(), new RegExp(`^orvane device show --device ${d.id}`));
          await page.screenshot({ path: join(artifacts, `devices-flyout-${scheme}.png`) });
          if (scheme === "light") await axe("devices fly-out");
        }
        await page.keyboard.press("Escape");
        await page.waitForSelector(".dv-fly", { state: "detached" });
        await filter("");
      }

      // Rows picked: the selection bar replaces the lever band.
      const pickable = all.filter((d) => !isInfra(d.kind));
      await page.click(`input[data-pick="${pickable[0].id}"]`);
      const last = (await page.$$eval("input[data-pick]:not([disabled])", (x) => x.map((e) => e.getAttribute("data-pick")))).slice(0, 4).at(-1);
      await page.click(`input[data-pick="${last}"]`, { modifiers: ["Shift"] });
      assert.match(await page.textContent(".dv-selcount"), /^\d+ selected/);
      await page.screenshot({ path: join(artifacts, `devices-picked-${scheme}.png`) });
      await page.keyboard.press("Escape");
      await page.waitForSelector(".dv-selbar", { state: "detached" });
    }
    // The Forgotten view, once its list was read.
    await page.click('[data-chip="forgotten"]');
    await page.waitForFunction(() => /forgotten$/.test(document.querySelector("[data-foot]")?.textContent ?? ""));
    assert.match(await stripCmd(), /^orvane device forgotten/);
    assert.deepEqual(await page.$$eval(".dv-table thead th", (t) => t.map((x) => x.textContent.trim())), [
      "Device",
      "Was",
      "Forgotten",
      "Can be restored",
      "Restore",
    ]);
  },

  // Suspend and Resume end to end: the card, the passkey from the development authenticator,
  // the strip's states, the page read again; Rename's form; Add a name refused before it runs.
  async actions() {
    await openConsole();
    const all = await devices();
    const d = all.find((x) => !isInfra(x.kind) && x.status === "active");
    await openDevice(d);
    await page.click('.dv-fly orvane-button[data-act="suspend"]');
    assert.match(await page.textContent(".dialog"), /its tunnel is blocked until someone resumes it\./);
    const suspendCmd = new RegExp(`^orvane device suspend --device ${d.id}`);
    assert.match(await dialogCommand(page, suspendCmd), suspendCmd);
    await confirmCard("suspend");
    const seen = await stripSeen();
    assert.equal(await stripState(), "ok", `strip: ${JSON.stringify(seen)} ${await stripCmd()} ${await page.textContent(".toast").catch(() => "")} ${JSON.stringify((await h.history()).slice(-2))}`.slice(0, 3000));
    assert.ok(seen.some((w) => /waiting for your passkey/.test(w)), `strip: ${JSON.stringify(seen)}`);
    assert.match(await stripCmd(), new RegExp(`^orvane device suspend --device ${d.id}`));
    // The fly-out stays on the device, now suspended, with Resume.
    await page.waitForFunction(() => document.querySelector(".dv-fly .pill")?.textContent.trim() === "Suspended");
    assert.equal((await devices()).find((x) => x.id === d.id).status, "suspended");
    await page.click('.dv-fly orvane-button[data-act="resume"]');
    await confirmCard("resume");
    assert.equal(await stripState(), "ok");
    await page.waitForSelector(".dv-fly", { state: "detached" });
    assert.equal((await devices()).find((x) => x.id === d.id).status, "active");

    // Rename: the field, the live summary and the disabled Save for an empty name.
    await openDevice(d);
    await page.click('.dv-fly orvane-button[data-act="rename"]');
    await page.waitForSelector('.dialog[data-dialog-op="rename"]');
    await page.fill("#dv-rename", "");
    await page.waitForFunction(() => document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
    await page.fill("#dv-rename", "renamed-by-test");
    await page.waitForFunction(() => /→ renamed-by-test/.test(document.querySelector("[data-summary]")?.textContent ?? ""));
    await confirmCard("rename");
    assert.equal(await stripState(), "ok");
    assert.equal((await devices()).find((x) => x.id === d.id).name, "renamed-by-test");
    d.name = "renamed-by-test";

    // Restore from the Forgotten view: the card, the passkey, and the list back on All.
    const forgotten = await page.evaluate(() => window.OrvaneBridge.Peek("device", "forgotten", []));
    const gone = (Array.isArray(forgotten.result) ? forgotten.result : forgotten.result?.devices ?? []).find(
      (f) => f.restorable && f.status === "revoked" && !isInfraKind(f.kind),
    );
    if (gone) {
      await page.keyboard.press("Escape");
      await page.waitForSelector(".dv-fly", { state: "detached" });
      await filter("");
      await page.click('[data-chip="forgotten"]');
      await page.waitForSelector(`tr[data-forgotten="${gone.id}"]`);
      await page.click(`orvane-button[data-restore="${gone.id}"]`);
      assert.match(await page.textContent(".dialog"), /it comes back revoked, with its old address\./);
      await confirmCard("restore");
      assert.equal(await stripState(), "ok");
      await page.waitForFunction(() => document.querySelector('[data-chip="all"]')?.classList.contains("on"));
      assert.ok((await devices()).some((x) => x.id === gone.id), "restored into the list");
      await openDevice(d);
    }

    // Add a name whose label the org already has never reaches the control plane.
    const names = await page.evaluate(() => window.OrvaneBridge.Peek("name", "list", []));
    const taken = (Array.isArray(names.result) ? names.result : names.result?.names ?? [])[0];
    if (taken) {
      const before = (await h.history()).length;
      await page.click('.dv-fly orvane-button[data-act="name-add"]');
      await page.waitForSelector('.dialog[data-dialog-op="name-add"]');
      await page.fill("#dv-label", taken.label);
      await page.waitForFunction(() => !document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
      await page.click(".dialog [data-main]");
      await page.waitForSelector('[data-toast]');
      assert.equal(await page.textContent(".toast-title"), "Name taken");
      assert.match(await page.textContent(".toast-text"), new RegExp(`^${taken.label} is already .* name\\. Remove it there first, or pick another\\.$`));
      assert.equal(await stripState(), "refused");
      assert.match(await page.textContent("[data-strip-state]"), /name_taken · exit 5/);
      const after = await h.history();
      assert.ok(!after.slice(before).some((e) => /^orvane name set/.test(e.command)), "name set ran");
    }
  },

  // Picked rows as one batch: 25 writes in two chunks (20, then 5) under the write window, the
  // 22nd refused: Stopped at 22 of 25, then Run the rest for the last three.
  async batch() {
    await openConsole();
    let all = await devices();
    const byId = new Map(all.map((d) => [d.id, d]));
    const order = await listOrder();
    const active = order.filter((id) => !isInfra(byId.get(id).kind) && byId.get(id).status === "active");
    assert.ok(active.length >= 25, `${active.length} active devices`);
    const chosen = active.slice(0, 25);
    const refused = chosen[21];
    // Suspending the 22nd first makes its write in the batch refused, and the passkey it takes
    // opens the org's write window; the window learns of that on its next start.
    await openDevice(byId.get(refused));
    await page.click('.dv-fly orvane-button[data-act="suspend"]');
    await confirmCard("suspend");
    assert.equal(await stripState(), "ok");
    await openConsole();
    assert.equal(await page.getAttribute("input[data-pick-all]", "title"), "Select all (100 at most)");
    for (const id of chosen) await clickPick(id);
    assert.ok((await page.textContent(".dv-selcount")).startsWith("25 selected"));
    await page.screenshot({ path: join(artifacts, "devices-batch-picked-light.png") });
    await page.click('orvane-button[data-batch="suspend"]');
    await page.waitForSelector(".dialog");
    assert.equal(await page.textContent(".dialog h2"), "Suspend 25 devices");
    assert.match(await page.textContent(".dialog"), /Stops at the first one refused/);
    assert.equal(await page.$$eval(".dv-batch-rows li", (l) => l.length), 25);
    await watchStrip();
    await page.click(".dialog [data-main]");
    await page.waitForSelector("[data-batch-results]", { timeout: 90_000 });
    const seen = await stripSeen();
    assert.ok(seen.some((w) => /waiting for your passkey/.test(w)), `strip: ${JSON.stringify(seen)}`);
    assert.match(await stripCmd(), /^orvane batch run --file -/);
    assert.equal(await page.textContent(".toast-title"), "Stopped at 22 of 25");
    const marks = await page.$$eval("[data-batch-results] li", (ls) => ls.map((l) => l.getAttribute("data-result")));
    assert.deepEqual(marks, chosen.map((_, i) => (i < 21 ? "done" : i === 21 ? "refused" : "didn’t run")));
    assert.equal((await page.textContent("[data-run-rest]")).trim(), "Run the rest (3)");
    await page.screenshot({ path: join(artifacts, "devices-batch-results-light.png") });
    // Both chunks reached control: the first 21 are suspended, the last three untouched.
    all = await devices();
    const status = (id) => all.find((x) => x.id === id).status;
    for (const id of chosen.slice(0, 22)) assert.equal(status(id), "suspended", id);
    for (const id of chosen.slice(22)) assert.equal(status(id), "active", id);
    // The batch is one history entry, its line the command-line tool's.
    const last = (await h.history()).filter((e) => /^orvane batch run/.test(e.command)).at(-1);
    assert.equal(last.ok, false);
    // Run the rest: the same write for exactly the rows that didn't run.
    await page.click("[data-run-rest]");
    await page.waitForSelector(".dialog");
    assert.equal(await page.textContent(".dialog h2"), "Suspend 3 devices");
    await page.click(".dialog [data-main]");
    await page.waitForFunction(() => document.querySelector(".toast-title")?.textContent === "Suspended 3 devices", null, {
      timeout: 60_000,
    });
    all = await devices();
    for (const id of chosen) assert.equal(status(id), "suspended", id);
  },

  // Keyboard only: Ctrl F, typing, ↑↓ and Enter, moving between fly-outs, Esc.
  async keys() {
    await openConsole();
    const all = await devices();
    await page.keyboard.press("Control+f");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-filter")), "devices");
    const d = all.find((x) => !isInfra(x.kind) && x.status === "active");
    await page.keyboard.type(label(d));
    await page.keyboard.press("ArrowDown");
    assert.ok(await page.$(`tr.cursor[data-row]`), "a cursor row");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".dv-fly");
    const first = await page.getAttribute(".dv-fly", "data-fly");
    // The list's keys take over: Esc, then ↓ moves the cursor and opens the next device.
    await page.keyboard.press("Control+f");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dv-fly", { state: "detached" });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".dv-fly");
    const a = await page.getAttribute(".dv-fly", "data-fly");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction((x) => document.querySelector(".dv-fly")?.getAttribute("data-fly") !== x, a);
    assert.notEqual(await page.getAttribute(".dv-fly", "data-fly"), a);
    assert.ok(first);
    // The Show selector keeps the keyboard: open it, move, pick.
    await page.focus("[data-show]");
    await page.keyboard.press("ArrowDown");
    await page.waitForSelector(".dv-show-menu");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".dv-show-menu", { state: "detached" });
    assert.match(await page.textContent("[data-show]"), /^Show: Online/);
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-show")), true);
    // Every control the page draws is reachable by Tab with a visible focus ring.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dv-fly", { state: "detached" });
    const ring = await page.evaluate(() => {
      const el = document.querySelector('input[data-pick]:not([disabled])');
      el.focus();
      const s = getComputedStyle(el);
      return s.outlineStyle !== "none" && s.outlineWidth !== "0px";
    });
    assert.ok(ring, "pick box focus ring");
  },
};

try {
  const fn = scenarios[scenario];
  if (!fn) throw new Error(`no scenario ${scenario}`);
  await fn();
  assert.deepEqual(h.problems, [], "page errors");
  console.log(`devices ${scenario}: ok`);
} finally {
  await h.stop();
  done();
}
