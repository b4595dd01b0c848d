// The NAT and Local networks pages in Chromium against the stand-in, writes stepped up with the
// passkey of a software TPM.
//   node nat_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios:
//   nat   — the fleet org: the list and its Filter, a fly-out (its row in line with the header,
//           the band without its label), Add in the org's NAT zone (no
//           --zone) with the computed address and the profiles picker by keyboard, Edit that only
//           turns the HTTPS front off, and two resources removed on one passkey.
//   sites — the demo org, no local network yet and an IPv4 range: Add held on its first step, its
//           lever to Add a local network, the IPv4 NAT range suggestion skipping a LAN overlap,
//           the LAN ranges edited as chips, and the open network's row in line with the header.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { assertAxe, assertRowInLine, deadline, runScenario, shots, startConsole, testArgs, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = testArgs("nat_test.mjs", [
  "scenario",
  "orvane-standin",
  "orvane-dev-setup",
  "orvane-console",
  "artifacts",
]);
mkdirSync(artifacts, { recursive: true });
const done = deadline(230_000);

const V4 = "100.100.1.0/24";
const h = await startConsole({
  standin,
  devSetup,
  console: consoleBin,
  key: "tpm",
  org: scenario === "nat" ? "fleet" : null,
  // The demo org keeps an IPv4 range in the sites scenario.
  seed:
    scenario === "sites"
      ? (s) => ({ ...s, orgs: [{ id: "org_demo", handle: "demo", name: "Demo Org", v4_prefix: V4, v6_prefix: "fd7a:115c:a1e5::" }] })
      : null,
});
const { page } = h;

