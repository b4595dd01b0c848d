import { describe, expect, it } from "vitest";

import {
  type Device,
  ageWords,
  chips,
  counts,
  deviceState,
  emptyWords,
  foot,
  glyphOf,
  isInfra,
  jsonColumn,
  matches,
  nameCell,
  seen,
  shortAddr,
  shortAge,
  shown,
  tagCell,
  toDevice,
  toDevices,
  toNames,
  words,
} from "./model";

const NOW = Date.parse("2026-12-15T12:00:00Z");
const ago = (min: number): string => new Date(NOW - min * 60_000).toISOString();

function dev(over: Record<string, unknown>): Device {
  const d = toDevice({ id: "dev_1", name: "ann-laptop", kind: "endpoint", status: "active", ...over });
  if (!d) throw new Error("bad device");
  return d;
}

describe("device state", () => {
  it.each([
    ["active", 0, "online"],
    ["active", 16, "online"],
    ["active", 16.5, "late"],
    ["active", 31, "late"],
    ["active", 31.5, "offline"],
    ["active", null, "offline"],
    ["suspended", 1, "offline"],
    ["revoked", 1, "offline"],
    ["dormant", 1, "offline"],
    ["pending", 1, "needs"],
    ["pending", null, "needs"],
  ] as const)("%s seen %s min ago is %s", (status, min, want) => {
    expect(deviceState(dev({ status, last_seen: min === null ? "" : ago(min) }), NOW)).toBe(want);
  });

  it("follows a record whose check-in time changes", () => {
    const d = dev({ last_seen: ago(2) });
    expect(deviceState(d, NOW)).toBe("online");
    d.last_seen = ago(45);
    expect(deviceState(d, NOW)).toBe("offline");
    d.last_seen = "";
    expect(deviceState(d, NOW)).toBe("offline");
    d.last_seen = ago(20);
    expect(deviceState(d, NOW)).toBe("late");
  });

  it("counts a late device under Online", () => {
    const devs = [
      dev({ id: "a", last_seen: ago(20) }),
      dev({ id: "b", last_seen: ago(2) }),
      dev({ id: "c", status: "pending" }),
      dev({ id: "d", last_seen: ago(60) }),
    ];
    expect(counts(devs, NOW)).toEqual({ all: 4, online: 2, needs: 1, offline: 1 });
    expect(shown(devs, [], "online", "", NOW).map((d) => d.id)).toEqual(["a", "b"]);
    expect(shown(devs, [], "offline", "", NOW).map((d) => d.id)).toEqual(["d"]);
    expect(shown(devs, [], "needs", "", NOW).map((d) => d.id)).toEqual(["c"]);
  });
});

describe("Seen and ages", () => {
  it.each([
    [{ status: "pending", last_seen: ago(3) }, "—"],
    [{ last_seen: "" }, "—"],
    [{ last_seen: ago(0.5) }, "now"],
    [{ last_seen: ago(5.9) }, "5 m"],
    [{ last_seen: ago(125) }, "2 h"],
    [{ last_seen: ago(60 * 24 * 3 + 5) }, "3 d"],
  ])("%o shows %s", (over, want) => {
    expect(seen(dev(over), NOW)).toBe(want);
  });
  it("words an age", () => {
    expect(ageWords(ago(0.2), NOW)).toBe("now");
    expect(ageWords(ago(4), NOW)).toBe("4 m ago");
    expect(ageWords("", NOW)).toBe("—");
    expect(shortAge(59_999)).toBe("now");
  });
});

describe("kinds and glyphs", () => {
  it.each([
    ["endpoint", false],
    ["mobile", false],
    ["gateway", true],
    ["lighthouse", true],
    ["fedlighthouse", true],
    ["something-new", true],
    ["", true],
  ])("kind %j infrastructure: %s", (kind, infra) => {
    expect(isInfra(kind)).toBe(infra);
  });
  it("treats a missing kind as infrastructure", () => {
    const d = toDevice({ id: "x", status: "active" });
    expect(d && isInfra(d.kind)).toBe(true);
  });
  it.each([
    [{ kind: "gateway" }, "gateway"],
    [{ kind: "relay" }, "relay"],
    [{ kind: "lighthouse" }, "lighthouse"],
    [{ kind: "splash" }, "control-plane"],
    [{ kind: "endpoint", agent: { os: "Windows Server 2022" } }, "server"],
    [{ kind: "endpoint", agent: { os: "windows" } }, "desktop"],
  ])("%o draws %s", (over, g) => {
    expect(glyphOf(dev(over))).toBe(g);
  });
});

