import { beforeEach, describe, expect, it } from "vitest";

import {
  COMMANDS,
  type Command,
  type Group,
  type Lists,
  type PalDevice,
  type PalName,
  commandOff,
  enabledRows,
  letterCommand,
  moveHighlight,
  paletteGroups,
  searchText,
  toShares,
} from "./palette";
import type { GateFacts } from "./pages";
import { S } from "./state";

const dev = (id: string, name: string, hostname: string, over: Partial<PalDevice> = {}): PalDevice => ({
  id,
  name,
  hostname,
  kind: "endpoint",
  zone: "default",
  agent: { os: "windows" },
  ...over,
});

const DEVICES: PalDevice[] = [
  dev("d1", "Front desk", "fd-01"),
  dev("d2", "", "build-server", { agent: { os: "linux" }, zone: "servers" }),
  dev("d3", "Edge gateway", "gw-01", { kind: "gateway", zone: "infra", agent: { os: "linux" } }),
  dev("d4", "Tills", "till-07"),
];
const NAMES: PalName[] = [
  { label: "reception", zone: "fleet.internal", target: "device:d1", state: "internal" },
  { label: "ci", zone: "fleet.internal", target: "device:d2", state: "gated" },
  { label: "www", zone: "fleet.internal", target: "device:d2", state: "public" },
  { label: "ghost", zone: "fleet.internal", target: "device:gone", state: "internal" },
];
const lists = (over: Partial<Lists> = {}): Lists => ({ devices: DEVICES, names: NAMES, shares: null, ...over });
const on = (): string => "";
const titles = (gs: Group[]) => gs.map((g) => [g.title, g.rows.map((r) => r.title)]);

describe("what the box searches for", () => {
  it.each([
    ["", ""],
    ["  ", ""],
    [" t", "t"],
    ["Front ", "front"],
    ["  Build-Server", "build-server"],
  ])("%j searches for %j", (q, want) => {
    expect(searchText(q)).toBe(want);
  });
});

describe("the four letters", () => {
  it.each([
    [{ key: "t" }, "", "connect"],
    [{ key: "T" }, "", "connect"],
    [{ key: "d" }, "", "add-device"],
    [{ key: "E" }, "", "move"],
    [{ key: "n" }, "", "nat-add"],
    // a space first: the letter is typing
    [{ key: "t" }, " ", null],
    [{ key: "t" }, "x", null],
    // any modifier, or an input method composing, leaves the key alone
    [{ key: "t", ctrlKey: true }, "", null],
    [{ key: "t", altKey: true }, "", null],
    [{ key: "t", metaKey: true }, "", null],
    [{ key: "t", isComposing: true }, "", null],
    [{ key: "Process", keyCode: 229 }, "", null],
    // other keys
    [{ key: "x" }, "", null],
    [{ key: "Enter" }, "", null],
    [{ key: " " }, "", null],
  ] as const)("%j with %j typed runs %j", (e, q, want) => {
    expect(letterCommand(e, q)).toBe(want);
  });
});

