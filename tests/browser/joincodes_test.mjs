// The Join codes page and Add a device in Chromium against the stand-in's fleet org, writes
// stepped up with the passkey of a software TPM.
//   node joincodes_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios:
//   list   — the two tabs against the demo codes (a 3-of-3 code under Used or expired as "used"),
//            Made by, and a device code revoked through its card.
//   create — Add a device from the palette's D with its checks, the card shown once, its QR read back by
//            an independent decoder from a screenshot, a second console joining with the link
//            the card showed and the code's use count rising, and the code absent from the
//            strip, the history and the CLI view.
//   warning — the demo org, not discoverable: a code made there shows the card's warning line.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import jsQR from "jsqr";

import { assertAxe, deadline, dialogCommand, firstLine, runScenario, shots, startConsole, stopChild, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: joincodes_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(280_000);

// The warning scenario runs in the demo org, which isn't discoverable; the others in the fleet org.
const h = await startConsole({ standin, devSetup, console: consoleBin, org: scenario === "warning" ? null : "fleet", key: "tpm" });
const { page } = h;

const text = async (sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
// What the control plane holds, read through the bridge (kept out of the strip and history).
async function peek(noun, verb) {
  const r = await page.evaluate(([n, v]) => window.OrvaneBridge.Peek(n, v, []), [noun, verb]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}
// The rows of the tab shown: code hash → its cells.
async function rows() {
  return page.$$eval("tr[data-code]", (trs) =>
    trs.map((tr) => ({
      hash: tr.dataset.code,
      kind: tr.querySelector(".c-kind")?.textContent.trim(),
      used: tr.querySelector(".c-used")?.textContent.trim(),
      zone: tr.querySelector(".c-zone")?.textContent.trim(),
      expires: tr.querySelector(".c-expires")?.textContent.trim(),
      made: tr.querySelector(".c-made")?.textContent.replace(/\s+/g, " ").trim(),
    })),
  );
}
// A form's command shows in the strip, live; waits for it to match, then gives it.
async function stripCmd(re) {
  await page
    .waitForFunction((src) => new RegExp(src).test(document.querySelector("[data-strip-cmd]")?.textContent ?? ""), re.source, { timeout: 20_000 })
    .catch(() => {});
  return text("[data-strip-cmd]");
}
async function idle() {
  await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, {
    timeout: 60_000,
  });
}
// Opens Join codes from the menu and waits for what the page shows first (its rows by default).
async function openJoinCodes(shown = "tr[data-code]") {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await page.click('.menu-item[data-page="join-codes"]');
  await page.waitForSelector(shown, { timeout: 30_000 });
  await idle();
}
const isActive = (c, now) => !c.revoked && c.used < c.cap && Date.parse(c.expires_at) > now;

const scenarios = {
  async list() {
    await openJoinCodes();
    const codes = await peek("code", "list");
    const now = Date.now();
    const active = codes.filter((c) => isActive(c, now));
    assert.equal(active.length, 2, "the fleet's demo holds two active codes");
    assert.match(await text('[data-tab="active"]'), /^Active 2$/);
    assert.match(await text('[data-tab="used"]'), new RegExp(`^Used or expired ${codes.length - 2}$`));
    assert.deepEqual((await rows()).map((r) => r.hash).sort(), active.map((c) => c.hash).sort());
    assert.match(await text(".jc-foot"), /^2 active/);
    assert.match(await text("[data-strip-cmd]"), /^orvane code list --org fleet$/);
    // Made by: names from people list, an unknown maker by its id.
    const { people } = await peek("people", "list");
    const fleetCode = active.find((c) => c.kind === "fleet");
    const maker = people.find((p) => `user:${p.id}` === fleetCode.created_by);
    assert.ok(maker, "the fleet code's maker is one of the org's people");
    const fleetRow = (await rows()).find((r) => r.hash === fleetCode.hash);
    assert.equal(fleetRow.made, maker.name);
    assert.equal(fleetRow.used, `${fleetCode.used} of ${fleetCode.cap}`);
    assert.match(fleetRow.expires, /^(today \d\d:\d\d|tomorrow \d\d:\d\d|in \d+ days)$/);
    await shots(page, artifacts, "joincodes-active");
    await assertAxe(page, "the Active tab");

    // Used or expired: the 3-of-3 code that still had days to run reads "used".
    await page.click('[data-tab="used"]');
    await page.waitForSelector('[data-tab="used"][aria-selected="true"]');
    const three = codes.find((c) => c.cap === 3 && c.used === 3);
    assert.ok(three && Date.parse(three.expires_at) > now, "the demo's 3-of-3 code hasn't expired");
    const used = await rows();
    const threeRow = used.find((r) => r.hash === three.hash);
    assert.deepEqual([threeRow.used, threeRow.expires], ["3 of 3", "used"]);
    assert.ok(used.some((r) => r.expires === "revoked"));
    assert.ok(used.some((r) => /^expired \d+ [A-Z][a-z]{2}$/.test(r.expires)));
    assert.ok(used.some((r) => r.made === "usr_gone"), "a maker not among the people shows by id");
    assert.equal(await page.$("tr[data-code] input[data-pick]"), null, "only the Active tab picks rows");
    await shots(page, artifacts, "joincodes-used");

    // Revoke the active device code: its card, the passkey, the list read again.
    await page.click('[data-tab="active"]');
    const device = active.find((c) => c.kind === "device");
    await page.click(`tr[data-code="${device.hash}"] orvane-button[data-revoke]`);
    await page.waitForSelector('.dialog[data-dialog-op="code-revoke"]');
    assert.equal(await text("#dlg-title"), `Revoke device code ${device.hash.slice(0, 12)}`);
    assert.match(await text(".dialog-org"), /· the 0 devices that joined with it stay; no new ones\.$/);
    assert.match(await dialogCommand(page, /--hash/), new RegExp(`orvane code revoke --hash ${device.hash}`));
    await shots(page, artifacts, "joincodes-revoke");
    await page.click(".dialog [data-main]");
    await page.waitForSelector(".dialog", { state: "detached" });
    await waitUntil(async () => (await peek("code", "list")).find((c) => c.hash === device.hash)?.revoked === true, "the code revoked");
    await page.waitForSelector(`tr[data-code="${device.hash}"]`, { state: "detached", timeout: 30_000 });
    await idle();
    assert.match(await text("[data-strip-cmd]"), /^orvane code revoke --hash [0-9a-f]{64} --org fleet$/);
    assert.match(await text('[data-tab="active"]'), /^Active 1$/);
    await page.click('[data-tab="used"]');
    await page.waitForSelector(`tr[data-code="${device.hash}"]`);
    assert.equal((await rows()).find((r) => r.hash === device.hash).expires, "revoked");
  },

  async create() {
    await page.goto(h.url);
    await page.waitForSelector("[data-frame]", { timeout: 60_000 });
    await page.click('.menu-item[data-page="join-codes"]');
    await page.waitForSelector("tr[data-code]", { timeout: 30_000 });
    await idle();
    const before = await peek("code", "list");

    // Ctrl K opens the palette; D in its empty box opens Add a device.
    await page.keyboard.press("Control+k");
    await page.waitForSelector("[data-palette] [data-palette-box]");
    await page.keyboard.press("d");
    await page.waitForSelector('.dialog[data-dialog-op="code-create"]', { timeout: 30_000 });
    assert.match(await text("#dlg-title"), /^Add a device to /);
    assert.match(await stripCmd(/--kind device/), /^orvane code create --kind device --cap 1 --ttl 24h --zone default --org fleet$/);
    assert.equal(await text("[data-summary] p"), "1 device · 24 hours · default");

    // Many: the cap field, "Admin only", 30 days; back to one device resets Valid for to 24 hours.
    await page.click("label.jc-choice:has-text('Many (fleet)')");
    await page.waitForSelector("#jc-cap");
    assert.ok(await page.$("[data-admin-only]"));
    assert.equal(await page.inputValue("#jc-cap"), "50");
    await page.click("[data-valid-for] label:has-text('30 days')");
    await page.click("label.jc-choice:has-text('One device')");
    await page.waitForSelector("#jc-cap", { state: "detached" });
    assert.equal(await text("[data-valid-for] label.on"), "24 hours");
    assert.equal(await page.$("[data-admin-only]"), null);

    // A fleet cap of 0 or 01 keeps Create code off; 3 is taken.
    await page.click("label.jc-choice:has-text('Many (fleet)')");
    await page.waitForSelector("#jc-cap");
    for (const bad of ["0", "01"]) {
      await page.fill("#jc-cap", bad);
      await page.waitForFunction(() => document.querySelector(".dialog [data-main]")?.getAttribute("title") === "a fleet code needs a device cap");
      assert.equal(await text(".form-summary .dialog-why"), "a fleet code needs a device cap");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(300);
      assert.ok(await page.$('.dialog[data-dialog-op="code-create"]'), "Enter on a refused form runs nothing");
    }
    await page.fill("#jc-cap", "3");
    await page.waitForFunction(() => document.querySelector(".dialog [data-main]")?.getAttribute("title") === "");
    await page.click("[data-valid-for] label:has-text('24 hours')");
    // The tag picker offers the org's tags as control lists them.
    const tagNames = (await peek("group", "list")).groups.filter((t) => !t.built_in).map((t) => t.name);
    assert.ok(tagNames.length > 0, "the fleet org has tags");
    const offered = () => page.$$eval("#jc-tags option", (os) => os.map((o) => o.value).filter((v) => v !== ""));
    await waitUntil(async () => (await offered()).length > 0, "the tag picker's tags");
    for (const t of await offered()) assert.ok(tagNames.includes(t), `${t} is one of the org's tags`);
    // More options: the port profiles, read on first opening, picked from the profiles picker.
    await page.click("[data-more]");
    await page.click("#jc-profiles");
    await page.click('[data-profile-picker="jc-profiles"] [data-pp-row="ssh"]');
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-profile-picker="jc-profiles"] .pp-pop', { state: "detached" });
    assert.ok(await page.$('.dialog[data-dialog-op="code-create"]'), "Esc closes the picker, not the form");
    assert.equal(await text("[data-summary] p"), "Up to 3 devices · 24 hours · default · ssh");
    assert.match(await stripCmd(/--profiles ssh/), /^orvane code create --kind fleet --cap 3 --ttl 24h --zone default --profiles ssh --org fleet$/);
    await shots(page, artifacts, "joincodes-add");
    await assertAxe(page, "Add a device");
    await page.click(".dialog [data-main]");

    // The card, shown once.
    await page.waitForSelector('.dialog[data-dialog-op="code-card"]', { timeout: 90_000 });
    await page.waitForSelector("[data-qr] svg");
    const code = await text("[data-code-shown]");
    const link = await text("[data-link]");
    assert.match(code, /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/);
    assert.match(link, /^orvane:\/\/invite\?c=[0-9A-Z]{12}&d=orvane-standin&o=org_fleet&u=/);
    assert.equal(await text("[data-join-cmd]"), `orvane join --link "${link}"`);
    assert.match(await text(".jc-card .dialog-org"), /^For up to 3 devices in .+ · zone default$/);
    assert.match(await text("[data-shown-once]"), /^Shown once · expires (today|tomorrow) \d\d:\d\d, or when 3 devices join$/);
    assert.equal(await page.$("[data-warning]"), null, "the fleet org is discoverable: no warning");
    // The installer: Linux in this web view, its line from the release store, never the code.
    assert.ok(await page.$("[data-install]"), "the stand-in's install set passes every check");
    assert.equal(await text("[data-install] label.on"), "Linux");
    const line = await text("[data-install-line]");
    assert.match(line, /^curl -fsSLO https:\/\/releases\.orvane\.net\/agent\/[0-9.]+\/get\.sh /);
    assert.ok(!line.includes(code) && !line.includes("orvane://"));
    assert.match(await text("[data-download]"), /^Download get\.sh$/);
    await shots(page, artifacts, "joincodes-card");
    await assertAxe(page, "the card");

    // The QR, photographed and read back by an independent decoder.
    const png = await page.locator("[data-qr]").screenshot();
    const img = await page.evaluate(async (b64) => {
      const im = new Image();
      im.src = `data:image/png;base64,${b64}`;
      await im.decode();
      const c = document.createElement("canvas");
      c.width = im.width;
      c.height = im.height;
      const g = c.getContext("2d");
      g.drawImage(im, 0, 0);
      return { w: im.width, h: im.height, data: Array.from(g.getImageData(0, 0, im.width, im.height).data) };
    }, png.toString("base64"));
    const read = jsQR(Uint8ClampedArray.from(img.data), img.w, img.h);
    assert.ok(read, "the QR decodes");
    assert.equal(read.data, link, "the QR reads back the link");

    // The strip keeps code create without its result; nothing of the code reaches it.
    const compact = code.replaceAll("-", "");
    const strip = await text("[data-strip]");
    assert.match(await text("[data-strip-cmd]"), /^orvane code create --kind fleet --cap 3 --ttl 24h --zone default --profiles ssh --org fleet$/);
    for (const s of [code, compact, link]) assert.ok(!strip.includes(s), `the strip holds ${s}`);

    // Done forgets the code; the new code is listed with its hash, 0 of 3.
    await page.click(".dialog [data-main]");
    await page.waitForSelector(".dialog", { state: "detached" });
    assert.ok(!(await page.content()).includes(compact) && !(await page.content()).includes(code), "the window forgot the code");
    const after = await peek("code", "list");
    const made = after.find((c) => !before.some((b) => b.hash === c.hash));
    assert.ok(made, "a new code is listed");
    await page.waitForSelector(`tr[data-code="${made.hash}"]`);
    assert.equal((await rows()).find((r) => r.hash === made.hash).used, "0 of 3");

    // A second console joins with the link the card showed: the code's use count rises.
    const joined = await joinWith(link);
    assert.ok(joined.ok, `the join: ${JSON.stringify(joined)}`);
    await waitUntil(async () => (await peek("code", "list")).find((c) => c.hash === made.hash)?.used === 1, "the use counted");
    const devices = await peek("device", "list");
    const dev = devices.find((d) => d.join_code && Buffer.from(d.join_code, "base64").toString("hex") === made.hash);
    assert.ok(dev, "the device that joined is in the org");
    assert.deepEqual([dev.status, dev.zone, dev.profiles], ["active", "default", ["ssh"]]);
    await page.keyboard.press("F5");
    await page.waitForFunction((h) => document.querySelector(`tr[data-code="${h}"] .c-used`)?.textContent.trim() === "1 of 3", made.hash, {
      timeout: 30_000,
    });

    // The history and the CLI view carry the command line only.
    const hist = JSON.stringify(await h.history());
    assert.ok(hist.includes("orvane code create --kind fleet"), "the create is in the history");
    for (const s of [code, compact, link]) assert.ok(!hist.includes(s), `the history holds ${s}`);
    await page.keyboard.press("Control+Backquote");
    await page.waitForSelector("[data-cli-rows] .cli-row");
    const cli = await text("[data-cli-rows]");
    assert.match(cli, /orvane code create --kind fleet/);
    for (const s of [code, compact, link]) assert.ok(!cli.includes(s), `the CLI view holds ${s}`);
  },

  // The demo org isn't discoverable: control makes the code and warns, and the card says the
  // link and QR won't work yet, with who turns it on.
  async warning() {
    await openJoinCodes('[data-page="join-codes"] [data-empty]');
    const settings = await peek("org", "settings");
    assert.notEqual(settings.discoverable, true, "the demo org isn't discoverable");
    await page.click('[data-page="join-codes"] [data-empty] orvane-button');
    await page.waitForSelector('.dialog[data-dialog-op="code-create"]', { timeout: 30_000 });
    assert.match(await stripCmd(/--kind device/), /^orvane code create --kind device --cap 1 --ttl 24h --zone \S+ --org demo$/);
    await page.keyboard.press("Enter");
    await page.waitForSelector('.dialog[data-dialog-op="code-card"]', { timeout: 90_000 });
    await page.waitForSelector("[data-qr] svg");
    const demo = ((await peek("me", "show")).orgs ?? []).find((o) => o.handle === "demo");
    assert.ok(demo?.name, "the demo org has its display name");
    const warn = await page.$eval("[data-warning]", (el) => {
      const tip = el.querySelector('[role="tooltip"]')?.textContent?.trim() ?? "";
      const line = el.cloneNode(true);
      line.querySelector(".tip-host")?.remove();
      return { line: line.textContent.replace(/\s+/g, " ").trim(), tip };
    });
    assert.deepEqual(warn, { line: `${demo.name} isn’t discoverable, so the link and QR won’t work yet.`, tip: "An Owner turns it on in Settings." });
    // The code is still made, and shown once.
    assert.match(await text("[data-code-shown]"), /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/);
    await shots(page, artifacts, "joincodes-card-warning");
    await assertAxe(page, "the card with its warning");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    await page.waitForSelector("tr[data-code]", { timeout: 30_000 });
  },
};

// Joins with the link through a second console of its own (its own profile folder and
// development authenticator, the same software TPM), as a person pasting it would.
async function joinWith(link) {
  const dir = mkdtempSync(join(tmpdir(), "orvane-join-"));
  const env = {
    ...h.env,
    HOME: join(dir, "home"),
    XDG_CONFIG_HOME: join(dir, "home", ".config"),
    XDG_DATA_HOME: join(dir, "home", ".local", "share"),
    ORVANE_DEV_AUTHENTICATOR: join(dir, "authenticator.json"),
  };
  delete env.ORVANE_PROFILE;
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  mkdirSync(env.XDG_DATA_HOME, { recursive: true });
  const child = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  try {
    const url = new URL(await firstLine(child, "orvane-console (joining)"));
    const post = async (method, args) => {
      const r = await fetch(new URL(`/bridge/${method}`, url), {
        method: "POST",
        headers: { "X-Orvane-Token": url.searchParams.get("token") ?? "", "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return r.json();
    };
    await post("Start", []);
    const card = await post("JoinCard", [link]);
    assert.ok(!card.error, `the join card: ${card.error}`);
    assert.equal(card.org, "org_fleet");
    return await post("JoinLink", [link, "Scanner Seven", card]);
  } finally {
    await stopChild(child);
    rmSync(dir, { recursive: true, force: true });
  }
}

await runScenario(h, { artifacts, name: "joincodes", done }, scenarios, scenario);
