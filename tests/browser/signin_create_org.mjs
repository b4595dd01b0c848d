// Create an org from the first run, opened by the site hand-off: the query fills the form and is
// taken off the address; the controller's own sign-up statement must be ticked before Create
// organization runs; the stand-in takes the sign-up and the console opens on the new org with its
// registration to approve.
import assert from "node:assert/strict";

import { axeSerious, deadline, runTest, shots, startFirstRun, testArgs } from "./harness.mjs";

const [consoleBin, standin, devSetup, artifacts] = testArgs("signin_create_org.mjs", ["orvane-console", "orvane-standin", "orvane-dev-setup", "artifacts"]);
const done = deadline(170_000);
const h = await startFirstRun({ standin, devSetup, console: consoleBin });
const { page } = h;
await runTest(h, { artifacts, name: "signin-create-org", done }, async () => {
  // A refused hand-off (a handle ending in a dash) is a plain first run, its keys still taken off.
  await page.goto(`${h.url}&new=1&org=thistle-`);
  await page.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
  assert.equal(new URL(page.url()).searchParams.has("org"), false);
  assert.ok(new URL(page.url()).searchParams.has("token"), "the browser mode's token stays");

  await page.goto(`${h.url}&new=1&org=thistle-supply&for=company`);
  await page.waitForSelector('[data-sgn="create"]', { timeout: 20_000 });
  assert.equal(await page.textContent(".sgn-panel h1"), "Create your org");
  assert.equal(new URL(page.url()).search.includes("new="), false, "the hand-off's keys are taken off");

  // The hosted controller isn't reachable from here: its statement can't be read, which blocks
  // the form (only the words, the controller and Back).
  await page.waitForSelector("[data-legal-error]", { timeout: 30_000 });
  assert.equal(await page.$("#org-create"), null);
  assert.equal(await page.$("#org-person"), null);
  await shots(page, artifacts, "signin-create-no-statement");
  assert.deepEqual(await axeSerious(page), [], "axe on the unread statement");

  // Our controller: its statement is read (the box unticked); the form comes back filled.
  await page.click("orvane-button:has-text('More settings')");
  await page.fill("#org-api", h.standinApi);
  await page.press("#org-api", "Tab");
  await page.waitForSelector("#org-agree", { timeout: 20_000 });
  assert.equal(await page.inputValue("#org-name"), "Thistle Supply");
  assert.equal(await page.inputValue("#org-handle"), "thistle-supply");
  await page.fill("#org-aud", h.aud);
  await page.fill("#org-rp", "localhost");
  await page.fill("#org-person", "Ann Lee");
  await page.fill("#org-ident", "Ann.Lee");
  assert.equal(await page.inputValue("#org-ident"), "ann.lee", "Signs in as is lower-cased as typed");
  assert.match(await page.textContent(".sgn-legal"), /By creating an org you accept these terms\./);
  assert.equal(await page.isChecked("#org-agree"), false);
  assert.equal(await page.getAttribute("#org-create", "aria-disabled"), "true");
  await page.check("#org-agree");
  assert.equal(await page.getAttribute("#org-create", "aria-disabled"), "false");
  // A one-letter sign-in name keeps Create off.
  await page.fill("#org-ident", "a");
  assert.equal(await page.getAttribute("#org-create", "aria-disabled"), "true");
  await page.fill("#org-ident", "ann.lee");
  await shots(page, artifacts, "signin-create");
  assert.deepEqual(await axeSerious(page), [], "axe on Create your org");

  // Another address reads its statement again and unticks the box.
  await page.fill("#org-api", `${h.standinApi}/`);
  await page.press("#org-api", "Tab");
  await page.waitForSelector("#org-agree", { timeout: 20_000 });
  assert.equal(await page.isChecked("#org-agree"), false, "a statement read again is never ticked");
  assert.equal(await page.getAttribute("#org-create", "aria-disabled"), "true");
  await page.check("#org-agree");

  await page.click("#org-create");
  // The stand-in takes sign-ups: the org is made and the console opens on it. A refusal shows as
  // a toast instead, and fails the test with control's words.
  await Promise.race([
    page.waitForSelector("[data-frame]", { timeout: 90_000 }),
    page.waitForSelector(".toast", { timeout: 90_000 }),
  ]);
  const hist = await page.evaluate(() => window.OrvaneBridge.History());
  const signup = hist.find((e) => e.command.startsWith("orvane signup"));
  assert.ok(signup, `no sign-up in the history: ${JSON.stringify(hist)}`);
  assert.match(signup.command, /--new-org thistle-supply --org-name "Thistle Supply" --name "Ann Lee" --ident ann\.lee --register --accept-terms$/);
  assert.equal(signup.ok, true, `sign-up refused: ${signup.code}: ${signup.error}`);
  // The new org opens, the passkey note says how to name the passkey, and the Owner approves
  // the org's registration at once (step 2 of 2).
  await page.waitForSelector("[data-frame]", { timeout: 60_000 });
  assert.match(await page.textContent(".crest-name"), /Thistle Supply/);
  await page.waitForSelector(".toast", { timeout: 30_000 });
  assert.match(await page.textContent(".toast"), /Orvane Owner · Thistle Supply/);
  await page.waitForSelector("[role=dialog]", { timeout: 30_000 });
  const card = await page.textContent("[role=dialog]");
  assert.match(card, /Approve registering thistle-supply/);
  assert.match(card, /2 of 2/);
  await shots(page, artifacts, "signin-create-approve");
  assert.deepEqual(await axeSerious(page), [], "axe on the registration approval");
});