describe("the groups", () => {
  it("lists the commands in their order with their keys when nothing is typed", () => {
    const gs = paletteGroups("   ", lists(), on);
    expect(gs.map((g) => g.title)).toEqual(["Commands"]);
    expect(gs[0]!.rows.map((r) => (r.kind === "command" ? [r.title, r.key] : null))).toEqual([
      ["Connect to network", "T"],
      ["Add a device", "D"],
      ["Move a device to another zone", "E"],
      ["Add a NAT resource", "N"],
      ["Invite a person", ""],
      ["Switch org", "Ctrl O"],
      ["Get started", ""],
      ["Report a bug", ""],
    ]);
  });

  it.each([
    // by name or host name, any case; the row shows the name, else the host name
    ["fd-0", [["Devices", ["Front desk"]]]],
    ["SERVER", [["Devices", ["build-server"]], ["Names", ["ci.fleet.internal"]]]],
    ["till-0", [["Devices", ["Tills"]]]],
    // a name found by its full name opens its device; a shared one says so
    ["reception", [["Names", ["reception.fleet.internal"]]]],
    ["ci.fleet", [["Names", ["ci.fleet.internal"]]]],
    // a name found by its device's name, beside the device itself
    ["desk", [["Devices", ["Front desk"]], ["Names", ["reception.fleet.internal"]]]],
    // public names and names of devices not in the list stay out
    ["www", []],
    ["ghost", []],
    // commands by their words
    ["device", [["Commands", ["Add a device", "Move a device to another zone"]]]],
    ["bug", [["Commands", ["Report a bug"]]]],
    // devices before names before commands
    ["gate", [["Devices", ["Edge gateway"]]]],
    ["zzz", []],
  ])("%j finds %j", (q, want) => {
    expect(titles(paletteGroups(q, lists(), on))).toEqual(want);
  });

  it("shows a device's system (gateway for a gateway) and zone, and a name's arrow and device", () => {
    const d = paletteGroups("gw-01", lists(), on)[0]!.rows[0]!;
    expect(d).toMatchObject({ kind: "device", id: "d3", sub: "gateway · infra" });
    expect(paletteGroups("front", lists(), on)[0]!.rows[0]).toMatchObject({ sub: "windows · default" });
    expect(paletteGroups("reception", lists(), on)[0]!.rows[0]).toMatchObject({ kind: "name", id: "d1", sub: "→ Front desk" });
    expect(paletteGroups("ci.", lists(), on)[0]!.rows[0]).toMatchObject({ kind: "name", id: "d2", sub: "→ build-server · shared" });
  });

  it("has no Devices or Sharing group for a list not read yet", () => {
    expect(titles(paletteGroups("front", lists({ devices: null }), on))).toEqual([]);
    const shares = [{ id: "g1", partner: "Front Co", resources: "group kiosk", state: "active" }];
    expect(titles(paletteGroups("front", lists({ devices: null, shares }), on))).toEqual([["Sharing", ["Front Co"]]]);
  });

  it("lists the first few rows of a group and counts every match", () => {
    const many = Array.from({ length: 30 }, (_, i) => dev(`m${i}`, `kiosk-${i}`, `k${i}`));
    const [g] = paletteGroups("kiosk", lists({ devices: many, names: [] }), on, 8);
    expect(g!.rows.length).toBe(8);
    expect(g!.total).toBe(30);
    expect(g!.rows[0]!.title).toBe("kiosk-0");
  });

  it("reads a new list when the devices are read again", () => {
    const first = [dev("a", "alpha", "a1")];
    expect(titles(paletteGroups("alpha", lists({ devices: first, names: [] }), on))).toEqual([["Devices", ["alpha"]]]);
    const second = [dev("a", "omega", "a1")];
    expect(titles(paletteGroups("alpha", lists({ devices: second, names: [] }), on))).toEqual([]);
    expect(titles(paletteGroups("omega", lists({ devices: second, names: [] }), on))).toEqual([["Devices", ["omega"]]]);
  });
});

describe("shares from the grant list", () => {
  const b64 = (v: unknown) => btoa(JSON.stringify(v));
  const answer = [
    { id: "g1", role: "grantor", grantee: "org_b", state: "offered", peer: { display_name: "Harbour Co", handle: "harbour" }, resources: { groups: ["kiosk"] } },
    { id: "g2", role: "grantee", grantor: "org_c", state: "active", peer: { handle: "lattice" }, resources: b64({ devices: ["d1", "d9"] }) },
    { id: "g3", role: "grantor", grantee: "org_d", state: "accepted", peer: {}, resources: { nat: [{ name: "printer" }, "scale-2"] } },
    { id: "g4", role: "grantor", grantee: "org_e", state: "revoked", peer: { handle: "gone" }, resources: {} },
    { id: "g5", role: "grantor", grantee: "org_f", state: "active", resources: "not json" },
    { id: "g6", role: "grantee", grantor: "org_g", state: "active", peer: { org: "org_g", display_name: "", handle: "" }, resources: { groups: [] } },
  ];

  it("keeps the live ones with their partner and resources in words", () => {
    expect(toShares(answer, DEVICES)).toEqual([
      { id: "g1", partner: "Harbour Co", resources: "group kiosk", state: "offered" },
      { id: "g2", partner: "lattice", resources: "Front desk, d9", state: "active" },
      { id: "g3", partner: "org_d", resources: "printer, scale-2", state: "accepted" },
      { id: "g5", partner: "org_f", resources: "", state: "active" },
      { id: "g6", partner: "org_g", resources: "", state: "active" },
    ]);
    expect(toShares({ grants: answer.slice(0, 1) })).toHaveLength(1);
    expect(toShares(null)).toEqual([]);
  });

  it.each([
    ["harbour", ["Harbour Co"]],
    ["kiosk", ["Harbour Co"]],
    ["front desk", ["lattice"]],
    ["printer", ["org_d"]],
    ["revoked", []],
  ])("%j finds the shares %j by partner or resources", (q, want) => {
    const gs = paletteGroups(q, lists({ devices: [], names: [], shares: toShares(answer, DEVICES) }), on);
    const g = gs.find((x) => x.title === "Sharing");
    expect(g?.rows.map((r) => r.title) ?? []).toEqual(want);
  });

  it("says Offered or Active after the resources", () => {
    const gs = paletteGroups("harbour", lists({ devices: [], names: [], shares: toShares(answer) }), on);
    expect(gs[0]!.rows[0]).toMatchObject({ kind: "share", id: "g1", sub: "group kiosk · Offered" });
  });
});

