// The Overview and the Control plane page in Chromium against the stand-in: the fleet org with
// every panel checked against what the control plane holds, each panel's unknown state through a
// verb made to fail, a join revoked (both keys, and partly), the registration end to end with the
// development authenticator, Check now landing on Control plane, the IPv4 range, Get started
// hidden per org.
//   node overview_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: fleet, unknown, revoke, register, checknow, started.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { deadline, dialogCommand, startConsole } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: overview_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(290_000);

// A console on the fleet org (or demo), optionally with verbs made to fail.
async function open({ org = "fleet", failing = [], key = "tpm", colorScheme = "light" } = {}) {
  const h = await startConsole({
    standin,
    devSetup,
    console: consoleBin,
    org,
    key,
    colorScheme,
    seed: (s) => ({ ...s, failing: failing.map((verb) => ({ verb, code: "unavailable", message: `${verb} is down` })) }),
  });
  await h.page.goto(h.url);
  await h.page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await h.page.waitForSelector("[data-overview]", { timeout: 30_000 });
  await settled(h.page);
  return h;
}
// The Overview has read: the Agent panel's Version row is drawn from the last together-read.
async function settled(page) {
  await page.waitForFunction(
    () => document.querySelector('[data-strip-state]')?.getAttribute("data-strip-state") !== "running" &&
      document.querySelector('[data-panel="agent"] [data-row="Version"] [data-value]')?.textContent !== "",
    null,
    { timeout: 30_000 },
  );
  await page.waitForTimeout(200);
}

