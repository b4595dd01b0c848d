// The frame and the Devices page against the real stand-in, driven as a person does (clicks and
// keys): one scenario per run, each with its own stand-in, data folder and console.
//   node frame_faults_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios:
//   profiles     the org's own port profile beats the catalog's of the same name
//   passkey      a fly-out opened while a write waits for its passkey runs nothing over it
//   window       the stand-in's write window carries Resume and Restore, as the page says
//   unreachable  a write that finds control unreachable puts the page in Can't reach control
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { deadline, dialogCommand, firstLine, startConsole, stopChild } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: frame_faults_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(170_000);

// The org's own profiles of two catalog names, as control stores them for the demo org.
const ownProfiles = (seed) => ({
  ...seed,
  profiles: [
    { org: "org_demo", name: "ssh", ports: ["2222"] },
    { org: "org_demo", name: "http", ports: ["8080"] },
  ],
});
const options = {
  profiles: { seed: ownProfiles },
  passkey: { key: "tpm", org: "fleet" },
  window: { key: "tpm", org: "fleet" },
  unreachable: {},
}[scenario];
if (!options) {
  console.error(`frame_faults_test: no scenario ${scenario}`);
  process.exit(2);
}
const h = await startConsole({ standin, devSetup, console: consoleBin, ...options });
const { page } = h;
// Out of time: what the page showed, and everything started here stopped, before the harness's
// own deadline ends the process.
const outOfTime = setTimeout(async () => {
  console.error(`frame_faults ${scenario}: out of time`);
  await page.screenshot({ path: join(artifacts, `frame_faults_${scenario}_failed.png`) }).catch(() => {});
  await h.stop().catch(() => {});
  process.exit(1);
}, 150_000);

const stripCmd = async () => ((await page.textContent("[data-strip-cmd]")) ?? "").trim();
const stripWords = async () => ((await page.textContent("[data-strip-state]")) ?? "").trim();
const commands = async () => (await h.history()).map((e) => e.command);

async function openConsole(row) {
  await page.goto(h.url);
  await page.waitForSelector("main.page", { timeout: 60_000 });
  if ((await page.getAttribute("main.page", "data-page-id")) !== "devices") await page.click('button.menu-item[data-page="devices"]');
  await page.waitForSelector(`tr[data-row="${row}"]`, { timeout: 30_000 });
}

// The list draws only the rows in view: narrow it to the row by its name, then click it.
async function openDevice(id, name) {
  // With a fly-out open the Filter folds into its icon until clicked.
  if (!(await page.isVisible('input[data-filter="devices"]'))) await page.click("[data-filter-icon]");
  await page.fill('input[data-filter="devices"]', name);
  await page.click(`tr[data-row="${id}"]`);
  await page.waitForSelector(`.dv-fly[data-fly="${id}"]`);
}

// Waits for the strip to show a command's answer (not running any more).
async function answered(prefix, ms = 30_000) {
  await page.waitForFunction(
    (p) => {
      const state = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      const cmd = document.querySelector("[data-strip-cmd]")?.textContent ?? "";
      return ["ok", "refused", "pending"].includes(state) && cmd.startsWith(p);
    },
    prefix,
    { timeout: ms },
  );
}

