// The org switcher and the session's org cache in Chromium against the stand-in, with the demo
// person's other orgs (home, worked in, gained since the sign-in, being deleted, SSO only):
// every kind of row, typing and keys, a New org added with one passkey, switching to each kind;
// a switch back drawn at once from the cache while the live reads are held, with clicks and keys
// swallowed; a ninth org dropping the one left longest ago; a sign-out dropping the cache whole.
//   node switcher_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: kinds, cache.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { deadline, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: switcher_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(400_000);

// Extra orgs for the ninth: each with one device so its Overview reads like any other.
const EXTRA = ["alder", "birch", "cedar", "damson"];
function withExtraOrgs(s) {
  const orgs = EXTRA.map((h) => ({ id: `org_${h}`, handle: h, name: h[0].toUpperCase() + h.slice(1) + " Co" }));
  const devices = EXTRA.map((h, i) => ({ id: `dev_${h}`, org: `org_${h}`, name: `${h}-pc`, hostname: h, status: "active", addr: `fd7a:115c:a1f${i}::2` }));
  const users = s.users.map((u, i) => (i === 0 ? { ...u, roles: { ...u.roles, ...Object.fromEntries(EXTRA.map((h) => [`org_${h}`, "admin"])) } } : u));
  return { ...s, orgs: [...(s.orgs ?? []), ...orgs], devices: [...(s.devices ?? []), ...devices], users };
}

const h = await startConsole({
  standin,
  devSetup,
  console: consoleBin,
  org: "fleet",
  key: "tpm",
  devArgs: ["--more-orgs"],
  ...(scenario === "cache" ? { seed: withExtraOrgs } : {}),
});
const { page } = h;

