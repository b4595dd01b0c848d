// The People and Approvals pages in Chromium against the stand-in, writes stepped up with the
// development authenticator: every People tab on the fleet org and every Approvals card approved
// or denied; an invite made, shown once, joined by a second console through its link and then
// listed as used; a role raised and lowered with the passkey counted, and the Owner role's
// removal waiting for another Owner; a role change refused part-way; the last Owner kept, several
// invites revoked under one passkey and an Owner approval found by the page's own timed read and
// signed there.
//   node people_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>
// Scenarios: tabs, approvals, invite, roles, partial, owner.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";

import { assertAxe, deadline, dialogCommand, runScenario, shots, startConsole, startFirstRun, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: people_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(290_000);

// The demo org gains two people beside its Owners: Pat an Admin, Kim a Viewer.
const demoPeople = (s) => ({
  ...s,
  users: [
    ...(s.users ?? []),
    { id: "usr_pat", name: "Pat Reyes", upn: "pat@demo.example", roles: { org_demo: "admin" } },
    { id: "usr_kim", name: "Kim Sol", upn: "kim@demo.example", roles: { org_demo: "viewer" } },
    // Where this sign-in must be the org's only Owner, Dana is an Admin.
    ...(scenario === "owner" ? [{ id: "usr_dana", name: "Dana Demo", upn: "dana@demo.example", roles: { org_demo: "admin" } }] : []),
  ],
  ...(scenario === "partial" ? { failing: [{ verb: "role unbind", code: "unavailable", message: "role unbind is down" }] } : {}),
});

const org = ["tabs", "approvals"].includes(scenario) ? "fleet" : "demo";
const h = await startConsole({ standin, devSetup, console: consoleBin, org, key: "tpm", ...(org === "demo" ? { seed: demoPeople } : {}) });
const { page } = h;

// What a person reads: innerText keeps the gaps between cells.
const text = (sel) => page.$eval(sel, (e) => e.innerText.replace(/\s+/g, " ").trim());
const rows = (sel) => page.$$eval(sel, (els) => els.map((e) => e.innerText.replace(/\s+/g, " ").trim()));

// Counts the passkey prompts from now on.
async function countPrompts() {
  await page.evaluate(() => {
    window.__prompts = 0;
    if (!window.__promptsOn) {
      for (const ev of ["orvane:passkey", "orvane:passkey-batch"]) window.addEventListener(ev, () => window.__prompts++);
      window.__promptsOn = true;
    }
  });
}
const prompts = () => page.evaluate(() => window.__prompts);

// The strip has settled on a command starting with words (and the page's reads after it are over).
async function stripOn(words, states = ["ok", "refused", "pending", "error"]) {
  await page.waitForFunction(
    ([w, st]) => {
      const state = document.querySelector("[data-strip-state]")?.getAttribute("data-strip-state");
      const cmd = document.querySelector("[data-strip-cmd]")?.textContent ?? "";
      return st.includes(state) && cmd.startsWith(w) && !document.querySelector(".thread.busy");
    },
    [words, states],
    { timeout: 45_000 },
  );
}

async function goPeople() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await page.click('.menu-item[data-page="people"]');
  await page.waitForSelector('[data-pp="people"] [data-list="people"] tr[data-person]', { timeout: 30_000 });
  await stripOn("orvane user list", ["ok"]);
}
async function tab(id) {
  await page.click(`[data-tab="${id}"]`);
  await page.waitForSelector(`[data-list="${id}"]`);
}
// The card a page keeps until it is closed: its title and words.
async function note() {
  await page.waitForSelector("[data-toast] .toast-title", { timeout: 30_000 });
  return { title: await text("[data-toast] .toast-title"), body: await text("[data-toast] .toast-text") };
}
async function closeNote() {
  await page.click("[data-toast] .toast-close");
  await page.waitForSelector("[data-toast]", { state: "detached" });
}
async function confirm(op) {
  await page.waitForSelector(`.dialog[data-dialog-op="${op}"]`);
  await page.waitForFunction(() => !document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
  await page.click(".dialog [data-main]");
  await page.waitForSelector(`.dialog[data-dialog-op="${op}"]`, { state: "detached", timeout: 60_000 });
}

const scenarios = {
  // Every tab with the rows the fleet holds.
  async tabs() {
    await goPeople();
    const names = await rows('[data-list="people"] tr[data-person] td:first-child');
    assert.ok(names.some((n) => n.includes("Dana Demo")), names.join("|"));
    assert.ok(names.some((n) => /Lena Park\s*same name/.test(n)), `same name: ${names.join("|")}`);
    assert.match(await text('[data-list="people"] tr[data-person="usr_ivo"]'), /Ivo Brandt ivo@harbor\.example Admin/);
    assert.match(await text('[data-list="people"] [data-partner]'), /login\.harbor\.example · staff · Admin, Tech/);
    assert.match(await text('[data-foot="people"]'), /^\d+ people · 1 trusted partner$/);
    // A person whose Admin role comes from a trust rule can't be made Viewer or Tech here.
    await page.click('tr[data-person="usr_ivo"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_ivo"]');
    assert.ok(await page.$eval('.pp-roles [data-role="viewer"]', (b) => b.disabled));
    assert.equal(await page.getAttribute('.pp-roles [data-role="viewer"]', "title"), "From an IdP trust rule");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".pp-fly", { state: "detached" });

    await tab("invites");
    const open = await rows('[data-list="invites"] tr[data-invite]');
    assert.equal(open.length, 4, open.join("|"));
    assert.match(await text('[data-foot="invites"]'), /^4 open/);
    assert.match(await text('tr[data-invite="inv_fleet_tech1"]'), /Noor Haddad noor Tech Join · approves their computer Dana Demo/);
    await page.click("[data-show-all]");
    await page.waitForSelector('tr[data-invite="inv_fleet_expd"]');
    assert.match(await text('tr[data-invite="inv_fleet_used"]'), /Used/);
    assert.match(await text('tr[data-invite="inv_fleet_revk"]'), /Revoked/);
    assert.match(await text('tr[data-invite="inv_fleet_expd"]'), /Expired/);
    assert.match(await text('[data-foot="invites"]'), /^4 open · 7 in all/);

    await tab("outside");
    assert.equal((await rows('[data-list="outside"] tr[data-outside]')).length, 2);
    assert.match(await text('[data-foot="outside"]'), /^2 outside devices/);
    // Block here: the card, the write, and the row gone after the read again.
    await page.click('tr[data-outside="kid_hbconsole0001"] orvane-button[data-op="people-block"]');
    assert.match(await dialogCommand(page, /--kid kid_hbconsole0001/), /orvane admin-device revoke --kid kid_hbconsole0001/);
    await confirm("people-block");
    await page.waitForSelector('tr[data-outside="kid_hbconsole0001"]', { state: "detached", timeout: 30_000 });

    await tab("tech");
    const tech = await rows('[data-list="tech"] tr[data-tech]');
    assert.ok(tech.some((r) => /Harbor Freight Co staff · 7k2q/.test(r)), tech.join("|"));
    assert.ok(tech.some((r) => /Harbor Freight Co staff · x7k2q/.test(r)), "a longer tag where two end the same");
    assert.ok(tech.some((r) => /Pending/.test(r) && /Approvals/.test(r)));
    assert.match(await text('[data-foot="tech"]'), /computer blocked$/);
    // The Revoke chooser on the shared computer: two people use it.
    await page.click('tr[data-tech="kid_benchtunnel01|usr_lena"] orvane-button[data-op="tech-revoke"]');
    await page.waitForSelector(".pp-chooser");
    assert.match(await text(".pp-chooser"), /Revoke on bench-pc kid_benc · 2 people use it/);
    assert.match(await text('.pp-chooser [data-choice="person"]'), /Lena Park · Omar Lind stays/);
    await page.click('.pp-chooser [data-choice="person"]');
    assert.match(await dialogCommand(page, /--kid kid_benchtunnel01 --user usr_lena/), /orvane tech revoke --kid kid_benchtunnel01 --user usr_lena/);
    await confirm("tech-revoke");
    await page.waitForFunction(() => /Revoked/.test(document.querySelector('tr[data-tech="kid_benchtunnel01|usr_lena"]')?.textContent ?? ""));
    await assertAxe(page, "tech devices");
    await tab("people");
    await shots(page, artifacts, "people-fleet");
  },

  // Every Approvals card: each approved or denied and gone from the list.
  async approvals() {
    await page.goto(h.url);
    await page.waitForSelector("[data-frame]", { timeout: 60_000 });
    await page.click('.menu-item[data-page="approvals"]');
    await page.waitForSelector('[data-pp="approvals"] [data-panel="tech"]', { timeout: 30_000 });
    for (const p of ["devices", "admin", "tech"]) assert.ok(await page.$(`[data-panel="${p}"]`), `panel ${p}`);
    assert.match(await text('[data-approval="apr_fto1"]'), /Lena Park · a 4th tech connection today/);
    assert.match(await text('[data-approval="apr_fto1"]'), /over limit \(3\) · “second site visit”/);
    assert.match(await text('[data-approval="kid_omarconsole02"]'), /Omar Lind’s new device · omar-laptop\s*omar@fleet\.example · yesterday/);
    assert.match(await text('[data-approval="kid_rheaconsole02"]'), /TPM key/);
    await shots(page, artifacts, "approvals-fleet");
    await page.click('[data-seg="tech"]');
    assert.equal(await page.$('[data-panel="admin"]'), null, "the Tech chip shows the Tech panel alone");
    await page.click('[data-seg="all"]');

    const cards = [
      ["apr_ftc1", "approve", "apr-tech-approve", /orvane tech approve --approval apr_ftc1 --org org_fleet/],
      ["apr_fto1", "deny", "apr-deny", /orvane approval deny --id apr_fto1/],
      ["kid_rheaconsole02", "approve", "apr-admin-approve", /orvane admin-device approve --kid kid_rheaconsole02/],
      ["kid_omarconsole02", "deny", "apr-admin-deny", /orvane admin-device revoke --kid kid_omarconsole02/],
    ];
    const waiting = async () => Number((await text("[data-waiting]")).split(" ")[0]);
    let before = await waiting();
    for (const [id, act, op, cmd] of cards) {
      await page.click(`[data-approval="${id}"] orvane-button[data-${act}="${id}"]`);
      assert.match(await dialogCommand(page, cmd), cmd);
      await confirm(op);
      await page.waitForSelector(`[data-approval="${id}"]`, { state: "detached", timeout: 30_000 });
      const now = await waiting();
      assert.equal(now, before - 1, `${id}: the count falls by one`);
      before = now;
    }
    // A pending device: approve one.
    const dev = await page.$eval('[data-panel="devices"] [data-approval]', (e) => e.dataset.approval);
    await page.click(`[data-approval="${dev}"] orvane-button[data-approve="${dev}"]`);
    assert.match(await dialogCommand(page, new RegExp(`--device ${dev}`)), new RegExp(`orvane device approve --device ${dev}`));
    await confirm("apr-device-approve");
    await page.waitForSelector(`[data-approval="${dev}"]`, { state: "detached", timeout: 30_000 });
    await assertAxe(page, "approvals");
  },

  // An invite made, shown once, joined by a second console through its link, then listed as used.
  async invite() {
    await goPeople();
    await page.click('orvane-button[data-op="people-invite"]');
    await page.waitForSelector('.dialog[data-dialog-op="people-invite"]');
    // Admin without SSO: the switch starts off; Tech turns it back on.
    await page.click('[data-invite-role="admin"]');
    assert.equal(await page.isChecked('.dialog input[name="approve"]'), false);
    assert.match(await text("[data-summary]"), /An Admin approves their computer; good for 7 days\./);
    await page.click('[data-invite-role="tech"]');
    assert.equal(await page.isChecked('.dialog input[name="approve"]'), true);
    await page.fill('.dialog input[name="name"]', "Robin Vale");
    // The form redraws once the command's preview is back: wait for it, don't race it.
    await page.click('[data-ident="handle"]');
    await waitUntil(async () => /a handle is required/.test(await text("[data-summary]")), "the handle's check");
    await page.fill('.dialog input[name="handle"]', "robin");
    const robin = /^Invite Robin Vale \(robin\) as a Tech in Demo Org\. Their computer is approved when they join; good for 48 hours\.$/;
    await waitUntil(async () => robin.test(await text("[data-summary]")), "the invite's summary");
    await countPrompts();
    await confirm("people-invite");
    await page.waitForSelector('.dialog[data-dialog-op="people-invite-shown"]', { timeout: 30_000 });
    assert.equal(await prompts(), 1);
    const shown = await text("[data-shown]");
    assert.match(shown, /Tech in Demo Org · their identifier is robin/);
    assert.match(shown, /Shown once · give it to them yourself · good for (47|48) hours/);
    const cmd = await text("[data-invite-command]");
    const link = cmd.replace(/^orvane join '(.*)'$/, "$1").replace(/''/g, "'");
    assert.match(link, /^orvane:\/\/invite\?/);
    await shots(page, artifacts, "people-invite-shown");
    await page.click(".dialog [data-main]");
    // Never in the strip, the history or the CLI view.
    assert.doesNotMatch(await text("[data-strip-cmd]"), /invite\?/);
    const hist = JSON.stringify(await h.history());
    assert.match(hist, /"orvane user invite --role tech --name 'Robin Vale' --handle robin --approve_device"/);
    assert.ok(!hist.includes(link) && !hist.includes("orvane://"), "the link stays out of the history");
    await tab("invites");
    await page.waitForSelector('[data-list="invites"] tr[data-state="open"]');
    assert.match(await text('[data-list="invites"]'), /Robin Vale robin Tech Join · approves their computer/);

    // A second console joins through the link.
    const second = await startFirstRun({ standin, devSetup, console: consoleBin });
    try {
      const p2 = second.page;
      await p2.goto(second.url);
      await p2.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
      await p2.click("orvane-button:has-text('I have an invite')");
      await p2.fill("#sgn-link", link);
      await p2.press("#sgn-link", "Enter");
      await p2.waitForSelector('[data-sgn="join"]', { timeout: 30_000 });
      assert.match(await p2.textContent(".sgn-card"), /Your name\s*Robin Vale/);
      await p2.click("#jn-join");
      await p2.waitForSelector("[data-frame]", { timeout: 90_000 });
    } finally {
      await second.stop();
    }
    // Back here, read again: no longer pending; under Show all, Used.
    await page.click(".titlebar .refresh");
    await page.waitForFunction(() => !document.querySelector('[data-list="invites"] tr[data-state="open"]'), null, { timeout: 30_000 });
    await page.click("[data-show-all]");
    await page.waitForSelector('[data-list="invites"] tr[data-state="used"]', { timeout: 30_000 });
    assert.match(await text('[data-list="invites"] tr[data-state="used"]'), /Robin Vale.*Used/);
    await tab("people");
    await page.waitForSelector('tr[data-person] >> text=Robin Vale');
  },

  // A role raised and lowered, each step its own passkey; the Owner role's removal waits.
  async roles() {
    await goPeople();
    await countPrompts();
    await page.click('tr[data-person="usr_kim"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_kim"]');
    await page.click('.pp-roles [data-role="tech"]');
    await page.waitForSelector('.dialog[data-dialog-op="people-bind"]');
    assert.equal(await text("#dlg-title"), "Make Kim Sol a Tech");
    assert.match(await text(".dialog"), /Demo Org \(demo\) · their role changes\./);
    await confirm("people-bind");
    await page.waitForFunction(() => /Tech/.test(document.querySelector('tr[data-person="usr_kim"]')?.textContent ?? ""), null, { timeout: 30_000 });
    assert.equal(await prompts(), 1, "one step, one passkey");

    await countPrompts();
    await page.click('tr[data-person="usr_pat"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_pat"]');
    await page.click('.pp-roles [data-role="viewer"]');
    await page.waitForSelector('.dialog[data-dialog-op="people-bind"]');
    assert.equal(await text("#dlg-title"), "Make Pat Reyes a Viewer");
    assert.match(await text(".dialog"), /2 commands, each with your passkey; the Owners are told\./);
    await confirm("people-bind");
    await page.waitForFunction(() => /Viewer/.test(document.querySelector('tr[data-person="usr_pat"]')?.textContent ?? ""), null, { timeout: 30_000 });
    assert.equal(await prompts(), 2, "two steps, two passkeys");
    const hist = (await h.history()).map((e) => e.command);
    assert.ok(hist.includes("orvane role bind --user usr_pat --role viewer"), hist.join("\n"));
    assert.ok(hist.includes("orvane role unbind --user usr_pat --role admin"), hist.join("\n"));

    // Dana's Owner role: the answer waits for another Owner.
    await page.click('tr[data-person="usr_dana"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_dana"]');
    await page.click('orvane-button[data-op="people-owner-remove"]');
    assert.match(await dialogCommand(page, /--user usr_dana --role owner/), /orvane role unbind --user usr_dana --role owner/);
    await confirm("people-owner-remove");
    const wait = await note();
    assert.equal(wait.title, "Waiting for another Owner");
    assert.match(wait.body, /^Removing Dana Demo’s Owner role goes to Demo Org’s other Owner to approve \(apr_[A-Za-z0-9_-]+\)\.$/);
    const id = wait.body.replace(/^.*\((apr_[A-Za-z0-9_-]+)\)\.$/, "$1");
    assert.equal(await page.getAttribute("[data-strip-state]", "data-strip-state"), "pending", "the strip keeps the answer");
    await shots(page, artifacts, "people-owner-wait");
    // It stays until closed, and the request is the one Approvals lists.
    await closeNote();
    await page.waitForSelector('tr[data-person="usr_dana"]');
    assert.match(await text('tr[data-person="usr_dana"]'), /Owner/);
    await page.click('.menu-item[data-page="approvals"]');
    await page.waitForSelector(`[data-panel="owner"] [data-approval="${id}"]`, { timeout: 30_000 });
    await shots(page, artifacts, "people-roles");
  },

  // One step refused: what landed is said plainly.
  async partial() {
    await goPeople();
    await page.click('tr[data-person="usr_pat"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_pat"]');
    await page.click('.pp-roles [data-role="tech"]');
    await confirm("people-bind");
    const part = await note();
    assert.equal(part.title, "Partly done");
    assert.equal(part.body, "Tech is bound; removing Admin didn’t finish (unavailable). role unbind is down");
    await shots(page, artifacts, "people-partly-done");
    await closeNote();
    await page.waitForFunction(() => /Admin/.test(document.querySelector('tr[data-person="usr_pat"]')?.textContent ?? ""), null, { timeout: 30_000 });
  },

  // The only Owner can't drop the role; two invites revoked at once under one passkey; an Owner
  // approval made elsewhere shows up by the page's own 60 s read, and is signed there.
  async owner() {
    await page.clock.install();
    await goPeople();
    assert.match(await text('tr[data-person="usr_dana"]'), /Admin/, "Dana is an Admin here");
    await page.click('tr[data-person="usr_demo"]');
    await page.waitForSelector('.pp-fly[data-fly="usr_demo"]');
    await page.click('orvane-button[data-op="people-owner-remove"]');
    await confirm("people-owner-remove");
    const last = await note();
    assert.equal(last.title, "Refused");
    assert.equal(last.body, "You’re Demo Org’s only Owner, so the role stays. Invite another Owner first.");
    assert.equal(await page.$(".pp-fly"), null, "the fly-out closed");
    await shots(page, artifacts, "people-last-owner");
    await closeNote();
    assert.equal(await page.$(".toast"), null, "a card, not a toast as well");

    // Two invites made meanwhile by another Admin; the tablist's keys reach Pending invites.
    const made = [];
    for (const name of ["Ada Quill", "Bo Reed"]) made.push((await h.mintInvite([{ name: "role", value: "viewer" }, { name: "name", value: name }])).id);
    assert.ok(made.every((id) => typeof id === "string" && id !== ""), JSON.stringify(made));
    await page.click(".titlebar .refresh");
    await stripOn("orvane user list", ["ok"]);
    await page.focus('[data-tab="people"]');
    await page.keyboard.press("ArrowRight");
    await page.waitForSelector('[data-list="invites"]');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-tab")), "invites");
    for (const id of made) await page.check(`tr[data-invite="${id}"] input[type="checkbox"]`);
    await page.waitForSelector('.pp-selbar orvane-button[data-op="invite-revoke"]');
    assert.match(await text(".pp-selbar"), /^2 picked/);
    await countPrompts();
    await page.click('.pp-selbar orvane-button[data-op="invite-revoke"]');
    await page.waitForSelector('.dialog[data-dialog-op="invite-revoke"]');
    assert.equal(await text("#dlg-title"), "Revoke 2 invites");
    await confirm("invite-revoke");
    for (const id of made) await page.waitForSelector(`tr[data-invite="${id}"]`, { state: "detached", timeout: 30_000 });
    assert.equal(await prompts(), 1, "one passkey for both");
    const revoked = (await h.history()).filter((e) => e.command === "orvane batch run --file -");
    assert.equal(revoked.length, 1, "one call for both");
    assert.equal(revoked[0].ok, true, JSON.stringify(revoked[0]));
    // Under Show all, both are listed as revoked.
    await page.click("[data-show-all]");
    for (const id of made) await page.waitForSelector(`tr[data-invite="${id}"][data-state="revoked"]`, { timeout: 30_000 });

    // Approvals, then an Owner approval asked for elsewhere: nothing shows it until the page's
    // own read 60 s after the last one.
    await page.click('.menu-item[data-page="approvals"]');
    await page.waitForSelector('[data-pp="approvals"] [data-waiting]', { timeout: 30_000 });
    await stripOn("orvane approval list", ["ok"]);
    assert.equal(await page.$('[data-panel="owner"]'), null, "no Owner approval yet");
    const reg = await h.runAs("org", "register", []);
    assert.equal(reg.code, "pending", JSON.stringify(reg));
    const id = reg.approval || /apr_[A-Za-z0-9_-]+/.exec(reg.error ?? "")?.[0];
    assert.ok(id, JSON.stringify(reg));
    await page.clock.fastForward(30_000);
    assert.equal(await page.$('[data-panel="owner"]'), null, "not read again before its time");
    await page.clock.fastForward(31_000);
    await waitUntil(async () => {
      if (await page.$(`[data-panel="owner"] [data-approval="${id}"]`)) return true;
      await page.clock.fastForward(5_000);
      return false;
    }, "the page's timed read", 60_000);
    assert.match(await text(`[data-approval="${id}"]`), /Register Demo Org in the Orvane registry/);
    // Signed from its row: the Owner card, its statements, the passkey, and the row gone.
    await countPrompts();
    await page.click(`[data-approval="${id}"] orvane-button[data-approve="${id}"]`);
    await page.waitForSelector('.dialog[data-dialog="owner"]', { timeout: 30_000 });
    assert.match(await text(".dialog"), /Your passkey signs exactly this statement\./);
    assert.equal(await page.$("[data-owner-error]"), null);
    await shots(page, artifacts, "approvals-owner-card");
    await confirm("owner-approve");
    await page.waitForSelector(`[data-approval="${id}"]`, { state: "detached", timeout: 30_000 });
    assert.equal(await prompts(), 1, "the Owner's passkey once");
    const signed = (await h.history()).filter((e) => e.command.startsWith(`orvane approval approve --id ${id}`));
    assert.equal(signed.length, 1, JSON.stringify(signed));
    assert.equal(signed[0].ok, true, JSON.stringify(signed[0]));
    // The registration it held now goes through.
    const done = await h.runAs("org", "register", [{ name: "approval", value: id }]);
    assert.equal(done.ok, true, JSON.stringify(done));
  },
};

await runScenario(h, { artifacts, name: "people", done }, scenarios, scenario);
