// The console's frame in Chromium against the stand-in control plane: one scenario per run, each
// with its own stand-in, data folder and console.
//   node frame_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: frame, session, queue, moved, unreachable, waiting.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { deadline, dialogCommand, startConsole } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: frame_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(150_000);
const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// "waiting": this computer's admin device still waits for an Admin's approval.
const pending = (seed) => ({ ...seed, device_keys: seed.device_keys.map((k) => ({ ...k, status: "pending" })) });
const h = await startConsole({ standin, devSetup, console: consoleBin, seed: scenario === "waiting" ? pending : null });
const { page } = h;

async function openConsole() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 30_000 });
  // The console opens on the Overview; Devices is one click in the side column.
  await page.click('.menu-item[data-page="devices"]');
  await page.waitForSelector('tr[data-row="dev_lap1"]', { timeout: 20_000 });
}

const stripCmd = () => page.textContent("[data-strip-cmd]");
const stripState = () => page.getAttribute("[data-strip-state]", "data-strip-state");
const history = () => h.history();
const commands = async () => (await history()).map((e) => e.command);

// Wraps one bridge method so its answers come back late (the call itself runs at once).
async function slowBridge(method, ms) {
  await page.evaluate(
    ([m, wait]) => {
      const orig = window.OrvaneBridge;
      window.__calls = [];
      window.OrvaneBridge = Object.freeze({
        ...orig,
        [m]: async (...args) => {
          const mark = { method: m, at: Date.now(), done: false };
          window.__calls.push(mark);
          const answer = await orig[m](...args);
          await new Promise((r) => setTimeout(r, wait));
          mark.done = true;
          return answer;
        },
      });
    },
    [method, ms],
  );
}

// Opens the Suspend card for one device through the frame's automation hook (the same
// openDialog a lever calls), or a single-field form with an ⓘ.
async function openSuspend(dev = "dev_lap1") {
  await page.evaluate((d) => window.orvaneFrame.open({ op: "suspend", dev: d, title: "Suspend dana-laptop" }), dev);
  await page.waitForSelector('.dialog[data-dialog-op="suspend"]');
}
async function openForm() {
  await page.evaluate(() =>
    window.orvaneFrame.open({
      op: "suspend",
      kind: "form",
      dev: "dev_lap1",
      title: "A form",
      field: { label: "Name", tip: "The device\u2019s name in lists." },
    }),
  );
  await page.waitForSelector('.dialog[data-dialog="form"]');
}

async function axe(label) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  const res = await page.evaluate(async () => {
    // The whole window: the frame and the page drawn inside it.
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 3) }));
  });
  const serious = res.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(serious, [], `${label}: serious accessibility violations`);
}

