import { describe, expect, it } from "vitest";

import { toDevice, toNames, type Device } from "./model";
import {
  actionsOf,
  addressRows,
  checkedIn,
  confirmLine,
  dnsZone,
  flyKind,
  flyLine,
  joinedWith,
  keyWord,
  moveError,
  moveManyError,
  nameAddCmd,
  nameTaken,
  otherZones,
  pill,
  profilePorts,
  profilesCmd,
  profilesToAdd,
  renameError,
  supportingReads,
  toProfiles,
  toZones,
  tunnelWord,
} from "./ops";

const NOW = Date.parse("2026-12-15T12:00:00Z");
function dev(over: Record<string, unknown>): Device {
  const d = toDevice({ id: "dev_1", name: "ann-laptop", kind: "endpoint", status: "active", zone: "staff", ...over });
  if (!d) throw new Error("bad device");
  return d;
}

describe("the fly-out by device", () => {
  it.each([
    [{ status: "pending" }, "pending", ["approve", "deny"], "Waiting"],
    [{ status: "suspended" }, "suspended", ["resume", "revoke"], "Suspended"],
    [{ status: "revoked" }, "revoked", ["forget"], "Revoked"],
    [{ last_seen: new Date(NOW - 60_000).toISOString() }, "current", ["suspend", "revoke", "rename"], "Online"],
    [{ last_seen: new Date(NOW - 20 * 60_000).toISOString() }, "current", ["suspend", "revoke", "rename"], "Online"],
    [{ last_seen: "" }, "current", ["suspend", "revoke", "rename"], "Offline"],
    [{ kind: "gateway" }, "infra", [], "Offline"],
    [{ kind: "" }, "infra", [], "Offline"],
  ])("%o", (over, kind, actions, p) => {
    const d = dev(over);
    expect(flyKind(d)).toBe(kind);
    expect(actionsOf(flyKind(d))).toEqual(actions);
    expect(pill(d, NOW)).toBe(p);
  });

  it("writes the header line", () => {
    const sys = { agent: { os: "linux" } };
    expect(flyLine(dev({ ...sys, status: "pending", join_code: "AAEC", created_at: new Date(NOW - 5 * 60_000).toISOString() }), NOW)).toBe(
      "linux · joined 5 m ago",
    );
    expect(flyLine(dev({ ...sys, status: "pending" }), NOW)).toBe("linux");
    expect(flyLine(dev({ ...sys, status: "suspended", status_at: "2026-10-03T12:00:00Z" }), NOW)).toBe("linux · suspended 3 Oct");
    expect(flyLine(dev({ ...sys }), NOW)).toBe("linux · zone staff");
    expect(flyLine(dev({ kind: "fedlighthouse" }), NOW)).toBe("federation lighthouse");
    expect(flyLine(dev({ kind: "relay" }), NOW, { hosted: true })).toBe("relay · hosted by Orvane");
    expect(flyLine(dev({ kind: "gateway" }), NOW, { site: { id: "s1", slug: "hq", lan_cidrs: [] } })).toBe(
      "gateway · local network hq",
    );
  });

  it("reads what the facts need, once", () => {
    expect(supportingReads({ kind: "gateway", status: "active" }, false)).toEqual(["sites", "nat"]);
    expect(supportingReads({ kind: "gateway", status: "suspended" }, false)).toEqual([]);
    expect(supportingReads({ kind: "relay", status: "active" }, false)).toEqual(["placements"]);
    expect(supportingReads({ kind: "relay", status: "active" }, true)).toEqual([]);
    expect(supportingReads({ kind: "endpoint", status: "active" }, false)).toEqual(["profiles", "zones"]);
    expect(supportingReads({ kind: "endpoint", status: "pending" }, false)).toEqual([]);
  });

  it("words the facts", () => {
    expect(joinedWith(btoa(String.fromCharCode(0xab, 0xcd, 0xef, 1, 2, 3, 4, 5)))).toBe("abcdef010203");
    expect([keyWord("tpm2"), keyWord("cng-tpm"), keyWord("software")]).toEqual(["in the TPM", "in the TPM", "software"]);
    const d = dev({ last_seen: new Date(NOW - 10_000).toISOString(), health: { last_apply: { result: "failed" }, lighthouse_ok: true } });
    expect(checkedIn(d, NOW)).toBe("now · config failed");
    expect(tunnelWord(d)).toBe("Lighthouse");
    expect(addressRows(dev({ v6_addr: "fd::1" })).map((r) => r.copy)).toEqual(["Copy address"]);
    expect(addressRows(dev({ v6_addr: "fd::1", v4_addr: "10.0.0.1" })).map((r) => r.label)).toEqual(["IPv6", "IPv4"]);
  });
});

