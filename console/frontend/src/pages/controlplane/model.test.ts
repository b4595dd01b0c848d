import { describe, expect, it } from "vitest";

import { type OverviewRec, type Verdict, toOverview } from "../overview/model";
import { type ControlPlaneIn, controlPlane, nodeHealth } from "./model";

const now = Date.parse("2026-12-16T10:00:00Z");
const ago = (min: number) => new Date(now - min * 60_000).toISOString();
const ov = (conv: Record<string, unknown>): OverviewRec => toOverview({ needs: {}, convergence: conv })!;

const edge = [
  { id: "n_lh1", name: "lh-fra", kind: "lighthouse", status: "active", last_seen: ago(2) },
  { id: "n_lh2", name: "", hostname: "lh-ams.host", kind: "fedlighthouse", status: "active", last_seen: ago(20) },
  { id: "n_gw1", name: "gw-hq", kind: "gateway", status: "active", last_seen: ago(45), site_id: "site_hq" },
  { id: "n_gw2", name: "gw-new", kind: "gateway", status: "pending", last_seen: ago(1), site_id: "site_gone" },
  { id: "n_rl1", name: "relay-1", kind: "relay", status: "active", last_seen: ago(3) },
  { id: "n_host", name: "edge-host-1", kind: "edgehost", status: "active", last_seen: ago(1) },
  { id: "n_host2", name: "edge-host-2", kind: "edge-host", status: "active", last_seen: ago(1) },
];
const sites = [{ id: "site_hq", slug: "hq" }];
const placements = [
  { device: "n_lh1", hosted: true },
  { device: "n_rl1", hosted: true },
  { device: "n_gw1", hosted: false },
];
const full: ControlPlaneIn = { edge, overview: ov({ drifting: 0, converged: 5 }), placements, sites, verdicts: null };

describe("the Control plane page", () => {
  it("lists the nodes without edge hosts, each with where, health, config and seen", () => {
    const verdicts: Verdict[] = [
      { device: "n_lh1", doc: "config", state: "CONVERGED" },
      { device: "n_gw1", doc: "config", state: "CONVERGED" },
      { device: "n_gw1", doc: "routes", state: "DRIFT" },
      { device: "n_rl1", doc: "config", state: "APPLY-FAILED" },
      { device: "n_rl1", doc: "routes", state: "DRIFT" },
    ];
    const cp = controlPlane({ ...full, verdicts }, now);
    expect(cp.count).toBe("5");
    expect(cp.nodes.map((n) => [n.name, n.kindWords, n.where, n.health, n.config, n.seen === "" ? "—" : "seen"])).toEqual([
      ["lh-fra", "lighthouse", "hosted by Orvane", "Healthy", "in step", "seen"],
      ["lh-ams.host", "federation lighthouse", "\u2014", "late", "unknown", "seen"],
      ["gw-hq", "gateway", "hq", "offline", "drifting", "seen"],
      ["gw-new", "gateway", "\u2014", "Waiting for approval", "unknown", "—"],
      ["relay-1", "relay", "hosted by Orvane", "Healthy", "failed", "seen"],
    ]);
  });

  it("has no Config and no count before their reads", () => {
    const cp = controlPlane({ ...full, edge: undefined }, now);
    expect(cp.count).toBe("\u2014");
    expect(cp.nodes).toEqual([]);
    expect(controlPlane(full, now).nodes.every((n) => n.config === "\u2014")).toBe(true);
  });

  it("counts only active lighthouses (both kinds), gateways and relays", () => {
    const cp = controlPlane(full, now);
    expect([cp.lighthouses, cp.gateways, cp.relays]).toEqual([2, 1, 1]);
  });

  it.each([
    ["drifting nodes", ov({ drifting: 2, converged: 3 }), "2 drifting", true],
    ["none drifting", ov({ drifting: 0, converged: 5 }), "Healthy", false],
    ["no overview yet", undefined, "\u2014", false],
    ["a failed overview", null, "\u2014", false],
  ] as const)("heads the band with %s", (_, overview, status, drifting) => {
    const cp = controlPlane({ ...full, overview }, now);
    expect([cp.status, cp.drifting]).toEqual([status, drifting]);
  });

  it.each([
    ["no sites and only hosted nodes", [edge[0]!, edge[4]!], [], true],
    ["no sites but a self-hosted node", edge, [], false],
    ["a site", [edge[0]!], sites, false],
    ["sites not read yet", [edge[0]!], undefined, false],
    ["sites whose read failed", [edge[0]!], null, false],
    ["no nodes and no sites", [], [], true],
  ] as const)("is the empty state with %s: %s", (_, nodes, s, empty) => {
    expect(controlPlane({ ...full, edge: [...nodes], sites: s === undefined || s === null ? s : [...s] }, now).empty).toBe(empty);
  });

  it.each([
    ["pending", ago(1), "Waiting for approval"],
    ["active", ago(16), "Healthy"],
    ["active", ago(17), "late"],
    ["active", ago(31), "late"],
    ["active", ago(32), "offline"],
    ["active", "", "offline"],
    ["suspended", ago(1), "offline"],
  ])("a %s node seen %s is %s", (status, seen, want) => {
    expect(nodeHealth(status, seen, now)).toBe(want);
  });
});
