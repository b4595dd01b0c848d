// The console's frame in Chromium against the stand-in control plane: one scenario per run, each
// with its own stand-in, data folder and console.
//   node frame_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: frame, session, queue, moved, unreachable, waiting.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { assertAxe, deadline, dialogCommand, runScenario, startConsole, testArgs, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = testArgs("frame_test.mjs", [
  "scenario",
  "orvane-standin",
  "orvane-dev-setup",
  "orvane-console",
  "artifacts",
]);
mkdirSync(artifacts, { recursive: true });
const done = deadline(150_000);

// "waiting": this computer's admin device still waits for an Admin's approval.
const pending = (seed) => ({ ...seed, device_keys: seed.device_keys.map((k) => ({ ...k, status: "pending" })) });
// "moved" makes an org reset as a switch would, through the frame hook of the tests' own build of
// the page (the window has no switcher to make one yet).
const h = await startConsole({
  standin,
  devSetup,
  console: consoleBin,
  seed: scenario === "waiting" ? pending : null,
  hook: scenario === "moved",
});
const { page } = h;

async function openConsole() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 30_000 });
  // The console opens on the Overview; Devices is one click in the side column.
  await page.click('.menu-item[data-page="devices"]');
  await page.waitForSelector('tr[data-row="dev_lap1"]', { timeout: 20_000 });
  // Rows may draw before the page's last read has landed: wait for the strip to settle.
  await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, {
    timeout: 20_000,
  });
}

const stripCmd = () => page.textContent("[data-strip-cmd]");
const stripState = () => page.getAttribute("[data-strip-state]", "data-strip-state");
const history = () => h.history();
const commands = async () => (await history()).map((e) => e.command);

// Wraps the page's bridge: every call is logged as it is made ("call"), and the answers of one
// method are held back from the page until release() (logged as "answer" when let through). The
// calls themselves run at once, so the history has them; only the page waits.
async function holdAnswers(method) {
  await page.evaluate((held) => {
    const orig = window.OrvaneBridge;
    const what = (m, args) =>
      m === "RunReads" ? args[0].map((r) => `${r.noun} ${r.verb}`).join(" · ") : m === "Run" || m === "Preview" ? `${args[0]} ${args[1]}` : "";
    window.__log = [];
    let open = false;
    const waiting = [];
    window.__release = () => {
      open = true;
      for (const w of waiting.splice(0)) w();
    };
    const wrapped = {};
    for (const [m, fn] of Object.entries(orig)) {
      if (typeof fn !== "function") continue;
      wrapped[m] = async (...args) => {
        const w = what(m, args);
        window.__log.push({ ev: "call", m, what: w });
        const answer = await fn(...args);
        if (m === held && !open) await new Promise((r) => waiting.push(r));
        if (m === held) window.__log.push({ ev: "answer", m, what: w });
        return answer;
      };
    }
    window.OrvaneBridge = Object.freeze({ ...orig, ...wrapped });
  }, method);
}
const bridgeLog = () => page.evaluate(() => window.__log);
const release = () => page.evaluate(() => window.__release());

// Opens a device's fly-out from its row and a lever in it, as a person does; unless told not to,
// waits for the fly-out's own reads to land first.
async function openLever(act, { dev = "dev_lap1", settle = true } = {}) {
  if (!(await page.$(`.dv-fly[data-fly="${dev}"]`))) await page.click(`tr[data-row="${dev}"]`);
  await page.waitForSelector(`.dv-fly[data-fly="${dev}"] orvane-button[data-act="${act}"]`, { timeout: 30_000 });
  if (settle) {
    await page.waitForFunction(
      () => !document.querySelector(".thread.busy") && document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running",
      null,
      { timeout: 30_000 },
    );
  }
  await page.click(`.dv-fly orvane-button[data-act="${act}"]`);
  await page.waitForSelector(`.dialog[data-dialog-op="${act}"]`);
}
const openSuspend = (opt) => openLever("suspend", opt);

const axe = (label) => assertAxe(page, label);

