import { describe, expect, it } from "vitest";

import { toTags } from "../../frame/tags";

import {
  type AddForm,
  type Code,
  addError,
  addFlags,
  addSummary,
  cardFor,
  checkInstall,
  expiresWords,
  installOS,
  isActive,
  joinCommand,
  madeBy,
  revokeLine,
  revokeRole,
  shownOnce,
  tabRows,
  techMayApply,
  toCard,
  toCodes,
  ttlFor,
} from "./model";

// Local times, so calendar days are the machine's own.
const at = (y: number, mo: number, d: number, h = 0, mi = 0): number => new Date(y, mo - 1, d, h, mi).getTime();
const iso = (t: number): string => new Date(t).toISOString();
const NOW = at(2026, 12, 15, 10, 30);

const code = (over: Partial<Code> = {}): Code => ({
  hash: "ab".repeat(32),
  kind: "device",
  used: 0,
  cap: 1,
  zone: "default",
  expires_at: iso(at(2026, 12, 16, 9, 0)),
  revoked: false,
  created_by: "user:usr_dana",
  ...over,
});

describe("Expires", () => {
  it.each<[string, Partial<Code>, string]>([
    ["later today", { expires_at: iso(at(2026, 12, 15, 23, 59)) }, "today 23:59"],
    ["tomorrow morning", { expires_at: iso(at(2026, 12, 16, 9, 5)) }, "tomorrow 09:05"],
    ["just after midnight is tomorrow", { expires_at: iso(at(2026, 12, 16, 0, 1)) }, "tomorrow 00:01"],
    ["two calendar days", { expires_at: iso(at(2026, 12, 17, 1, 0)) }, "in 2 days"],
    ["a week", { expires_at: iso(at(2026, 12, 22, 11, 0)) }, "in 7 days"],
    ["revoked before anything else", { revoked: true, used: 1 }, "revoked"],
    ["used 3 of 3 but not expired", { kind: "fleet", cap: 3, used: 3 }, "used"],
    ["expired yesterday", { expires_at: iso(at(2026, 12, 14, 18, 0)) }, "expired 14 Dec"],
    ["expired a moment ago", { expires_at: iso(NOW - 1000) }, "expired 15 Dec"],
  ])("%s", (_name, over, want) => {
    expect(expiresWords(code(over), NOW)).toBe(want);
  });
});

describe("Active and Used or expired", () => {
  const codes = [
    code({ hash: "a1" }),
    code({ hash: "f1", kind: "fleet", cap: 50, used: 12 }),
    code({ hash: "u3", kind: "fleet", cap: 3, used: 3 }),
    code({ hash: "r1", revoked: true }),
    code({ hash: "e1", expires_at: iso(NOW - 60_000) }),
  ];
  it("splits by the three rules", () => {
    expect(tabRows(codes, "active", NOW).map((c) => c.hash)).toEqual(["a1", "f1"]);
    expect(tabRows(codes, "used", NOW).map((c) => c.hash)).toEqual(["u3", "r1", "e1"]);
    expect(isActive(codes[2]!, NOW)).toBe(false);
  });
  it("lists only device, fleet and edge-node codes", () => {
    const read = toCodes([
      { hash: "h1", kind: "device", uses: 1, cap: 1 },
      { hash: "h2", kind: "infra", used: 0, cap: 1 },
      { hash: "h3", kind: "vpn", used: 0, cap: 1 },
      { kind: "device" },
    ]);
    expect(read.map((c) => [c.hash, c.used])).toEqual([
      ["h1", 1],
      ["h2", 0],
    ]);
  });
});

describe("Made by and Revoke", () => {
  const people = new Map([["usr_dana", "Dana Reyes"]]);
  it.each([
    ["user:usr_dana", "Dana Reyes"],
    ["user:usr_gone", "usr_gone"],
  ])("%s", (by, want) => {
    expect(madeBy(code({ created_by: by }), people)).toBe(want);
  });
  it.each<[Code["kind"], string]>([
    ["device", ""],
    ["fleet", "admin"],
    ["infra", "admin"],
  ])("a %s code needs %j to revoke", (kind, role) => {
    expect(revokeRole({ kind })).toBe(role);
  });
  it.each([
    [0, "Fleet Works · the 0 devices that joined with it stay; no new ones."],
    [1, "Fleet Works · the 1 device that joined with it stays; no new ones."],
    [12, "Fleet Works · the 12 devices that joined with it stay; no new ones."],
  ])("%d joined", (used, want) => {
    expect(revokeLine("Fleet Works", code({ used, cap: 50 }))).toBe(want);
  });
});