describe("disabled rows and the highlight", () => {
  beforeEach(() => {
    S.roles = { "code create": "admin", "device set": "admin", "nat add": "admin", "user invite": "admin", "device list": "viewer" };
    S.reads = { "device list": true };
  });
  const facts = (over: Partial<GateFacts>): GateFacts => ({ deleting: false, devWait: false, reads: S.reads, mine: "owner", ...over });
  const reasons = (f: GateFacts, runs: (id: string) => boolean = () => true) =>
    Object.fromEntries(COMMANDS.map((c: Command) => [c.words, commandOff(c, f, runs)]));

  it.each([
    [
      "viewer",
      {
        "Connect to network": "Techs connect to network",
        "Add a device": "Admins add a device",
        "Move a device to another zone": "Admins move a device to another zone",
        "Add a NAT resource": "Admins add a NAT resource",
        "Invite a person": "Admins invite a person",
        "Switch org": "",
        "Get started": "",
        "Report a bug": "",
      },
    ],
    [
      "tech",
      {
        "Connect to network": "",
        "Add a device": "Admins add a device",
        "Move a device to another zone": "Admins move a device to another zone",
        "Add a NAT resource": "Admins add a NAT resource",
        "Invite a person": "Admins invite a person",
        "Switch org": "",
        "Get started": "",
        "Report a bug": "",
      },
    ],
    ["admin", Object.fromEntries(COMMANDS.map((c) => [c.words, ""]))],
    // an unknown role greys nothing: control still refuses
    ["", Object.fromEntries(COMMANDS.map((c) => [c.words, ""]))],
  ])("a %s sees the reasons %j", (mine, want) => {
    expect(reasons(facts({ mine }))).toEqual(want);
  });

  it("greys the writing rows while the org is deleted or writes are held, before the role", () => {
    const del = reasons(facts({ deleting: true, mine: "viewer" }));
    expect(del["Add a device"]).toBe("The org is being deleted");
    expect(del["Connect to network"]).toBe("The org is being deleted");
    expect(del["Report a bug"]).toBe("");
    const held = reasons(facts({ devWait: true }));
    expect(held["Add a NAT resource"]).toBe("Writes wait for an Admin to approve this computer");
    expect(held["Switch org"]).toBe("");
  });

  it("says so for a command nothing runs yet", () => {
    expect(reasons(facts({}), (id) => id !== "switch")["Switch org"]).toBe("Not here yet");
  });

  it("moves the highlight over enabled rows only", () => {
    const off = (c: Command): string => (c.id === "add-device" || c.id === "move" ? "Admins add a device" : "");
    const gs = paletteGroups("", lists(), off);
    const en = enabledRows(gs).map((r) => r.title);
    expect(en).toEqual(["Connect to network", "Add a NAT resource", "Invite a person", "Switch org", "Get started", "Report a bug"]);
    expect(moveHighlight(0, 1, en.length)).toBe(1);
    expect(moveHighlight(0, -1, en.length)).toBe(0);
    expect(moveHighlight(5, 1, en.length)).toBe(5);
    expect(moveHighlight(3, 1, 0)).toBe(0);
  });
});
