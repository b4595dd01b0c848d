// Create an org with this computer's passkey: no security key and no development authenticator,
// a (software) TPM. The screens name this computer's passkey, the window asks its PIN (chosen
// and typed again on first use), and the Owner's approval of the registration asks it again: a
// wrong PIN is refused by the TPM and the window says how many tries it has left.
// Usage: node signin_this_computer.mjs <orvane-console> <orvane-standin> <orvane-dev-setup> <artifacts>
import assert from "node:assert/strict";

import { axeSerious, deadline, shots, startFirstRun } from "./harness.mjs";

const [consoleBin, standin, devSetup, artifacts] = process.argv.slice(2);
if (!consoleBin || !standin || !devSetup || !artifacts) {
  console.error("usage: signin_this_computer.mjs <orvane-console> <orvane-standin> <orvane-dev-setup> <artifacts>");
  process.exit(2);
}
const done = deadline(170_000);
const h = await startFirstRun({ standin, devSetup, console: consoleBin, passkey: "tpm" });
const { page } = h;

// Waits for the PIN question with these words, types the PIN as a person does and presses Enter.
async function answerPin(need, pin) {
  await page.waitForSelector("[data-overlay=pin]", { timeout: 60_000 });
  await page.waitForFunction(
    (want) => document.querySelector("[data-overlay=pin] .dialog-org")?.textContent === want,
    need,
    { timeout: 30_000 },
  );
  assert.equal(await page.evaluate(() => document.activeElement?.id), "pin-value", "the PIN field takes the keyboard");
  assert.equal(await page.getAttribute("#pin-value", "type"), "password");
  await page.keyboard.type(pin);
  await page.keyboard.press("Enter");
  await page.waitForFunction(
    (was) => document.querySelector("[data-overlay=pin] .dialog-org")?.textContent !== was,
    need,
    { timeout: 30_000 },
  );
}

try {
  await page.goto(`${h.url}&new=1&org=thistle&name=Thistle`);
  await page.waitForSelector('[data-sgn="create"]', { timeout: 20_000 });
  await page.click("orvane-button:has-text('More settings')");
  await page.fill("#org-api", h.standinApi);
  await page.press("#org-api", "Tab");
  await page.waitForSelector("#org-agree", { timeout: 20_000 });
  await page.fill("#org-aud", h.aud);
  await page.fill("#org-rp", "localhost");
  await page.fill("#org-person", "Ann Lee");
  await page.fill("#org-ident", "ann.lee");
  await page.check("#org-agree");
  await page.click("#org-create");

  // While the passkey is made, the screen says whose it is.
  await page.waitForSelector(".sgn-wait", { timeout: 20_000 });
  assert.equal(
    (await page.textContent(".sgn-wait")).trim(),
    "Creating your passkey: this computer's passkey asks for its PIN.",
  );
  await page.waitForSelector("[data-overlay=pin]", { timeout: 60_000 });
  await shots(page, artifacts, "signin-this-computer-pin");
  assert.deepEqual(await axeSerious(page), [], "axe on the PIN question");
  await answerPin("Choose a PIN for this computer's passkey", "2468");
  await answerPin("Enter the same PIN again", "2468");

  // The org opens; the Owner approves its registration with the same passkey: a wrong PIN first.
  await page.waitForSelector("[data-frame]", { timeout: 90_000 });
  await page.waitForSelector("[role=dialog]", { timeout: 30_000 });
  assert.match(await page.textContent("[role=dialog]"), /Approve registering thistle/);
  await page.click("[role=dialog] orvane-button[kind=main]");
  await answerPin("Enter this computer's passkey PIN", "1111");
  await page.waitForSelector("[data-overlay=pin]", { timeout: 30_000 });
  assert.match(
    await page.textContent("[data-overlay=pin] .dialog-org"),
    /^That PIN wasn't accepted: enter this computer's passkey PIN again \(\d+ tries left\)$/,
  );
  await shots(page, artifacts, "signin-this-computer-retry");
  await page.keyboard.type("2468");
  await page.keyboard.press("Enter");
  await page.waitForSelector("[data-overlay=pin]", { state: "detached", timeout: 30_000 });

  // The approval runs with the passkey (and any later step-up of the registration asks the same
  // PIN): its entry lands in the history, done.
  const history = () => page.evaluate(() => window.OrvaneBridge.History());
  let hist = [];
  for (let i = 0; i < 120; i++) {
    hist = await history();
    if (hist.some((e) => e.command.startsWith("orvane approval approve") && e.ok)) break;
    if (await page.$("[data-overlay=pin]")) {
      await page.fill("#pin-value", "2468");
      await page.press("#pin-value", "Enter");
    }
    await page.waitForTimeout(500);
  }
  const approved = hist.find((e) => e.command.startsWith("orvane approval approve"));
  assert.ok(approved?.ok, `the approval: ${JSON.stringify(approved)}`);
  const signup = hist.find((e) => e.command.startsWith("orvane signup"));
  assert.ok(signup?.ok, `the sign-up: ${JSON.stringify(signup)}`);
  await shots(page, artifacts, "signin-this-computer-approved");
  assert.deepEqual(h.problems, [], "page errors");
  console.log("signin this computer: ok");
} catch (err) {
  await page.screenshot({ path: `${artifacts}/signin-this-computer-failed.png` }).catch(() => {});
  console.error("toast:", await page.textContent(".toast").catch(() => ""));
  console.error("history:", JSON.stringify(await page.evaluate(() => window.OrvaneBridge.History()).catch(() => [])));
  throw err;
} finally {
  await h.stop();
  done();
}
