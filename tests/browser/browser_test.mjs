// The console in browser mode on a first run (no profile, no control plane), driven in Debian's
// Chromium: the page loads from the program, reaches the bindings through OrvaneBridge, shows the
// first-run screen, and is photographed in both themes; the page a person runs carries no
// automation hook, and a page on another origin can't reach the bridge.
// Usage: node browser_test.mjs <orvane-console> <artifacts folder>
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

import { deadline, startConsole } from "./harness.mjs";

const [consoleBin, artifacts] = process.argv.slice(2);
if (!consoleBin || !artifacts) {
  console.error("usage: browser_test.mjs <orvane-console> <artifacts folder>");
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });
const done = deadline(110_000);
// The version the build gives the program.
const cmakeLists = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "CMakeLists.txt"), "utf8");
const version = /project\(orvane VERSION (\d+\.\d+\.\d+)/.exec(cmakeLists)?.[1];
assert.ok(version, "the project's version");

const h = await startConsole({ console: consoleBin, profile: false });
const { page, url } = h;
try {
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]{43}$/);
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
    await page.waitForSelector('[data-sgn="setup"]', { timeout: 30_000 });
    assert.equal(await page.getAttribute("#root", "data-theme"), scheme);
    assert.equal(await page.textContent(".sgn-panel h1"), "Sign in");
    // The shim stands in for the bound object; the window's own is absent here.
    assert.deepEqual(
      await page.evaluate(() => [typeof window.OrvaneBridge, typeof window.app]),
      ["object", "undefined"],
    );
    // The program's own answers: no profile on this computer yet, and the build's version.
    assert.equal((await page.evaluate(() => window.OrvaneBridge.Start())).no_profile, true);
    assert.equal(await page.evaluate(() => window.OrvaneBridge.Version()), version);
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

  // No automation hook in the page a person runs: not on the window, and not in any file served.
  assert.equal(await page.evaluate(() => typeof window.orvaneFrame), "undefined");
  const served = await page.evaluate(async () => {
    const urls = [location.href, ...[...document.scripts].map((s) => s.src).filter((s) => s !== "")];
    return Promise.all(urls.map(async (u) => ({ u, text: await (await fetch(u)).text() })));
  });
  assert.ok(served.some((f) => f.u.endsWith("/console.js") && f.text.length > 10_000), "console.js is served");
  for (const f of served) assert.equal(f.text.includes("orvaneFrame"), false, `${f.u} carries the frame hook`);

  assert.deepEqual(problems, [], "console errors or policy violations");
  assert.deepEqual(refusedRequests, [], "refused requests");

  // A page on another origin can't call the bridge, even knowing the address and token; the
  // same call from the console's own page is answered.
  const bridgeUrl = new URL("/bridge/Version", url).href;
  const token = new URL(url).searchParams.get("token");
  const call = ([target, t]) =>
    fetch(target, { method: "POST", headers: { "X-Orvane-Token": t, "Content-Type": "application/json" }, body: "[]" }).then(
      (r) => r.status,
      () => "blocked",
    );
  assert.equal(await page.evaluate(call, [bridgeUrl, token]), 200, "the console's own page reaches the bridge");
  await page.goto("about:blank");
  assert.notEqual(await page.evaluate(call, [bridgeUrl, token]), 200);
  console.log("browser test: ok");
} finally {
  await h.stop();
  done();
}
