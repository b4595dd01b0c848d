// The console in browser mode, driven in Debian's Chromium: the page loads from the program,
// reaches the bindings through OrvaneBridge, shows Start's answer, and is photographed in both
// themes. Usage: node browser_test.mjs <orvane-console> <artifacts folder>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const [consoleBin, artifacts] = process.argv.slice(2);
if (!consoleBin || !artifacts) {
  console.error("usage: browser_test.mjs <orvane-console> <artifacts folder>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

const deadline = setTimeout(() => {
  console.error("browser test: out of time");
  process.exit(1);
}, 90_000);

function startServer() {
  const child = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (url) => resolve({ child, url }));
    child.once("exit", (code) => reject(new Error(`orvane-console ended early (${code})`)));
  });
}

const profile = mkdtempSync(join(tmpdir(), "orvane-chromium-"));
const { child, url } = await startServer();
let context;
try {
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]{43}$/);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error" || m.type() === "warning") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  const refusedRequests = [];
  page.on("response", (r) => {
    if (r.status() >= 400) refusedRequests.push(`${r.status()} ${r.url()}`);
  });

  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto(url);
    // No profile: the first-run screen, where this computer is set up.
    await page.waitForSelector('[data-sgn="setup"]', { timeout: 20_000 });
    assert.equal(await page.evaluate(() => window.orvaneFrame.state().sgn), "r1-setup");
    assert.equal(await page.getAttribute("#root", "data-theme"), scheme);
    assert.equal(await page.textContent(".sgn-panel h1"), "Sign in");
    // The shim stands in for the bound object; the window's own is absent here.
    assert.deepEqual(
      await page.evaluate(() => [typeof window.OrvaneBridge, typeof window.app]),
      ["object", "undefined"],
    );
    assert.deepEqual(await page.evaluate(() => window.OrvaneBridge.Echo(1, "a", { b: null })), [1, "a", { b: null }]);
    assert.equal(await page.evaluate(() => window.OrvaneBridge.Version()), "0.2.38");
    // Every face the screen uses has loaded from the program.
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family);
    });
    for (const face of ["Archivo", "IBM Plex Mono", "Cardo"]) {
      assert.ok(faces.some((f) => f.replaceAll('"', "") === face), `${face} not loaded: ${faces}`);
    }
    await page.waitForTimeout(400);
    const shot = join(artifacts, `browser-first-run-${scheme}.png`);
    await page.screenshot({ path: shot });
    console.log(`wrote ${shot}`);
  }
  // The cloth drifts, and holds still for someone who asks for reduced motion.
  const clothFrame = () => page.evaluate(() => document.querySelector("orvane-cloth canvas").toDataURL());
  for (const [motion, moves] of [["no-preference", true], ["reduce", false]]) {
    await page.emulateMedia({ reducedMotion: motion });
    await page.waitForTimeout(200);
    const before = await clothFrame();
    await page.waitForTimeout(1500);
    const after = await clothFrame();
    assert.equal(before !== after, moves, `cloth with reduced motion ${motion}`);
  }

  assert.deepEqual(problems, [], "console errors or policy violations");
  assert.deepEqual(refusedRequests, [], "refused requests");

  // A page on another origin can't call the bridge, even knowing the address and token.
  const bridgeUrl = new URL("/bridge/Echo", url).href;
  const token = new URL(url).searchParams.get("token");
  await page.goto("about:blank");
  const foreign = await page.evaluate(
    async ([target, t]) => {
      try {
        const r = await fetch(target, { method: "POST", headers: { "X-Orvane-Token": t }, body: "[1]" });
        return r.status;
      } catch {
        return "blocked";
      }
    },
    [bridgeUrl, token],
  );
  assert.notEqual(foreign, 200);
  console.log("browser test: ok");
} finally {
  await context?.close();
  child.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
  clearTimeout(deadline);
}
