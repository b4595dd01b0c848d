// Join by link: I have an invite → a second-form invite link → the join card with the role, the
// invite's person and this computer → Join; Cancel returns with the link kept. A first-form link
// asks for the name and keeps Join off until one is typed.
import assert from "node:assert/strict";

import { axeSerious, deadline, runTest, shots, startFirstRun, testArgs } from "./harness.mjs";

const [consoleBin, standin, devSetup, artifacts] = testArgs("signin_join.mjs", ["orvane-console", "orvane-standin", "orvane-dev-setup", "artifacts"]);
const done = deadline(170_000);
const h = await startFirstRun({ standin, devSetup, console: consoleBin });
const { page } = h;
await runTest(h, { artifacts, name: "signin-join", done }, async () => {
  await page.goto(h.url);
  await page.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
  await page.click("orvane-button:has-text('I have an invite')");
  await page.waitForSelector('[data-sgn="invite"]');

  // The demo org's Owner invites Ann Lee as an Admin: the stand-in mints a link of the second form.
  const minted = await h.mintInvite([
    { name: "role", value: "admin" },
    { name: "name", value: "Ann Lee" },
  ]);
  const link = minted.link;
  assert.match(link, /^orvane:\/\/invite\?.*&r=admin&n=Ann\+Lee/);
  const port = new URL(h.standinApi).port;
  const u = encodeURIComponent(`http://localhost:${port}`);
  const first = `orvane://invite?c=ABCD1234EFGH&d=${h.aud}&o=org_demo&u=${u}`;

  // A link that isn't one: the parser's words, and the screen stays.
  await page.fill("#sgn-link", "orvane://invite?x=1");
  await page.press("#sgn-link", "Enter");
  await page.waitForSelector(".toast");
  assert.match(await page.textContent(".toast"), /unknown field "x"/);
  assert.ok(await page.$('[data-sgn="invite"]'));
  await page.click(".toast-close");
  await page.waitForSelector(".toast", { state: "detached" });

  // The first form asks for the name: Join waits for it; Cancel returns with the link kept.
  await page.fill("#sgn-link", first);
  await page.press("#sgn-link", "Enter");
  await page.waitForSelector("#jn-name", { timeout: 30_000 });
  assert.equal(await page.evaluate(() => document.activeElement?.id), "jn-name");
  assert.equal(await page.getAttribute("#jn-join", "aria-disabled"), "true");
  await page.fill("#jn-name", "Bo");
  assert.equal(await page.getAttribute("#jn-join", "aria-disabled"), "false");
  await shots(page, artifacts, "signin-join-first-form");
  await page.click("orvane-button:has-text('Cancel')");
  await page.waitForSelector('[data-sgn="invite"]');
  assert.equal(await page.inputValue("#sgn-link"), first);

  // The second form: role, the invite's person, this computer.
  await page.fill("#sgn-link", link);
  await page.press("#sgn-link", "Enter");
  await page.waitForSelector('[data-sgn="join"]', { timeout: 30_000 });
  const card = await page.textContent(".sgn-card");
  assert.match(card, /You’ll join as\s*Admin/);
  assert.match(card, /Your name\s*Ann Lee/);
  assert.match(card, /This computer/);
  assert.equal(await page.$("#jn-name"), null, "a second-form link names the person");
  assert.equal(await page.getAttribute("#jn-join", "aria-disabled"), "false");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "jn-join");
  await shots(page, artifacts, "signin-join");
  assert.deepEqual(await axeSerious(page), [], "axe on the join card");

  // Join: the passkey is made with the development authenticator, control takes the sign-up,
  // and the console opens on the org.
  await page.click("#jn-join");
  const outcome = await Promise.race([
    page.waitForSelector("[data-frame]", { timeout: 90_000 }).then(() => "joined"),
    page.waitForSelector(".toast", { timeout: 90_000 }).then(async () => `toast: ${await page.textContent(".toast")}`),
    page.waitForSelector('[data-sgn="jn-wait"]', { timeout: 90_000 }).then(() => "waiting for an Owner"),
  ]);
  const hist = await page.evaluate(() => window.OrvaneBridge.History());
  assert.equal(outcome, "joined", JSON.stringify(hist));
  const joinEntry = hist.find((e) => e.command.startsWith("orvane join"));
  assert.ok(joinEntry?.ok, `the join in the history: ${JSON.stringify(hist)}`);
  await shots(page, artifacts, "signin-joined");
});