// What the control plane holds, read through the bridge (kept out of the strip).
async function peek(noun, verb) {
  const r = await page.evaluate(([n, v]) => window.OrvaneBridge.Peek(n, v, []), [noun, verb]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return Array.isArray(r.result) ? r.result : [];
}
const text = async (sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
const shot = (name) => shots(page, artifacts, name);

async function start() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 30_000 });
}
async function openPage(id, rowSel) {
  await page.click(`.menu-item[data-page="${id}"]`);
  await page.waitForSelector(rowSel, { timeout: 20_000 });
  await idle();
}
// Nothing running and no read left: the strip is on an answer.
async function idle() {
  await page.waitForFunction(
    () => !["running", "passkey"].includes(document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") ?? ""),
    null,
    { timeout: 30_000 },
  );
  await page.waitForTimeout(150);
}
// Confirms the open card and waits for the write's answer in the strip.
async function confirm(verb) {
  await page.click(".dialog [data-main]");
  await page.waitForSelector(".dialog", { state: "detached", timeout: 30_000 });
  await page.waitForFunction(
    (v) =>
      (document.querySelector("[data-strip-cmd]")?.textContent ?? "").startsWith(`orvane ${v}`) &&
      document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") === "ok",
    verb,
    { timeout: 60_000 },
  );
  await idle();
}

// A form's command, live in the strip while the form is up ("ready · runs on …").
async function formCommand(re) {
  try {
    await page.waitForFunction((src) => new RegExp(src).test(document.querySelector("[data-strip-cmd]")?.textContent ?? ""), re.source, { timeout: 20_000 });
  } catch {
    /* the caller's assertion shows the text */
  }
  return ((await page.textContent("[data-strip-cmd]")) ?? "").replace(/\s+/g, " ");
}

// The card's main button is held with these words as its title (the form's own check).
async function mainTitle(words) {
  await page.waitForFunction((w) => document.querySelector(".dialog [data-main]")?.getAttribute("title") === w, words, { timeout: 10_000 });
  assert.ok(await page.isDisabled(".dialog [data-main]"));
}

const scenarios = {
  async nat() {
    await start();
    const seeded = await peek("nat", "list");
    const printer = seeded.find((n) => n.name === "printer");
    const scale = seeded.find((n) => n.name === "scale");
    const camera = seeded.find((n) => n.family === "v4");
    assert.ok(printer && scale && camera, "the fleet org has its printer, scale and IPv4 camera");
    assert.ok(scale.https, "the scale has an HTTPS front");

    await openPage("nat", `tr[data-row="${printer.id}"]`);
    assert.match(await text("[data-strip-cmd]"), /^orvane nat list/);
    assert.equal(await text("[data-foot]"), `${seeded.length} NAT resources · hq`);
    // Each row: its label, one-to-one marked, the addresses, the front's words.
    assert.match(await text(`tr[data-row="${camera.id}"]`), /10\.10\.2\.5\s*IPv4 1:1\s*hq\s*10\.10\.2\.5 → 100\.64\.10\.5/);
    assert.match(await text(`tr[data-row="${scale.id}"]`), /https → 8443/);
    // The Filter reads every word of a row: the one-to-one words find the camera alone.
    await page.fill('input[data-filter="nat"]', "ipv4 1:1");
    await waitUntil(async () => (await page.$$("tr[data-row]")).length === 1, "the filter narrows to one row");
    assert.ok(await page.$(`tr[data-row="${camera.id}"]`));
    await page.fill('input[data-filter="nat"]', "");

    // The fly-out opens from the row with the front in its words; Esc closes it.
    await page.click(`tr[data-row="${scale.id}"]`);
    await page.waitForSelector(`.nat-fly[data-fly="${scale.id}"]`);
    assert.match(await text(".nat-fly .dv-fly-line"), /^NAT resource · IPv6 · hq$/);
    assert.match(await text(".nat-fly"), /443 → device 8443 \(https\)/);
    await assertAxe(page, "NAT fly-out");
    await shot("nat-flyout");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".nat-fly", { state: "detached" });

    // The open row lines up with the header, the one-to-one camera's as any other; while its
    // fly-out is open the band drops its label and keeps its lever.
    assert.equal(await text(".nat-page .lever-label"), "Lever actions");
    await page.click(`tr[data-row="${camera.id}"]`);
    await page.waitForSelector(`.nat-fly[data-fly="${camera.id}"]`);
    assert.match((await page.getAttribute(`tr[data-row="${camera.id}"]`, "class")) ?? "", /\bsel\b/);
    await assertRowInLine(page, `tr[data-row="${camera.id}"]`);
    await assertRowInLine(page, `tr[data-row="${printer.id}"]`);
    assert.equal(await page.$(".nat-page .lever-label"), null, "no band label while the fly-out is open");
    assert.ok(await page.$('.nat-page [data-act="nat-add"]'), "Add a NAT resource stays in the band");
    await shot("nat-flyout-v4");
    await page.click(".nat-fly [data-fly-close]");
    await page.waitForSelector(".nat-fly", { state: "detached" });
    assert.equal(await text(".nat-page .lever-label"), "Lever actions", "the label is back once it closes");

    // Add: the org's NAT zone is chosen and sends no --zone; the address is worked out as typed.
    await page.click('[data-act="nat-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="nat-add"]');
    assert.equal(await page.inputValue("#nat-zone"), "servers");
    await page.fill("#nat-lan", "10.10.1.300");
    await page.fill("#nat-name", "nas");
    await page.waitForFunction(() => /nas.* → 10\.10\.1\.300 at hq/.test(document.querySelector("[data-summary]")?.textContent ?? ""));
    assert.doesNotMatch(await text("[data-summary]"), /\(/, "an octet over 255 shows no address");
    await page.fill("#nat-lan", "10.10.1.40");
    await page.waitForFunction(() => (document.querySelector("[data-summary]")?.textContent ?? "").includes("(fd7a:115c:a1e1:64:1::a0a:128)"));
    // The profiles picker, by keyboard: it opens, filters, picks, and leaves the form open.
    await page.focus("#nat-profiles");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-profile-picker] .pp-pop");
    const pop = await page.$eval("[data-profile-picker] .pp-pop ul", (el) => el.getBoundingClientRect().height);
    assert.ok(pop <= 208 + 8, `the list holds at most 208 px of rows (${pop})`);
    await page.keyboard.type("print");
    assert.equal(await text("[data-pp-count]"), "1");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-profile-picker] .pp-pop", { state: "detached" });
    assert.ok(await page.$('.dialog[data-dialog-op="nat-add"]'), "Esc closed the list, not the form");
    await page.keyboard.press("Enter");
    await page.keyboard.type("print");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[data-profile-picker] .pp-pop", { state: "detached" });
    assert.match(await text("#nat-profiles"), /printing/);
    await shot("nat-add");
    const cmd = await formCommand(/--profiles printing/);
    assert.match(cmd.replace(/\s+/g, " "), /^orvane nat add --site hq --lan_ip 10\.10\.1\.40 --name nas --profiles printing( |$)/);
    assert.doesNotMatch(cmd, /--zone/);
    await confirm("nat add");
    const nas = (await peek("nat", "list")).find((n) => n.name === "nas");
    assert.ok(nas, "the stand-in holds the new resource");
    assert.equal(nas.zone, "servers");
    assert.equal(nas.nat_ip, "fd7a:115c:a1e1:64:1::a0a:128", "the stand-in's address is the one the form showed");
    await page.waitForSelector(`tr[data-row="${nas.id}"]`);

    // Edit that only turns the front off sends the id and --no_https true, nothing else.
    await page.click(`tr[data-row="${scale.id}"]`);
    await page.click('[data-act="nat-edit"]');
    await page.waitForSelector('.dialog[data-dialog-op="nat-set"]');
    await mainTitle("nothing changed");
    await page.click('input[data-front="off"]');
    const edit = await formCommand(/--no_https/);
    // The command line writes a true switch bare: the id and the switch, nothing else.
    assert.match(edit.trim(), new RegExp(`^orvane nat set --id ${scale.id} --no_https( true)?( --org fleet)?$`));
    await confirm("nat set");
    const after = (await peek("nat", "list")).find((n) => n.id === scale.id);
    assert.ok(!after.https, "the front is off");
    assert.deepEqual(after.profiles, scale.profiles, "the profiles stay");
    assert.equal(after.name, "scale");
    await page.keyboard.press("Escape");

    // Two picked, removed on one card and one passkey.
    await page.check(`input[data-pick="${printer.id}"]`);
    await page.check(`input[data-pick="${nas.id}"]`);
    await page.click('[data-act="nat-remove-picked"]');
    await page.waitForSelector('.dialog[data-dialog-op="nat-remove-many"]');
    assert.match(await text(".dialog"), /Remove 2 NAT resources/);
    assert.match(await text(".dialog"), /one passkey/);
    await page.click(".dialog [data-main]");
    await page.waitForSelector(".dialog", { state: "detached" });
    await waitUntil(async () => !(await peek("nat", "list")).some((n) => n.id === printer.id || n.id === nas.id), "both removed");
    const hist = await h.history();
    assert.equal(hist.filter((e) => /^orvane batch run/.test(e.command)).length, 1, "one batch, one passkey");
    assert.ok(!hist.some((e) => /^orvane nat remove/.test(e.command)), "no single removes");
    await page.waitForSelector(`tr[data-row="${printer.id}"]`, { state: "detached" });
    await idle();
    await shot("nat-list");
  },

  async sites() {
    await start();
    await openPage("nat", "[data-empty]");
    assert.equal(await text(".nat-empty h2"), "No NAT resources");
    // Add is held on its first step, whatever is typed; its lever takes Enter.
    await page.click('.nat-empty orvane-button[data-op="nat-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="nat-add"]');
    assert.equal(await text("[data-hold] span"), "Add a local network and its gateway first.");
    assert.ok(await page.isDisabled("#nat-lan"), "the fields are inert while held");
    await mainTitle("Add a local network and its gateway first.");
    assert.equal(await text("[data-summary]"), "Add a local network and its gateway first.");
    await shot("nat-add-held");
    await page.focus('[data-hold-lever="add-site"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector('.dialog[data-dialog-op="site-add"]');
    assert.ok(await page.$(".sites-page"), "Local networks is open");

    // A network whose LAN takes the first /26 after the org's range.
    await page.fill("#site-name", "plant");
    await page.fill("#site-lans", "100.100.2.0/26, 10.40.0.0/16");
    await page.waitForFunction(() => /plant · 100\.100\.2\.0\/26, 10\.40\.0\.0\/16/.test(document.querySelector("[data-summary]")?.textContent ?? ""));
    await shot("sites-add");
    await confirm("site add");
    const plant = (await peek("site", "list")).find((s) => s.slug === "plant");
    assert.ok(plant, "the stand-in holds the new network");
    assert.deepEqual(plant.lan_cidrs, ["100.100.2.0/26", "10.40.0.0/16"]);
    assert.match(plant.nat64_prefix, /::$/);
    await page.waitForSelector(`[data-fly="${plant.id}"]`);

    // The suggestion skips the block the LAN overlaps.
    await page.click('[data-fly] [data-act="site-slice"]');
    await page.waitForSelector('.dialog[data-dialog-op="site-slice"]');
    assert.equal(await text(".dialog h2"), "Add an IPv4 NAT range");
    assert.equal(await page.inputValue("#site-slice-v"), "100.100.2.64/26");
    await shot("sites-slice");
    await confirm("site set");
    assert.equal((await peek("site", "list")).find((s) => s.slug === "plant").nat_slice, "100.100.2.64/26");

    // LAN ranges as chips: one dropped, one typed with Enter (the form stays open), then saved.
    await page.click('[data-fly] [data-act="site-lans"]');
    await page.waitForSelector('.dialog[data-dialog-op="site-lans"]');
    await mainTitle("nothing changed");
    await page.click('[data-chip="10.40.0.0/16"] button');
    await page.click("[data-chip-add]");
    await page.waitForSelector("#site-chip");
    await page.fill("#site-chip", "10.50.0.0/16");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-chip="10.50.0.0/16"]');
    assert.ok(await page.$('.dialog[data-dialog-op="site-lans"]'), "Enter added a chip without saving");
    await shot("sites-lans");
    const lans = await formCommand(/10\.50\.0\.0\/16/);
    assert.match(lans, /^orvane site set --site plant --lan_cidrs 100\.100\.2\.0\/26,10\.50\.0\.0\/16(\s|$)/);
    await confirm("site set");
    assert.deepEqual((await peek("site", "list")).find((s) => s.slug === "plant").lan_cidrs, ["100.100.2.0/26", "10.50.0.0/16"]);
    await page.waitForSelector(`[data-fly="${plant.id}"]`);
    // The open network's row lines up with the header; the band keeps Add without its label.
    await assertRowInLine(page, `.sites-table tr[data-row="${plant.id}"]`);
    assert.equal(await page.$(".sites-page .lever-label"), null, "no band label while the fly-out is open");
    assert.ok(await page.$('.sites-page [data-act="site-add"]'), "Add a local network stays in the band");
    await assertAxe(page, "site fly-out");
    await shot("sites-flyout");
  },
};

await runScenario(h, { artifacts, name: "nat", done }, scenarios, scenario);