// Holds the development authenticator's lock: a passkey prompt waits until it is let go, as a
// person who hasn't touched the authenticator yet keeps it waiting.
async function holdPasskey() {
  // The authenticator's store takes a record lock on byte 0 of its lock file; a record lock held
  // here (until stdin closes) makes the passkey wait, as another process using the store would.
  const hold = [
    "import fcntl, sys",
    "f = open(sys.argv[1], 'a+')",
    "fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)",
    "print('held', flush=True)",
    "sys.stdin.read()",
  ].join("\n");
  const child = spawn("python3", ["-c", hold, join(h.dataDir, "authenticator.json.lock")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await firstLine(child, "the lock holder");
  return async () => {
    child.stdin.end();
    await stopChild(child);
  };
}

// Where the scenario is, on stderr: a run cut short by its deadline still says how far it got.
const step = (what) => console.error(`frame_faults ${scenario}: ${what}`);

async function shot(name) {
  await page.screenshot({ path: join(artifacts, `frame_faults_${name}.png`) });
}

const scenarios = {
  // The demo org keeps its own ssh and http; its laptop carries ssh. Against the stand-in's
  // profile list, the fly-out's chip and the Add a profile menu show the org's ports.
  async profiles() {
    await openConsole("dev_lap1");
    await openDevice("dev_lap1", "dana-laptop");
    const chip = page.locator(".dv-fly .dv-prof", { hasText: "ssh" });
    await page.waitForFunction(() => /ssh\s*2222/.test(document.querySelector(".dv-fly .dv-prof")?.textContent ?? ""), null, {
      timeout: 20_000,
    }).catch(() => {});
    assert.match((await chip.textContent()) ?? "", /ssh\s*2222/);
    await page.click('.dv-fly orvane-button[data-act="profile-add"]');
    await page.waitForSelector(".dv-prof-menu");
    const http = ((await page.textContent('.dv-prof-menu [data-add-profile="http"]')) ?? "").trim();
    assert.match(http, /^http\s+8080$/);
    const rdp = ((await page.textContent('.dv-prof-menu [data-add-profile="rdp"]')) ?? "").trim();
    assert.match(rdp, /^rdp\s+3389$/, "the catalog's own profiles are still offered");
    assert.equal(await page.$('.dv-prof-menu [data-add-profile="ssh"]'), null, "ssh is on the device already");
    // Adding it shows the org's ports on the card too.
    await page.click('.dv-prof-menu [data-add-profile="http"]');
    await page.waitForSelector('.dialog[data-dialog-op="profile-add"]');
    assert.match(await page.textContent(".dialog"), /it accepts 8080 from what its zone lets in\./);
    await shot("profiles");
    await page.keyboard.press("Escape");
  },

  // Suspend waits for the passkey; opening another device then draws its fly-out from the list
  // and leaves the strip on the waiting write; its device show runs once the write has landed.
  async passkey() {
    await openConsole("dev_laptop_1");
    step("console open");
    await openDevice("dev_laptop_2", "laptop-2");
    step("fly-out open");
    await page.click('.dv-fly orvane-button[data-act="suspend"]');
    const cmd = /^orvane device suspend --device dev_laptop_2/;
    assert.match(await dialogCommand(page, cmd), cmd);
    const release = await holdPasskey();
    step("passkey held");
    try {
      await page.click(".dialog [data-main]");
      await page.waitForFunction(() => /waiting for your passkey/.test(document.querySelector("[data-strip-state]")?.textContent ?? ""), null, {
        timeout: 30_000,
      });
      step("write waits for the passkey");
      await openDevice("dev_laptop_3", "laptop-3");
      await page.waitForTimeout(1500);
      assert.match(await stripCmd(), cmd, "the strip stays on the waiting write");
      assert.match(await stripWords(), /waiting for your passkey/);
      await shot("passkey_wait");
    } finally {
      await release();
    }
    await answered("orvane device show --device dev_laptop_3");
    const ran = await commands();
    const w = ran.findIndex((c) => cmd.test(c));
    const s = ran.findIndex((c) => /^orvane device show --device dev_laptop_3/.test(c));
    assert.ok(w >= 0 && s > w, `the fly-out read its device after the write: ${JSON.stringify(ran)}`);
    assert.equal((await h.history())[w].ok, true, "the write ran with the passkey");
    assert.equal(await page.getAttribute(".dv-fly", "data-fly"), "dev_laptop_3");
  },

  // After one passkey the fleet's 15-minute write window is open. The page says its writes ride
  // it (no passkey on the card); the stand-in agrees: Resume on picked rows and Restore run while
  // the authenticator can't answer at all.
  async window() {
    await openConsole("dev_laptop_1");
    await openDevice("dev_laptop_4", "laptop-4");
    await page.click('.dv-fly orvane-button[data-act="suspend"]');
    await page.waitForSelector('.dialog[data-dialog-op="suspend"]');
    await page.click(".dialog [data-main]");
    await answered("orvane device suspend --device dev_laptop_4");
    assert.equal(await page.getAttribute("[data-strip-state]", "data-strip-state"), "ok");
    // The console opened again reads me show, which now says until when the window is open.
    await openConsole("dev_laptop_1");

    const release = await holdPasskey();
    try {
      await page.fill('input[data-filter="devices"]', "held-desk");
      for (const id of ["dev_held-d_1", "dev_held-d_2"]) await page.click(`input[data-pick="${id}"]`);
      await page.click("orvane-button[data-more]");
      await page.click('orvane-button[data-batch="resume"]');
      await page.waitForSelector('.dialog[data-dialog-op="devices-batch-resume"]');
      const card = (await page.textContent(".dialog")) ?? "";
      assert.doesNotMatch(card, /one passkey/, `the card says the window carries them: ${card}`);
      assert.match(await page.textContent("[data-strip-cmd]"), /orvane batch run --file - · 2 writes/);
      await page.click(".dialog [data-main]");
      await page.waitForFunction(() => document.querySelector(".toast-title")?.textContent === "Resumed 2 devices", null, { timeout: 30_000 });
      assert.match(await page.textContent("[data-strip-cmd]"), /orvane batch run --file - · 2 writes/);
      await shot("window_resume");
      await page.click(".toast-close");

      await page.fill('input[data-filter="devices"]', "");
      await page.click('[data-chip="forgotten"]');
      await page.waitForSelector('[data-restore="dev_gone_1"]');
      await page.click('orvane-button[data-restore="dev_gone_1"]');
      await page.waitForSelector('.dialog[data-dialog-op="restore"]');
      await page.click(".dialog [data-main]");
      await answered("orvane device restore --device dev_gone_1");
      assert.equal(await page.getAttribute("[data-strip-state]", "data-strip-state"), "ok", await stripWords());
    } finally {
      await release();
    }
    const ran = await h.history();
    const batch = ran.filter((e) => e.command.startsWith("orvane batch run"));
    assert.equal(batch.length, 1);
    assert.equal(batch[0].ok, true);
  },

  // Suspend's card is open when control goes away: the write finds it unreachable, and the page
  // shows Can't reach control with its writing levers greyed, and no toast.
  async unreachable() {
    await openConsole("dev_lap1");
    await openDevice("dev_lap1", "dana-laptop");
    await page.click('.dv-fly orvane-button[data-act="suspend"]');
    const cmd = /^orvane device suspend --device dev_lap1/;
    assert.match(await dialogCommand(page, cmd), cmd);
    assert.equal(await page.$("[data-unreachable]"), null);
    await h.stopStandin();
    await page.click(".dialog [data-main]");
    await page.waitForFunction(() => /control unreachable/.test(document.querySelector("[data-strip-state]")?.textContent ?? ""), null, {
      timeout: 60_000,
    });
    await page.waitForSelector("[data-unreachable]", { timeout: 5_000 });
    assert.match(await page.textContent("[data-unreachable]"), /Can’t reach control/);
    assert.equal(await page.$(".dv-fly orvane-button[data-act=\"suspend\"]:not([disabled])"), null, "Suspend is greyed");
    assert.ok(await page.$('.dv-fly orvane-button[data-act="suspend"][disabled]'));
    assert.equal(await page.$("[data-toast]"), null, "no toast for unreachable");
    await shot("unreachable");
  },
};

let failed = false;
try {
  await scenarios[scenario]();
  assert.deepEqual(h.problems, [], "the page logged no errors");
  console.log(`frame_faults ${scenario}: ok`);
} catch (err) {
  failed = true;
  console.error(err);
  await page.screenshot({ path: join(artifacts, `frame_faults_${scenario}_failed.png`) }).catch(() => {});
} finally {
  clearTimeout(outOfTime);
  await h.stop();
  done();
}
process.exit(failed ? 1 : 0);
