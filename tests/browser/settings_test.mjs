// Settings, You and the org's deletion in Chromium against the stand-in: a posture previewed,
// its diff shown and applied, one setting changed and reset; an Admin's looser pick refused
// before anything runs; a sign-in trust rule added and removed (an Admin's rule granting Admin
// refused in its form); intake's allowed orgs with the partner looked up outside the strip; End
// session landing on Session ended; the demo org deleted end to end with the development
// authenticator, after which every page shows it being deleted.
//   node settings_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: posture, admin, trust, intake, session, delete.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { deadline, dialogCommand, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: settings_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(290_000);

const text = async (page, sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();

async function peek(page, noun, verb, flags = []) {
  const r = await page.evaluate(([n, v, f]) => window.OrvaneBridge.Peek(n, v, f), [noun, verb, flags]);
  assert.ok(r.ok, `${noun} ${verb}: ${r.error}`);
  return r.result;
}
const history = (page) => page.evaluate(() => window.OrvaneBridge.History());
async function countPrompts(page) {
  await page.evaluate(() => {
    window.__prompts = 0;
    for (const ev of ["orvane:passkey", "orvane:passkey-batch"]) window.addEventListener(ev, () => window.__prompts++);
  });
}
const prompts = (page) => page.evaluate(() => window.__prompts);

async function main(page, op) {
  await page
    .waitForSelector(`.dialog[data-dialog-op="${op}"] [data-main]:not([disabled])`, { timeout: 30_000 })
    .catch(async (err) => {
      throw new Error(`${op}: ${err.message}\nthe card: ${await page.textContent(".dialog").catch(() => "none")}`);
    });
  await page.click(`.dialog[data-dialog-op="${op}"] [data-main]`);
}
async function idle(page) {
  await page.waitForFunction(() => document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state") !== "running", null, {
    timeout: 60_000,
  });
}
async function toast(page) {
  await page.waitForSelector("[data-toast]", { timeout: 60_000 });
  return text(page, "[data-toast]");
}

// A console signed in to an org, opened on Settings' section.
async function open({ org = "fleet", role = "owner", sec = "general" } = {}) {
  const h = await startConsole({
    standin,
    devSetup,
    console: consoleBin,
    org,
    key: "tpm",
    seed: (s) => ({
      ...s,
      users: (s.users ?? []).map((u) => (u.id === "usr_demo" ? { ...u, roles: { ...u.roles, [`org_${org}`]: role } } : u)),
    }),
  });
  await h.page.goto(h.url);
  await h.page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await idle(h.page);
  await h.page.click('.menu-item[data-page="settings"]');
  await h.page.waitForSelector("[data-settings]");
  await idle(h.page);
  if (sec !== "general") {
    await h.page.click(`[data-sec="${sec}"]`);
    await idle(h.page);
  }
  return h;
}

const settingOf = (p, key) => p.settings.find((s) => s.key === key);

