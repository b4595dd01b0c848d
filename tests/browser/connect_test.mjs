// Connect to network and the Audit page in Chromium against the stand-in and the fake agent:
// a tunnel minted with the agent's own passkey card, the band, Disconnect; the over-limit wait
// connected again with the request's id; registering from the home org and a mint refused as
// not registered; a card for each refusal code, the agent missing and too old; the audit trail
// filtered by person and by command with the chain verified, then a row changed on disk.
//   node connect_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <orvane-fake-agent> <scenarios> <artifacts>
// Scenarios: connect, register, refusals, audit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, createPrivateKey, createPublicKey } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { deadline, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, fakeAgent, scenarioDir, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error(
    "usage: connect_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <orvane-fake-agent> <scenarios> <artifacts>",
  );
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(280_000);

// The agent this console runs: a copy of the fake agent in a folder of the test's own, playing
// the scenario file copied in place of the one before.
const agentDir = mkdtempSync(join(tmpdir(), "orvane-agent-"));
const agentExe = join(agentDir, "orvane");
const scenarioFile = join(agentDir, "scenario.json");
const recordFile = join(agentDir, "runs.jsonl");
copyFileSync(fakeAgent, agentExe);
const play = (name) => copyFileSync(join(scenarioDir, `${name}.json`), scenarioFile);
// A scenario whose agent asks this test's stand-in (its "control" gets the address).
const playWith = (name, url) => {
  const sc = JSON.parse(readFileSync(join(scenarioDir, `${name}.json`), "utf8"));
  writeFileSync(scenarioFile, JSON.stringify({ ...sc, control: { ...sc.control, url } }));
};
// The fake agent's tunnel key (the one its join proof uses: the seed is SHA-256 of these
// words), as the stand-in's seed registers it: the raw Ed25519 public key in base64url.
function agentKey() {
  const seed = createHash("sha256").update("fake agent tunnel key").digest();
  const der = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), seed]);
  const pub = createPublicKey(createPrivateKey({ key: der, format: "der", type: "pkcs8" }));
  return pub.export({ format: "der", type: "spki" }).subarray(-32).toString("base64url");
}
// This computer as the signed-in person's approved tech device in the fleet org, already at the
// org's connects per tech per day (10 in the standard posture).
const LIMIT = 10;
const techSeed = (s) => ({
  ...s,
  tech_keys: [{ org: "org_fleet", user: "usr_demo", name: "fake-computer", raw: agentKey(), mints_today: LIMIT }],
});
process.env.ORVANE_DEV_AGENT = agentExe;
process.env.ORVANE_FAKE_AGENT_SCENARIO = scenarioFile;
process.env.ORVANE_FAKE_AGENT_RECORD = recordFile;
// The desktop's URL handler the console calls for an outside address: one of the test's own,
// first on the path, that notes each address it is asked to open.
const openedFile = join(agentDir, "opened.txt");
const handlerDir = join(agentDir, "bin");
mkdirSync(handlerDir);
writeFileSync(join(handlerDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`, { mode: 0o755 });
process.env.PATH = `${handlerDir}:${process.env.PATH ?? ""}`;
const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter((l) => l !== "") : []);
// The agent's runs so far, each its argument list.
const runs = () =>
  existsSync(recordFile)
    ? readFileSync(recordFile, "utf8")
        .split("\n")
        .filter((l) => l !== "")
        .map((l) => JSON.parse(l))
    : [];

const text = async (page, sel) => ((await page.textContent(sel)) ?? "").replace(/\s+/g, " ").trim();
// A form's command is the strip's while it is open; TechPreview's answer lands after the form
// opens and after each keystroke: waits for it to match, then gives the text.
async function formCommand(page, re, ms = 20_000) {
  await page
    .waitForFunction((src) => new RegExp(src).test(document.querySelector("[data-strip-cmd]")?.textContent ?? ""), re.source, { timeout: ms })
    .catch(() => {});
  return ((await page.textContent("[data-strip-cmd]")) ?? "").trim();
}
// A band's words, its pieces joined by blanks as they are laid out.
const bandText = (page, sel) =>
  page.$eval(sel, (el) => [...el.children].map((c) => c.textContent.replace(/\s+/g, " ").trim()).filter((t) => t !== "").join(" "));
const strip = (page) => page.getAttribute("[data-strip-state]", "data-strip-state").catch(() => null);

async function open(org, seed = null) {
  const h = await startConsole({ standin, devSetup, console: consoleBin, org, key: "tpm", ...(seed ? { seed } : {}) });
  await h.page.goto(h.url);
  await h.page.waitForSelector("[data-frame]", { timeout: 60_000 });
  await h.page.waitForSelector("[data-overview]", { timeout: 30_000 });
  await waitUntil(async () => (await strip(h.page)) !== "running", "the Overview's reads");
  return h;
}

// Ctrl K opens the palette; T in its empty box runs Connect, as a person types it.
async function ctrlKT(page) {
  await page.keyboard.press("Control+k");
  await page.waitForSelector("[data-palette] [data-palette-box]");
  await page.keyboard.press("t");
}

async function card(page) {
  await page.waitForSelector("[data-toast]", { timeout: 20_000 });
  return { title: await text(page, ".toast-title"), body: await text(page, ".toast-text") };
}
async function closeCard(page) {
  await page.click(".toast-close");
  await page.waitForSelector("[data-toast]", { state: "detached", timeout: 10_000 });
}

const scenarios = {
  // Connect (mint) from Ctrl K T with a reason and 2 hours; the agent's passkey card; the band;
  // Disconnect. Then over the daily limit from the Overview's lever, connected again once approved.
  async connect(h) {
    const { page } = h;
    play("tech-connect");
    await ctrlKT(page);
    await page.waitForSelector('[data-dialog-op="cnx-mint"]', { timeout: 20_000 });
    assert.equal(await text(page, "#dlg-title"), "Connect to network");
    assert.match(await formCommand(page, /--hours "?4/), /^orvane tech mint --org "?fleet"? --hours "?4"?$/);
    assert.equal(await page.getAttribute('[data-hours="4"]', "aria-checked"), "true");
    await page.fill("#cnx-reason", "printer on floor 2");
    await page.click('[data-hours="2"]');
    const cmd = await formCommand(page, /--hours "?2/);
    assert.match(cmd, /^orvane tech mint --org "?fleet"? --reason 'printer on floor 2' --hours "?2"?$/);
    assert.match(await text(page, "[data-summary]"), /· 2 hours “printer on floor 2”$/);
    assert.match(await text(page, "[data-strip]"), /ready · runs on Connect/);
    await page.focus("#cnx-reason");
    await page.keyboard.press("Enter");
    // The agent asks for the passkey itself: its card has no buttons, and the strip says so.
    await page.waitForSelector("[data-hello]", { timeout: 20_000 });
    assert.match(await text(page, "[data-hello]"), /2 hours as a tech · “printer on floor 2”.*Windows Hello is asking on this computer/);
    assert.equal(await page.$$eval("[data-hello] button, [data-hello] orvane-button", (b) => b.length), 0);
    assert.match(await text(page, "[data-strip]"), /waiting for Windows Hello/);
    await page.waitForSelector('[data-cnx-band="up"]', { timeout: 20_000 });
    assert.equal(await page.$("[data-hello]"), null);
    const band = await bandText(page, '[data-cnx-band="up"]');
    assert.match(band, /^Connected to .+ as a tech · 1 h 59 m left · until \d\d:\d\d · “printer on floor 2” Connect again Disconnect$/);
    const mint = runs().find((r) => r[1] === "mint");
    assert.deepEqual(mint, ["tech", "mint", "--org", "fleet", "--reason", "printer on floor 2", "--hours", "2", "--json"]);
    // The band stays on every page.
    await page.click('button.menu-item[data-page="devices"]');
    await page.waitForSelector('[data-page-id="devices"] [data-cnx-band="up"]', { timeout: 10_000 });
    await shots(page, artifacts, "connect-band");

    await page.click("[data-cnx-down]");
    await page.waitForSelector('[data-dialog-op="cnx-down"]', { timeout: 10_000 });
    assert.match(await text(page, "#dlg-title"), /^Disconnect from /);
    assert.match(await text(page, "[data-cnx-down-line]"), / · 1 h 59 m left · its key is deleted here$/);
    assert.match(await formCommand(page, /down/), /^orvane tech down --org "?fleet"?$/);
    await page.click('[data-dialog-op="cnx-down"] [data-main]');
    await page.waitForSelector("[data-cnx-band]", { state: "detached", timeout: 20_000 });
    assert.deepEqual(runs().at(-1), ["tech", "down", "--org", "fleet", "--json"]);

    // Over the daily limit: the agent asks control, and the request waits for an Admin. Connect
    // when approved carries its id, and connects only once an Admin approved it.
    playWith("tech-over-limit", h.standinUrl);
    await page.click('button.menu-item[data-page="overview"]');
    await page.waitForSelector("[data-overview]");
    await page.click('orvane-button[data-op="ov-connect"]');
    await page.waitForSelector('[data-dialog-op="cnx-mint"]', { timeout: 20_000 });
    await formCommand(page, /--hours/);
    await page.fill("#cnx-reason", "after hours fix");
    await formCommand(page, /after hours fix/);
    await page.click('[data-dialog-op="cnx-mint"] [data-main]');
    await page.waitForSelector('[data-cnx-band="wait"]', { timeout: 20_000 });
    const wait = await bandText(page, '[data-cnx-band="wait"]');
    assert.match(wait, /^Waiting for an Admin of .+ over the daily limit · request apr_[A-Za-z0-9_-]+ Connect when approved$/);
    const id = /request (apr_[A-Za-z0-9_-]+)/.exec(wait)[1];
    await shots(page, artifacts, "connect-wait");
    // Not approved yet: asking again with the request's id still waits, no tunnel.
    await page.click('[data-cnx-band="wait"] [data-cnx-again]');
    await waitUntil(async () => runs().at(-1)?.includes("--approval") && (await strip(page)) !== "running", "the second ask");
    assert.deepEqual(runs().at(-1), ["tech", "mint", "--org", "fleet", "--reason", "after hours fix", "--hours", "4", "--approval", id, "--json"]);
    await page.waitForSelector('[data-cnx-band="wait"]');
    assert.equal(await page.$('[data-cnx-band="up"]'), null, "no tunnel before an Admin approves");
    // An Admin approves it on the Approvals page: the row the agent's request made.
    await page.click('button.menu-item[data-page="approvals"]');
    await page.waitForSelector(`[data-panel="tech"] [data-approval="${id}"]`, { timeout: 30_000 });
    assert.match(await text(page, `[data-approval="${id}"]`), new RegExp(`Demo Owner · a ${LIMIT + 1}th tech connection today`));
    assert.match(await text(page, `[data-approval="${id}"]`), new RegExp(`over limit \\(${LIMIT}\\) · “after hours fix”`));
    await page.click(`[data-approval="${id}"] orvane-button[data-approve="${id}"]`);
    await page.waitForSelector('.dialog[data-dialog-op="apr-tech-approve"]');
    await page.waitForFunction(() => !document.querySelector(".dialog [data-main]")?.hasAttribute("disabled"));
    await page.click(".dialog [data-main]");
    await page.waitForSelector(`[data-approval="${id}"]`, { state: "detached", timeout: 30_000 });
    const approved = (await h.history()).filter((e) => e.command.startsWith(`orvane tech approve --approval ${id}`));
    assert.equal(approved.length, 1, JSON.stringify(approved));
    assert.equal(approved[0].ok, true, JSON.stringify(approved[0]));
    // Now the same ask connects.
    await page.click('[data-cnx-band="wait"] [data-cnx-again]');
    await page.waitForSelector('[data-cnx-band="up"]', { timeout: 20_000 });
    assert.deepEqual(runs().at(-1), ["tech", "mint", "--org", "fleet", "--reason", "after hours fix", "--hours", "4", "--approval", id, "--json"]);
    assert.match(await bandText(page, '[data-cnx-band="up"]'), /as a tech · 3 h 59 m left/);
    // Connect again opens the form once more (the agent's list first).
    const before = runs().length;
    await page.click('[data-cnx-band="up"] [data-cnx-again]');
    await page.waitForSelector('[data-dialog-op="cnx-mint"]', { timeout: 20_000 });
    assert.deepEqual(runs()[before], ["tech", "list", "--json"]);
    await shots(page, artifacts, "connect-form");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-dialog-op="cnx-mint"]', { state: "detached" });
  },

  // In the home org on a computer the agent doesn't know: Register at once; its name is needed;
  // registered, an Admin approves next. Then a mint refused as not registered turns into Register.
  async register(h) {
    const { page } = h;
    play("tech-register");
    await ctrlKT(page);
    await page.waitForSelector('[data-dialog-op="cnx-register"]', { timeout: 20_000 });
    assert.match(await text(page, "#dlg-title"), /^Connect to /);
    assert.match(await text(page, ".form-lead"), /^This computer isn’t a tech device for .+ yet\.$/);
    assert.notEqual(await page.inputValue("#cnx-name"), "", "the host name fills the name");
    await page.fill("#cnx-name", "");
    await waitUntil(async () => (await page.getAttribute('[data-dialog-op="cnx-register"] [data-main]', "disabled")) !== null, "Register greyed");
    await page.focus("#cnx-name");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    assert.equal(runs().filter((r) => r[1] === "register").length, 0, "Enter on an empty name runs nothing");
    await page.fill("#cnx-name", "tech-laptop");
    assert.match(await formCommand(page, /tech-laptop/), /^orvane tech register --org "?demo"? --name '?tech-laptop'?$/);
    assert.match(await text(page, "[data-summary]"), /^Register tech-laptop for /);
    await shots(page, artifacts, "connect-register");
    await page.click('[data-dialog-op="cnx-register"] [data-main]');
    const c = await card(page);
    assert.equal(c.title, "Registered");
    assert.match(c.body, /^An Admin of .+ approves this computer next \(request apr_reg4\)\.$/);
    assert.deepEqual(runs().at(-1), ["tech", "register", "--org", "demo", "--name", "tech-laptop", "--json"]);
    // The card stays until closed.
    await page.waitForTimeout(6_000);
    assert.notEqual(await page.$("[data-toast]"), null);
    await closeCard(page);

    // The agent knows the org, so Connect opens; the mint is refused as not registered.
    play("tech-not-registered");
    await ctrlKT(page);
    await page.waitForSelector('[data-dialog-op="cnx-mint"]', { timeout: 20_000 });
    await formCommand(page, /--hours/);
    await page.click('[data-dialog-op="cnx-mint"] [data-main]');
    await page.waitForSelector('[data-dialog-op="cnx-register"]', { timeout: 20_000 });
    assert.equal(await page.$("[data-toast]"), null, "no toast, the form");
    await page.keyboard.press("Escape");
  },

  // Every refusal ends in its card.
  async refusals(h) {
    const { page } = h;
    const cases = [
      ["tech-overlap", "Can’t connect", /^.+’s? network overlaps a network this computer is on\. Disconnect from the other network first\.$/, "refused"],
      ["tech-agent-unreachable", "Orvane’s agent isn’t running", /^Its service isn’t answering\. Start it or restart, then connect again\.$/, "agent not running"],
      [
        "tech-not-home-approved",
        "This computer isn’t approved yet",
        /^Register it once in your home org \(switch to it, then Ctrl K T\)\. After that it connects here and in every org where you are a tech\.$/,
        "",
      ],
      ["tech-quota-exceeded", "Can’t connect", /^the org's tunnels are all in use$/, ""],
      ["tech-hand-off", "Opening Orvane Agent", /^Continues in Orvane Agent on this computer\.$/, "Orvane Agent"],
    ];
    for (const [name, title, body, stripWords] of cases) {
      play(name);
      await ctrlKT(page);
      await page.waitForSelector('[data-dialog-op="cnx-mint"]', { timeout: 20_000 });
      await formCommand(page, /--hours/);
      await page.keyboard.press("Enter");
      const c = await card(page);
      assert.equal(c.title, title, name);
      assert.match(c.body, body, name);
      if (stripWords !== "") assert.match(await text(page, "[data-strip]"), new RegExp(stripWords), name);
      if (name === "tech-hand-off") {
        // "Get Orvane Agent" opens the agent's download page through the desktop's handler.
        const foot = await page.$eval(".toast-foot", (el) => {
          const tip = el.querySelector('[role="tooltip"]')?.textContent?.trim() ?? "";
          // The row's pieces as laid out apart: the words, then the button (without its ⓘ).
          const parts = [...el.children].map((c) => (c.classList.contains("toast-act") ? c.querySelector("orvane-button") : c)?.textContent ?? "");
          return { line: parts.map((t) => t.replace(/\s+/g, " ").trim()).join(" "), tip };
        });
        assert.equal(foot.line, "Didn’t open? Get Orvane Agent");
        assert.match(foot.tip, /^Needs Orvane Agent 2\.0\.32 or newer, installed on Windows\./);
        await shots(page, artifacts, "connect-hand-off");
        assert.deepEqual(opened(), [], "nothing opened before the click");
        await page.click('[data-toast-act="get-agent"]');
        await waitUntil(async () => opened().length > 0, "the download page opened");
        assert.deepEqual(opened(), ["https://orvane.net/download/agent"]);
        assert.ok(await page.$("[data-toast]"), "the card stays until closed");
      }
      if (name === "tech-overlap") await shots(page, artifacts, "connect-refused");
      await closeCard(page);
    }
    // An agent that answers nothing and reports an old version, then no agent at all: the list
    // that opens Connect is refused, and no form opens.
    play("tech-agent-too-old");
    await ctrlKT(page);
    let c = await card(page);
    assert.equal(c.title, "Orvane’s agent is too old");
    assert.equal(c.body, "Connecting from the console needs agent 2.0.8 or newer. Update it, then connect again.");
    assert.equal(await page.$(".dialog"), null);
    await closeCard(page);
    unlinkSync(agentExe);
    await ctrlKT(page);
    c = await card(page);
    assert.equal(c.title, "Orvane’s agent isn’t on this computer");
    assert.equal(c.body, "Connecting to a network needs the agent. Install it, then connect again.");
    assert.match(await text(page, "[data-strip]"), /no agent/);
  },

  // Today's trail, filtered by person and then by command, verified; then a row changed on disk.
  async audit(h) {
    const { page } = h;
    await page.click('button.menu-item[data-page="audit"]');
    await page.waitForSelector("[data-audit-row]", { timeout: 30_000 });
    await page.waitForSelector("[data-chain-verified]", { timeout: 30_000 });
    const rows = () =>
      page.$$eval("[data-audit-row]", (trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent.trim())));
    const all = await rows();
    // The fleet's seeded morning: five entries of today, newest first, people by name.
    assert.deepEqual(
      all.map((r) => r.slice(1)),
      [
        ["Omar Lind", "orvane device resume", "dev_pi1"],
        ["Rhea Quint", "orvane tech approve", "apr_ftc0"],
        ["Dana Demo", "orvane code create", "ssh"],
        ["system edge", "orvane edge converge", "fleet"],
        ["Rhea Quint", "orvane device suspend", "dev_pi1"],
      ],
    );
    for (const r of all) assert.match(r[0], /^\d\d:\d\d:\d\d$/);
    assert.match(await text(page, "[data-audit-foot]"), /^Chain verified \d\d:\d\d:\d\d/);
    const history = async () => (await h.history()).map((e) => e.command);
    const sent = (await history()).find((c) => c.startsWith("orvane audit query"));
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const since = midnight.toISOString().replace(/\.\d{3}Z$/, "Z");
    assert.match(sent, new RegExp(`--since '?${since}'?`));

    await page.selectOption("[data-audit-actor]", { label: "Rhea Quint" });
    await waitUntil(async () => (await rows()).length === 2, "Rhea's rows");
    assert.deepEqual((await rows()).map((r) => r[1]), ["Rhea Quint", "Rhea Quint"]);
    assert.ok((await history()).some((c) => /^orvane audit query --actor '?user:usr_rhea'? --since/.test(c)), "--actor user:<id>");
    await page.selectOption("[data-audit-noun]", "device");
    await waitUntil(async () => (await rows()).length === 1, "Rhea's device rows");
    assert.deepEqual((await rows())[0].slice(1), ["Rhea Quint", "orvane device suspend", "dev_pi1"]);
    await page.selectOption("[data-audit-actor]", { label: "Anyone" });
    await waitUntil(async () => (await rows()).length === 2, "everyone's device rows");
    assert.deepEqual((await rows()).map((r) => r[2]), ["orvane device resume", "orvane device suspend"]);
    await page.waitForSelector("[data-chain-verified]", { timeout: 20_000 });
    await shots(page, artifacts, "audit");

    // Someone with the store file changes who suspended the device.
    execFileSync("sqlite3", [join(h.dataDir, "standin.db"), "UPDATE audit_log SET actor = 'user:usr_kit' WHERE org = 'org_fleet' AND verb = 'device.suspend'"]);
    await page.click('orvane-button[data-op="audit-verify"]');
    const c = await card(page);
    assert.match(c.body, /^the audit chain breaks at entry 2 of 6: its record \(device\.suspend at .+\) was changed$/);
    await waitUntil(async () => (await page.$("[data-chain-verified]")) === null, "the foot without Chain verified");
    await shots(page, artifacts, "audit-broken");
  },
};

const org = scenario === "register" ? "demo" : "fleet";
let h;
try {
  h = await open(org, scenario === "connect" ? techSeed : null);
} catch (err) {
  rmSync(agentDir, { recursive: true, force: true });
  throw err;
}
const bound = Object.fromEntries(Object.entries(scenarios).map(([k, f]) => [k, () => f(h)]));
await runScenario(h, { artifacts, name: "connect", done }, bound, scenario).finally(() =>
  rmSync(agentDir, { recursive: true, force: true }),
);