const scenarios = {
  // The signed-in console draws the frame: crest, menu, title bar, strip, CLI view, a dialog that
  // traps Tab, and a tip inside it that Esc closes alone.
  async frame() {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await openConsole();
      assert.equal(await page.getAttribute("#root", "data-theme"), scheme);
      assert.equal((await page.textContent(".crest-name")).replace("▾", "").trim(), "Demo Org");
      assert.equal(await page.textContent(".crest-second"), "not verified · demo · not registered · Owner");
      assert.equal(await page.getAttribute('.menu-item[data-page="devices"]', "aria-current"), "page");
      // Every group is there in order, and every page is built: none drawn disabled for an Owner.
      assert.deepEqual(await page.$$eval(".menu-head", (els) => els.map((e) => e.textContent)), [
        "Network",
        "People & access",
        "Org",
      ]);
      assert.deepEqual(await page.$$eval(".menu-item[disabled]", (els) => els.map((e) => e.getAttribute("data-page"))), []);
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

    // A tip inside a dialog (Rename's Name): Esc closes the tip and leaves the dialog open; the
    // next Esc cancels.
    await openLever("rename");
    await page.waitForSelector(".dialog [data-tip]");
    await page.focus(".dialog [data-tip]");
    assert.ok(await page.$eval(".dialog .tip", (t) => t.classList.contains("show")));
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval(".dialog .tip", (t) => t.classList.contains("show")), false);
    assert.ok(await page.$(".dialog"), "the dialog stays open after Esc on its tip");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    // Nothing ran: Esc and Cancel run nothing.
    assert.ok(!(await commands()).some((c) => /^orvane device (suspend|set)/.test(c)), JSON.stringify(await commands()));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dv-fly", { state: "detached" });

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
    assert.equal(await page.$("[data-cli-rows]"), null, "the CLI view opened under Session ended");
    assert.equal(await page.getAttribute('.menu-item[data-page="devices"]', "aria-current"), "page");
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
    assert.equal(await page.getAttribute('.menu-item[data-page="devices"]', "aria-current"), "page");
    assert.equal(await page.textContent(".page-title"), "Devices");
  },

  // A confirm clicked while the page's timed read is in flight waits, greyed, and runs once after it.
  // The read's answer is held until the test lets it through, so nothing hangs on the clock.
  async queue() {
    await page.clock.install();
    await openConsole();
    await holdAnswers("RunReads");
    // The Devices page reads itself 60 s after its last read: jump past it to the next tick.
    // Each jump fires a due timer at most once, and a loaded machine may still be landing the
    // page's first reads: step the clock a tick at a time until the timed read has started.
    await page.clock.fastForward(61_000);
    await waitUntil(async () => {
      if (await page.evaluate(() => window.__log.some((e) => e.ev === "call" && e.m === "RunReads"))) return true;
      await page.clock.fastForward(5_000);
      return false;
    }, "the page's timed read", 60_000);
    const timed = (await bridgeLog()).find((e) => e.m === "RunReads").what;
    assert.match(timed, /^device list/, "the timed read is the page's own");
    // Meanwhile a person opens the device and confirms Suspend (the fly-out's own reads are held
    // too).
    await openSuspend({ settle: false });
    await page.click('.dialog orvane-button[data-main]');
    // A second click on the greyed button does nothing more.
    await page.$eval(".dialog orvane-button[data-main]", (b) => b.click());
    assert.equal(await page.getAttribute(".dialog", "data-queued"), "true");
    assert.ok(await page.$eval(".dialog orvane-button[data-main]", (b) => b.hasAttribute("disabled")));
    const suspendCalls = (log) => log.filter((e) => e.ev === "call" && e.m === "Run" && e.what === "device suspend");
    assert.deepEqual(suspendCalls(await bridgeLog()), [], "the write ran while the read was out");
    await release();
    await page.waitForSelector(".dialog", { state: "detached", timeout: 30_000 });
    await page.waitForFunction(() => window.__log.some((e) => e.m === "Run" && e.what === "device suspend"), null, { timeout: 30_000 });
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
    const log = await bridgeLog();
    assert.equal(suspendCalls(log).length, 1, `ran ${suspendCalls(log).length} times: ${JSON.stringify(log)}`);
    const ran = log.indexOf(suspendCalls(log)[0]);
    const readLanded = log.findIndex((e) => e.ev === "answer" && e.what === timed);
    assert.ok(readLanded >= 0 && ran > readLanded, `the write ran after the timed read landed: ${JSON.stringify(log)}`);
    const runs = (await commands()).filter((c) => c.startsWith("orvane device suspend"));
    assert.equal(runs.length, 1, `history: ${runs}`);
  },

  // Control unreachable: no toast, the strip says so, the cue shows the last load time in the
  // stale colour, and the page waits a minute before its next timed read.
  async unreachable() {
    await openConsole();
    // Control goes away only once the page's whole read set has landed: a read still out when it
    // goes would find it unreachable first, and F5 during that read does nothing.
    await waitUntil(async () => (await commands()).includes("orvane device forgotten"), "the Devices reads landed");
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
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
    await openSuspend();
    await holdAnswers("Run");
    await page.click('.dialog orvane-button[data-main]');
    await page.waitForFunction(() => window.__log.some((e) => e.ev === "call" && e.what === "device suspend"), null, { timeout: 30_000 });
    // The bridge call goes out before the strip's redraw lands.
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") === "running", null, {
      timeout: 10_000,
    });
    assert.match(await stripCmd(), /^orvane device suspend --device dev_lap1/);
    await page.evaluate(() => window.orvaneFrame.orgReset());
    await release();
    // The answer has reached the page and the page is done with it: the strip no longer runs it.
    await page.waitForFunction(() => window.__log.some((e) => e.ev === "answer" && e.what === "device suspend"));
    await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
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

await runScenario(h, { artifacts, name: "frame", done }, scenarios, scenario);
