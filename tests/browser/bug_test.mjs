// Report a bug and Bug reports in Chromium against the stand-in, with the fake agent answering
// for this computer's agent: what the page shows, downloads and copies holds none of the secrets
// planted in the person's text, names come out as tokens, Send is stepped up with the passkey, and
// the report is listed, opened fenced as data and withdrawn.
//   node bug_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <fake-agent> <artifacts>
// Scenarios: form (Write it here, the device's part and Show, Save, Copy, Send, the Sent toast's Reports,
// Withdraw), draft (Copy prompt, Open file, a draft to fix, a pasted draft with hidden characters
// and markup).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { assertAxe, deadline, dialogCommand, runScenario, shots, startConsole, waitUntil } from "./harness.mjs";

const [scenario, standin, devSetup, consoleBin, fakeAgent, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error("usage: bug_test.mjs <scenario> <orvane-standin> <orvane-dev-setup> <orvane-console> <fake-agent> <artifacts>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(230_000);
const here = dirname(fileURLToPath(import.meta.url));
const scenarioFile = join(here, "..", "..", "tools", "fake-agent", "scenarios", "diag-normal.json");

// The console runs the fake agent for this computer's diagnostics.
process.env.ORVANE_DEV_AGENT = fakeAgent;
process.env.ORVANE_FAKE_AGENT_SCENARIO = scenarioFile;

const h = await startConsole({ standin, devSetup, console: consoleBin, key: "tpm" });
const { page } = h;
const origin = new URL(h.url).origin;
await h.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
const work = mkdtempSync(join(tmpdir(), "orvane-bug-test-"));

// Secrets the report must never carry, and names it must mask.
const SECRETS = [
  "Hunter2-planted-secret",
  "zq8Xk2LmN4pQ7rS9tU1vW3yZ5aB6cD8eF0gH",
  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJwbGFudGVkIn0.c2lnbmF0dXJlLXBsYW50ZWQtdmFsdWU",
];
const NAMES = ["alice@example.com", "203.0.113.77"];
const PLANTED_WHAT = [
  "Calling 203.0.113.77 failed for alice@example.com.",
  "password=Hunter2-planted-secret",
  "Authorization: Bearer zq8Xk2LmN4pQ7rS9tU1vW3yZ5aB6cD8eF0gH",
  "token eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJwbGFudGVkIn0.c2lnbmF0dXJlLXBsYW50ZWQtdmFsdWU",
].join("\n");

const bodyText = () => page.evaluate(() => document.body.innerText);
// An element's words as drawn (cells and lines apart), white space folded.
const text = (sel) => page.$eval(sel, (el) => el.innerText.replace(/\s+/g, " ").trim());

function assertClean(where, content, { names = true } = {}) {
  for (const s of SECRETS) assert.ok(!content.includes(s), `${where} holds the planted secret ${s}`);
  if (names) for (const n of NAMES) assert.ok(!content.includes(n), `${where} holds the planted name ${n}`);
}

async function openBugPage() {
  await page.goto(h.url);
  await page.waitForSelector("[data-frame]", { timeout: 60_000 });
  // The menu foot leads to You, whose band leads to Report a bug.
  await page.click("button.menu-foot[data-page=me]");
  await page.click("[data-you-bug]");
  await page.waitForSelector("[data-bug]");
  assert.equal(await text(".page-title"), "Report a bug");
  // Opening builds once: the device's part alone, from the fake agent.
  await page.waitForSelector('[data-bug-device="included"]', { timeout: 60_000 });
}

// The preview's text once a build with it has landed and nothing is building.
async function previewHas(needle) {
  await page.waitForFunction(
    (n) => (document.querySelector("[data-bug-text]")?.textContent ?? "").includes(n) &&
      document.querySelector("[data-bug]")?.getAttribute("aria-busy") === "false",
    needle,
    { timeout: 60_000 },
  );
  return (await page.textContent("[data-bug-text]")) ?? "";
}

// Saves the report folder: in browser mode a download of the folder as one archive.
async function saveAndRead() {
  const [dl] = await Promise.all([page.waitForEvent("download"), page.click("[data-bug-save]")]);
  assert.match(dl.suggestedFilename(), /^orvane-bug-\d{8}T\d{6}Z\.zip$/);
  const path = join(work, dl.suggestedFilename());
  await dl.saveAs(path);
  const listing = JSON.parse(
    execFileSync("python3", [
      "-c",
      "import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(json.dumps({n: z.read(n).decode('utf-8') for n in z.namelist()}))",
      path,
    ]).toString(),
  );
  const folder = dl.suggestedFilename().replace(/\.zip$/, "");
  assert.deepEqual(Object.keys(listing).sort(), [`${folder}/preview.txt`, `${folder}/report.json`, `${folder}/report.md`]);
  await page.waitForSelector('[data-toast] .toast-title:text-is("Saved")');
  return { folder, files: listing };
}

const scenarios = {
  async form() {
    await openBugPage();
    // The device's part: each masked kind with its token and count, secrets removed with a lock.
    const hostRow = await text('[data-bug-kind="host"]');
    assert.match(hostRow, /^Host names host-1 [1-9]\d* Show$/, hostRow);
    assert.match(await text('[data-bug-kind="secrets"]'), /^Secrets removed [1-9]\d*$/);
    assert.equal(await text("[data-bug-empty]"), "Your AI’s draft, or write it here");

    // Write it here: the keyboard goes to the form; counters follow the typing.
    await page.click('[data-bug-tab="form"]');
    await page.click("[data-bug-field=title]");
    await page.keyboard.type("Sync stalls for alice@example.com");
    assert.equal(await text("[data-bug-count=title]"), "33 / 120");
    await page.keyboard.press("Tab"); // Part
    await page.selectOption("[data-bug-field=component]", "agent");
    await page.click("[data-bug-field=what]");
    await page.keyboard.insertText(PLANTED_WHAT);
    assert.equal(await text("[data-bug-count=what]"), `${[...PLANTED_WHAT].length} / 4000`);
    await page.click("[data-bug-field=steps]");
    await page.keyboard.insertText("open the console\n\nclick Sync\n");
    assert.equal(await text("[data-bug-count=steps]"), "2 / 20");
    await page.selectOption("[data-bug-field=frequency]", "always");
    await page.click("[data-bug-field=expected]");
    await page.keyboard.type("It syncs");
    await page.keyboard.press("Tab");

    const preview = await previewHas("It syncs");
    assert.match(preview, /user-1/);
    assert.match(preview, /NOTHING HAS BEEN SENT/);
    assert.match(preview, /ip-1/);
    assertClean("the preview", preview);
    assert.match(await text("[data-bug-size]"), /^\d+\.\d of 42 KiB$/);
    assert.notEqual(await text("[data-bug-removed]"), "none");
    assert.equal(await text("[data-bug-device-part]"), "included");
    assertClean("the page", await bodyText());
    await assertAxe(page, "report a bug");
    await shots(page, artifacts, "bug-form");

    // Save report folder: the download holds the same report, clean too.
    const saved = await saveAndRead();
    for (const [name, content] of Object.entries(saved.files)) assertClean(name, content);
    assert.equal(saved.files[`${saved.folder}/preview.txt`], preview);

    // Copy for my AI: the preview on the clipboard.
    await page.click("[data-bug-copy]");
    await page.waitForSelector('[data-toast] .toast-title:text-is("Copied")');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), preview);

    // Show puts host names back as they are, in the device's part and the preview.
    await page.click("[data-bug-show=host]");
    await page.waitForFunction(() => document.querySelector("[data-bug-masked]")?.textContent?.includes("host shown"), null, { timeout: 60_000 });
    assert.match(await text('[data-bug-kind="host"]'), /^Host names as is /);
    const shown = await previewHas("gw1.lan");
    assertClean("the preview with host names shown", shown);

    // Send: the card shows the command, never the report; the passkey steps it up.
    await page.click("[data-bug-send]");
    await page.waitForSelector('[data-dialog-op="bug-send"]');
    // The strip's line names the report's file, never its text.
    assert.match(await dialogCommand(page, /--report @report\.json --org demo/), /^orvane bug submit --report @report\.json --org demo$/);
    assert.match(await text("#dlg-title"), /^Send bug report$/);
    await page.click('[data-dialog-op="bug-send"] [data-main]');
    await page.waitForSelector('[data-toast] .toast-title:text-is("Sent")', { timeout: 60_000 });
    const sentText = await text("[data-toast] .toast-text");
    const id = /^(bug_[0-9a-f]+) · /.exec(sentText)?.[1];
    assert.ok(id, `the Sent toast names the report: ${sentText}`);
    const hist = await h.history();
    const last = hist[hist.length - 1];
    assert.equal(last.command, "orvane bug submit --report @report.json");
    assert.equal(last.ok, true);
    // Sent what was shown: the page starts over, the tab and the device switch kept.
    await page.waitForSelector("[data-bug-empty]");
    assert.equal(await page.inputValue("[data-bug-field=title]"), "");
    assert.equal(await page.isChecked("[data-bug-include]"), true);

    // Bug reports from the Sent toast's Reports: the report listed (an Owner's view names who
    // filed it), opened fenced as data, withdrawn.
    assert.ok(await page.$('[data-toast] .toast-title:text-is("Sent")'), "the Sent toast stays until closed");
    await page.click('[data-toast] [data-toast-act="reports"]');
    await page.waitForSelector('[data-page="reports"], [data-reports]');
    await page.waitForSelector(`[data-report="${id}"]`);
    assert.equal(await page.$("[data-toast]"), null, "the toast closes as the list opens");
    assert.match(await text("[data-strip-cmd]"), /^orvane bug list --org demo$/);
    const rowText = await text(`[data-report="${id}"]`);
    assert.match(rowText, /Sync stalls for user-1/);
    const me = (await page.evaluate(() => window.OrvaneBridge.Peek("me", "show", []))).result;
    assert.equal(me?.role, "owner", "the demo sign-in is the org's Owner");
    assert.ok(me?.user?.name, "me show names the person");
    assert.equal(
      await page.$eval(`[data-report="${id}"]`, (tr) => tr.children[3]?.textContent?.trim()),
      me.user.name,
      "From names the reporter",
    );
    assertClean("the list", await bodyText());
    await page.click(`[data-report="${id}"]`);
    await page.waitForFunction(() => (document.querySelector("[data-report-fenced]")?.textContent ?? "").includes("orvane.bugreport.v1"), null, {
      timeout: 30_000,
    });
    const fenced = (await page.textContent("[data-report-fenced]")) ?? "";
    assert.match(fenced, /Sync stalls for user-1/);
    assertClean("the fenced report", fenced, { names: false });
    for (const n of NAMES) assert.ok(!fenced.includes(n), `the fenced report holds ${n}`);
    await shots(page, artifacts, "bug-reports");

    await page.click(`[data-report-withdraw="${id}"]`);
    await page.waitForSelector('[data-dialog-op="bug-withdraw"]');
    assert.equal(await dialogCommand(page, new RegExp(`--id ${id} --org demo`)), `orvane bug withdraw --id ${id} --org demo`);
    await page.click('[data-dialog-op="bug-withdraw"] [data-main]');
    await page.waitForSelector('[data-toast] .toast-title:text-is("Withdrawn")', { timeout: 60_000 });
    await page.waitForSelector("[data-report-withdrawn]");
    assert.match(await text(`[data-report="${id}"] [data-status]`), /^withdrawn$/);
    // Control holds no text for it any more.
    await page.click("[data-fly-close]");
    await page.click(`[data-report="${id}"]`);
    await page.waitForSelector("[data-report-withdrawn]");
    assert.equal(await page.$("[data-report-fenced]"), null);

    // The Report a bug band's Reports lever opens the same list.
    await page.click("button.menu-foot[data-page=me]");
    await page.click("[data-you-bug]");
    await page.waitForSelector("[data-bug-reports]");
    await page.click("[data-bug-reports]");
    await page.waitForSelector(`[data-report="${id}"]`);
    assert.match(await text(`[data-report="${id}"] [data-status]`), /^withdrawn$/);
  },

  async draft() {
    await openBugPage();
    // Ask your AI is the first tab and the keyboard starts on Copy prompt.
    await page.waitForFunction(() => document.activeElement?.hasAttribute("data-bug-copy-prompt"));
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-toast] .toast-title:text-is("Copied")');
    const prompt = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(prompt, /## What happened/);

    // Open file: the draft an AI wrote, with planted secrets and names.
    const draftPath = join(work, "report.md");
    writeFileSync(
      draftPath,
      `# Agent drops tunnel for alice@example.com\n\n- component: agent\n- kind: bug\n- frequency: sometimes\n\n## What happened\n${PLANTED_WHAT}\n\n## Steps\n1. start the agent\n2. wait\n`,
    );
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("[data-bug-open]")]);
    await chooser.setFiles(draftPath);
    const preview = await previewHas("user-1");
    assertClean("the preview of the opened draft", preview);
    assert.match(await text("[data-bug-draft-state]"), /^report\.md · opened \d{2}:\d{2} Read$/);
    const facts = await text("[data-bug-facts]");
    assert.match(facts, /Title Agent drops tunnel for user-1/);
    assert.match(facts, /Part agent/);
    assert.match(facts, /Steps 2/);
    assertClean("the page", await bodyText());
    const saved = await saveAndRead();
    for (const [name, content] of Object.entries(saved.files)) assertClean(name, content);

    // A draft that isn't one: its problems, one a line, and nothing to preview.
    await page.evaluate(() => navigator.clipboard.writeText("just some words"));
    await page.click("[data-bug-paste]");
    await page.waitForSelector("[data-bug-problems]");
    const problems = await page.$$eval("[data-bug-problems] li", (els) => els.map((e) => e.textContent));
    assert.deepEqual(problems, ["title is empty", "what happened is empty"]);
    assert.equal(await text("[data-bug-empty]"), "Fix the draft first");
    assert.match(await text("[data-bug-draft-state]"), /^pasted \d{2}:\d{2} To fix$/);

    // Hidden characters are written out; markup stays text and runs nothing.
    const scripts = await page.evaluate(() => document.querySelectorAll("script").length);
    const hostile =
      "# Name\u202Egnp.exe <script>window.__bugRan = 1</script><b>bold</b>\n\n## What happened\nzero\u200Bwidth\u2066 <img src=x onerror=\"window.__bugRan = 2\"> <a href=\"https://evil.example\">here</a>\n";
    await page.evaluate((t) => navigator.clipboard.writeText(t), hostile);
    await page.click("[data-bug-paste]");
    const shown = await previewHas("<U+202E>");
    assert.match(shown, /Name<U\+202E>gnp\.exe/);
    assert.match(shown, /zero<U\+200B>width<U\+2066>/);
    assert.ok(!shown.includes("\u202E") && !shown.includes("\u200B"), "no hidden character is drawn as it is");
    // The draft's title, as the page draws it from the report: the markup is its text.
    assert.equal(
      await text("[data-bug-facts] dd:first-of-type"),
      "Name<U+202E>gnp.exe <script>window.__bugRan = 1</script><b>bold</b>",
    );
    assert.equal(await page.evaluate(() => window.__bugRan), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll("script").length), scripts);
    assert.equal(await page.$$eval("[data-bug] b, [data-bug] a, [data-bug] img, [data-bug] script", (e) => e.length), 0);
    assert.match(await text("[data-bug-prefilter]"), /Pre-filter .* goes to a person, not to triage/);
    await shots(page, artifacts, "bug-draft");
  },
};

try {
  await runScenario(h, { artifacts, name: "bug", done }, scenarios, scenario);
} finally {
  rmSync(work, { recursive: true, force: true });
}