describe("JSON columns", () => {
  const agent = { os: "linux", arch: "amd64", version: "1.4.2", nebula: "1.9", identity_backend: "tpm2" };
  it("reads JSON, base64 of JSON, or nothing", () => {
    expect(jsonColumn(agent)).toEqual(agent);
    expect(jsonColumn(JSON.stringify(agent))).toEqual(agent);
    expect(jsonColumn(btoa(JSON.stringify(agent)))).toEqual(agent);
    expect(jsonColumn("not base64 !!")).toEqual({});
    expect(jsonColumn(btoa("[1,2]"))).toEqual({});
    expect(jsonColumn(42)).toEqual({});
  });
  it("reads base64 of text beyond ASCII as UTF-8, and refuses bytes that aren't", () => {
    const utf8b64 = (text: string): string => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
    expect(jsonColumn(utf8b64(JSON.stringify({ os: "Café OS ✓", arch: "arm64" })))).toEqual({ os: "Café OS ✓", arch: "arm64" });
    expect(jsonColumn(utf8b64(JSON.stringify({ os: "plain" })).replace(/\+/g, "-").replace(/\//g, "_"))).toEqual({ os: "plain" });
    // Latin-1 é (one byte 0xE9) is not UTF-8.
    expect(jsonColumn(btoa('{"os":"caf\xe9"}'))).toEqual({});
  });
  it("takes health's last apply result", () => {
    const d = dev({ health: btoa(JSON.stringify({ tunnel_up: true, last_apply: { result: "rolled_back" } })) });
    expect(d.health).toEqual({ tunnel_up: true, lighthouse_ok: null, last_apply: "rolled_back" });
  });
  it("reads a list or a record holding one, dropping rows without an id", () => {
    expect(toDevices({ devices: [{ id: "a" }, { name: "no id" }] }).map((d) => d.id)).toEqual(["a"]);
    expect(toNames([{ label: "web", target: "device:a", state: "internal" }, { label: "" }])).toHaveLength(1);
  });
});

describe("Filter words and cells", () => {
  const names = toNames([
    { label: "web", target: "device:dev_1", state: "internal" },
    { label: "files", target: "device:dev_1", state: "gated" },
    { label: "pub", target: "device:dev_1", state: "public" },
    { label: "other", target: "device:dev_2", state: "internal" },
  ]);
  const d = dev({
    hostname: "ann.lan",
    zone: "staff",
    groups: ["finance", "laptops", "eu"],
    v6_addr: "fd7a:115c::2a",
    agent: { os: "macos" },
  });
  it("holds what the row shows", () => {
    expect(words(d, names)).toEqual(["ann-laptop", "ann.lan", "endpoint", "macos", "fd7a:115c::2a", "staff", "finance", "laptops", "eu", "web", "files"]);
  });
  it.each([
    ["  FINANCE ", true],
    ["files", true],
    ["pub", false],
    ["other", false],
    ["false", false],
    ["0", false],
    ["::2A", true],
  ])("Filter %j matches: %s", (q, want) => {
    expect(shown([d], names, "all", q, NOW)).toHaveLength(want ? 1 : 0);
  });
  it("searches one list again with a new names list, and with a chip and text together", () => {
    const list = [d, dev({ id: "dev_2", name: "bob-phone", status: "pending" }), dev({ id: "dev_3", name: "web-2", last_seen: "" })];
    expect(shown(list, names, "all", "other", NOW).map((x) => x.id)).toEqual(["dev_2"]);
    const renamed = toNames([{ label: "mail", target: "device:dev_3", state: "internal" }]);
    expect(shown(list, renamed, "all", "other", NOW)).toEqual([]);
    expect(shown(list, renamed, "all", "mail", NOW).map((x) => x.id)).toEqual(["dev_3"]);
    // dev_1 has never checked in either; "web" is its name and in dev_3's.
    expect(shown(list, names, "offline", "web", NOW).map((x) => x.id)).toEqual(["dev_1", "dev_3"]);
    expect(shown(list, names, "needs", "", NOW).map((x) => x.id)).toEqual(["dev_2"]);
    const all = shown(list, names, "all", "", NOW);
    expect(all).toEqual(list);
    expect(all).not.toBe(list);
  });
  // Typing narrows from the last text's rows; every step must give what a search of the whole
  // list gives (a plain scan of each row's words).
  it.each([
    ["grows letter by letter", ["h", "ho", "hos", "host-1", "host-12"]],
    ["grows at the front", ["12", "-12", "t-12"]],
    ["shrinks, then grows another way", ["host-12", "host-1", "host-", "host-3"]],
    ["is replaced", ["mail", "web", "we", "web-"]],
    ["changes case and blanks", ["HOST", " host-2 ", "host-2"]],
    ["finds nothing, then more again", ["host-9x", "host-9xy", "host-9", ""]],
  ])("a Filter that %s gives what a whole search gives", (_, steps) => {
    const list = Array.from({ length: 40 }, (_, i) =>
      dev({ id: `dev_${i}`, name: `host-${i}`, zone: i % 2 ? "web" : "mail", status: i % 5 ? "active" : "pending", last_seen: ago(i) }),
    );
    const plain = (filter: "all" | "online", q: string): string[] =>
      list
        .filter((x) => matches(words(x, names), q) && (filter === "all" || deviceState(x, NOW) !== "needs" && deviceState(x, NOW) !== "offline"))
        .map((x) => x.id);
    for (const filter of ["all", "online"] as const) {
      for (const q of steps) expect(shown(list, names, filter, q, NOW).map((x) => x.id)).toEqual(plain(filter, q));
    }
  });
  it("searches a list read again afresh, not the last list's rows", () => {
    const first = [dev({ id: "dev_a", name: "alpha" }), dev({ id: "dev_b", name: "beta" })];
    expect(shown(first, names, "all", "al", NOW).map((x) => x.id)).toEqual(["dev_a"]);
    const again = [dev({ id: "dev_a", name: "alpha" }), dev({ id: "dev_c", name: "alps" })];
    expect(shown(again, names, "all", "alp", NOW).map((x) => x.id)).toEqual(["dev_a", "dev_c"]);
    const renamed = toNames([{ label: "alpine", target: "device:dev_b", state: "internal" }]);
    expect(shown(first, renamed, "all", "alpi", NOW).map((x) => x.id)).toEqual(["dev_b"]);
  });
  it("shows the first name with the count of the others, and two tags", () => {
    expect(nameCell("dev_1", names)).toEqual({ first: "web", more: 1 });
    expect(nameCell("dev_9", names)).toBeNull();
    expect(tagCell(d.groups)).toEqual({ shown: ["finance", "laptops"], more: 1, rest: "eu" });
    expect(tagCell([])).toBeNull();
  });
});

describe("chips, foot, addresses", () => {
  it("adds Forgotten only once it was read", () => {
    const c = { all: 3, online: 1, needs: 1, offline: 1 };
    expect(chips(c, null).map((x) => x.label)).toEqual(["All", "Online", "Needs you", "Offline"]);
    expect(chips(c, 4).at(-1)).toEqual({ id: "forgotten", label: "Forgotten", count: 4 });
  });
  it("has empty words only for Needs you and Offline", () => {
    expect([emptyWords("needs"), emptyWords("offline"), emptyWords("all"), emptyWords("online")]).toEqual([
      "No devices need you",
      "No devices offline",
      "",
      "",
    ]);
  });
  it("counts in the foot", () => {
    expect([foot(0), foot(1), foot(2)]).toEqual(["0 devices", "1 device", "2 devices"]);
  });
  it.each([
    ["fd7a:115c::2a", "…::2a"],
    ["fd7a:1:2:3:4:5:6:7", "…7"],
    ["fd7a::1:2a", "…2a"],
    ["", ""],
  ])("shortens %s to %s", (a, want) => {
    expect(shortAddr(a)).toBe(want);
  });
});
