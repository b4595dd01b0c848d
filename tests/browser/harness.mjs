// A console for one browser test: a fresh data folder, the stand-in control plane with the demo
// org, a development sign-in made by orvane-dev-setup (software device key, passkey in the
// development authenticator), the console in browser mode, and Debian's Chromium headless
// through playwright-core. Everything started here is stopped by stop().
//
//   const h = await startConsole({ standin, devSetup, console: bin });          // signed in
//   const h = await startConsole({ console: bin, profile: false });              // first run
//   h.page, h.url, h.dataDir, h.standinUrl, h.history(), await h.stop()
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createConnection, createServer } from "node:net";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// The first stdout line of a child (its address), or an error when it ends first.
export function firstLine(child, what, ms = 20_000) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what}: no address within ${ms} ms`)), ms);
    lines.once("line", (l) => {
      clearTimeout(timer);
      resolve(l.trim());
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early (${code})`));
    });
    child.once("error", (err) => {
      clearTimeout(timer);
      reject(new Error(`${what}: ${err.message}`));
    });
  });
}

export function run(bin, args, env) {
  return new Promise((resolve, reject) => {
    execFile(bin, args, { env, timeout: 60_000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${bin} ${args.join(" ")}: ${err.message}\n${stderr}`));
      else resolve(stdout.trim());
    });
  });
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  const t = setTimeout(() => child.kill("SIGKILL"), 3000);
  await gone;
  clearTimeout(t);
}

export function startStandin(bin, dataDir, listen, seedFile, builtIn = "demo") {
  const args = ["--listen", listen, "--db", join(dataDir, "standin.db"), "--seed", builtIn];
  if (seedFile) args.push("--seed-file", seedFile);
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "inherit"] });
  return firstLine(child, "orvane-standin").then((url) => ({ child, url }));
}

function portFree(port) {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.once("error", () => resolve(false));
    srv.listen(port, "127.0.0.1", () => srv.close(() => resolve(true)));
  });
}
// Two free ports in a row: the TPM's control channel is the port after its server's.
async function freePortPair() {
  for (let i = 0; i < 200; i++) {
    const p = 20000 + 2 * Math.floor(Math.random() * 20000);
    if ((await portFree(p)) && (await portFree(p + 1))) return p;
  }
  throw new Error("no two free ports in a row");
}

// Writes step up with the passkey only for a device key kept in a TPM: a software TPM (swtpm)
// of the test's own holds it.
export async function startSwtpm(dataDir, children, env) {
  const dir = join(dataDir, "tpm");
  mkdirSync(dir);
  const port = await freePortPair();
  const ctrl = port + 1;
  const c = spawn(
    "swtpm",
    ["socket", "--tpm2", "--tpmstate", `dir=${dir}`, "--server", `type=tcp,port=${port},bindaddr=127.0.0.1`,
     "--ctrl", `type=tcp,port=${ctrl},bindaddr=127.0.0.1`, "--flags", "not-need-init,startup-clear"],
    { stdio: "ignore" },
  );
  children.push(c);
  env.TPM2OPENSSL_TCTI = `swtpm:host=127.0.0.1,port=${port}`;
  // Ready once it takes a connection.
  for (let i = 0; i < 50; i++) {
    const ok = await new Promise((r) => {
      const s = createConnection({ host: "127.0.0.1", port }, () => {
        s.destroy();
        r(true);
      });
      s.once("error", () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("swtpm did not start");
}

export async function startConsole({
  standin,
  devSetup,
  console: consoleBin,
  profile = true,
  viewport = { width: 1280, height: 800 },
  colorScheme = "light",
  seed = null, // changes the development seed before the stand-in applies it: (seed) => seed
  org = "", // the seeded org the sign-in opens on (demo unless named)
  key = "software", // "tpm": the device key in a software TPM of the test's own, so writes step up
  standinSeed = "demo", // the stand-in's built-in seed (bench5000 adds the 5,000-device org)
} = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), "orvane-ui-"));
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
    delete env.ORVANE_DEV_AUTHENTICATOR;
    let standinUrl = "";
    let standinChild = null;
    if (profile) {
      // First start: the address the sign-in is made for; then again with the seed applied, on
      // the same port, so the profile's "localhost" address still reaches it.
      if (key === "tpm") await startSwtpm(dataDir, children, env);
      const first = await startStandin(standin, dataDir, "127.0.0.1:0");
      children.push(first.child);
      const api = first.url.replace("127.0.0.1", "localhost");
      const setupArgs = ["--dir", dataDir, "--api", api, "--key", key, ...(org !== "" ? ["--org", org] : [])];
      const profilePath = await run(devSetup, setupArgs, env);
      await stopChild(first.child);
      children.pop();
      const port = first.url.split(":").pop();
      if (seed) {
        const seedPath = join(dataDir, "seed.json");
        writeFileSync(seedPath, JSON.stringify(seed(JSON.parse(readFileSync(seedPath, "utf8")))));
      }
      const second = await startStandin(standin, dataDir, `127.0.0.1:${port}`, join(dataDir, "seed.json"), standinSeed);
      children.push(second.child);
      standinChild = second.child;
      standinUrl = second.url;
      env.ORVANE_PROFILE = profilePath;
      env.ORVANE_DEV_AUTHENTICATOR = join(dataDir, "authenticator.json");
    } else {
      // No profile: the console looks in a profile folder of its own that is empty.
      env.HOME = join(dataDir, "home");
      env.XDG_CONFIG_HOME = join(dataDir, "home", ".config");
      env.XDG_DATA_HOME = join(dataDir, "home", ".local", "share");
      mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    }
    const con = spawn(consoleBin, ["--serve", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "inherit"] });
    children.push(con);
    const url = await firstLine(con, "orvane-console");

    const browserDir = join(dataDir, "chromium");
    mkdirSync(browserDir);
    context = await chromium.launchPersistentContext(browserDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport,
      colorScheme,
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
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(m.text());
    });
    return {
      page,
      context,
      url,
      dataDir,
      standinUrl,
      problems,
      // Stops the control plane, so the console finds it unreachable.
      stopStandin: () => stopChild(standinChild),
      // The console's history as the bridge gives it.
      history: () => page.evaluate(() => window.OrvaneBridge.History()),
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

// Ends the whole test after ms, whatever hangs.
export function deadline(ms) {
  const t = setTimeout(() => {
    console.error(`browser test: out of time after ${ms} ms`);
    process.exit(1);
  }, ms);
  return () => clearTimeout(t);
}

// The command a card shows comes from its Preview answer, which lands after the card opens:
// waits for it to match, then gives the text (a time-out shows what was there instead).
export async function dialogCommand(page, re, ms = 20_000) {
  try {
    await page.waitForFunction(
      (src) => new RegExp(src).test(document.querySelector("[data-dialog-cmd]")?.textContent ?? ""),
      re.source,
      { timeout: ms },
    );
  } catch {
    /* the caller's assertion reports the text */
  }
  return (await page.textContent("[data-dialog-cmd]")) ?? "";
}
