// The palette in Chromium against the stand-in's fleet org and the fake agent: Ctrl K and the
// search box open it; T, D and N run their levers from the empty box; a space first searches
// instead; a device found by one of its names opens its fly-out on Devices; Get started comes
// back; Esc and the scrim close it and the keyboard goes back to the page. For a Tech, the rows
// the role can't run are greyed with their reason and their letters run nothing.
//   node palette_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <orvane-fake-agent> <scenarios> <artifacts>
// Scenarios: owner, tech.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { assertAxe, deadline, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, fakeAgent, scenarioDir, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error(
    "usage: palette_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <orvane-fake-agent> <scenarios> <artifacts>",
  );
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(280_000);

// The agent this console runs: the fake agent playing a tunnel for the org.
const agentDir = mkdtempSync(join(tmpdir(), "orvane-agent-"));
const agentExe = join(agentDir, "orvane");
copyFileSync(fakeAgent, agentExe);
copyFileSync(join(scenarioDir, "tech-connect.json"), join(agentDir, "scenario.json"));
process.env.ORVANE_DEV_AGENT = agentExe;
process.env.ORVANE_FAKE_AGENT_SCENARIO = join(agentDir, "scenario.json");
process.env.ORVANE_FAKE_AGENT_RECORD = join(agentDir, "runs.jsonl");