const form = (over: Partial<AddForm> = {}): AddForm => ({
  kind: "device",
  cap: "50",
  ttl: "24h",
  zone: "default",
  groups: [],
  profiles: [],
  hold: false,
  ...over,
});

describe("Add a device", () => {
  it.each<[string, Partial<AddForm>, string]>([
    ["one device", {}, ""],
    ["a fleet of 50", { kind: "fleet" }, ""],
    ["a fleet of 1", { kind: "fleet", cap: "1" }, ""],
    ["a fleet cap of 0", { kind: "fleet", cap: "0" }, "a fleet code needs a device cap"],
    ["a fleet cap of 01", { kind: "fleet", cap: "01" }, "a fleet code needs a device cap"],
    ["a fleet cap of 2.5", { kind: "fleet", cap: "2.5" }, "a fleet code needs a device cap"],
    ["a fleet cap of -4", { kind: "fleet", cap: "-4" }, "a fleet code needs a device cap"],
    ["an empty fleet cap", { kind: "fleet", cap: " " }, "a fleet code needs a device cap"],
    ["a device ignores the cap field", { kind: "device", cap: "0" }, ""],
    ["no zone", { zone: "" }, "no zone"],
  ])("%s", (_name, over, want) => {
    expect(addError(form(over))).toBe(want);
  });

  it.each<[AddForm["kind"], string, string]>([
    ["device", "720h", "24h"], // from fleet's 30 days back to one device: 24 hours
    ["device", "168h", "168h"],
    ["device", "24h", "24h"],
    ["fleet", "1h", "168h"],
    ["fleet", "24h", "24h"],
  ])("switching to %s from %s gives %s", (kind, from, want) => {
    expect(ttlFor(kind, from)).toBe(want);
  });

  it("leaves out a cap that isn't one", () => {
    expect(addFlags(form({ kind: "fleet", cap: "01" })).map((f) => f.name)).toEqual(["kind", "ttl", "zone"]);
  });
  it("sends the kind, cap, hours and zone, and the rest only when set", () => {
    expect(addFlags(form())).toEqual([
      { name: "kind", value: "device" },
      { name: "cap", value: "1" },
      { name: "ttl", value: "24h" },
      { name: "zone", value: "default" },
    ]);
    expect(addFlags(form({ kind: "fleet", cap: "20", ttl: "720h", groups: ["web"], profiles: ["ssh", "http"], hold: true }))).toEqual([
      { name: "kind", value: "fleet" },
      { name: "cap", value: "20" },
      { name: "ttl", value: "720h" },
      { name: "zone", value: "default" },
      { name: "groups", value: "web" },
      { name: "profiles", value: "ssh,http" },
      { name: "require_approval", value: "true" },
    ]);
  });

  it.each<[Partial<AddForm>, string]>([
    [{}, "1 device · 24 hours · default"],
    [{ kind: "fleet", cap: "20", ttl: "720h", zone: "servers", profiles: ["ssh", "http"], hold: true }, "Up to 20 devices · 30 days · servers · ssh · http · held for approval"],
  ])("summary %#", (over, want) => {
    expect(addSummary(form(over))).toBe(want);
  });

  it("offers a Tech only the tags a Tech may apply", () => {
    const tags = toTags([
      { name: "web", techs_may_apply: true },
      { name: "lab", techs_may_apply: false },
      { name: "partner-in", techs_may_apply: true, grants_received: 1 },
      { name: "shared", techs_may_apply: true, grants_served: 2 },
      { name: "out", techs_may_apply: true, egress: 1 },
    ]);
    const may = (role: string) => tags.filter((t) => techMayApply(t, role)).map((t) => t.name);
    expect(may("tech")).toEqual(["web"]);
    expect(may("admin")).toEqual(["web", "lab", "partner-in", "shared", "out"]);
  });
});

const STORE = "https://releases.orvane.net/agent";
const HEX = "0123456789abcdef".repeat(4);
const CODE = "K7Q2-M9XD-4TVB";
const LINK = `orvane://invite?c=K7Q2M9XD4TVB&d=orvane-standin&o=org_fleet&u=localhost%3A4000`;
const goodSet = () => ({
  version: "2.0.10",
  windows: `irm ${STORE}/2.0.10/get.ps1 -OutFile get.ps1; if ((Get-FileHash get.ps1).Hash -eq '${HEX}') { .\\get.ps1 }`,
  linux: `curl -fsSLO ${STORE}/2.0.10/get.sh && echo '${HEX}  get.sh' | sha256sum -c && sudo sh get.sh`,
  files: {
    windows: { name: "get.ps1", url: `${STORE}/2.0.10/get.ps1`, sha256: HEX },
    linux: { name: "get.sh", url: `${STORE}/2.0.10/get.sh`, sha256: HEX },
  },
});

