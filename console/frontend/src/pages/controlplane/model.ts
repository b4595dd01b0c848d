// The Control plane page worked out from its reads: the status band, the counts by kind, the
// nodes table (edge hosts left out) and whether the page is the empty state.
import { deviceState } from "../devices/model";
import { type OverviewRec, type Rec, kindWord, nodeConfig, str, type Verdict } from "../overview/model";

const EDGE_HOSTS = new Set(["edgehost", "edge-host"]);

export interface NodeRow {
  id: string;
  name: string;
  kind: string; // as read
  kindWords: string;
  where: string;
  health: string;
  config: string;
  seen: string; // the last check-in as read, "" for none or a node waiting for approval
}

export interface ControlPlane {
  empty: boolean;
  status: string; // "N drifting", "Healthy", or "—" without an overview
  drifting: boolean;
  lighthouses: number;
  gateways: number;
  relays: number;
  count: string; // the table's count, "—" before edge list answered
  nodes: NodeRow[];
}

export interface ControlPlaneIn {
  edge: Rec[] | null | undefined;
  overview: OverviewRec | null | undefined;
  placements: { device: string; hosted: boolean }[] | null | undefined;
  sites: Rec[] | null | undefined;
  verdicts: Verdict[] | null;
}

// Health by the device state rule: pending waits for approval; else online, late or offline.
export function nodeHealth(status: string, lastSeen: string, now: number): string {
  if (status === "pending") return "Waiting for approval";
  const s = deviceState({ status, last_seen: lastSeen }, now);
  return s === "online" ? "Healthy" : s === "late" ? "late" : "offline";
}

export function controlPlane(i: ControlPlaneIn, now: number): ControlPlane {
  const nodes = (i.edge ?? []).filter((n) => !EDGE_HOSTS.has(str(n["kind"])));
  const active = (kinds: string[]) => nodes.filter((n) => kinds.includes(str(n["kind"])) && str(n["status"]) === "active").length;
  const hosted = new Set((i.placements ?? []).filter((p) => p.hosted).map((p) => p.device));
  const sites = i.sites ?? null;
  const selfHosted = nodes.some((n) => !hosted.has(str(n["id"])));
  const drifting = i.overview?.convergence.drifting ?? 0;
  const slug = (id: string) => str((sites ?? []).find((s) => str(s["id"]) === id)?.["slug"]);
  return {
    // With the sites read, none of them, and no self-hosted node.
    empty: sites !== null && sites.length === 0 && !selfHosted,
    status: i.overview ? (drifting > 0 ? `${drifting} drifting` : "Healthy") : "\u2014",
    drifting: drifting > 0,
    lighthouses: active(["lighthouse", "fedlighthouse"]),
    gateways: active(["gateway"]),
    relays: active(["relay"]),
    count: i.edge ? String(nodes.length) : "\u2014",
    nodes: nodes.map((n) => {
      const id = str(n["id"]);
      const status = str(n["status"]);
      const site = str(n["site_id"]);
      return {
        id,
        name: str(n["name"]) || str(n["hostname"]),
        kind: str(n["kind"]),
        kindWords: kindWord(str(n["kind"])),
        where: hosted.has(id) ? "hosted by Orvane" : site !== "" ? slug(site) || "\u2014" : "\u2014",
        health: nodeHealth(status, str(n["last_seen"]), now),
        config: nodeConfig(id, i.verdicts),
        seen: status === "pending" ? "" : str(n["last_seen"]),
      };
    }),
  };
}
