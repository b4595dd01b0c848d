// The Firewall page in Chromium against the stand-in's fleet org, writes stepped up with the
// passkey of a software TPM: the zones list against what control holds, an Edit that only turns
// Ping off, the port checks of a custom rule, a rule added and removed; a zone of 2 devices and
// 1 NAT resource removed with its move; port profiles added, one in use refused, one removed.
//   node firewall_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: zones, remove, profiles.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";

import { assertAxe, deadline, dialogCommand, runScenario, shots, startConsole, testArgs, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = testArgs("firewall_test.mjs", [
  "scenario",
  "orvane-standin",
  "orvane-dev-setup",
  "orvane-console",
  "artifacts",
]);
mkdirSync(artifacts, { recursive: true });
const done = deadline(230_000);

// The remove scenario's zone: two devices and one NAT resource of the fleet org in "lab".
const labSeed = (s) => ({
  ...s,
  fwzones: [...(s.fwzones ?? []), { org: "org_fleet", name: "lab", colour: "zone.amber", takes_profiles: true, ping: false }],
  devices: [
    ...(s.devices ?? []),
    { id: "dev_lab1", org: "org_fleet", name: "lab-one", hostname: "LAB-1", kind: "endpoint", zone: "lab", addr: "fd7a:115c:a1e1::f01" },
    { id: "dev_lab2", org: "org_fleet", name: "lab-two", hostname: "LAB-2", kind: "endpoint", zone: "lab", addr: "fd7a:115c:a1e1::f02" },
  ],
  nat: [...(s.nat ?? []), { id: "nat_lab", org: "org_fleet", name: "lab-printer", lan_ip: "10.10.9.9", site_id: "site_hq_fleet", zone: "lab" }],
});

const h = await startConsole({
  standin,
  devSetup,
  console: consoleBin,
  key: "tpm",
  org: "fleet",
  ...(scenario === "remove" ? { seed: labSeed } : {}),
});
const { page } = h;

// What the control plane holds, read through the bridge (kept out of the strip).
async function peek(noun, verb) {
  const r = await page.evaluate(([n, v]) => window.OrvaneBridge.Peek(n, v, []), [noun, verb]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}
const text = async (sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
const cells = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

async function openFirewall() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 30_000 });
  await page.click('.menu-item[data-page="firewall"]');
  await page.waitForSelector('[data-page="firewall"] tr[data-zone]', { timeout: 20_000 });
  await idle();
}
// The strip is at rest and no read is in flight.
async function idle() {
  await page.waitForFunction(
    () => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running" && !document.querySelector(".thread.busy"),
    null,
    { timeout: 30_000 },
  );
}
// The form's main button, once it is enabled, then the write's answer in the strip.
async function confirm(verb, { state = "ok" } = {}) {
  await page.waitForFunction(() => !document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
  await page.click(".dialog [data-main]");
  await page.waitForSelector(".dialog", { state: "detached" });
  await page.waitForFunction(
    ([v, want]) => {
      const st = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      const cmd = document.querySelector("[data-strip-cmd]")?.textContent ?? "";
      return st === want && cmd.startsWith(`orvane ${v}`) && !document.querySelector(".thread.busy");
    },
    [verb, state],
    { timeout: 60_000 },
  );
}
// The strip's command line without the org it ran in.
const stripCommand = async () => (await text("[data-strip-cmd]")).replace(/ --org \S+$/, "");

// The form's check as shown, with the main button disabled.
async function formError() {
  await page.waitForFunction(() => document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
  return text(".dialog .dialog-why");
}
async function openZonePage(name) {
  await page.click(`tr[data-zone="${name}"]`);
  await page.waitForSelector(`[data-panel="settings"]`);
  await waitUntil(async () => (await text(".page-title")) === name, `the title ${name}`);
}

const scenarios = {
  // The list against control's zones; an Edit that only turns Ping off; a custom rule's port
  // checks, the rule added and removed.
  async zones() {
    await openFirewall();
    const zones = await peek("fwzone", "list");
    assert.ok(zones.length >= 5, "the fleet org's zones are seeded");
    const rules = await peek("rule", "list");
    assert.ok(rules.length >= 1, "the fleet org's custom rules are seeded");
    assert.deepEqual(await cells('tr[data-zone] td:first-child .zone'), zones.map((z) => z.name));
    const def = zones.find((z) => z.default);
    assert.equal(await text("[data-foot]"), `${zones.length} zones · new devices join ${def.name}`);
    // The techs-only zone reaches nothing; the Custom chip shows only zones with custom rules.
    const techs = zones.find((z) => z.techs_only);
    assert.equal(await text(`tr[data-zone="${techs.name}"] td:nth-child(3)`), "nothing");
    await page.click('[data-chip="custom"]');
    const withRules = [...new Set(rules.map((r) => r.to_zone))].sort();
    assert.deepEqual((await cells("tr[data-zone] td:first-child .zone")).sort(), withRules);
    await page.click('[data-chip="all"]');
    await page.fill('input[data-filter="firewall"]', "by grant");
    assert.deepEqual(await cells("tr[data-zone] td:first-child .zone"), zones.filter((z) => z.shareable).map((z) => z.name));
    await page.fill('input[data-filter="firewall"]', "");
    await shots(page, artifacts, "firewall-zones");

    // A techs-only zone's page: nothing for the org's devices, no ping or profile rows.
    await openZonePage(techs.name);
    assert.equal(await text('[data-reach-row="The org’s devices"]'), "nothing");
    assert.deepEqual(await cells("tr[data-setting-row] td:nth-child(2)"), ["Techs"]);
    await page.click("[data-back]");

    // Edit a zone that pings: only Ping off sends --ping false and the name.
    const z = zones.find((x) => x.ping && !x.techs_only && !x.default);
    await openZonePage(z.name);
    assert.match(await text("[data-crumb], .crumb"), /^Firewall · /);
    await page.click('[data-act="zone-edit"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-zone-set"]');
    assert.equal(await formError(), "nothing changed");
    await page.click('input[data-switch="ping"]');
    await waitUntil(async () => (await text("[data-summary] p")) === `${z.name} · profile ports · ${z.shareable ? "shareable" : "never shared"}`, "the Edit's summary");
    await shots(page, artifacts, "firewall-zone-edit");
    await confirm("fwzone set");
    // Printed as the command model writes a false switch.
    assert.equal(await stripCommand(), `orvane fwzone set --name ${z.name} --ping=false`);
    assert.equal((await peek("fwzone", "list")).find((x) => x.name === z.name).ping, false);
    await waitUntil(async () => (await text('[data-setting="ping"]')) === "No", "Ping No on the zone's page");

    // Add a custom rule: the port checks, then a good one through the passkey card.
    await page.click('[data-act="rule-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-rule-add"]');
    assert.equal(await formError(), "the ports are required");
    for (const [ports, why] of [
      ["0-80", "port 0-80: use 1-65535 or lo-hi"],
      ["80-80", "port 80-80: use 1-65535 or lo-hi"],
      ["65536", "port 65536: use 1-65535 or lo-hi"],
      ["080", "port 080: use 1-65535 or lo-hi"],
    ]) {
      await page.fill("#fw-ports", ports);
      await waitUntil(async () => (await formError()) === why, `${ports} refused: ${why}`);
    }
    await page.fill("#fw-ports", "1-65535");
    await page.waitForFunction(() => !document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
    await page.fill("#fw-ports", "9443");
    await page.click('[data-proto="udp"]');
    // Left empty, From is the org's devices.
    await waitUntil(async () => (await text("[data-summary] p")) === `Let the org’s devices into ${z.name} on 9443/udp.`, "the rule's summary");
    // From: the tag picker offers the org's own listed tags, read from control; one is picked
    // from its choice, then taken off by its × and picked again.
    const tags = (await peek("group", "list")).groups.filter((t) => !t.built_in && t.listed !== false).map((t) => t.name);
    assert.ok(tags.includes("finance"), `the fleet org's tags: ${tags.join(", ")}`);
    const offered = () => page.$$eval("#fw-from option", (os) => os.map((o) => o.value).filter((v) => v !== ""));
    await waitUntil(async () => (await offered()).length > 0, "the tag picker's tags");
    assert.deepEqual((await offered()).sort(), [...tags].sort());
    await page.selectOption("#fw-from", "finance");
    await page.waitForSelector('[data-picked-tag="finance"]');
    assert.ok(!(await offered()).includes("finance"), "a picked tag leaves the choice");
    await waitUntil(async () => (await text("[data-summary] p")) === `Let finance devices into ${z.name} on 9443/udp.`, "the summary names the tag");
    await page.click('[data-picked-tag="finance"] button');
    await page.waitForSelector('[data-picked-tag="finance"]', { state: "detached" });
    await waitUntil(async () => (await text("[data-summary] p")) === `Let the org’s devices into ${z.name} on 9443/udp.`, "the tag taken off");
    await page.focus("#fw-from");
    await page.selectOption("#fw-from", "finance");
    await page.waitForSelector('[data-picked-tag="finance"]');
    await waitUntil(async () => (await text("[data-summary] p")) === `Let finance devices into ${z.name} on 9443/udp.`, "the tag picked again");
    await shots(page, artifacts, "firewall-rule-add");
    await page.click(".dialog [data-main]");
    await waitUntil(async () => (await text("#dlg-title")) === "Add a custom rule", "the passkey card");
    assert.equal(
      (await dialogCommand(page, /--from_groups finance .*--proto udp/)).replace(/ --org \S+$/, ""),
      `orvane rule add --from_groups finance --to_zone ${z.name} --ports 9443 --proto udp`,
    );
    assert.ok((await text(".dialog-org")).endsWith(` · finance into ${z.name} on 9443/udp.`), await text(".dialog-org"));
    await confirm("rule add");
    const added = (await peek("rule", "list")).find((r) => r.to_zone === z.name && r.ports.includes("9443"));
    assert.ok(added, "the rule is in control");
    assert.deepEqual(added.from_groups, ["finance"]);
    await page.waitForSelector(`tr[data-rule="${added.id}"]`);
    assert.equal(await text(`tr[data-rule="${added.id}"] td:nth-child(2)`), "finance");
    assert.equal(await text(`tr[data-rule="${added.id}"] td:nth-child(3)`), "9443");
    const financeReach = (await text('[data-reach-row="finance"]')).split(" · ");
    assert.ok(financeReach.includes("9443"), `the tag's devices reach the zone on its port: ${financeReach.join(" · ")}`);
    // Who reaches the zone: the tag's row holds the new port beside the ports its rules had.
    const reach = await cells('[data-reach] dd');
    assert.ok(reach.some((r) => r.split(" · ").includes("9443")), `who reaches it: ${reach.join(" | ")}`);
    await shots(page, artifacts, "firewall-zone");

    // And removed again.
    await page.click(`[data-rule-remove="${added.id}"]`);
    await page.waitForSelector('.dialog[data-dialog-op="fw-rule-remove"]');
    assert.equal(await text("#dlg-title"), "Remove a custom rule");
    assert.equal((await dialogCommand(page, /--id/)).replace(/ --org \S+$/, ""), `orvane rule remove --id ${added.id}`);
    await confirm("rule remove");
    assert.equal((await peek("rule", "list")).some((r) => r.id === added.id), false);
    await page.waitForSelector(`tr[data-rule="${added.id}"]`, { state: "detached" });
    await assertAxe(page, "a zone's page");

    // Move a member: the Devices page's Move form; the device leaves the zone's list.
    const member = await page.getAttribute("tr[data-device]", "data-device");
    await page.click(`[data-move="${member}"]`);
    await page.waitForSelector('.dialog[data-dialog-op="move"]');
    await page.selectOption("#dv-zone", "storage");
    await confirm("device set");
    assert.equal((await peek("device", "list")).find((d) => d.id === member).zone, "storage");
    await page.waitForSelector(`tr[data-device="${member}"]`, { state: "detached" });
  },

  // A zone of 2 devices and 1 NAT resource goes only with a move; the default zone can't go.
  async remove() {
    await openFirewall();
    const lab = (await peek("fwzone", "list")).find((z) => z.name === "lab");
    assert.deepEqual([lab.devices, lab.nat], [2, 1], "lab holds 2 devices and 1 NAT resource");
    const def = (await peek("fwzone", "list")).find((z) => z.default);
    // Add a zone: its checks, its summary, then the zone in control with what was set.
    await page.click('[data-act="zone-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-zone-add"]');
    assert.equal(await formError(), "a name is required");
    assert.deepEqual(await cells(".fw-swatch"), ["moss", "plum", "resource", "spruce", "amber", "stone"]);
    await page.fill("#fw-name", "office");
    await page.click('[data-swatch="plum"]');
    await page.click('input[data-switch="techs_only"]');
    await page.click('input[data-switch="ping"]');
    await waitUntil(
      async () => (await formError()) === "a techs-only zone admits nothing but the org's techs: no ping, no profile ports, no partners",
      "techs-only with ping refused",
    );
    await page.click('input[data-switch="techs_only"]');
    await waitUntil(async () => (await text("[data-summary] p")) === "office · ping · never shared", "the Add's summary");
    await shots(page, artifacts, "firewall-zone-add");
    await confirm("fwzone add");
    const office = (await peek("fwzone", "list")).find((z) => z.name === "office");
    assert.deepEqual([office?.ping, office?.takes_profiles, office?.techs_only, office?.colour], [true, false, false, "zone.plum"]);
    await page.waitForSelector('tr[data-zone="office"]');

    await openZonePage(def.name);
    const off = await page.$('[data-act="zone-remove"]');
    assert.equal(await off.getAttribute("title"), "A default zone can’t be removed");
    assert.equal(await off.evaluate((el) => el.hasAttribute("disabled")), true);
    await page.click("[data-back]");

    await openZonePage("lab");
    assert.deepEqual((await cells("tr[data-device] td:first-child")).sort(), ["lab-one", "lab-two"]);
    await page.click('[data-act="zone-remove"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-zone-remove"]');
    assert.equal(await text("#dlg-title"), "Remove the lab zone");
    assert.equal(await text('label[for="fw-move-to"]'), "Its 2 devices and 1 NAT resource move to");
    await page.selectOption("#fw-move-to", def.name);
    assert.equal(await text(".dialog [data-main]"), "Remove and move");
    assert.equal(
      await text("[data-summary] p"),
      `Remove lab and move its 2 devices and 1 NAT resource to ${def.name}, where they take that zone’s reach.`,
    );
    await shots(page, artifacts, "firewall-zone-remove");
    await confirm("fwzone remove");
    assert.equal(await stripCommand(), `orvane fwzone remove --name lab --move_to ${def.name}`);
    // Back on the list, the zone gone, its devices and NAT resource in the zone chosen.
    await page.waitForSelector('tr[data-zone="lab"]', { state: "detached" });
    assert.equal(await text(".page-title"), "Firewall");
    assert.equal((await peek("fwzone", "list")).some((z) => z.name === "lab"), false);
    const devs = (await peek("device", "list")).filter((d) => d.id === "dev_lab1" || d.id === "dev_lab2");
    assert.deepEqual(devs.map((d) => d.zone), [def.name, def.name]);
    assert.equal((await peek("nat", "list")).find((n) => n.id === "nat_lab").zone, def.name);
  },

  // Port profiles: the view against control's list, Add with its checks, in use refused.
  async profiles() {
    await openFirewall();
    await page.click('[data-act="profiles"]');
    await page.waitForSelector("tr[data-profile]");
    await idle();
    assert.equal(await text(".page-title"), "Port profiles");
    const list = await peek("profile", "list");
    assert.deepEqual(await cells("tr[data-profile] td:first-child"), list.map((p) => p.name));
    const own = list.filter((p) => p.org_id);
    assert.ok(own.length >= 1, "the fleet org has profiles of its own");
    assert.match(await text("[data-foot]"), new RegExp(`^${list.length} profiles · ${list.length - own.length} shipped, ${own.length} `));

    await page.click('[data-act="profile-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-profile-set"]');
    await page.fill("#fw-pname", "ssh");
    await page.fill("#fw-pports", "22");
    await waitUntil(async () => (await formError()) === "a profile named ssh exists", "a taken name refused");
    await page.fill("#fw-pname", "alt-web");
    await page.fill("#fw-pports", "8080, 080");
    await waitUntil(async () => (await formError()) === "port 080: use 1-65535 or lo-hi", "080 refused");
    await page.fill("#fw-pports", "8080, 8443-8444");
    await waitUntil(async () => (await text("[data-summary] p")) === "alt-web · 8080 and 8443-8444", "the summary");
    await shots(page, artifacts, "firewall-profile-add");
    await confirm("profile set");
    assert.equal(await stripCommand(), "orvane profile set --name alt-web --ports 8080,8443-8444");
    await page.waitForSelector('tr[data-profile="alt-web"]');
    assert.deepEqual((await peek("profile", "list")).find((p) => p.name === "alt-web").ports, ["8080", "8443-8444"]);
    await shots(page, artifacts, "firewall-profiles");

    // A profile a NAT resource or device carries is refused with control's words.
    const devs = await peek("device", "list");
    const nat = await peek("nat", "list");
    const used = own.find((p) => [...devs, ...nat].some((x) => (x.profiles ?? []).includes(p.name)));
    assert.ok(used, "one of the org's own profiles is in use");
    await page.click(`[data-profile-remove="${used.name}"]`);
    await page.waitForSelector('.dialog[data-dialog-op="fw-profile-remove"]');
    assert.equal(await text("#dlg-title"), `Remove ${used.name}`);
    await confirm("profile remove", { state: "refused" });
    await waitUntil(async () => /is in use/.test(await text(".toast").catch(() => "")), "the refusal's words in a toast");
    assert.ok((await peek("profile", "list")).some((p) => p.name === used.name), "the profile in use stays");

    // The new one goes.
    await page.click('[data-profile-remove="alt-web"]');
    await page.waitForSelector('.dialog[data-dialog-op="fw-profile-remove"]');
    await confirm("profile remove");
    await page.waitForSelector('tr[data-profile="alt-web"]', { state: "detached" });
    assert.equal((await peek("profile", "list")).some((p) => p.name === "alt-web"), false);
    await assertAxe(page, "port profiles");
  },
};

await runScenario(h, { artifacts, name: "firewall", done }, scenarios, scenario);