const scenarios = {
  // The signed-in console draws the frame: crest, menu, title bar, strip, CLI view, a dialog that
  // traps Tab, and a tip inside it that Esc closes alone.
  async frame() {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await openConsole();
      assert.equal(await page.getAttribute("#root", "data-theme"), scheme);
      assert.equal((await page.textContent(".crest-name")).replace("▾", "").trim(), "Demo Org");
      assert.equal(await page.textContent(".crest-second"), "demo · Owner");
      assert.equal(await page.getAttribute('.menu-item[data-page="devices"]', "aria-current"), "page");
      // Pages that aren't built are drawn disabled; every group is there in order.
      assert.deepEqual(await page.$$eval(".menu-head", (els) => els.map((e) => e.textContent)), [
        "Network",
        "People & access",
        "Org",
      ]);
      assert.equal(await page.getAttribute('.menu-item[data-page="audit"]', "disabled"), "");
      assert.equal(await page.textContent(".page-title"), "Devices");
      // The strip holds the page's read with the org appended.
      assert.match(await stripCmd(), /orvane device list.* --org demo$/);
      assert.equal(await stripState(), "ok");
      assert.match(await page.textContent(".foot-time"), /^Signed in · \d+ h$/);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(artifacts, `frame-devices-${scheme}.png`) });
      if (scheme === "light") await axe("frame");

      await openSuspend();
      const dlgText = await page.textContent(".dialog");
      assert.match(dlgText, /Demo Org \(demo\)/);
      const suspendCmd = /^orvane device suspend --device dev_lap1 --org demo$/;
      assert.match(await dialogCommand(page, suspendCmd), suspendCmd);
      assert.equal(await page.textContent("[data-strip-state] .strip-words"), "waiting for your passkey");
      await page.screenshot({ path: join(artifacts, `frame-dialog-${scheme}.png`) });
      if (scheme === "light") await axe("dialog");
      // Tab and Shift+Tab stay inside the card.
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
        assert.ok(await page.evaluate(() => document.querySelector(".dialog").contains(document.activeElement)), `Tab ${i} left the card`);
      }
      await page.keyboard.press("Escape");
      await page.waitForSelector(".dialog", { state: "detached" });
    }

    // A tip inside a dialog: Esc closes the tip and leaves the dialog open; the next Esc cancels.
    await openForm();
    await page.waitForSelector(".dialog [data-tip]");
    await page.focus(".dialog [data-tip]");
    assert.ok(await page.$eval(".dialog .tip", (t) => t.classList.contains("show")));
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval(".dialog .tip", (t) => t.classList.contains("show")), false);
    assert.ok(await page.$(".dialog"), "the dialog stays open after Esc on its tip");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    // Nothing ran: Esc and Cancel run nothing.
    assert.ok(!(await commands()).some((c) => c.startsWith("orvane device suspend")));

    await page.emulateMedia({ colorScheme: "light" });
    // The CLI view: Ctrl ` toggles it; rows newest first; back returns without reading again.
    const before = (await history()).length;
    await page.keyboard.press("Control+Backquote");
    await page.waitForSelector("[data-cli-rows] .cli-row");
    assert.match(await page.textContent(".cli .crumb"), /^This session · \d+ commands since \d\d:\d\d · read-only$/);
    const first = await page.textContent("[data-cli-rows] .cli-row .cli-cmd .mono");
    const all = await commands();
    assert.equal(first, `$ ${all[all.length - 1]}`);
    await page.screenshot({ path: join(artifacts, "frame-cli-light.png") });
    await page.keyboard.press("Control+Backquote");
    await page.waitForSelector('tr[data-row="dev_lap1"]');
    assert.equal((await history()).length, before, "returning from the CLI view reads nothing");
  },

  // A session code on an answer shows Session ended; signing in again returns to the page.
  async session() {
    await openConsole();
    const ended = await page.evaluate(() => window.OrvaneBridge.Run("session", "end", []));
    assert.equal(ended.ok, true, JSON.stringify(ended));
    await page.keyboard.press("F5");
    await page.waitForSelector('[data-overlay="ended"]', { timeout: 20_000 });
    assert.equal(
      await page.textContent("[data-ended-reason]"),
      "Your session was ended from the CLI, from another console, or by an Admin.",
    );
    assert.equal(await page.textContent(".foot-time"), "Session ended");
    assert.equal(await page.textContent("[data-strip-state] .strip-words"), "ready");
    // Every other key is swallowed: Ctrl ` doesn't open the CLI view.
    await page.keyboard.press("Control+Backquote");
    assert.equal((await page.evaluate(() => window.orvaneFrame.state())).page, "devices");
    await page.screenshot({ path: join(artifacts, "frame-session-ended-light.png") });
    await axe("session ended");
    const n = (await history()).length;
    // The sign-in's own steps on the card (the sign-in screens' button, else the frame's own).
    await page.click('[data-overlay="ended"] #sgn-signin, [data-overlay="ended"] [data-signin]');
    await page.waitForSelector('[data-overlay="ended"]', { state: "detached", timeout: 30_000 });
    await page.waitForSelector('tr[data-row="dev_lap1"]');
    const after = await commands();
    assert.ok(after.slice(n).some((c) => c.startsWith("orvane login")), `no sign-in ran: ${after.slice(n)}`);
    // The page is read again under the new session, and reads fine.
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") === "ok");
    const list = (await history()).slice(n).filter((e) => e.command === "orvane device list");
    assert.equal(list.length, 1, "the page is read once again");
    assert.equal(list[0].ok, true, JSON.stringify(list[0]));
    assert.equal((await page.evaluate(() => window.orvaneFrame.state())).page, "devices");
  },

  // A confirm clicked while the page's timed read is in flight waits, greyed, and runs once after it.
  async queue() {
    await page.clock.install();
    await openConsole();
    await slowBridge("RunReads", 2500);
    // The Devices page reads itself 60 s after its last read: jump past it to the next tick.
    await page.clock.fastForward(61_000);
    await page.clock.fastForward(5_000);
    await page.waitForFunction(() => window.__calls.some((c) => !c.done), null, { timeout: 10_000 });
    const reads = (await history()).length;
    await openSuspend();
    await page.click('.dialog orvane-button[data-main]');
    // A second click on the greyed button does nothing more.
    await page.$eval(".dialog orvane-button[data-main]", (b) => b.click());
    assert.equal(await page.getAttribute(".dialog", "data-queued"), "true");
    assert.ok(await page.$eval(".dialog orvane-button[data-main]", (b) => b.hasAttribute("disabled")));
    assert.ok(!(await commands()).some((c) => c.startsWith("orvane device suspend")), "ran before the read ended");
    await page.waitForSelector(".dialog", { state: "detached", timeout: 10_000 });
    await page.waitForFunction(() => window.__calls.every((c) => c.done));
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
    const all = await commands();
    const runs = all.filter((c) => c.startsWith("orvane device suspend"));
    assert.equal(runs.length, 1, `ran ${runs.length} times: ${all}`);
    const at = all.findIndex((c) => c.startsWith("orvane device suspend"));
    assert.ok(at >= reads, "the write ran after the timed read");
  },

  // Control unreachable: no toast, the strip says so, the cue shows the last load time in the
  // stale colour, and the page waits a minute before its next timed read.
  async unreachable() {
    await openConsole();
    await h.stopStandin();
    await page.keyboard.press("F5");
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") === "refused");
    assert.match(await page.textContent("[data-strip-state] .strip-words"), /^control unreachable · exit 1$/);
    assert.equal(await page.$("[data-toast]"), null, "unreachable raises no toast");
    // The cue settles on the last load time, in the stale colour, once nothing reads.
    await page.waitForFunction(() => {
      const c = document.querySelector("[data-cue]");
      return !!c && c.classList.contains("stale") && /^as of \d\d:\d\d$/.test(c.textContent ?? "");
    });
    const retry = await page.textContent("[data-unreachable] [data-retry]");
    assert.match(retry, /^ · retrying in (1 m|[1-5]?\d s)$/);
    await page.screenshot({ path: join(artifacts, "frame-unreachable-light.png") });
  },

  // An answer that lands after an org reset changes neither the strip, the toast nor the page.
  async moved() {
    await openConsole();
    const stripBefore = await stripCmd();
    await slowBridge("Run", 2000);
    await openSuspend();
    await page.click('.dialog orvane-button[data-main]');
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") === "running");
    assert.match(await stripCmd(), /^orvane device suspend --device dev_lap1/);
    await page.evaluate(() => window.orvaneFrame.orgReset());
    await page.waitForFunction(() => window.__calls.length > 0 && window.__calls.every((c) => c.done));
    await page.waitForTimeout(300);
    // The write was refused by control (no passkey on a software key), yet nothing shows it.
    const last = (await history()).at(-1);
    assert.equal(last.command.startsWith("orvane device suspend"), true);
    assert.equal(last.ok, false);
    assert.equal(await page.$("[data-toast]"), null, "a toast from the org left behind");
    assert.notEqual(await stripState(), "refused");
    assert.ok(!(await stripCmd()).startsWith("orvane device suspend"), `strip shows ${await stripCmd()} (was ${stripBefore})`);
  },

  // An admin device waiting for approval: the console opens read-only with the band under the
  // title bar; reads go on, write levers are greyed with the reason.
  waiting: async () => {
    await openConsole();
    await page.waitForSelector("[data-approval-wait]", { timeout: 20_000 });
    const band = await page.textContent("[data-approval-wait]");
    assert.match(band, /^Writes wait for an Admin to approve this computer/);
    assert.match(band, /reads work now · key [0-9A-Za-z_-]{8}/);
    await page.click('tr[data-row="dev_lap1"]');
    await page.waitForSelector("[data-op]", { timeout: 20_000 });
    const levers = await page.$$eval("[data-op]", (els) =>
      els.map((e) => ({ op: e.getAttribute("data-op"), off: e.hasAttribute("disabled") || e.getAttribute("aria-disabled") === "true", title: e.getAttribute("title") ?? "" })),
    );
    const writes = levers.filter((l) => /suspend|revoke|rename/i.test(l.op));
    assert.ok(writes.length > 0, JSON.stringify(levers));
    for (const l of writes) {
      assert.ok(l.off, `${l.op} is live while writes wait: ${JSON.stringify(levers)}`);
      assert.equal(l.title, "Writes wait for an Admin to approve this computer");
    }
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(artifacts, `frame-waiting-${scheme}.png`) });
    }
    await axe("the approval wait");
  },
};

try {
  const fn = scenarios[scenario];
  if (!fn) throw new Error(`unknown scenario ${scenario}`);
  await fn();
  assert.deepEqual(h.problems, [], "page errors");
  console.log(`frame test ${scenario}: ok`);
} finally {
  await h.stop();
  done();
}
