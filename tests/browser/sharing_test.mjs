// The Sharing page in Chromium with two consoles on one stand-in: A signed in to the fleet org, B
// to the demo org. A's offer is refused by B's intake; B allows A in Settings; A offers again and
// it is delivered; B sees it in Needs you and Received and accepts it for its own tag; A sees it
// Active and delivered; A revokes and B's row goes.
//   node sharing_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: exchange.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";

import { assertAxe, deadline, dialogCommand, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: sharing_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(290_000);

// What a person reads: cells and lines apart.
const text = async (page, sel) => {
  const el = await page.$(sel);
  return el ? (await el.evaluate((e) => e.innerText)).replace(/\s+/g, " ").trim() : "";
};
async function peek(page, noun, verb, flags = []) {
  const r = await page.evaluate(([n, v, f]) => window.OrvaneBridge.Peek(n, v, f), [noun, verb, flags]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}
async function idle(page) {
  await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, {
    timeout: 60_000,
  });
}
async function main(page, op) {
  await page
    .waitForSelector(`.dialog[data-dialog-op="${op}"] [data-main]:not([disabled])`, { timeout: 30_000 })
    .catch(async (err) => {
      throw new Error(`${op}: ${err.message}\nthe card: ${await page.textContent(".dialog").catch(() => "none")}`);
    });
  await page.click(`.dialog[data-dialog-op="${op}"] [data-main]`);
}
async function toast(page) {
  await page.waitForSelector("[data-toast]", { timeout: 60_000 });
  return text(page, "[data-toast]");
}
async function openSharing(page) {
  await page.click('.menu-item[data-page="sharing"]');
  await page.waitForSelector('[data-page="sharing"]');
  await idle(page);
}
// F5 reads the page again, as a person does.
async function reread(page) {
  await page.keyboard.press("F5");
  await idle(page);
}
const rowOf = (id) => `tr[data-grant="${id}"]`;

// A's tag "web" has its one device in the fleet's shareable zone; B's own tag "ops" one device.
const seed = (s) => ({
  ...s,
  groups: [
    { org: "org_fleet", name: "web" },
    { org: "org_demo", name: "ops" },
  ],
  devices: [
    { id: "dev_fweb1", org: "org_fleet", name: "web-1", kind: "endpoint", status: "active", zone: "servers", groups: ["web"] },
    { id: "dev_dops1", org: "org_demo", name: "ops-1", kind: "endpoint", status: "active", zone: "default", groups: ["ops"] },
  ],
});

let a;
let b;
const scenarios = {
  async exchange() {
    const pa = a.page;
    const pb = b.page;
    // The seed this needs: B takes offers only from the orgs it allows, and none yet.
    const intake = await peek(pb, "grant", "intake show");
    assert.equal(intake.mode, "allowed");
    assert.deepEqual(intake.allowed, []);
    assert.ok((await peek(pa, "group", "show", [{ name: "name", value: "web" }])).device_list.every((d) => d.zone === "servers"));

    // A: Sharing, Given. Northwind's share and offer wait in Received.
    await openSharing(pa);
    await pa.waitForSelector('[data-panel="network-access"]');
    await pa.click('[data-tab="received"]');
    await pa.waitForSelector('[data-list="received"] tr[data-grant="grt_nw_erp"]');
    assert.match(await text(pa, rowOf("grt_nw_erp")), /Northwind Traders not verified .*northwind\.orvane\.net erp · 443\/tcp, 8443\/tcp laptops Active/);
    assert.match(await text(pa, rowOf("grt_nw_backup")), /backup · 873\/tcp Offered Review/);
    await pa.click('[data-tab="given"]');

    // Offer access: every check in order, the tag's devices ticked or struck through.
    await pa.click('orvane-button[data-op="grant-offer"]');
    await pa.waitForSelector('.dialog[data-dialog-op="grant-offer"]');
    await waitUntil(async () => (await text(pa, ".dialog .dialog-why")) === "the partner org is required", "the first check");
    await pa.type('.dialog [data-field="to"]', "demo", { delay: 20 });
    await waitUntil(async () => (await text(pa, ".dialog .dialog-why")) === "a tag is required", "the tag check");
    await pa.selectOption("#sh-tag", "finance");
    await pa.waitForSelector('[data-offer-devices] li[data-shareable="false"]');
    await pa.type('.dialog [data-field="ports"]', "443/tcp", { delay: 20 });
    const finance = (await peek(pa, "group", "show", [{ name: "name", value: "finance" }])).device_list;
    const zones = await peek(pa, "fwzone", "list");
    const shareable = new Set((Array.isArray(zones) ? zones : zones.zones).filter((z) => z.shareable).map((z) => z.name));
    const outside = finance.filter((d) => !shareable.has(d.zone)).map((d) => d.name);
    assert.ok(outside.length > 1, "finance has devices outside the shareable zone");
    const why = `${outside.join(", ")} aren\u2019t in a shareable zone`;
    await waitUntil(async () => (await text(pa, ".dialog .dialog-why")) === why, "the shareable check");
    assert.equal(await text(pa, "[data-outside]"), why);
    assert.equal(await pa.$$eval('[data-offer-devices] li[data-shareable="false"] .sh-struck', (els) => els.length), outside.length);
    await pa.selectOption("#sh-tag", "web");
    await pa.waitForSelector('[data-offer-devices] li[data-device="web-1"][data-shareable="true"]');
    await pa.click('[data-until="7d"]');
    await waitUntil(async () => (await text(pa, ".dialog .dialog-why")) === "", "a form that may run");
    // A form's command stands in the strip, live.
    await waitUntil(async () => /--ttl 7d/.test(await text(pa, "[data-strip-cmd]")), "the form's command in the strip");
    assert.match(await text(pa, "[data-strip-cmd]"), /^orvane grant offer --grantee demo --groups web --ports 443\/tcp --ttl 7d/);
    await shots(pa, artifacts, "sharing-offer");
    await main(pa, "grant-offer");
    // B's intake refuses it: recorded here, not delivered.
    assert.match(await toast(pa), /Not delivered.*Demo Org doesn\u2019t accept offers from Fleet Works\. Ask them to add you; Orvane sends the offer again each day\./);
    await idle(pa);
    const refused = (await peek(pa, "grant", "list")).find((g) => g.role === "grantor" && g.delivery.startsWith("refused"));
    assert.ok(refused, "the refused offer is kept");
    await pa.waitForSelector(rowOf(refused.id));
    assert.match(await text(pa, `${rowOf(refused.id)} [data-col="delivery"]`), /^Refused/);
    assert.deepEqual(await peek(pb, "grant", "pending"), { incoming_offers: [] });

    // B allows A in Settings' Sharing intake.
    await pb.click('.menu-item[data-page="settings"]');
    await pb.waitForSelector("[data-settings]");
    await pb.click('[data-sec="intake"]');
    await idle(pb);
    await pb.click('orvane-button[data-op="intake-allow"]');
    await pb.type('.dialog [data-field="org"]', "fleet", { delay: 20 });
    await pb.waitForSelector(".dialog [data-partner-name]");
    await main(pb, "intake-allow");
    await pb.waitForSelector('.dialog[data-dialog-op="intake-allow"][data-dialog="card"]');
    await main(pb, "intake-allow");
    await pb.waitForSelector('[data-partner="fleet"]');

    // A offers again: delivered.
    await pa.click('orvane-button[data-op="grant-offer"]');
    await pa.waitForSelector('.dialog[data-dialog-op="grant-offer"]');
    await pa.type('.dialog [data-field="to"]', "demo", { delay: 20 });
    await pa.selectOption("#sh-tag", "web");
    await pa.type('.dialog [data-field="ports"]', "443/tcp", { delay: 20 });
    await pa.waitForSelector('[data-offer-devices] li[data-device="web-1"]');
    await main(pa, "grant-offer");
    await idle(pa);
    const given = (await peek(pa, "grant", "list")).find((g) => g.role === "grantor" && g.delivery === "delivered" && g.peer.handle === "demo");
    assert.ok(given, "the second offer was delivered");
    await pa.waitForSelector(rowOf(given.id));
    assert.match(await text(pa, rowOf(given.id)), /Demo Org not verified demo group web · 443\/tcp — Offered until .* Delivered Withdraw/);

    // B: the offer in Needs you, then Received; accepted for its own tag.
    await pb.click('.menu-item[data-page="overview"]');
    await pb.waitForSelector('[data-need="offers"]', { timeout: 60_000 });
    assert.match(await text(pb, '[data-need="offers"]'), /1 offer to review Fleet Works offers access · Sharing, Received/);
    await pb.click('[data-need-button="offers"]');
    await pb.waitForSelector(`[data-list="received"] ${rowOf(given.id)}`);
    assert.match(await text(pb, rowOf(given.id)), /Fleet Works not verified .*fleet\.orvane\.net web · 443\/tcp Offered Review/);
    await pb.click(`${rowOf(given.id)} td`);
    await pb.waitForSelector(`[data-panel="${given.id}"]`);
    assert.match(await text(pb, `[data-panel="${given.id}"]`), /waiting for you/);
    await shots(pb, artifacts, "sharing-offer-received");
    await pb.click(`[data-panel="${given.id}"] [data-act="accept"]`);
    await pb.waitForSelector('.dialog[data-dialog-op="grant-accept"][data-dialog="form"]');
    assert.equal(await text(pb, "[data-effect]"), "Nobody uses it until you pick a tag");
    const own = (await peek(pb, "group", "list")).groups.map((t) => t.name);
    assert.ok(own.includes("ops"), `B's own tags: ${own.join(", ")}`);
    await waitUntil(async () => (await pb.$$eval("#sh-who option", (os) => os.map((o) => o.value))).includes("ops"), "ops in the picker");
    await pb.selectOption("#sh-who", "ops");
    await waitUntil(async () => (await text(pb, "[data-effect]")) === "1 device tagged ops", "the effect line");
    await waitUntil(async () => /--groups ops/.test(await text(pb, "[data-strip-cmd]")), "the form's command in the strip");
    assert.match(await text(pb, "[data-strip-cmd]"), new RegExp(`^orvane grant accept --id ${given.id} --groups ops`));
    await main(pb, "grant-accept");
    await pb.waitForSelector('.dialog[data-dialog-op="grant-accept"][data-dialog="card"]');
    assert.equal(await text(pb, "#dlg-title"), "Accept a share");
    assert.equal(await text(pb, "[data-accept-item]"), "Fleet Works, web for ops");
    assert.match(await dialogCommand(pb, /--groups ops/), new RegExp(`^orvane grant accept --id ${given.id} --groups ops`));
    await main(pb, "grant-accept");
    await idle(pb);
    await waitUntil(async () => /ops Active/.test(await text(pb, rowOf(given.id)).catch(() => "")), "B's row Active for ops");
    assert.deepEqual((await peek(pb, "grant", "list")).find((g) => g.id === given.id).use_groups, ["ops"]);

    // A: Active and delivered; revoked, and B's row goes.
    await reread(pa);
    await waitUntil(async () => /Active .* Delivered Revoke/.test(await text(pa, rowOf(given.id))), "A's row Active and delivered");
    await shots(pa, artifacts, "sharing-given");
    await assertAxe(pa, "sharing, given");
    await pa.click(`${rowOf(given.id)} td`);
    await pa.waitForSelector(`[data-panel="${given.id}"] [data-section="history"] li`);
    assert.match(await text(pa, `[data-panel="${given.id}"] [data-section="history"]`), /#1 offered by Demo Owner .*#2 accepted by Demo Owner/);
    await shots(pa, artifacts, "sharing-grant-panel");
    await pa.click(`[data-panel="${given.id}"] [data-act="revoke"]`);
    await pa.waitForSelector('.dialog[data-dialog-op="grant-revoke"]');
    assert.equal(await text(pa, "#dlg-title"), "Revoke Demo Org\u2019s access");
    assert.match(await text(pa, ".dialog .dialog-org"), /· group web on 443\/tcp; it stops on their next check-in\.$/);
    await main(pa, "grant-revoke");
    await idle(pa);
    await pa.waitForSelector(rowOf(given.id), { state: "detached" });
    await reread(pb);
    await pb.waitForSelector(rowOf(given.id), { state: "detached" });
    assert.ok(!(await peek(pb, "grant", "list")).some((g) => g.id === given.id));
    await shots(pb, artifacts, "sharing-received");
    await assertAxe(pb, "sharing, received");
  },
};

a = await startConsole({ standin, devSetup, console: consoleBin, org: "fleet", key: "tpm", seed });
try {
  b = await startConsole({ console: consoleBin, on: a, org: "demo", key: "tpm" });
} catch (err) {
  await a.stop();
  throw err;
}
for (const h of [a, b]) {
  await h.page.goto(h.url);
  await h.page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await idle(h.page);
}
// Both consoles are checked for page errors; the second is stopped first, the stand-in last.
await runScenario(
  { ...a, problems: a.problems, stop: async () => { await b.stop(); await a.stop(); } },
  { artifacts, name: "sharing", done },
  {
    async exchange() {
      await scenarios.exchange();
      assert.deepEqual(b.problems, [], "page errors in the second console");
    },
  },
  scenario,
);
