// A first run for the sign-in screens' browser tests: the stand-in control plane with the demo
// org, a passkey for its Owner in the development authenticator (made by orvane-dev-setup), a
// software TPM (swtpm) for the device keys the console makes, and the console in browser mode
// with an empty profile folder. Everything started here is stopped by stop().
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { firstLine, run, startStandin, stopChild } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Two neighbouring loopback ports that were free a moment ago (swtpm's server and control).
async function freePortPair() {
  const tryPort = (p) =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.once("error", () => resolve(false));
      s.listen(p, "127.0.0.1", () => s.close(() => resolve(true)));
    });
  for (let i = 0; i < 50; i++) {
    const p = 20000 + 2 * Math.floor(Math.random() * 10000);
    if ((await tryPort(p)) && (await tryPort(p + 1))) return p;
  }
  throw new Error("no free port pair for swtpm");
}

async function answers(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.end();
      resolve(true);
    });
    s.once("error", () => resolve(false));
  });
}

// passkey "tpm": the console makes and uses this computer's passkey (in the same software TPM)
// instead of the development authenticator.
export async function startFirstRun({ standin, devSetup, console: consoleBin, colorScheme = "light", passkey = "dev" }) {
  const dataDir = mkdtempSync(join(tmpdir(), "orvane-signin-"));
  const children = [];
  let context = null;
  const stop = async () => {
    await context?.close().catch(() => {});
    for (const c of children.reverse()) await stopChild(c);
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    const env = { ...process.env };
    delete env.ORVANE_PROFILE;
    // No profile: the console's own folders are empty. A software TPM holds the device keys.
    env.HOME = join(dataDir, "home");
    env.XDG_CONFIG_HOME = join(dataDir, "home", ".config");
    env.XDG_DATA_HOME = join(dataDir, "home", ".local", "share");
    mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    mkdirSync(env.XDG_DATA_HOME, { recursive: true });
    const tpmPort = await freePortPair();
    mkdirSync(join(dataDir, "tpm"));
    const tpm = spawn(
      "swtpm",
      ["socket", "--tpm2", "--tpmstate", `dir=${join(dataDir, "tpm")}`,
        "--server", `type=tcp,port=${tpmPort},bindaddr=127.0.0.1`,
        "--ctrl", `type=tcp,port=${tpmPort + 1},bindaddr=127.0.0.1`, "--flags", "not-need-init,startup-clear"],
      { stdio: "ignore" },
    );
    children.push(tpm);
    for (let i = 0; i < 50 && !(await answers(tpmPort)); i++) await new Promise((r) => setTimeout(r, 100));
    env.TPM2OPENSSL_TCTI = `swtpm:host=127.0.0.1,port=${tpmPort}`;

    // The stand-in, the Owner's sign-in (its key in the TPM, so its writes step up with the
    // passkey) and the seed that enrols it; then the stand-in again with the seed, on the same
    // port, so "localhost" (the passkey site) still reaches it.
    const first = await startStandin(standin, dataDir, "127.0.0.1:0");
    children.push(first.child);
    const api = first.url.replace("127.0.0.1", "localhost");
    await run(devSetup, ["--dir", dataDir, "--api", api, "--key", "tpm"], env);
    await stopChild(first.child);
    children.pop();
    const port = first.url.split(":").pop();
    const second = await startStandin(standin, dataDir, `127.0.0.1:${port}`, join(dataDir, "seed.json"));
    children.push(second.child);
    if (passkey === "tpm") delete env.ORVANE_DEV_AUTHENTICATOR;
    else env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
    const con = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "inherit"] });
    children.push(con);
    const url = await firstLine(con, "orvane-console");

    const browserDir = join(dataDir, "chromium");
    mkdirSync(browserDir);
    context = await chromium.launchPersistentContext(browserDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1280, height: 800 },
      colorScheme,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push(`${e.message} ${(e.stack ?? "").split("\n").slice(1, 3).join(" ")}`));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    const standinApi = `http://localhost:${port}`;
    // An invite link minted by the demo org's Owner: a second console on the development
    // sign-in runs `user invite` through its bridge.
    const mintInvite = async (flags) => {
      const ownerEnv = { ...env, ORVANE_PROFILE: join(dataDir, "profiles", "demo.json") };
      const owner = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env: ownerEnv, stdio: ["ignore", "pipe", "inherit"] });
      children.push(owner);
      try {
        const ownerUrl = new URL(await firstLine(owner, "orvane-console (owner)"));
        const post = async (method, args) => {
          const r = await fetch(new URL(`/bridge/${method}`, ownerUrl), {
            method: "POST",
            headers: { "X-Orvane-Token": ownerUrl.searchParams.get("token") ?? "", "Content-Type": "application/json" },
            body: JSON.stringify(args),
          });
          return r.json();
        };
        await post("Start", []);
        const r = await post("Run", ["user", "invite", flags]);
        if (!r.ok) throw new Error(`user invite: ${r.code}: ${r.error}`);
        return r.result;
      } finally {
        await stopChild(owner);
      }
    };
    return { page, url, dataDir, standinApi, aud: "orvane-standin", problems, env, mintInvite, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// Photographs the page in both themes (the window follows the system's choice).
export async function shots(page, artifacts, name) {
  mkdirSync(artifacts, { recursive: true });
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(250);
    const path = join(artifacts, `${name}-${scheme}.png`);
    await page.screenshot({ path });
    console.log(`wrote ${path}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// axe-core over the page as it stands: the serious and critical violations.
const axeSource = readFileSync(join(here, "node_modules", "axe-core", "axe.min.js"), "utf8");
export async function axeSerious(page) {
  // Evaluated through the debugging protocol, so the page's content policy doesn't block it.
  await page.evaluate(axeSource);
  const res = await page.evaluate(async () => {
    // Colours are read mid-transition otherwise (a button fading in on a slow machine).
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5) }));
  });
  return res.filter((v) => v.impact === "serious" || v.impact === "critical");
}

// Every control reachable by Tab shows a visible focus ring.
export async function tabRing(page, max = 40) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press("Tab");
    const info = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return null;
      const cs = getComputedStyle(a);
      const ring = (cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) >= 1) || cs.boxShadow !== "none";
      return { tag: a.tagName.toLowerCase(), id: a.id, text: (a.textContent ?? "").trim().slice(0, 40), ring };
    });
    if (!info) continue;
    const key = `${info.tag}#${info.id}:${info.text}`;
    if (seen.some((s) => s.key === key)) break;
    seen.push({ key, ...info });
  }
  return seen;
}
