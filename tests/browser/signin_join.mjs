// Join by link: I have an invite → a second-form invite link → the join card with the role, the
// invite's person and this computer → Join; Cancel returns with the link kept. A first-form link
// asks for the name and keeps Join off until one is typed.
// Usage: node signin_join.mjs <orvane-console> <orvane-standin> <orvane-dev-setup> <artifacts>
import assert from "node:assert/strict";

import { deadline } from "./harness.mjs";
import { axeSerious, shots, startFirstRun } from "./signin_env.mjs";

const [consoleBin, standin, devSetup, artifacts] = process.argv.slice(2);
if (!consoleBin || !standin || !devSetup || !artifacts) {
  console.error("usage: signin_join.mjs <orvane-console> <orvane-standin> <orvane-dev-setup> <artifacts>");
  process.exit(2);
}
const done = deadline(170_000);
const h = await startFirstRun({ standin, devSetup, console: consoleBin });
const { page } = h;
try {
  // Without the core's methods for this there is nothing to test yet: skipped, not passed.
  await page.goto(h.url);
  const missing = await page.evaluate((names) => names.filter((n) => typeof window.OrvaneBridge?.[n] !== "function"), ["JoinCard", "JoinLink"]);
  if (missing.length > 0) {
    console.log(`skipped: the bridge doesn't bind ${missing.join(", ")}`);
    await h.stop();
    done();
    process.exit(77);
  }
  await page.goto(h.url);
  await page.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
  await page.click("orvane-button:has-text('I have an invite')");
  await page.waitForSelector('[data-sgn="invite"]');

  const port = new URL(h.standinApi).port;
  const u = encodeURIComponent(`http://localhost:${port}`);
  // The demo org's Owner invites Ann Lee as an Admin: the link of the second form.
  // A stand-in that can't name its own address in links mints none: then a link of the same
  // form whose code control doesn't know, which shows the card and control's refusal.
  let link = `orvane://invite?c=ABCD1234EFGH&d=${h.aud}&r=admin&n=Ann+Lee&a=1&o=org_demo&u=${u}`;
  try {
    const minted = await h.mintInvite([
      { name: "role", value: "admin" },
      { name: "name", value: "Ann Lee" },
    ]);
    link = minted.link;
    assert.match(link, /^orvane:\/\/invite\?.*&r=admin&n=Ann\+Lee/);
  } catch (err) {
    if (!String(err).includes("not_enabled")) throw err;
    console.log(`note: ${err.message}; joining with a link control doesn't know`);
  }
  const first = `orvane://invite?c=ABCD1234EFGH&d=${h.aud}&o=org_demo&u=${u}`;

  // A link that isn't one: the parser's words, and the screen stays.
  await page.fill("#sgn-link", "orvane://invite?x=1");
  await page.press("#sgn-link", "Enter");
  await page.waitForSelector(".toast");
  assert.match(await page.textContent(".toast"), /unknown field "x"/);
  assert.ok(await page.$('[data-sgn="invite"]'));
  await page.click(".toast-close");
  await page.waitForSelector(".toast", { state: "detached" });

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

  // Join: control's answer. Pending → Waiting for an Owner; refused → its words, the card stays;
  // joined → the console.
  await page.click("#jn-join");
  const outcome = await Promise.race([
    page.waitForSelector('[data-sgn="jn-wait"]', { timeout: 90_000 }).then(() => "wait"),
    page.waitForSelector("[data-frame]", { timeout: 90_000 }).then(() => "joined"),
    page.waitForSelector(".toast", { timeout: 90_000 }).then(() => "refused"),
  ]);
  const hist = await page.evaluate(() => window.OrvaneBridge.History());
  const joinEntry = hist.find((e) => e.command.startsWith("orvane join"));
  if (outcome === "refused") {
    assert.ok(await page.$('[data-sgn="join"]'), "the card stays after a refusal");
    const words = await page.textContent(".toast");
    if (joinEntry) assert.ok(words.includes(joinEntry.error || joinEntry.code));
    console.log(`join refused: ${words}`);
    // Cancel returns to I have an invite with the link still in its field.
    await page.click("orvane-button:has-text('Cancel')");
    await page.waitForSelector('[data-sgn="invite"]');
    assert.equal(await page.inputValue("#sgn-link"), link);
  } else if (outcome === "wait") {
    await shots(page, artifacts, "signin-join-wait");
    assert.deepEqual(await axeSerious(page), [], "axe on Waiting for an Owner");
    await page.click("#jn-done");
    await page.waitForSelector('[data-sgn="setup"]');
  } else {
    assert.ok(joinEntry?.ok, `the join in the history: ${JSON.stringify(hist)}`);
    assert.ok(await page.$("[data-frame]"));
    await shots(page, artifacts, "signin-joined");
    console.log("joined: the console opened");
  }

  // The first form asks for the name: Join waits for it.
  if (outcome !== "joined") {
    if (!(await page.$('[data-sgn="invite"]'))) {
      await page.click("orvane-button:has-text('I have an invite')");
      await page.waitForSelector('[data-sgn="invite"]');
    }
    await page.fill("#sgn-link", first);
    await page.press("#sgn-link", "Enter");
    await page.waitForSelector("#jn-name", { timeout: 30_000 });
    assert.equal(await page.evaluate(() => document.activeElement?.id), "jn-name");
    assert.equal(await page.getAttribute("#jn-join", "aria-disabled"), "true");
    await page.fill("#jn-name", "Bo");
    assert.equal(await page.getAttribute("#jn-join", "aria-disabled"), "false");
    await shots(page, artifacts, "signin-join-first-form");
  }
  assert.deepEqual(h.problems, [], "page errors");
  console.log("signin join: ok");
} catch (err) {
  // What the window showed when it went wrong.
  await page.screenshot({ path: `${artifacts}/signin-join-failed.png` }).catch(() => {});
  console.error("toast:", await page.textContent(".toast").catch(() => ""));
  console.error("history:", JSON.stringify(await page.evaluate(() => window.OrvaneBridge.History()).catch(() => [])));
  throw err;
} finally {
  await h.stop();
  done();
}