let h;
const scenarios = {
  // The Owner previews Strict, sees its diff, applies it; then one setting changed and reset.
  async posture() {
    const { page } = h;
    await page.waitForSelector('[data-setting="write_window"]');
    const before = await peek(page, "posture", "show");
    assert.equal(before.posture, "standard");
    assert.equal(await page.getAttribute('[data-preset="standard"]', "aria-pressed"), "true");
    // The preview: each changed row shows its old value, an arrow and the new one.
    await page.click('[data-preset="strict"]');
    await page.waitForSelector('[data-preview="strict"]');
    const changed = await page.$$eval("[data-setting].changed", (els) => els.map((e) => e.dataset.setting));
    const want = before.settings.filter((s) => JSON.stringify(s.value) !== JSON.stringify(s.postures.strict)).map((s) => s.key);
    assert.deepEqual(changed.sort(), want.sort());
    assert.equal(await text(page, '[data-setting="resume"] [data-change]'), "Rides the window Always asks");
    assert.match(await text(page, "[data-count]"), new RegExp(`^${want.length} settings get stricter$`));
    // Every row is frozen while the preview lasts.
    assert.equal(await page.isDisabled('[data-setting="warp"] [data-select-field]'), true);
    await shots(page, artifacts, "settings-posture-preview");
    await page.click('[data-preview] orvane-button[data-op="posture-set"]');
    await page.waitForSelector('.dialog[data-dialog-op="posture-set"]');
    assert.equal(await text(page, "#dlg-title"), "Move Fleet Works (fleet.orvane.net) to Strict?");
    assert.match(await dialogCommand(page, /--version/), new RegExp(`orvane posture set --preset strict --version ${before.version}`));
    // Control's dry run answers in place of the console's own diff.
    await page.waitForSelector('.dialog[data-dialog-op="posture-set"] [data-changes] li');
    const lines = await page.$$eval(".dialog [data-changes] li", (els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));
    assert.equal(lines.length, want.length);
    assert.ok(lines.includes("Resuming or restoring a device Rides the window → Always asks"), lines.join(" | "));
    await main(page, "posture-set");
    await idle(page);
    await page.waitForFunction(() => document.querySelector('[data-preset="strict"]')?.getAttribute("aria-pressed") === "true");
    const after = await peek(page, "posture", "show");
    assert.equal(after.posture, "strict");
    assert.equal(after.version, before.version + 1);
    assert.equal(await page.$("[data-preview]"), null);

    // One setting loosened by the Owner: the list opens from the keyboard.
    await page.focus('[data-select-field="resume"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-select-list="resume"]');
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForSelector('.dialog[data-dialog-op="org-set"]');
    assert.equal(await text(page, "#dlg-title"), "Change resuming or restoring a device?");
    assert.match(await dialogCommand(page, /--version/), new RegExp(`orvane org set --key resume --value \\S*ride\\S* --version ${after.version}`));
    await main(page, "org-set");
    await idle(page);
    await page.waitForSelector('[data-setting="resume"] [data-reset]');
    assert.equal(settingOf(await peek(page, "posture", "show"), "resume").source, "own");
    assert.equal(await page.getAttribute('[data-preset="custom"]', "class").then((c) => c.includes("mine")), true);
    await page.click('[data-setting="resume"] [data-reset]');
    await page.waitForSelector('.dialog[data-dialog-op="org-set"]');
    assert.equal(await text(page, "#dlg-title"), "Reset resuming or restoring a device?");
    assert.match(await text(page, ".dialog-org"), /It follows the posture again: Strict’s Always asks/);
    await main(page, "org-set");
    await idle(page);
    await page.waitForSelector('[data-setting="resume"] [data-reset]', { state: "detached" });
    const last = settingOf(await peek(page, "posture", "show"), "resume");
    assert.deepEqual([last.value, last.source], ["ask", "posture"]);
  },

  // An Admin: a longer write window is refused in a toast and nothing runs; a shorter one opens
  // its card. The Danger zone is the Owners'.
  async admin() {
    const { page } = h;
    await page.waitForSelector('[data-setting="write_window"]');
    const ran = (await history(page)).length;
    await page.click('[data-select-field="write_window"]');
    await page.waitForSelector('[data-select-list="write_window"]');
    await page.click('[data-select-list="write_window"] [data-option="\\"10h\\""]');
    assert.match(await toast(page), /Only Owners can loosen\. Admins can tighten\./);
    assert.equal(await page.$(".dialog"), null);
    const runs = (await history(page)).slice(ran).map((e) => e.command);
    assert.ok(!runs.some((c) => c.startsWith("orvane org set")), runs.join(" | "));
    // A browser's reach is the Owners' alone, even tighter.
    await page.click('[data-select-field="browser_console"]');
    await page.click('[data-select-list="browser_console"] [data-option="\\"view\\""]');
    await page.waitForFunction(() => document.querySelector("[data-toast]")?.textContent.includes("Only Owners can do this."));
    // Tighter write window: the card opens with the value read.
    await page.click('[data-select-field="write_window"]');
    await page.click('[data-select-list="write_window"] [data-option="\\"0\\""]');
    await page.waitForSelector('.dialog[data-dialog-op="org-set"]');
    assert.match(await dialogCommand(page, /--from/), /orvane org set --key write_window --value \S*0\S* --from \S*15m\S*/);
    await main(page, "org-set");
    await idle(page);
    assert.equal(settingOf(await peek(page, "posture", "show"), "write_window").value, "0");
    // Intake's mode is greyed for an Admin; so is deleting the org.
    assert.equal(await page.isDisabled('[data-setting="intake_mode"] [data-mode="anyone"]'), true);
    await page.click('[data-sec="general"]');
    await page.waitForSelector('[data-panel="danger"]');
    await idle(page);
    // The name zone as control gives it.
    const zone = await peek(page, "zone", "show");
    assert.equal(zone.zone, "fleet.orvane.net");
    await waitUntil(async () => (await text(page, '[data-row="zone"] [data-value]')) === zone.zone, "the name zone");
    // The defaults read from the zones marked default.
    const zones = await peek(page, "fwzone", "list");
    assert.equal(await text(page, '[data-row="default-zone"] [data-value]'), zones.find((z) => z.default).name);
    assert.equal(await text(page, '[data-row="default-nat-zone"] [data-value]'), zones.find((z) => z.default_nat).name);
    assert.equal(await page.getAttribute('[data-panel="danger"] orvane-button[data-op="org-delete"]', "title"), "Owners delete the org");
    await shots(page, artifacts, "settings-general-admin");
    // Sign-in trust: a rule granting Admin is the Owners' to remove, and to add.
    await page.click('[data-sec="trust"]');
    await page.waitForSelector('[data-rule="idp_harbor1"]');
    await idle(page);
    assert.equal(await page.getAttribute('[data-rule="idp_harbor1"] orvane-button[data-op="trust-remove"]', "title"), "Owners remove the rule");
    assert.equal(await page.isDisabled('[data-rule="idp_harbor2"] orvane-button[data-op="trust-remove"]'), false);
    await page.click('orvane-button[data-op="trust-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="trust-add"]');
    await page.type("#st-value", "fleet-admins");
    await page.click('[data-rule-role="admin"]');
    await waitUntil(async () => (await text(page, ".dialog [data-summary] p")) === "Refused", "the refusal");
    assert.equal(await text(page, ".dialog .dialog-why"), "A rule that grants Admin needs an Owner of Fleet Works. You\u2019re an Admin.");
    assert.equal(await page.isDisabled('.dialog[data-dialog-op="trust-add"] [data-main]'), true);
    const before = (await history(page)).length;
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".dialog", { state: "detached" });
    assert.ok(!(await history(page)).slice(before).some((e) => e.command.includes("idp trust add")));
  },

  // Sign-in trust: a rule added through its form (each check in the window's words, the command
  // built from every field), listed, then removed with its card.
  async trust() {
    const { page } = h;
    const seeded = await peek(page, "idp", "trust list");
    assert.ok(seeded.length >= 2, "the fleet org trusts its partner's sign-in");
    await page.waitForSelector(`[data-rule="${seeded[0].id}"]`);
    const rows = await page.$$eval("[data-rule]", (els) => els.map((e) => e.dataset.rule));
    assert.deepEqual(rows, seeded.map((r) => r.id));
    await page.click('orvane-button[data-op="trust-add"]');
    await page.waitForSelector('.dialog[data-dialog-op="trust-add"]');
    assert.equal(await text(page, "#dlg-title"), "Add a sign-in trust rule");
    // The first sign-in is picked and fills its client id; the value comes first to type.
    assert.equal(await page.inputValue("#st-client"), seeded[0].client_id);
    assert.equal(await text(page, ".dialog .dialog-why"), "the value is required");
    await page.fill("#st-client", "");
    await waitUntil(async () => (await text(page, ".dialog .dialog-why")) === "the client id is required", "the client id check");
    await page.type("#st-client", seeded[0].client_id);
    await page.type("#st-value", "fleet-viewers", { delay: 20 });
    await page.click('[data-rule-role="viewer"]');
    await page.click('[data-rule-field="devices"] input[role="switch"]');
    await waitUntil(async () => (await text(page, ".dialog [data-summary]")) === "login.harbor.example groups = fleet-viewers \u2192 Viewer", "the summary");
    assert.equal(await page.isDisabled('.dialog[data-dialog-op="trust-add"] [data-main]'), false);
    await shots(page, artifacts, "settings-trust-add");
    await page.click('.dialog[data-dialog-op="trust-add"] [data-main]');
    await page.waitForSelector('.dialog[data-dialog-op="trust-add"][data-dialog="card"]');
    assert.match(
      await dialogCommand(page, /--auto_approve_devices/),
      new RegExp(
        `^orvane idp trust add --issuer ${seeded[0].issuer} --client_id ${seeded[0].client_id} --claim groups --value fleet-viewers --role viewer --auto_approve_devices( true)?( --org fleet)?$`,
      ),
    );
    await main(page, "trust-add");
    await idle(page);
    const added = (await peek(page, "idp", "trust list")).find((r) => r.value === "fleet-viewers");
    assert.ok(added, "the rule is stored");
    assert.deepEqual([added.issuer, added.client_id, added.claim, added.role, added.auto_approve_devices], [seeded[0].issuer, seeded[0].client_id, "groups", "viewer", true]);
    await page.waitForSelector(`[data-rule="${added.id}"]`);
    assert.equal(await text(page, `[data-rule="${added.id}"] td:nth-child(2)`), "groups = fleet-viewers");
    assert.equal(await text(page, `[data-rule="${added.id}"] td:nth-child(4)`), "auto-approve devices");
    await shots(page, artifacts, "settings-trust");
    // Removed: its card, then the row goes.
    await page.click(`[data-rule="${added.id}"] orvane-button[data-op="trust-remove"]`);
    await page.waitForSelector('.dialog[data-dialog-op="trust-remove"]');
    assert.equal(await text(page, "#dlg-title"), `Remove sign-in rule ${added.id}`);
    assert.match(await text(page, ".dialog-org"), /· people get viewer from it no more; roles bound by hand stay\.$/);
    assert.match(await dialogCommand(page, /--rule/), new RegExp(`^orvane idp trust remove --rule ${added.id}( --org fleet)?$`));
    await main(page, "trust-remove");
    await page.waitForSelector(`[data-rule="${added.id}"]`, { state: "detached", timeout: 60_000 });
    assert.deepEqual((await peek(page, "idp", "trust list")).map((r) => r.id), seeded.map((r) => r.id));
  },

  // Allow an org: the partner's signed name looked up while typing, outside the strip; then
  // removed; the mode moved to Anyone.
  async intake() {
    const { page } = h;
    await page.waitForSelector("[data-allowed]");
    assert.equal(await text(page, "[data-allowed] .quiet"), "None yet");
    await page.click('orvane-button[data-op="intake-allow"]');
    await page.waitForSelector('.dialog[data-dialog-op="intake-allow"]');
    const ran = (await history(page)).length;
    assert.equal(await text(page, ".dialog .dialog-why"), "an org is required");
    await page.type('.dialog [data-field="org"]', "demo.orvane.net", { delay: 30 });
    await page.waitForSelector(".dialog [data-partner-name]");
    assert.equal(await text(page, ".dialog [data-partner-name]"), "Demo Org");
    assert.equal(await text(page, ".dialog [data-summary]"), "Demo Org can send Fleet Works offers.");
    // The look-up ran outside the strip and the history.
    assert.ok(!(await text(page, "[data-strip-cmd]")).includes("partner show"));
    assert.ok(!(await history(page)).slice(ran).some((e) => e.command.includes("partner show")));
    await page.click('.dialog[data-dialog-op="intake-allow"] [data-main]');
    await page.waitForSelector('.dialog[data-dialog-op="intake-allow"][data-dialog="card"]');
    assert.match(await dialogCommand(page, /--partner/), /orvane grant intake allow --partner demo( --org fleet)?$/);
    await main(page, "intake-allow");
    await page.waitForSelector('[data-partner="demo"]');
    assert.match(await text(page, '[data-partner="demo"]'), /Demo Org\s*demo/);
    assert.deepEqual((await peek(page, "grant", "intake show")).allowed.map((p) => p.handle), ["demo"]);
    await shots(page, artifacts, "settings-intake");
    await page.click('[data-partner="demo"] orvane-button[data-op="intake-remove"]');
    await page.waitForSelector('.dialog[data-dialog-op="intake-remove"]');
    assert.equal(await text(page, "#dlg-title"), "Stop offers from Demo Org");
    await main(page, "intake-remove");
    await page.waitForSelector('[data-partner="demo"]', { state: "detached" });
    assert.deepEqual((await peek(page, "grant", "intake show")).allowed, []);

    await page.click('[data-mode="anyone"]');
    await page.waitForSelector('.dialog[data-dialog-op="intake-set"]');
    assert.equal(await text(page, "#dlg-title"), "Let any Orvane org offer you access");
    await main(page, "intake-set");
    await page.waitForFunction(() => document.querySelector('[data-mode="anyone"]')?.getAttribute("aria-pressed") === "true", null, {
      timeout: 30_000,
    });
    assert.equal((await peek(page, "grant", "intake show")).mode, "anyone");
  },

  // You, then End session: control is told, the console's sign-in dropped, Session ended shown.
  async session() {
    const { page } = h;
    await page.click('.menu-foot[data-page="me"]');
    await page.waitForSelector("[data-you]");
    await idle(page);
    assert.equal(await text(page, ".page-title"), "You");
    const me = await peek(page, "me", "show");
    assert.equal(await text(page, ".crumb"), me.user.name);
    assert.match(await text(page, '[data-row="name"]'), new RegExp(me.user.name));
    assert.match(await text(page, '[data-row="session"]'), /\d+ h( \d+ m)? left/);
    // The idle limit is control's (16 hours here), less the time since me show answered.
    assert.equal(me.session.idle_ms, 16 * 3_600_000);
    assert.match(await text(page, '[data-row="session"] [role="tooltip"]'), /^Ends after (16 h|15 h \d+ m) idle\.$/);
    const orgs = await page.$$eval('[data-panel="orgs"] [data-org]', (els) => els.map((e) => e.dataset.org));
    assert.deepEqual(orgs.sort(), ["demo", "fleet"]);
    assert.match(await text(page, '[data-row="version"] [data-value]'), /^Orvane console \S+$/);
    await shots(page, artifacts, "you");
    await page.click('[data-row="session"] orvane-button[data-op="session-end"]');
    await page.waitForSelector('.dialog[data-dialog-op="session-end"]');
    assert.equal(await text(page, "#dlg-title"), "End this session");
    await main(page, "session-end");
    await page.waitForSelector('[data-overlay="ended"]', { timeout: 30_000 });
    assert.equal(await text(page, "[data-ended-reason]"), "You ended your session.");
    assert.ok((await history(page)).some((e) => e.command === "orvane session end" && e.ok));
  },

  // The demo org deleted by its Owner: the dry run, the typed handle (case matters), three
  // passkey prompts, then the red line and greyed levers on every page.
  async delete() {
    const { page } = h;
    await countPrompts(page);
    await page.waitForSelector('[data-panel="danger"] orvane-button[data-op="org-delete"]:not([disabled])');
    await page.click('[data-panel="danger"] orvane-button[data-op="org-delete"]');
    await page.waitForSelector('.dialog[data-dialog-op="org-delete"]', { timeout: 60_000 });
    assert.ok((await history(page)).some((e) => e.command.includes("orvane org delete --confirm demo") && e.command.includes("--dry-run")));
    assert.equal(await text(page, "#dlg-title"), "Delete Demo Org");
    assert.match(await text(page, "[data-prompts]"), /^3 passkey prompts/);
    assert.equal(await page.getAttribute('.dialog [data-field="confirm"]', "placeholder"), "type demo");
    await page.type('.dialog [data-field="confirm"]', "Demo");
    await waitUntil(async () => (await text(page, ".dialog .dialog-why")) === "type the handle", "the handle refused");
    assert.equal(await page.isDisabled(".dialog [data-main]"), true);
    await page.fill('.dialog [data-field="confirm"]', "demo");
    await main(page, "org-delete");
    await page.waitForSelector('.dialog[data-dialog-op="org-delete"][data-dialog="card"]');
    assert.match(await text(page, ".dialog-hint"), /^1 of 3/);
    await main(page, "org-delete");
    await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 60_000 });
    assert.equal(await text(page, "#dlg-title"), "Delete Demo Org (demo)’s keys");
    assert.match(await text(page, ".dialog-hint"), /^2 of 3/);
    assert.equal(await text(page, ".dialog [data-cancel]"), "Not now");
    await main(page, "owner-approve");
    await page.waitForSelector('.dialog[data-dialog-op="org-delete-finish"]', { timeout: 60_000 });
    assert.equal(await text(page, "#dlg-title"), "Hand the retirement to the signer");
    await main(page, "org-delete-finish");
    assert.match(await toast(page), /Demo Org is being deleted/);
    assert.equal(await prompts(page), 3);
    assert.equal((await peek(page, "org", "deletion")).state, "purging");
    await page.waitForSelector("[data-deleting]");
    assert.match(await text(page, "[data-deleting]"), /Demo Org is being deleted\s*If this was a mistake, an Owner may be able to restore it from the CLI\./);
    assert.match(await text(page, '[data-panel="danger"]'), /Demo Org is being deleted\s*Started by/);
    await shots(page, artifacts, "settings-deleted");
    // Every page: the red line, and its write levers greyed.
    for (const id of ["devices", "overview"]) {
      await page.click(`.menu-item[data-page="${id}"]`);
      await page.waitForSelector(`[data-page-id="${id}"] [data-deleting]`);
      await idle(page);
    }
    const levers = await page.$$eval('[data-page-id="overview"] orvane-button[data-op]', (els) =>
      els.filter((e) => !["session-end", "owner-approve"].includes(e.dataset.op)).map((e) => [e.dataset.op, e.getAttribute("title")]),
    );
    assert.ok(levers.length > 0);
    for (const [op, title] of levers) assert.equal(title, "The org is being deleted", op);
    assert.ok(!(await page.$$eval("[data-need]", (els) => els.map((e) => e.dataset.need))).some((k) => k !== "owner" && k !== "deletion"));
  },
};

const start = { trust: { sec: "trust" }, posture: { sec: "security" }, admin: { org: "fleet", role: "admin", sec: "security" }, intake: { sec: "intake" }, session: { org: "demo" }, delete: { org: "demo" } };
h = await open(start[scenario] ?? {});
await runScenario(h, { artifacts, name: "settings", done }, scenarios, scenario);