const text = async (page, sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
// A panel row's value as read, without its Copy button or ⓘ.
const row = (page, panel, label) =>
  page.$eval(`[data-panel="${panel}"] [data-row="${label}"] [data-value]`, (el) => {
    const c = el.cloneNode(true);
    for (const b of c.querySelectorAll("button, orvane-button, .tip, [data-tip]")) b.remove();
    return c.textContent.replace(/\s+/g, " ").trim();
  });
const head = (page, panel) => text(page, `[data-panel="${panel}"] [data-head]`);
// A tile read as its words: the count, then its line (" · " where the line is a second figure).
const tile = async (page, name) => {
  const big = await text(page, `[data-tile="${name}"] .tile-big`);
  const small = await text(page, `[data-tile="${name}"] .tile-small`);
  if (small === "") return big;
  return `${big}${name === "devices" || name === "names" ? " · " : " "}${small}`;
};
// Needs you's rows as "title | sub".
const needs = (page) =>
  page.$$eval("[data-need]", (els) =>
    els.map((e) => ({
      kind: e.dataset.need,
      text: [".need-title", ".need-sub"].map((c) => e.querySelector(c)?.textContent.trim() ?? "").filter((x) => x !== "").join(" | "),
    })),
  );

// What the control plane holds, read through the bridge (kept out of the strip).
async function peek(page, noun, verb) {
  const r = await page.evaluate(([n, v]) => window.OrvaneBridge.Peek(n, v, []), [noun, verb]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}

// Counts the passkey prompts from now on.
async function countPrompts(page) {
  await page.evaluate(() => {
    window.__prompts = 0;
    for (const ev of ["orvane:passkey", "orvane:passkey-batch"]) window.addEventListener(ev, () => window.__prompts++);
  });
}
const prompts = (page) => page.evaluate(() => window.__prompts);

async function toast(page) {
  await page.waitForSelector("[data-toast]", { timeout: 60_000 });
  return text(page, "[data-toast]");
}
async function closeToast(page) {
  await page.click("[data-toast] .toast-close");
  await page.waitForSelector("[data-toast]", { state: "detached" });
}
async function main(page, op) {
  await page
    .waitForSelector(`.dialog[data-dialog-op="${op}"] [data-main]:not([disabled])`, { timeout: 30_000 })
    .catch(async (err) => {
      throw new Error(`${op}: ${err.message}\nthe card: ${await page.textContent(".dialog").catch(() => "none")}`);
    });
  await page.click(`.dialog[data-dialog-op="${op}"] [data-main]`);
}

const scenarios = {
  // The fleet org: every panel filled and checked against the stand-in's own answers.
  async fleet() {
    for (const scheme of ["light", "dark"]) {
      const h = await open({ colorScheme: scheme, key: "software" });
      const { page } = h;
      try {
        assert.equal(await page.textContent(".page-title"), "Overview");
        assert.equal(await page.getAttribute('.menu-item[data-page="overview"]', "aria-current"), "page");
        const ov = await peek(page, "org", "overview");
        const plan = await peek(page, "edge", "plan");
        const org = await peek(page, "org", "show");
        const joins = await peek(page, "user", "join list");
        const pending = await peek(page, "grant", "pending");
        // Needs you: the joins the person's invites approved, then the counts.
        const n = ov.needs;
        const want = n.device_approvals + n.admin_device_requests + n.tech_requests + n.owner_approvals;
        assert.equal(await head(page, "needs"), `${want} waiting`);
        const rows = await needs(page);
        const joinRows = rows.filter((r) => r.kind === "join");
        const shown = joins.filter((j) => j.approved_device && !j.removed);
        assert.equal(joinRows.length, shown.length);
        assert.match(joinRows[0].text, /^Rhea Quint joined on rhea-laptop \| key kid_rhea · admin · your invite approved this computer · \d+ h ago · TPM proven: yes/);
        assert.match(joinRows[1].text, /Omar Lind joined on omar-desk .* an invite approved this computer .* TPM proven: no/);
        assert.ok(rows.some((r) => r.kind === "devices" && r.text.startsWith(`${n.device_approvals} devices waiting for approval`)));
        assert.ok(rows.some((r) => r.kind === "requests" && r.text.includes(`${n.admin_device_requests + n.tech_requests} approvals waiting`) && r.text.includes("2 admin devices · 2 tech requests")), JSON.stringify([n, rows]));
        const offer = pending.incoming_offers[0];
        assert.ok(rows.some((r) => r.kind === "offers" && r.text === `1 offer to review | ${offer.partner_name} offers access · Sharing, Received`), JSON.stringify(rows));
        assert.ok(!rows.some((r) => r.kind === "setup"), "the fleet is registered: no setup row");
        // Control plane: drifting from the overview, lighthouses from the plan.
        assert.equal(await head(page, "control"), `${ov.convergence.drifting} drifting`);
        const lh = (plan.active.lighthouse ?? 0) + (plan.active.fedlighthouse ?? 0);
        const miss = plan.missing.filter((k) => k === "lighthouse" || k === "fedlighthouse").length;
        assert.ok(miss > 0, "the fleet misses a lighthouse kind");
        assert.equal(await row(page, "control", "Lighthouses"), `${lh} of ${lh + miss}`);
        assert.equal(await row(page, "control", "Relays"), String(plan.active.relay ?? 0));
        assert.match(await text(page, '[data-panel="control"] .ov-foot'), /hosted by Orvane.*Check now/);
        // Network: the /48 and IPv4 off.
        assert.equal(await row(page, "network", "IPv6"), org.v6_prefix);
        assert.equal(await row(page, "network", "IPv4"), "Off (recommended)");
        assert.ok(await page.$('[data-panel="network"] [data-op="v4-add"]'));
        // Agent: the version most devices run, and a ring override plus a pin make it Custom.
        const devs = await peek(page, "device", "list");
        const vers = {};
        for (const d of devs) {
          if (d.status !== "active" || (d.kind !== "endpoint" && d.kind !== "mobile")) continue;
          const a = typeof d.agent === "string" ? JSON.parse(Buffer.from(d.agent, "base64").toString()) : d.agent;
          const v = a?.version || d.version;
          if (v) vers[v] = (vers[v] ?? 0) + 1;
        }
        const total = Object.values(vers).reduce((a, b) => a + b, 0);
        const [top, most] = Object.entries(vers).sort((a, b) => b[1] - a[1])[0];
        const others = total - most;
        assert.equal(
          await row(page, "agent", "Version"),
          `${top} · ${most} of ${total} · ${others} on ${others === 1 ? "another version" : "other versions"}`,
        );
        assert.equal(await row(page, "agent", "Updates"), "Custom");
        // At a glance.
        const live = devs.length;
        assert.match(await tile(page, "devices"), new RegExp(`^${live} devices · \\d+ online$`));
        const people = await peek(page, "people", "list");
        assert.equal(await tile(page, "people"), `${people.people.length} people`);
        const codes = (await peek(page, "code", "list")).filter((c) => c.active).length;
        assert.equal(await tile(page, "codes"), `${codes} join codes active`);
        assert.match(await tile(page, "names"), /^\d+ names · \d+ shared$/);
        // Get started for an Owner, and the lever band.
        assert.ok(await page.$('[data-panel="started"]'));
        assert.deepEqual(
          await page.$$eval(".lever-band .levers orvane-button", (els) => els.map((e) => e.textContent.trim())),
          ["Connect to networkT", "Add a deviceD", "Move a deviceE", "Add a NAT resourceN"],
        );
        assert.match(await text(page, "[data-strip-cmd]"), /^orvane org overview --org fleet$/);
        await page.screenshot({ path: join(artifacts, `overview-fleet-${scheme}.png`), fullPage: true });
        assert.deepEqual(h.problems, []);
      } finally {
        await h.stop();
      }
    }
  },

  // Each panel's read made to fail: "—" or unknown, never a guess.
  async unknown() {
    const reads = ["edge plan", "org show", "release rings", "device list", "people list", "name list", "code list", "user join list"];
    let h = await open({ failing: reads, key: "software" });
    try {
      const { page } = h;
      assert.equal(await row(page, "control", "Lighthouses"), "—");
      assert.equal(await row(page, "control", "Relays"), "—");
      assert.equal(await row(page, "network", "IPv6"), "—");
      assert.equal(await row(page, "network", "IPv4"), "—");
      assert.equal(await row(page, "agent", "Version"), "—");
      assert.equal(await row(page, "agent", "Updates"), "—");
      for (const t of ["devices", "people", "names", "codes"]) assert.match(await tile(page, t), /^—/, t);
      assert.ok(!(await needs(page)).some((r) => r.kind === "join"), "no join rows without user join list");
      // The strip says which read failed.
      assert.equal(await page.getAttribute("[data-strip-state]", "data-strip-state"), "refused");
      assert.match(await text(page, "[data-strip-cmd]"), /^orvane /);
      await page.screenshot({ path: join(artifacts, "overview-unknown-light.png"), fullPage: true });
    } finally {
      await h.stop();
    }
    h = await open({ failing: ["org overview"], key: "software" });
    try {
      const { page } = h;
      assert.equal(await head(page, "needs"), "unknown");
      assert.equal(await head(page, "control"), "—");
      assert.equal(
        await page.getAttribute('[data-panel="control"] [data-head]', "title"),
        "Not known: the overview couldn’t say every node is converged",
      );
      assert.match(await text(page, "[data-strip-cmd]"), /^orvane org overview/);
    } finally {
      await h.stop();
    }
  },

  // A join revoked with both keys; another partly, the console key's revoke refused.
  async revoke() {
    let h = await open();
    try {
      const { page } = h;
      await countPrompts(page);
      await page.click('[data-need="join"]:has-text("Rhea Quint") [data-need-button]');
      await page.waitForSelector('.dialog[data-dialog-op="join-revoke"]');
      assert.equal(await text(page, "#dlg-title"), "Revoke rhea-laptop");
      assert.match(await text(page, ".dialog-org"), /Fleet Works.*Rhea Quint’s console key and tunnel key stop working; Rhea stays an admin/);
      const cmd = await dialogCommand(page, /admin-device revoke --kid kid_rheaconsole01/);
      assert.match(cmd, /orvane tech revoke --kid kid_rheatunnel001 --user usr_rhea · orvane admin-device revoke --kid kid_rheaconsole01/);
      await main(page, "join-revoke");
      assert.match(await toast(page), /rhea-laptop is revoked\s*Rhea Quint keeps their role\./);
      await page.waitForFunction(() => ![...document.querySelectorAll('[data-need="join"]')].some((e) => e.textContent.includes("Rhea")));
      const joins = await peek(page, "user", "join list");
      const rhea = joins.find((j) => j.name === "Rhea Quint");
      assert.equal(rhea.admin_device.state, "revoked");
      assert.equal(rhea.tech_device.state, "revoked");
      assert.ok((await prompts(page)) >= 1);
    } finally {
      await h.stop();
    }
    h = await open({ failing: ["admin-device revoke"] });
    try {
      const { page } = h;
      await page.click('[data-need="join"]:has-text("Omar Lind") [data-need-button]');
      await main(page, "join-revoke");
      const t = await toast(page);
      assert.match(t, /omar-desk is partly revoked\s*The tunnel key stopped; the rest didn’t: admin-device revoke is down\./);
      await page.screenshot({ path: join(artifacts, "overview-partly-revoked-light.png") });
      const omar = (await peek(page, "user", "join list")).find((j) => j.name === "Omar Lind");
      assert.equal(omar.tech_device.state, "revoked");
      assert.equal(omar.admin_device.state, "approved");
    } finally {
      await h.stop();
    }
  },

  // The registration: four prompts with Publish names Now; two with Later, through Not now and
  // Approve the registration afterwards.
  async register() {
    let h = await open({ org: "demo" });
    try {
      const { page } = h;
      const setup = (await needs(page)).find((r) => r.kind === "setup");
      assert.equal(setup?.text, "Set up Demo Org | not registered");
      await countPrompts(page);
      await page.click('[data-need-button="setup"]');
      await page.waitForSelector("[data-setup]");
      assert.equal(await text(page, "#dlg-title"), "Set up Demo Org");
      assert.equal(await text(page, "[data-prompts]"), "2 passkey prompts now · 3 with sign-up");
      await page.click('[data-names="now"]');
      assert.equal(await text(page, "[data-prompts]"), "4 passkey prompts now · 5 with sign-up");
      assert.match(await text(page, ".setup-steps"), /Your passkey\s*Owner approval\s*Finish\s*Publish names/);
      await page.screenshot({ path: join(artifacts, "overview-setup-light.png") });
      await main(page, "org-register");
      await page.waitForSelector('.dialog[data-dialog-op="org-register"][data-dialog="card"]');
      assert.equal(await text(page, "#dlg-title"), "Register Demo Org");
      assert.match(await text(page, ".dialog-hint"), /^1 of 4/);
      await main(page, "org-register");
      await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
      assert.equal(await text(page, "#dlg-title"), "Approve Demo Org in the registry");
      assert.match(await text(page, ".dialog-hint"), /2 of 4 · You sign as the Owner · with your passkey/);
      assert.equal(await text(page, ".dialog [data-cancel]"), "Not now");
      await main(page, "owner-approve");
      await page.waitForSelector('.dialog[data-dialog-op="org-zone-ds"]', { timeout: 60_000 });
      assert.equal(await text(page, "#dlg-title"), "Publish Demo Org’s names");
      await main(page, "org-zone-ds");
      await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
      assert.equal(await text(page, "#dlg-title"), "Approve Demo Org’s zone in the registry");
      await main(page, "owner-approve");
      assert.match(await toast(page), /Demo Org is registered\s*demo\.orvane\.net is in the Orvane registry\. Add the first devices next\./);
      assert.equal(await prompts(page), 4);
      const me = await page.evaluate(() => window.OrvaneBridge.Peek("me", "show", []));
      assert.equal(me.result.orgs.find((o) => o.handle === "demo").registry_state, "registered");
      assert.equal((await peek(page, "org", "show")).zone_state, "published");
      assert.ok(!(await needs(page)).some((r) => r.kind === "setup"));
    } finally {
      await h.stop();
    }

    h = await open({ org: "demo" });
    try {
      const { page } = h;
      await countPrompts(page);
      await page.click('[data-need-button="setup"]');
      await main(page, "org-register");
      await page.waitForSelector('.dialog[data-dialog-op="org-register"][data-dialog="card"]');
      assert.match(await text(page, ".dialog-hint"), /^1 of 3/);
      await main(page, "org-register");
      await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
      // Esc, like Not now: the request waits; the dialog says what's done and what isn't.
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-not-yet]");
      assert.equal(await text(page, "#dlg-title"), "Demo Org isn’t registered yet");
      assert.match(await text(page, "[data-not-yet]"), /The registration request done, waiting for your approval.*The Owner’s approval not yet.*The finish after it/);
      await page.screenshot({ path: join(artifacts, "overview-not-yet-light.png") });
      await page.click(".dialog [data-main]");
      await page.waitForSelector(".dialog", { state: "detached" });
      // Needs you now asks for the approval; the request is never sent twice.
      await page.click('[data-refresh]');
      await page.waitForFunction(() => document.querySelector('[data-need="setup"]')?.textContent.includes("Approve Demo Org’s registration"), null, { timeout: 30_000 });
      assert.match(await text(page, '[data-need="setup"]'), /waiting · you sign/);
      await page.click('[data-need-button="setup"]');
      await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
      // Not now leads to the same dialog, whose Approve the registration finds the waiting one.
      await page.click(".dialog [data-cancel]");
      await page.waitForSelector("[data-not-yet]");
      await page.click(".dialog [data-approve-registration]");
      await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
      assert.equal(await text(page, "#dlg-title"), "Approve Demo Org in the registry");
      await main(page, "owner-approve");
      assert.match(await toast(page), /Demo Org is registered/);
      assert.equal(await prompts(page), 2);
      const registers = (await h.history()).filter((e) => e.command === "orvane org register");
      assert.equal(registers.length, 1, "the request ran once");
    } finally {
      await h.stop();
    }
  },

  // Check now from the Overview lands on Control plane with the verdicts; IPv4 add waits.
  async checknow() {
    const h = await open();
    try {
      const { page } = h;
      await page.click('[data-panel="control"] [data-op="edge-converge"]');
      await page.waitForSelector('.dialog[data-dialog-op="edge-converge"]');
      assert.equal(await text(page, "#dlg-title"), "Check Fleet Works’ nodes");
      await main(page, "edge-converge");
      await page.waitForSelector('[data-control-plane] tr[data-node="dev_flh2"]', { timeout: 30_000 });
      assert.equal(await page.textContent(".page-title"), "Control plane");
      const cfg = (id) => text(page, `tr[data-node="${id}"] [data-config]`);
      await page.waitForFunction(() => document.querySelector('tr[data-node="dev_flh2"] [data-config]')?.textContent === "drifting");
      assert.equal(await cfg("dev_flh1"), "in step");
      assert.equal(await cfg("dev_frl1"), "failed");
      assert.equal(await cfg("dev_fgw2"), "unknown");
      // The page's own reads run after the report lands; once they have, the strip is back on it.
      await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running");
      assert.match(await text(page, "[data-strip-cmd]"), /^orvane edge converge/);
      assert.equal(await text(page, "[data-status]"), "2 drifting");
      assert.equal(await text(page, 'tr[data-node="dev_flh1"] td:nth-child(3)'), "hosted by Orvane");
      assert.equal(await text(page, 'tr[data-node="dev_fgw1"] td:nth-child(3)'), "hq");
      await page.screenshot({ path: join(artifacts, "controlplane-light.png") });
      // Add a gateway: the command-line notice, nothing runs.
      const before = (await h.history()).length;
      await page.click('[data-control-plane] orvane-button:has-text("Add a gateway")');
      await page.waitForSelector('.dialog[data-dialog="notice"]');
      assert.match(await text(page, "[data-dialog-cmd]"), /^orvane edge ignition --org org_fleet --kind gateway --name <gateway-name> --site <site> --image <orvane-gateway-image@sha256:\.\.\.> --control_url <control-url> --nat64_image <orvane-nat64-image@sha256:\.\.\.>/);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".dialog", { state: "detached" });
      assert.equal((await h.history()).length, before);
      // The IPv4 range: pending, then the panel reads Pending.
      await page.click('.menu-item[data-page="overview"]');
      await page.waitForSelector('[data-panel="network"] [data-op="v4-add"]');
      await settled(page);
      await page.click('[data-panel="network"] [data-op="v4-add"]');
      await main(page, "v4-add");
      assert.match(await toast(page), /Waiting for an Owner/);
      await page.waitForFunction(() => document.querySelector('[data-panel="network"] [data-row="IPv4"]')?.textContent.includes("Pending"));
      assert.match(await row(page, "network", "IPv4"), /^100\.100\.\d+\.0\/24 Pending$/);
    } finally {
      await h.stop();
    }
  },

  // Get started hidden in one org stays shown in another.
  async started() {
    const h = await open({ key: "software" });
    try {
      const { page } = h;
      await page.waitForSelector('[data-panel="started"] .gs-step');
      assert.match(await text(page, '[data-panel="started"] [data-head]'), /^\d of 3$/);
      // Work with others: its steps once its reads answer; Allow an org opens Settings' form.
      const intake = await peek(page, "grant", "intake show");
      assert.ok(intake.mode !== "anyone" && intake.allowed.length === 0, "the org takes offers from nobody yet");
      await page.click('[data-track="client"]');
      await page.waitForSelector('[data-step="Allow others to connect"]', { timeout: 30_000 });
      assert.deepEqual(await page.$$eval('[data-panel="started"] .gs-step', (els) => els.map((e) => e.dataset.step)), [
        "Allow others to connect",
        "Accept their share",
        "Pick your devices",
        "What you can reach",
      ]);
      assert.match(await text(page, '[data-panel="started"] [data-head]'), /^\d of 4$/);
      assert.equal(await page.getAttribute('[data-step="Allow others to connect"]', "class"), "gs-step next");
      await page.click('[data-step="Allow others to connect"] orvane-button');
      await page.waitForSelector('.dialog[data-dialog-op="intake-allow"]');
      assert.equal(await page.getAttribute('.menu-item[data-page="settings"]', "aria-current"), "page");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".dialog", { state: "detached" });
      await page.click('.menu-item[data-page="overview"]');
      await page.waitForSelector('[data-panel="started"] .gs-step');
      await page.click("[data-hide-started]");
      await page.waitForSelector('[data-panel="started"]', { state: "detached" });
      const crumbs = {};
      for (const [org, shown] of [["demo", true], ["fleet", false]]) {
        assert.equal(await page.evaluate((o) => window.OrvaneBridge.UseOrg(o), org), org);
        await page.goto(h.url);
        await page.waitForSelector("[data-overview]", { timeout: 30_000 });
        await settled(page);
        assert.equal(!!(await page.$('[data-panel="started"]')), shown, `${org}: Get started ${shown ? "shown" : "hidden"}`);
        crumbs[org] = await text(page, ".crumb");
      }
      // The crumb names the person's home org as such, and only there.
      const me = (await page.evaluate(() => window.OrvaneBridge.Peek("me", "show", []))).result;
      const names = { demo: "Demo Org", fleet: "Fleet Works" };
      assert.ok(me.home_org in names, `home org ${me.home_org}`);
      for (const org of ["demo", "fleet"]) assert.equal(crumbs[org], org === me.home_org ? `${names[org]} · home org` : names[org]);
    } finally {
      await h.stop();
    }
  },
};

try {
  const fn = scenarios[scenario];
  if (!fn) throw new Error(`no scenario ${scenario}`);
  await fn();
  done();
  console.log(`overview ${scenario}: ok`);
} catch (err) {
  console.error(err);
  process.exit(1);
}