describe("actions", () => {
  it("words the confirm cards", () => {
    const d = dev({ zone: "lab", status: "revoked" });
    expect(confirmLine("approve", d)).toBe("it joins the lab zone.");
    expect(confirmLine("restore", d)).toBe("it comes back revoked, with its old address.");
    expect(confirmLine("name-remove", d, { state: "gated" })).toBe("shared: partners lose the name, the share stays.");
    expect(confirmLine("profile-add", d, { ports: "22/tcp, 80/tcp" })).toBe("it accepts 22/tcp, 80/tcp from what its zone lets in.");
  });

  it("sends the whole new profile list, and the flag empty when none is left", () => {
    expect(profilesCmd("d", ["ssh", "web"]).flags[1]).toEqual({ name: "profiles", value: "ssh,web" });
    expect(profilesCmd("d", []).flags[1]).toEqual({ name: "profiles", empty: true });
  });

  it("adds a name as this org's only", () => {
    expect(nameAddCmd("d9", "web").flags).toEqual([
      { name: "label", value: "web" },
      { name: "target", value: "device:d9" },
      { name: "state", value: "internal" },
    ]);
  });

  it("refuses a label the org already has, naming its holder", () => {
    const names = toNames([
      { label: "web", target: "device:d2", state: "internal" },
      { label: "files", target: "share:x", state: "gated", zone: "acme.internal" },
    ]);
    const devs = [dev({ id: "d2", name: "james" })];
    expect(nameTaken("Web ", names, devs)?.text).toBe(
      "Web is already james’ name. Remove it there first, or pick another.".replace("Web", "web"),
    );
    expect(nameTaken("files", names, devs)?.holder).toBe("share:x");
    expect(nameTaken("new", names, devs)).toBeNull();
    expect(dnsZone(names)).toBe("acme.internal");
  });

  it("checks Rename", () => {
    const d = dev({});
    expect(renameError(d, "  ")).toBe("a name is required");
    expect(renameError(d, "ann-laptop")).toBe("nothing changed");
    expect(renameError(d, "ann-new")).toBe("");
  });
});

describe("zones for Move", () => {
  const zones = toZones([
    { name: "staff", takes_profiles: true },
    { name: "lab", takes_profiles: true },
    { name: "iot", takes_profiles: false },
  ]);
  it.each([
    [{ zone: "staff", profiles: [] }, "lab", ""],
    [{ zone: "staff", profiles: [] }, "iot", ""],
    [{ zone: "staff", profiles: ["ssh"] }, "iot", 'zone "iot" takes no profile ports: clear the profiles or choose a zone that takes them'],
    [{ zone: "staff", profiles: ["ssh"] }, "lab", ""],
  ])("%o to %s", (d, to, want) => {
    expect(moveError(zones, d, to)).toBe(want);
  });
  it("needs another zone", () => {
    expect(otherZones(zones, "lab")).toEqual(["staff", "iot"]);
    expect(moveError(toZones([{ name: "staff" }]), { zone: "staff", profiles: [] }, "")).toBe("no other zone");
    expect(moveManyError(zones, [{ zone: "a", profiles: [] }, { zone: "b", profiles: ["x"] }], "iot")).toMatch(/takes no profile ports/);
  });
});

describe("port profiles", () => {
  // As control lists them: the org's own profiles carry its org_id, the catalog's none; the
  // order is control's (its own before the catalog's of the same name, or after).
  it.each([
    [
      "own first",
      [
        { name: "ssh", ports: ["2222/tcp"], org_id: "org_acme" },
        { name: "ssh", ports: ["22/tcp"] },
        { name: "web", ports: ["80/tcp", "443/tcp"] },
      ],
    ],
    [
      "catalog first",
      [
        { name: "ssh", ports: ["22/tcp"] },
        { name: "web", ports: ["80/tcp", "443/tcp"], org_id: "" },
        { name: "ssh", ports: ["2222/tcp"], org_id: "org_acme" },
      ],
    ],
  ])("takes the org's own profile over the catalog's of the same name (%s)", (_order, list) => {
    const p = toProfiles(list);
    expect(p.map((x) => x.catalog)).toEqual(list.map((x) => !("org_id" in x) || x.org_id === ""));
    expect(profilePorts(p).get("ssh")).toBe("2222/tcp");
    expect(profilePorts(p).get("web")).toBe("80/tcp, 443/tcp");
    expect(profilesToAdd(p, ["ssh"])).toEqual(["web"]);
  });
});
