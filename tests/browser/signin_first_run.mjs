// First run in the browser: no profile → Set up this computer → the development authenticator's
// passkey → loading → the console; then the session dropped and the sign-in screen with its
// saved sign-in, signed in again. Screens photographed in both themes and scanned with axe.
import assert from "node:assert/strict";

import { axeSerious, deadline, runTest, shots, startConsole, startFirstRun, tabRing, testArgs } from "./harness.mjs";

const [consoleBin, standin, devSetup, artifacts] = testArgs("signin_first_run.mjs", ["orvane-console", "orvane-standin", "orvane-dev-setup", "artifacts"]);
const done = deadline(170_000);
const h = await startFirstRun({ standin, devSetup, console: consoleBin });
const { page } = h;
await runTest(h, { artifacts, name: "signin-first-run", done }, async () => {
  await page.goto(h.url);
  await page.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
  assert.equal(await page.textContent(".sgn-panel h1"), "Sign in");
  // The development authenticator answers the passkey prompts: the window says so plainly.
  const start = await page.evaluate(() => window.OrvaneBridge.Start());
  assert.equal(start.no_profile, true);
  assert.match(start.dev_authenticator ?? "", /development authenticator/);
  assert.match(await page.textContent("[data-dev-authenticator]"), /development authenticator/);
  // The setup form: Continue waits for the org; the keyboard lands in the Org field.
  assert.equal(await page.evaluate(() => document.activeElement?.id), "sgn-org");
  assert.equal(await page.getAttribute("#sgn-continue", "aria-disabled"), "true");
  await shots(page, artifacts, "signin-setup");
  assert.deepEqual(await axeSerious(page), [], "axe on Set up this computer");
  const ring = await tabRing(page);
  assert.ok(ring.length >= 4, `few controls reached by Tab: ${JSON.stringify(ring)}`);
  for (const r of ring) assert.ok(r.ring, `no visible focus on ${r.key}`);

  // I have an invite, and back with the fields kept.
  await page.click("orvane-button:has-text('I have an invite')");
  await page.waitForSelector('[data-sgn="invite"]');
  await shots(page, artifacts, "signin-invite");
  assert.deepEqual(await axeSerious(page), [], "axe on I have an invite");
  await page.click("orvane-button:has-text('Back')");
  await page.waitForSelector('[data-sgn="setup"]');

  // Our own controller: More settings; typing the address fills the passkey site.
  await page.fill("#sgn-org", "demo");
  await page.click("orvane-button:has-text('More settings')");
  await page.fill("#sgn-api", h.standinApi);
  assert.equal(await page.inputValue("#sgn-rp"), "localhost");
  assert.equal(await page.inputValue("#sgn-aud"), "");
  await page.fill("#sgn-aud", h.aud);
  // Another address keeps a Controller ID typed by hand; the passkey site follows the address.
  await page.fill("#sgn-api", h.standinApi.replace("localhost", "127.0.0.1"));
  assert.equal(await page.inputValue("#sgn-aud"), h.aud, "a Controller ID typed by hand stays");
  assert.equal(await page.inputValue("#sgn-rp"), "127.0.0.1");
  // The stand-in is reached as localhost, the development passkey site.
  await page.fill("#sgn-api", h.standinApi);
  assert.equal(await page.inputValue("#sgn-rp"), "localhost");
  assert.equal(await page.inputValue("#sgn-aud"), h.aud);
  await shots(page, artifacts, "signin-setup-more");
  // Enter in a field continues: the profile is made and, on a first run, the sign-in runs at
  // once with the development authenticator's passkey, then the loading screen, then the console.
  await page.press("#sgn-aud", "Enter");
  const outcome = await Promise.race([
    page.waitForSelector("[data-frame]", { timeout: 60_000 }).then(() => "console"),
    page.waitForSelector(".toast", { timeout: 60_000 }).then(async () => `toast: ${await page.textContent(".toast")}`),
  ]);
  const hist = await page.evaluate(() => window.OrvaneBridge.History());
  const init = hist.find((e) => e.command.startsWith("orvane profile init"));
  assert.ok(init, `no profile init in the history: ${JSON.stringify(hist)}`);
  assert.equal(init.ok, true, `profile init refused: ${init.error}`);
  assert.equal(outcome, "console");
  assert.ok(hist.some((e) => e.command === "orvane login" && e.ok), JSON.stringify(hist));
  await h.stop();

  // A saved sign-in: the development sign-in signed out on this computer, then signed in again
  // with the development authenticator's passkey.
  const s = await startConsole({ standin, devSetup, console: consoleBin });
  try {
    const p = s.page;
    await p.goto(s.url);
    await p.waitForSelector("[data-frame], [data-sgn=\"signin\"]", { timeout: 30_000 });
    assert.equal(await p.evaluate(() => window.OrvaneBridge.DropSession()), "");
    await p.reload();
    await p.waitForSelector('[data-sgn="signin"]', { timeout: 20_000 });
    assert.match(await p.textContent("[data-dev-authenticator]"), /development authenticator/);
    assert.match(await p.textContent(".sgn-saved .current .line"), /^demo · localhost$/);
    assert.equal(await p.evaluate(() => document.activeElement?.id), "sgn-signin");
    await shots(p, artifacts, "signin-signin");
    assert.deepEqual(await axeSerious(p), [], "axe on Sign in");
    await p.click(".sgn-saved orvane-button:has-text('Change')");
    await p.waitForSelector(".sgn-menu");
    assert.equal(await p.textContent(".sgn-menu .tag"), "Last used");
    assert.ok(await p.$(".sgn-steps.dim"), "the steps dim while Change is open");
    await shots(p, artifacts, "signin-change");
    assert.deepEqual(await axeSerious(p), [], "axe on Change");
    await p.click(".sgn-menu button.picked");
    await p.waitForSelector(".sgn-menu", { state: "detached" });
    await p.click("#sgn-signin");
    await p.waitForSelector("[data-frame]", { timeout: 60_000 });
    const lines = (await p.evaluate(() => window.OrvaneBridge.History())).map((e) => `${e.command} ${e.ok ? "ok" : e.code}`);
    assert.ok(lines.includes("orvane login ok"), lines.join("\n"));
    assert.deepEqual(s.problems, [], "page errors after signing in");
  } finally {
    await s.stop();
  }
});
