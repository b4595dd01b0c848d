// The Control plane page: the status band with its levers, the nodes table with each node's
// health and its config from the last Check now, or the empty state.
import { orgName } from "../../frame/pages";
import { Glyph, Lever } from "../../frame/parts";
import { goPage, UnreachableAlertHook } from "./hooks";
import { S } from "../../frame/state";
import { hhmm } from "../../frame/timing";
import { deviceState } from "../devices/model";
import { ignitionCommand, kindWord, nodeConfig, str } from "../overview/model";
import { O, checkNow, ignitionNotice } from "../overview/page";

const EDGE_HOSTS = new Set(["edgehost", "edge-host"]);

function health(status: string, lastSeen: string): string {
  if (status === "pending") return "Waiting for approval";
  const s = deviceState({ status, last_seen: lastSeen }, Date.now());
  return s === "online" ? "Healthy" : s === "late" ? "late" : "offline";
}

function glyphOf(kind: string): string {
  return kind === "gateway" ? "sites" : kind === "relay" ? "sharing" : "server";
}

export function ControlPlaneView() {
  const nodes = (O.edge ?? []).filter((n) => !EDGE_HOSTS.has(str(n["kind"])));
  const count = (k: string[]) => nodes.filter((n) => k.includes(str(n["kind"])) && str(n["status"]) === "active").length;
  const drifting = O.overview?.convergence.drifting ?? 0;
  const hosted = new Set((O.placements ?? []).filter((p) => p.hosted).map((p) => p.device));
  const sites = O.sites ?? null;
  const selfHosted = nodes.some((n) => !hosted.has(str(n["id"])));
  const empty = sites !== null && sites.length === 0 && !selfHosted;
  const siteSlug = (id: string) => str((sites ?? []).find((s) => str(s["id"]) === id)?.["slug"]);
  const off = S.unreachable;
  return (
    <div class={`page-body control-plane${off ? " dimmed" : ""}`} data-control-plane>
      {UnreachableAlertHook()}
      <div class="lever-band">
        <span class="lever-label">Status</span>
        {empty ? (
          <span class="cp-status">Hosted by Orvane</span>
        ) : (
          <>
            <span class={`cp-status${drifting > 0 ? " gold" : ""}`} data-status>
              {O.overview ? (drifting > 0 ? `${drifting} drifting` : "Healthy") : "—"}
            </span>
            <span class="cp-counts quiet" data-counts>
              {count(["lighthouse", "fedlighthouse"])} lighthouses · {count(["gateway"])} gateways · {count(["relay"])} relays
            </span>
            <div class="levers">
              <Lever op="edge-converge" kind="main" disabled={off} onClick={() => checkNow()}>
                Check now
              </Lever>
              <Lever op="edge-ignition" disabled={off} onClick={() => ignitionNotice("gateway", ignitionCommand(S.me?.org ?? S.org, "gateway", ""))}>
                Add a gateway
              </Lever>
              <Lever op="edge-ignition" disabled={off} onClick={() => ignitionNotice("relay", ignitionCommand(S.me?.org ?? S.org, "relay", ""))}>
                Add a site relay
              </Lever>
            </div>
          </>
        )}
      </div>
      {empty ? (
        <div class="empty-state" data-empty>
          <h2>No gateways yet</h2>
          <p>
            Add a local network first
            <span class="quiet"> · A gateway on a local network reaches it.</span>
          </p>
          <orvane-button kind="outline" onClick={() => goPage("sites")}>
            Local networks
          </orvane-button>
        </div>
      ) : (
        <section class="cp-table" aria-label="Nodes">
          <h2 class="cp-title">
            Nodes <span class="count">{O.edge ? nodes.length : "—"}</span>
          </h2>
          <table class="table" data-nodes>
            <thead>
              <tr>
                <th>Node</th>
                <th>Kind</th>
                <th>Where</th>
                <th>Health</th>
                <th>Config</th>
                <th>Seen</th>
              </tr>
            </thead>
            <tbody>
              {nodes.map((n) => {
                const id = str(n["id"]);
                const kind = str(n["kind"]);
                const status = str(n["status"]);
                const seen = str(n["last_seen"]);
                const where = hosted.has(id) ? "hosted by Orvane" : str(n["site_id"]) !== "" ? siteSlug(str(n["site_id"])) || "—" : "—";
                const cfg = nodeConfig(id, O.verdicts);
                return (
                  <tr key={id} data-node={id}>
                    <td>
                      <Glyph name={glyphOf(kind)} /> <span class="mono">{str(n["name"]) || str(n["hostname"])}</span>
                    </td>
                    <td>{kindWord(kind)}</td>
                    <td>{where}</td>
                    <td data-health>{health(status, seen)}</td>
                    <td data-config class={cfg === "failed" ? "red" : cfg === "drifting" ? "gold" : ""}>
                      {cfg}
                    </td>
                    <td class="mono">{status === "pending" || seen === "" ? "—" : hhmm(seen)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </section>
      )}
      <span hidden>{orgName()}</span>
    </div>
  );
}