const text = async (sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
const crestName = async () => (await text("[data-crest] .crest-name")).replace(/ ▾$/, "");
const stripState = () => page.getAttribute("[data-strip-state]", "data-strip-state");
const devicesTile = () => text('[data-tile="devices"] .tile-big');

// The Overview has read and nothing runs.
async function settled() {
  await page.waitForSelector("[data-overview]", { timeout: 60_000 });
  await waitUntil(async () => (await stripState()) !== "running" && (await page.$("[data-crest] .crest-fetch")) === null, "the Overview read", 60_000);
  await waitUntil(async () => /\d/.test(await devicesTile()), "the devices tile", 30_000);
}

async function openSwitcher() {
  await page.keyboard.press("Control+o");
  await page.waitForSelector("[data-switcher]", { timeout: 10_000 });
}
const rows = () =>
  page.$$eval("[data-sw-row]", (els) =>
    els.map((e) => ({
      key: e.dataset.swRow,
      kind: e.dataset.swKind,
      name: e.querySelector(".sw-name")?.textContent ?? "",
      line: e.querySelector(".sw-line")?.textContent ?? "",
      mark: e.querySelector(".sw-mark")?.textContent ?? "",
      role: e.querySelector(".sw-role")?.textContent ?? "",
      unverified: !!e.querySelector(".sw-unverified"),
      hi: e.classList.contains("hi"),
    })),
  );
const headings = () => page.$$eval("[data-sw-head]", (els) => els.map((e) => e.textContent.trim()));

// Moves the highlight to the named row (of that kind, when given) with the arrows, as a person
// does.
async function highlight(name, kind = null) {
  const list = await rows();
  const want = list.findIndex((r) => r.name === name && (kind === null || r.kind === kind));
  assert.ok(want >= 0, `no row ${name} in ${JSON.stringify(list.map((r) => r.name))}`);
  let at = list.findIndex((r) => r.hi);
  while (at !== want) {
    await page.keyboard.press(at < want ? "ArrowDown" : "ArrowUp");
    at += at < want ? 1 : -1;
  }
  await waitUntil(async () => (await rows())[want]?.hi === true, `the highlight on ${name}`);
}

// ... and presses Enter.
async function pickByKeys(name) {
  await highlight(name);
  await page.keyboard.press("Enter");
}

async function switchTo(name) {
  await openSwitcher();
  await pickByKeys(name);
  await page.waitForSelector("[data-switcher]", { state: "detached" });
  await waitUntil(async () => (await crestName()) === name, `the crest on ${name}`, 30_000);
  await settled();
}

// Holds every page read the console sends until released: the live reads of a switch stay out.
async function holdReads() {
  let release;
  const gate = new Promise((r) => (release = r));
  const held = [];
  const reads = (u) => u.pathname === "/bridge/RunReads";
  await page.route(reads, async (route) => {
    held.push(route);
    await gate;
    // Released: on its way, unless the route was let go on its way already.
    await route.continue().catch(() => {});
  });
  return {
    held,
    release: async () => {
      release();
      await page.unroute(reads);
    },
  };
}

const scenarios = {
  async kinds() {
    await page.goto(h.url);
    await settled();
    assert.equal(await crestName(), "Fleet Works");
    const fleetTile = await devicesTile();
    assert.match(fleetTile, /^\d+ devices$/);
    // The other orgs' deletion records are read after the first page: Old Mill is being deleted.
    await openSwitcher();
    await waitUntil(async () => (await rows()).some((r) => r.name === "Old Mill Bakery" && r.mark === "being deleted"), "Old Mill marked");
    assert.deepEqual(await headings(), ["Your home org", "Orgs you work in"]);
    const list = await rows();
    const brief = list.map((r) => [r.kind, r.name, r.line, r.mark, r.role]);
    assert.deepEqual(brief, [
      ["home", "Fleet Works", "fleet.orvane.net", "", "Owner"],
      ["org", "Demo Org", "demo · not registered", "", "Owner"],
      ["org", "Kestrel Labs", "kestrel · not registered", "", "Admin"],
      ["org", "Larch & Lime", "larch.orvane.net", "", "Tech"],
      ["org", "moorland", "moorland · not registered", "", "Viewer"],
      ["org", "Old Mill Bakery", "oldmill · not registered", "being deleted", "Owner"],
      ["new", "Nettle Studio", "nettle · not registered", "New", "Admin"],
      ["create", "Create an org", "a new org, with its own Owner sign-in", "", ""],
      ["add", "Add a controller", "another org’s address and org", "", ""],
    ]);
    assert.equal(list.some((r) => r.name === "Quarry Health"), false, "an org only SSO opens isn't listed");
    assert.deepEqual(
      list.filter((r) => r.unverified).map((r) => r.name),
      ["Demo Org", "Kestrel Labs", "Old Mill Bakery", "Nettle Studio"],
      "registered Fleet and Larch are verified; moorland has no display name",
    );
    assert.equal(list.find((r) => r.hi)?.name, "Fleet Works", "the highlight starts on the org shown");
    assert.deepEqual(
      await page.$$eval(".sw-foot > span", (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim())),
      ["↑↓ move", "Enter switch", "Esc close"],
    );
    assert.equal(await page.getAttribute("[data-switcher-q]", "placeholder"), "Type an org’s name…");
    await shots(page, artifacts, "switcher");

    // Typing filters by name and counts; Backspace takes letters back.
    await page.keyboard.type("lar");
    await waitUntil(async () => (await headings())[0] === "1 match", "1 match");
    assert.deepEqual((await rows()).map((r) => r.name), ["Larch & Lime"]);
    assert.equal(await text("[data-sw-row] mark"), "Lar");
    await page.keyboard.press("Backspace");
    await waitUntil(async () => (await headings())[0] === "3 matches", "3 matches");
    const many = await rows();
    assert.deepEqual(many.map((r) => r.name), ["Kestrel Labs", "Larch & Lime", "moorland"]);
    assert.equal(many.some((r) => r.kind === "create"), false, "the foot is away while a name is typed");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    // Esc closes; Enter on the org shown only closes.
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-switcher]", { state: "detached" });
    await page.click("[data-crest]");
    await page.waitForSelector("[data-switcher]");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-switcher]", { state: "detached" });
    assert.equal(await crestName(), "Fleet Works");

    // An org worked in: its own Overview (three devices), its role on the crest.
    await switchTo("Kestrel Labs");
    assert.equal(await devicesTile(), "3 devices");
    assert.equal(await text("[data-crest] .crest-second"), "not verified · kestrel · not registered · Admin");
    // The registered org and the one without a display name.
    await switchTo("Larch & Lime");
    assert.equal(await devicesTile(), "2 devices");
    await switchTo("moorland");
    assert.equal(await devicesTile(), "4 devices");
    // The org being deleted shows its red line.
    await switchTo("Old Mill Bakery");
    await page.waitForSelector("[data-deleting]", { timeout: 20_000 });
    assert.match(await text("[data-deleting]"), /^Old Mill Bakery is being deleted/);

    // A New org: its card, then one passkey adds it and the switcher stays open on it.
    await openSwitcher();
    await pickByKeys("Nettle Studio");
    await page.waitForSelector('[data-sw-card="new"]');
    assert.equal(await text("#sw-open-title"), "Open Nettle Studio");
    assert.equal(await text('[data-sw-card="new"] .quiet'), "new since you signed in · one passkey adds it");
    // Cancel leaves it New.
    await page.click("[data-sw-cancel]");
    await waitUntil(async () => (await rows()).find((r) => r.name === "Nettle Studio")?.mark === "New", "still New");
    await pickByKeys("Nettle Studio");
    await page.waitForSelector('[data-sw-card="new"]');
    await page.click("[data-sw-continue]");
    await waitUntil(async () => {
      const n = (await rows()).find((r) => r.name === "Nettle Studio");
      return n?.kind === "org" && n.mark === "" && n.hi;
    }, "Nettle added and highlighted", 60_000);
    const added = (await h.history()).filter((e) => e.command.startsWith("orvane session add"));
    assert.equal(added.length, 1);
    assert.ok(added[0].ok, JSON.stringify(added[0]));
    assert.match(added[0].command, /^orvane session add --to nettle/);
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-switcher]", { state: "detached" });
    await waitUntil(async () => (await crestName()) === "Nettle Studio", "on Nettle", 30_000);
    await settled();
    assert.equal(await devicesTile(), "1 device");

    // Back home: drawn at once from the cache with its age while the live reads are held; a
    // click and a key do nothing until they land.
    const hold = await holdReads();
    await openSwitcher();
    await pickByKeys("Fleet Works");
    await waitUntil(async () => (await crestName()) === "Fleet Works", "the crest on Fleet Works", 30_000);
    await waitUntil(async () => hold.held.length > 0, "the Overview's read held");
    assert.equal(await devicesTile(), fleetTile, "the cached Overview drawn at once");
    assert.match(await text("[data-cue]"), /^updated (just now|\d+ m ago)$/);
    assert.notEqual(await page.$("[data-crest] .crest-fetch"), null, "the crest says fetching");
    await page.click('.menu-item[data-page="devices"]', { force: true });
    await page.keyboard.press("Control+o");
    await page.waitForTimeout(300);
    assert.equal(await page.getAttribute("[data-page-id]", "data-page-id"), "overview", "the click did nothing");
    assert.equal(await page.$("[data-switcher]"), null, "the key did nothing");
    await hold.release();
    await settled();
    assert.equal(await devicesTile(), fleetTile);
    assert.equal(await page.getAttribute("[data-page-id]", "data-page-id"), "overview");
    // Nothing of the cached frame is left: the menu works again.
    await page.click('.menu-item[data-page="devices"]');
    await page.waitForSelector('[data-page-id="devices"]');

    // A sign-in saved on this computer earlier, to another controller's org, is listed under its
    // own heading; Delete asks, Esc keeps it, Delete and Enter remove its file and only its file.
    const folder = join(h.env.XDG_CONFIG_HOME, "Orvane", "console");
    mkdirSync(folder, { recursive: true });
    const saved = join(folder, "harbour.json");
    const elsewhere = {
      ...JSON.parse(readFileSync(h.env.ORVANE_PROFILE, "utf8")),
      api: "https://control.harbour.example",
      org: "harbour",
      rp_id: "harbour.example",
      rp_origin: "https://control.harbour.example",
    };
    writeFileSync(saved, JSON.stringify(elsewhere), { mode: 0o600 });
    // The switcher waits for a page's first read.
    await waitUntil(async () => (await stripState()) !== "running", "the Devices read", 30_000);
    await openSwitcher();
    await waitUntil(async () => (await headings()).includes("Your other sign-ins"), "the saved sign-in listed");
    const signin = (await rows()).filter((r) => r.kind === "signin");
    assert.equal(signin.length, 1, JSON.stringify(signin));
    assert.equal(await page.$("[data-sw-confirm]"), null);
    await highlight(signin[0].name, "signin");
    await page.keyboard.press("Delete");
    await page.waitForSelector('[data-sw-confirm="remove"]');
    assert.equal(await text('[data-sw-confirm="remove"] .sw-name'), `Remove ${signin[0].name}`);
    assert.equal(await text('[data-sw-confirm="remove"] .sw-line'), "this computer only · passkey and roles stay");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-sw-confirm]", { state: "detached" });
    assert.ok(existsSync(saved), "Esc kept the saved sign-in");
    assert.notEqual(await page.$("[data-switcher]"), null, "Esc left the confirmation, not the switcher");
    await page.keyboard.press("Delete");
    await page.waitForSelector('[data-sw-confirm="remove"]');
    await page.keyboard.press("Enter");
    await waitUntil(async () => !(await rows()).some((r) => r.kind === "signin"), "the saved sign-in's row gone");
    assert.equal(existsSync(saved), false, "its file removed");
    assert.ok(existsSync(h.env.ORVANE_PROFILE), "the sign-in in use stays");
    assert.equal(await text(".toast-title"), `Removed ${signin[0].name}`);
    assert.ok(!(await headings()).includes("Your other sign-ins"));
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-switcher]", { state: "detached" });
    assert.equal(await crestName(), "Fleet Works", "still signed in where it was");
    assert.equal(await page.getAttribute("[data-page-id]", "data-page-id"), "devices");
  },

  async cache() {
    await page.goto(h.url);
    await settled();
    // Leave nine orgs, then come back to the first left: it was dropped, the rest are kept.
    const order = ["Alder Co", "Birch Co", "Cedar Co", "Damson Co", "Demo Org", "Kestrel Labs", "Larch & Lime", "moorland", "Old Mill Bakery"];
    for (const name of order) await switchTo(name);
    // Left so far: Fleet Works, then every org in the order but the last (nine in all).
    const drawnAtOnce = async (name) => {
      const hold = await holdReads();
      await openSwitcher();
      await pickByKeys(name);
      await waitUntil(async () => (await crestName()) === name, `the crest on ${name}`, 30_000);
      await waitUntil(async () => hold.held.length > 0, "the Overview's read held");
      // One frame read at once: the tile, the cue and whether the switch still reads.
      const { tile, cue, fetching } = await page.evaluate(() => ({
        tile: (document.querySelector('[data-tile="devices"] .tile-big')?.textContent ?? "").trim(),
        cue: (document.querySelector("[data-cue]")?.textContent ?? "").trim(),
        fetching: document.querySelector("[data-crest] .crest-fetch") !== null,
      }));
      assert.ok(fetching, `${name}: the switch still reads while its reads are held`);
      await hold.release();
      await settled();
      return { tile, cue };
    };
    const home = await drawnAtOnce("Fleet Works");
    assert.equal(home.tile, "—", "the org left longest ago was dropped: nothing drawn before the reads");
    // (Leaving Old Mill for Fleet dropped Alder in turn; Birch is still kept.)
    const kept = await drawnAtOnce("Birch Co");
    assert.equal(kept.tile, "1 device", "an org left more recently is drawn at once");
    assert.match(kept.cue, /^updated /);

    // A sign-out drops the cache whole: after signing in again nothing of the old orgs is drawn.
    await page.click('.menu-foot[data-page="me"]');
    await page.waitForSelector('[data-row="session"] orvane-button[data-op="session-end"]', { timeout: 30_000 });
    await page.click('[data-row="session"] orvane-button[data-op="session-end"]');
    await page.waitForSelector('.dialog[data-dialog-op="session-end"] [data-main]:not([disabled])');
    await page.click('.dialog[data-dialog-op="session-end"] [data-main]');
    await page.waitForSelector('[data-overlay="ended"]', { timeout: 30_000 });
    await page.click('[data-overlay="ended"] [data-switch]');
    await page.waitForSelector("#sgn-signin", { timeout: 30_000 });
    await page.click("#sgn-signin");
    await settled();
    const after = await drawnAtOnce("Cedar Co");
    assert.equal(after.tile, "—", "nothing of an org seen before the sign-out");
  },
};

await runScenario(h, { artifacts, name: "switcher", done }, scenarios, scenario);