describe("the install set", () => {
  type Set = ReturnType<typeof goodSet>;
  it.each<[string, (s: Set) => unknown, boolean]>([
    ["every check passes", (s) => s, true],
    ["a pre-release version", (s) => ({ ...s, version: "2.0.10-rc.1+b7", windows: s.windows.replaceAll("2.0.10", "2.0.10-rc.1+b7"), linux: s.linux.replaceAll("2.0.10", "2.0.10-rc.1+b7"), files: { windows: { ...s.files.windows, url: `${STORE}/2.0.10-rc.1+b7/get.ps1` }, linux: { ...s.files.linux, url: `${STORE}/2.0.10-rc.1+b7/get.sh` } } }), true],
    ["the Linux line holds the code", (s) => ({ ...s, linux: `${s.linux} --code ${CODE}` }), false],
    ["the Linux line holds the code without dashes", (s) => ({ ...s, linux: `${s.linux} K7Q2M9XD4TVB` }), false],
    ["the Windows line holds the link", (s) => ({ ...s, windows: `${s.windows} '${LINK}'` }), false],
    ["a line holds the invite scheme", (s) => ({ ...s, linux: `${s.linux} orvane://invite?c=x` }), false],
    ["a line of two lines", (s) => ({ ...s, linux: `${s.linux}\nrm -rf /` }), false],
    ["a right-to-left override", (s) => ({ ...s, windows: `${s.windows}\u202e` }), false],
    ["a zero-width space", (s) => ({ ...s, linux: s.linux.replace("curl", "cu\u200brl") }), false],
    ["a line from another folder", (s) => ({ ...s, linux: s.linux.replace("/2.0.10/get.sh", "/2.0.9/get.sh") }), false],
    ["a line without its digest", (s) => ({ ...s, linux: s.linux.replace(HEX, "abc") }), false],
    ["an empty Windows line", (s) => ({ ...s, windows: "" }), false],
    ["a version that isn't a release", (s) => ({ ...s, version: "latest" }), false],
    ["a file address outside the folder", (s) => ({ ...s, files: { ...s.files, linux: { ...s.files.linux, url: "https://evil.example/get.sh" } } }), false],
    ["a hidden file name", (s) => ({ ...s, files: { ...s.files, windows: { ...s.files.windows, name: ".get.ps1", url: `${STORE}/2.0.10/.get.ps1` } } }), false],
    ["a file name with a slash", (s) => ({ ...s, files: { ...s.files, windows: { ...s.files.windows, name: "a/get.ps1", url: `${STORE}/2.0.10/a/get.ps1` } } }), false],
    ["a short digest", (s) => ({ ...s, files: { ...s.files, linux: { ...s.files.linux, sha256: "abc" } } }), false],
    ["no files", (s) => ({ ...s, files: undefined }), false],
  ])("%s", (_name, change, kept) => {
    const got = checkInstall(change(goodSet()), CODE, LINK, STORE);
    expect(got !== null).toBe(kept);
  });

  it("a card whose Linux line holds the code is shown without its installer", () => {
    const s = goodSet();
    const card = toCard(
      { code: CODE, link: LINK, kind: "device", cap: 1, zone: "default", expires_at: iso(NOW + 3_600_000), install_lines: { ...s, linux: `${s.linux} ${CODE}` } },
      STORE,
    );
    expect(card?.code).toBe(CODE);
    expect(card?.install).toBeNull();
    expect(toCard({ code: CODE, link: LINK, install_lines: s }, STORE)?.install?.version).toBe("2.0.10");
  });
});

describe("the card", () => {
  it.each<[Parameters<typeof cardFor>[0], string]>([
    [{ kind: "device", cap: 1, zone: "default" }, "For 1 device in Fleet Works · zone default"],
    [{ kind: "fleet", cap: 50, zone: "servers" }, "For up to 50 devices in Fleet Works · zone servers"],
  ])("%j", (c, want) => {
    expect(cardFor(c, "Fleet Works")).toBe(want);
  });
  it.each([
    [1, iso(at(2026, 12, 16, 10, 30)), "Shown once · expires tomorrow 10:30, or when 1 device joins"],
    [50, iso(at(2026, 12, 22, 10, 30)), "Shown once · expires in 7 days, or when 50 devices join"],
  ])("cap %d", (cap, expires_at, want) => {
    expect(shownOnce({ cap, expires_at }, NOW)).toBe(want);
  });
  it("the command quotes the link", () => {
    expect(joinCommand(LINK)).toBe(`orvane join --link "${LINK}"`);
  });
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", "windows"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
  ])("%s installs for %s", (ua, want) => {
    expect(installOS(ua)).toBe(want);
  });
});