const text = async (page, sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
const strip = (page) => page.getAttribute("[data-strip-state]", "data-strip-state").catch(() => null);
const idle = (page) => waitUntil(async () => (await strip(page)) !== "running", "the reads in flight");

// The rows of the open palette, by group: each row's title, line, key, whether it is disabled
// and its title (the reason).
async function groups(page) {
  return page.$$eval("[data-pal-group]", (gs) =>
    gs.map((g) => ({
      title: g.getAttribute("data-pal-group"),
      rows: [...g.querySelectorAll("[data-pal-row]")].map((r) => ({
        title: r.querySelector(".pal-title")?.textContent ?? "",
        sub: r.querySelector(".pal-sub")?.textContent ?? "",
        key: r.querySelector(".key")?.textContent ?? "",
        off: r.getAttribute("aria-disabled") === "true",
        reason: r.getAttribute("title") ?? "",
        hi: r.getAttribute("aria-selected") === "true",
      })),
    })),
  );
}
const groupOf = async (page, title) => (await groups(page)).find((g) => g.title === title);
const highlighted = async (page) => page.$eval('[data-pal-row][aria-selected="true"] .pal-title', (e) => e.textContent).catch(() => null);

async function ctrlK(page) {
  await page.keyboard.press("Control+k");
  await page.waitForSelector("[data-palette] [data-palette-box]");
  await waitUntil(() => page.evaluate(() => document.activeElement?.matches("[data-palette-box]") ?? false), "the box to take the keyboard");
}
async function closed(page) {
  await page.waitForSelector("[data-palette]", { state: "detached", timeout: 10_000 });
}
// What the box shows after typing, once the rows have followed it.
async function typeInBox(page, words) {
  await page.keyboard.type(words);
  await waitUntil(async () => (await page.inputValue("[data-palette-box]")) === words, `the box to hold ${JSON.stringify(words)}`);
}

async function open(role) {
  const h = await startConsole({
    standin,
    devSetup,
    console: consoleBin,
    org: "fleet",
    key: "tpm",
    seed: (s) => ({
      ...s,
      users: (s.users ?? []).map((u) => (u.id === "usr_demo" ? { ...u, roles: { ...u.roles, org_fleet: role } } : u)),
    }),
  });
  await h.page.goto(h.url);
  await h.page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await h.page.waitForSelector("[data-overview]", { timeout: 30_000 });
  await idle(h.page);
  return h;
}

let h;
const scenarios = {
  // The Owner: every row enabled; the letters, the space rule, a name's device, Get started, the
  // search box and the scrim, Esc handing the keyboard back to Devices.
  async owner() {
    const { page } = h;
    // The seed this scenario needs: a shared name and the devices read by the Overview.
    const names = await page.evaluate(() => window.OrvaneBridge.Peek("name", "list", []));
    const wiki = (names.result ?? []).find((n) => n.label === "wiki");
    assert.ok(wiki && wiki.state === "gated" && wiki.target === "device:dev_laptop_2", "the fleet seed's shared name wiki");

    await ctrlK(page);
    assert.equal(await page.getAttribute("[data-palette-box]", "placeholder"), "Search Fleet Works, or type a command");
    assert.deepEqual(await groups(page), [
      {
        title: "Commands",
        rows: [
          ["Connect to network", "T"],
          ["Add a device", "D"],
          ["Move a device to another zone", "E"],
          ["Add a NAT resource", "N"],
          ["Invite a person", ""],
          ["Switch org", "Ctrl O"],
          ["Get started", ""],
          ["Report a bug", ""],
        ].map(([title, key], i) => ({ title, sub: "", key, off: false, reason: "", hi: i === 0 })),
      },
    ]);
    assert.equal(
      await page.$eval(".pal-foot", (f) => [...f.children].filter((c) => !c.matches(".tip-host")).map((c) => c.textContent).join(" ")),
      "T D E N open a lever",
    );
    assert.equal(
      await page.textContent(".pal-foot [role=tooltip]"),
      "To search for a word starting with T, D, E or N, type a space first.",
    );
    await assertAxe(page, "the palette");
    await shots(page, artifacts, "palette-commands");

    // A space first: "t" is searched for, nothing runs.
    await typeInBox(page, " t");
    const found = await groups(page);
    const order = found.map((g) => g.title);
    assert.deepEqual(
      order.filter((t) => t !== "Sharing"),
      ["Devices", "Names", "Commands"],
    );
    assert.equal(await page.$('.dialog[data-dialog-op="cnx-mint"]'), null);
    const devs = found[0];
    // Every device whose name or host name holds a t, the first eight listed and the rest counted.
    const list = await page.evaluate(() => window.OrvaneBridge.Peek("device", "list", []));
    const withT = (list.result ?? []).filter((d) => `${d.name}\n${d.hostname}`.toLowerCase().includes("t"));
    assert.ok(withT.length > 8, "the fleet seed has more than eight devices with a t");
    assert.deepEqual(
      devs.rows.map((r) => r.title),
      withT.slice(0, 8).map((d) => d.name || d.hostname),
    );
    assert.equal(await text(page, '[data-pal-group="Devices"] .pal-count'), `8 of ${withT.length}`);
    assert.deepEqual(
      found.at(-1).rows.map((r) => r.title),
      ["Connect to network", "Move a device to another zone", "Add a NAT resource", "Invite a person", "Switch org", "Get started", "Report a bug"],
    );
    // Nothing found: the words and what was typed.
    await page.keyboard.press("Control+a");
    await typeInBox(page, "qqzz");
    assert.equal(await text(page, "[data-pal-none]"), "Nothing matches qqzz");
    assert.deepEqual(await groups(page), []);

    // A device found by its shared name: the arrow and the device, then its fly-out on Devices.
    await page.keyboard.press("Control+a");
    await typeInBox(page, "wiki");
    const byName = await groupOf(page, "Names");
    assert.equal(byName.rows.length, 1);
    assert.match(byName.rows[0].title, /^wiki\./);
    assert.equal(byName.rows[0].sub, "→ laptop-2 · shared");
    await shots(page, artifacts, "palette-search");
    await page.keyboard.press("Enter");
    await closed(page);
    await page.waitForSelector('[data-page-id="devices"] [data-fly="dev_laptop_2"]', { timeout: 20_000 });
    // The fly-out's device show is a command of the window's own, and the palette doesn't open
    // over one: wait for its answer in the strip (it is asked for before the strip says running).
    await waitUntil(
      async () =>
        (await strip(page)) !== "running" && /^orvane device show --device dev_laptop_2/.test(await text(page, "[data-strip-cmd]")),
      "the fly-out's device show answered",
    );
    await idle(page);

    // Esc closes, and the keyboard goes back: ↓ moves the Devices cursor again.
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-fly]", { state: "detached" });
    await page.keyboard.press("ArrowDown");
    const cursor = await page.getAttribute("tr.cursor", "data-row");
    await ctrlK(page);
    await page.keyboard.press("Escape");
    await closed(page);
    await page.keyboard.press("ArrowDown");
    await waitUntil(async () => (await page.getAttribute("tr.cursor", "data-row").catch(() => null)) !== cursor, "the cursor to move after Esc");

    // ↑↓ and Enter: the highlight moves, Enter runs Report a bug.
    await ctrlK(page);
    await typeInBox(page, "re");
    const before = await highlighted(page);
    await page.keyboard.press("ArrowDown");
    assert.notEqual(await highlighted(page), before);
    await page.keyboard.press("Control+a");
    await typeInBox(page, "report");
    assert.equal(await highlighted(page), "Report a bug");
    await page.keyboard.press("Enter");
    await closed(page);
    await page.waitForSelector('[data-page-id="bug"]');

    // N: NAT opens, then its Add form.
    await ctrlK(page);
    await page.keyboard.press("n");
    await page.waitForSelector('.dialog[data-dialog-op="nat-add"]', { timeout: 30_000 });
    assert.equal(await text(page, "#dlg-title"), "Add a NAT resource");
    assert.equal(await page.getAttribute("main.page", "data-page-id"), "nat");
    // Not over a dialog.
    await page.keyboard.press("Control+k");
    assert.equal(await page.$("[data-palette]"), null);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    await idle(page);

    // D: Add a device, over the page shown.
    await ctrlK(page);
    await page.keyboard.press("D");
    await page.waitForSelector('.dialog[data-dialog-op="code-create"]', { timeout: 30_000 });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    await idle(page);

    // Get started, hidden on the Overview, comes back from the palette.
    await page.click('.menu-item[data-page="overview"]');
    await page.waitForSelector('[data-panel="started"] [data-hide-started]', { timeout: 30_000 });
    await page.click("[data-hide-started]");
    await page.waitForSelector('[data-panel="started"]', { state: "detached" });
    await page.click('.menu-item[data-page="devices"]');
    await page.waitForSelector('[data-page-id="devices"]');
    // The search box opens the palette too; a click on the scrim closes it.
    await page.click("[data-search]");
    await page.waitForSelector("[data-palette]");
    await page.mouse.click(20, 780);
    await closed(page);
    await page.click("[data-search]");
    await page.waitForSelector("[data-palette] [data-palette-box]");
    await typeInBox(page, "get started");
    await page.keyboard.press("Enter");
    await closed(page);
    await page.waitForSelector('[data-page-id="overview"] [data-panel="started"]', { timeout: 30_000 });

    // T: Connect, from the empty box.
    await idle(page);
    await ctrlK(page);
    await page.keyboard.press("t");
    await page.waitForSelector('.dialog[data-dialog-op="cnx-mint"]', { timeout: 30_000 });
    assert.equal(await text(page, "#dlg-title"), "Connect to network");
    assert.equal(await page.$("[data-palette]"), null);
  },

  // A Tech: the rows its role can't run are greyed with their reason, skipped by the highlight,
  // and their letters run nothing; Connect, its own, runs from T.
  async tech() {
    const { page } = h;
    await ctrlK(page);
    const rows = (await groupOf(page, "Commands")).rows;
    assert.deepEqual(
      rows.map((r) => [r.title, r.off, r.reason]),
      [
        ["Connect to network", false, ""],
        // a Tech makes one-device codes
        ["Add a device", false, ""],
        ["Move a device to another zone", true, "Admins move a device to another zone"],
        ["Add a NAT resource", true, "Admins add a NAT resource"],
        ["Invite a person", true, "Admins invite a person"],
        ["Switch org", false, ""],
        ["Get started", false, ""],
        ["Report a bug", false, ""],
      ],
    );
    await shots(page, artifacts, "palette-tech");
    // The highlight skips the greyed rows.
    assert.equal(await highlighted(page), "Connect to network");
    await page.keyboard.press("ArrowDown");
    assert.equal(await highlighted(page), "Add a device");
    await page.keyboard.press("ArrowDown");
    assert.equal(await highlighted(page), "Switch org");
    // A greyed row's letter and a click on it run nothing.
    await page.keyboard.press("n");
    await page.keyboard.press("E");
    await page.click('[data-pal-row="command"][data-pal-id="invite"]', { force: true });
    assert.ok(await page.$("[data-palette]"));
    assert.equal(await page.$(".dialog"), null);
    assert.equal(await page.inputValue("[data-palette-box]"), "");
    // T runs Connect.
    await page.keyboard.press("T");
    await page.waitForSelector('.dialog[data-dialog-op="cnx-mint"]', { timeout: 30_000 });
    assert.equal(await page.$("[data-palette]"), null);
  },
};

h = await open(scenario === "tech" ? "tech" : "owner");
await runScenario(h, { artifacts, name: "palette", done }, scenarios, scenario);
