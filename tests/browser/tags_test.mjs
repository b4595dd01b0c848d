// The Tags page in Chromium against the stand-in's fleet org: the list checked against what the
// control plane holds, a tag's panel, a tag added (refused by control as one edit from a tag
// another admin just added, then Add anyway), put on 3 picked devices in one call from the
// Devices bar after its dry runs, then deleted after its dry run; screenshots light and dark.
//   node tags_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: flow.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";

import { assertAxe, deadline, dialogCommand, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: tags_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const shotsDir = process.env.ORVANE_SHOTS ?? artifacts;
const done = deadline(290_000);

const h = await startConsole({ standin, devSetup, console: consoleBin, org: "fleet", key: "tpm" });
const { page } = h;

const text = async (sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
const idle = () =>
  page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, {
    timeout: 60_000,
  });
// What the control plane holds, read through the bridge (kept out of the strip).
async function peek(noun, verb, flags = []) {
  const r = await page.evaluate(([n, v, f]) => window.OrvaneBridge.Peek(n, v, f), [noun, verb, flags]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}
const tagsHeld = async () => (await peek("group", "list")).groups;
const mainButton = (op) => `.dialog[data-dialog-op="${op}"] [data-main]`;
async function mainWhenOn(op) {
  await page.waitForSelector(`${mainButton(op)}:not([disabled])`, { timeout: 30_000 }).catch(async (err) => {
    throw new Error(`${op}: ${err.message}\nthe card: ${await page.textContent(".dialog").catch(() => "none")}`);
  });
}
async function mainOff(op, why) {
  await page.waitForFunction(
    ([sel, w]) => {
      const b = document.querySelector(sel);
      return !!b && b.hasAttribute("disabled") && (b.getAttribute("title") ?? "") === w;
    },
    [mainButton(op), why],
    { timeout: 30_000 },
  ).catch(async (err) => {
    throw new Error(`${op} off with ${why}: ${err.message}\nthe card: ${await page.textContent(".dialog").catch(() => "none")}`);
  });
}
const groupCalls = async (verb) => (await h.history()).filter((e) => e.command.startsWith(`orvane group ${verb} `) && !e.command.includes("--dry-run"));

const scenarios = {
  async flow() {
    await page.goto(h.url);
    await page.waitForSelector("[data-frame]", { timeout: 60_000 });
    await page.click('.menu-item[data-page="tags"]');
    await page.waitForSelector('tr[data-tag="finance"]', { timeout: 30_000 });
    await idle();

    // The list as control holds it: custom tags as read, built-in last, badges and uses.
    const held = await tagsHeld();
    const custom = held.filter((t) => !t.built_in);
    assert.ok(custom.length >= 4, "the fleet org has its demo tags");
    const rows = await page.$$eval("tr[data-tag]", (els) => els.map((e) => e.getAttribute("data-tag")));
    assert.deepEqual(rows, [...custom.map((t) => t.name), ...held.filter((t) => t.built_in).map((t) => t.name)]);
    const finance = held.find((t) => t.name === "finance");
    assert.equal(await text('tr[data-tag="finance"] td:nth-child(2)'), String(finance.devices));
    const financeRules = finance.rules_from + finance.rules_to;
    assert.ok(financeRules >= 1, "a rule comes from finance");
    assert.equal(await text('tr[data-tag="finance"] td:nth-child(3)'), financeRules === 1 ? "1 rule" : `${financeRules} rules`);
    assert.equal(await text('tr[data-tag="build"] td:nth-child(4)'), "Techs");
    assert.equal(await text('tr[data-tag="all"] td:nth-child(4)'), "Built in");
    assert.ok(await page.$('tr[data-tag="printers"] td.tg-orphan'), "a tag a rule needs and no device carries is drawn as a warning");
    assert.equal(await text("[data-foot]"), `${custom.length} tags`);
    // The chips and the Filter.
    await page.click('[data-seg="techs"]');
    assert.deepEqual(await page.$$eval("tr[data-tag]", (els) => els.map((e) => e.getAttribute("data-tag"))), custom.filter((t) => t.techs_may_apply).map((t) => t.name));
    await page.click('[data-seg="all"]');
    await page.fill('input[data-filter="tags"]', "rule");
    assert.deepEqual(await page.$$eval("tr[data-tag]", (els) => els.map((e) => e.getAttribute("data-tag"))), ["finance", "build", "laptops", "printers"].filter((n) => custom.some((t) => t.name === n && t.rules_from + t.rules_to > 0)));
    await page.fill('input[data-filter="tags"]', "");

    // A tag's panel: the certificate meter and its uses.
    await page.click('tr[data-tag="finance"]');
    await page.waitForSelector('[data-panel="finance"] [data-meter]');
    const show = await peek("group", "show", [{ name: "name", value: "finance" }]);
    const carry = show.device_list.filter((d) => d.cert_carries).length;
    assert.equal(await text('[data-panel="finance"] [data-meter]'), `${carry} of ${show.device_list.length}`);
    assert.match(await text('[data-panel="finance"] [data-section="uses"]'), /r-101 443\/tcp/);
    await shots(page, shotsDir, "tags-panel");
    await assertAxe(page, "tags page with a panel");
    // Delete a tag a rule uses: its dry run is refused and says what uses it.
    await page.click('[data-panel="finance"] [data-op="tag-delete"]');
    await page.waitForSelector('[data-dry="refused"]');
    const financeUses = (await peek("rule", "list"))
      .filter((r) => [...(r.from_groups ?? []), ...(r.to_groups ?? [])].includes("finance"))
      .map((r) => r.id)
      .sort();
    assert.ok(financeUses.includes("r-101"), "the fleet's rule r-101 comes from finance");
    assert.equal(await text('[data-dry="refused"]'), financeUses.map((id) => `Used by rule ${id}`).join(""));
    assert.ok(await page.$eval(mainButton("tag-delete"), (b) => b.hasAttribute("disabled")));
    assert.match(await text("[data-strip-cmd]"), /^orvane group delete --name finance --dry-run/);
    await page.click(".dialog [data-cancel]");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-panel]", { state: "detached" });

    // Another admin adds "kiosk" meanwhile: this page's list doesn't know it yet.
    const other = await page.evaluate(() => window.OrvaneBridge.Run("group", "create", [{ name: "name", value: "kiosk" }]));
    assert.ok(other.ok, `another admin's tag: ${other.error}`);
    // Add a tag: the name rule first, then "kiosks", which control refuses as one edit from kiosk.
    await page.click('[data-op="tag-add"]');
    await page.waitForSelector('.dialog[data-dialog="form"][data-dialog-op="tag-add"]');
    await mainOff("tag-add", "a name is required");
    await page.keyboard.type("1kiosk");
    await mainOff("tag-add", "Lowercase, digits and dashes");
    await page.fill("#tg-name", "");
    await page.keyboard.type("kiosks");
    await mainWhenOn("tag-add");
    assert.equal(await text(mainButton("tag-add")), "Add");
    await page.click(mainButton("tag-add"));
    await page.waitForSelector('.dialog[data-dialog="card"][data-dialog-op="tag-add"]');
    assert.equal(await text(".dialog .tg-named"), "kiosks");
    assert.match(await dialogCommand(page, /--name kiosks/), /^orvane group create --name kiosks/);
    await page.click(mainButton("tag-add"));
    await page.waitForSelector("[data-toast]", { timeout: 60_000 });
    assert.match(await text("[data-toast]"), /one edit from "kiosk"/);
    assert.ok(!(await tagsHeld()).some((t) => t.name === "kiosks"), "the refused tag isn't there");
    await page.click("[data-toast] .toast-close");
    // The list read again: now the form says how close it is and offers Add anyway.
    await page.waitForSelector('tr[data-tag="kiosk"]');
    await page.click('[data-op="tag-add"]');
    await page.waitForSelector("#tg-name");
    await page.keyboard.type("kiosks");
    await page.waitForSelector('[data-near-miss="kiosk"]');
    assert.equal(await text('[data-near-miss="kiosk"]'), "Close to kiosk");
    await mainWhenOn("tag-add");
    // The button's words follow the form's redraw; wait for them rather than race it.
    await waitUntil(async () => (await text(mainButton("tag-add"))) === "Add anyway", "Add anyway on the button");
    await shots(page, shotsDir, "tags-add");
    await page.click(mainButton("tag-add"));
    await page.waitForSelector('.dialog[data-dialog="card"][data-dialog-op="tag-add"]');
    assert.match(await dialogCommand(page, /--confirm/), /^orvane group create --name kiosks --confirm( true)?( |$)/);
    await page.click(mainButton("tag-add"));
    // The new tag's panel opens.
    await page.waitForSelector('[data-panel="kiosks"] [data-meter]', { timeout: 60_000 });
    assert.equal(await text('[data-panel="kiosks"] [data-meter]'), "0 of 0");
    assert.ok((await tagsHeld()).some((t) => t.name === "kiosks"));

    // Tags on 3 picked devices from the Devices bar.
    await page.click('.menu-item[data-page="devices"]');
    await page.waitForSelector("input[data-pick]", { timeout: 30_000 });
    await idle();
    // Three untagged active endpoints among the rows drawn.
    const untagged = new Set(
      (await peek("device", "list")).filter((d) => d.status === "active" && d.kind === "endpoint" && !(d.groups ?? []).length).map((d) => d.id),
    );
    const drawn = await page.$$eval("input[data-pick]:not([disabled])", (els) => els.map((e) => e.getAttribute("data-pick")));
    const three = drawn.filter((id) => untagged.has(id)).slice(0, 3).map((id) => ({ id }));
    assert.equal(three.length, 3, "three untagged active endpoints in the fleet");
    for (const d of three) {
      await page.locator(`input[data-pick="${d.id}"]`).scrollIntoViewIfNeeded();
      await page.click(`input[data-pick="${d.id}"]`);
    }
    await page.click('[data-op="tag-members"]');
    await page.waitForSelector('.dialog[data-dialog="form"] #tg-members-tag');
    assert.equal(await text("#dlg-title"), "Tags · 3");
    // The first listed tag is chosen and its dry run runs; then printers: a rule opens to them.
    await page.selectOption("#tg-members-tag", "printers");
    await page.waitForSelector("[data-effect]");
    await waitUntil(async () => (await text("[data-effect]")) === "Opens rule r-103 to themApplies at each device’s next check-in", "printers' effect", 30_000)
      .catch(async (e) => assert.fail(`${e.message}: ${await text("[data-effect]")}`));
    // Remove kiosks from devices that don't carry it: nothing changes.
    await page.selectOption("#tg-members-tag", "kiosks");
    await page.click('[data-mode="remove"]');
    await mainOff("tag-members-remove", "nothing changes");
    await page.click('[data-mode="add"]');
    await mainWhenOn("tag-members");
    assert.equal(await text("[data-effect]"), "Applies at each device’s next check-in");
    assert.equal(await text(mainButton("tag-members")), "Add to 3");
    await shots(page, shotsDir, "tags-on-devices");
    await page.click(mainButton("tag-members"));
    await page.waitForSelector('.dialog[data-dialog="card"][data-dialog-op="tag-members"]');
    assert.equal(await text("#dlg-title"), "Add kiosks");
    assert.deepEqual(await page.$$eval(".dialog [data-members] li", (els) => els.length), 3);
    const before = (await groupCalls("add")).length;
    await page.click(mainButton("tag-members"));
    await page.waitForSelector(".dialog", { state: "detached" });
    await waitUntil(async () => (await groupCalls("add")).length === before + 1, "the group add call", 60_000);
    const calls = await groupCalls("add");
    assert.equal(calls.length, before + 1, "one call for all three");
    assert.ok(calls.at(-1).ok, calls.at(-1).error);
    assert.match(calls.at(-1).command, new RegExp(`--name kiosks --device ${three.map((d) => d.id).join(",")}`));
    const after = await peek("device", "list");
    for (const d of three) assert.ok(after.find((x) => x.id === d.id).groups.includes("kiosks"), `${d.id} carries kiosks`);
    await waitUntil(async () => (await page.$$("input[data-pick]:checked")).length === 0, "the pick cleared");

    // Delete kiosks after its dry run.
    await page.click('.menu-item[data-page="tags"]');
    await page.waitForSelector('tr[data-tag="kiosks"]');
    await idle();
    assert.equal(await text('tr[data-tag="kiosks"] td:nth-child(2)'), "3");
    await page.click('tr[data-tag="kiosks"]');
    await page.waitForSelector('[data-panel="kiosks"] [data-meter]');
    assert.equal(await text('[data-panel="kiosks"] [data-meter]'), "0 of 3");
    await shots(page, shotsDir, "tags-list");
    // Techs can apply: its card, then the row's badge.
    await page.click('[data-panel="kiosks"] input[data-techs="kiosks"]');
    await page.waitForSelector('.dialog[data-dialog-op="tag-techs"]');
    assert.equal(await text("#dlg-title"), "Techs can apply");
    assert.equal(await text(mainButton("tag-techs")), "Allow");
    assert.match(await dialogCommand(page, /--techs/), /^orvane group set --name kiosks --techs( true)?( |$)/);
    await page.click(mainButton("tag-techs"));
    await page.waitForFunction(() => document.querySelector('tr[data-tag="kiosks"] td:nth-child(4)')?.textContent.trim() === "Techs", null, { timeout: 60_000 });
    assert.ok((await tagsHeld()).find((t) => t.name === "kiosks").techs_may_apply);
    await page.click('[data-panel="kiosks"] [data-op="tag-delete"]');
    await page.waitForSelector('[data-dry="passed"]');
    assert.equal(await text('[data-dry="passed"]'), "Comes off 3 devicesOld certs blocked as each updates");
    assert.match(await text("[data-strip-cmd]"), /^orvane group delete --name kiosks --dry-run/);
    await mainWhenOn("tag-delete");
    await page.click(mainButton("tag-delete"));
    await page.waitForSelector('tr[data-tag="kiosks"]', { state: "detached", timeout: 60_000 });
    assert.ok(!(await page.$('[data-panel="kiosks"]')), "the panel closed");
    assert.ok(!(await tagsHeld()).some((t) => t.name === "kiosks"));
    const gone = await peek("device", "list");
    for (const d of three) assert.ok(!gone.find((x) => x.id === d.id).groups.includes("kiosks"), `${d.id} no longer carries kiosks`);
  },
};

await runScenario(h, { artifacts, name: "tags", done }, scenarios, scenario);
