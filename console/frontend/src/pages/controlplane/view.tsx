// The Control plane page: the status band with its levers, the nodes table with each node's
// health and its config from the last Check now, or the empty state.
import { orgName } from "../../frame/pages";
import { Glyph, Lever } from "../../frame/parts";
import { goPage, UnreachableAlertHook } from "./hooks";
import { S } from "../../frame/state";
import { hhmm } from "../../frame/timing";
import { ignitionCommand } from "../overview/model";
import { O, checkNow, ignitionNotice } from "../overview/page";
import { controlPlane } from "./model";

function glyphOf(kind: string): string {
  return kind === "gateway" ? "sites" : kind === "relay" ? "sharing" : "server";
}

export function ControlPlaneView() {
  const cp = controlPlane(O, Date.now());
  const empty = cp.empty;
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
            <span class={`cp-status${cp.drifting ? " gold" : ""}`} data-status>
              {cp.status}
            </span>
            <span class="cp-counts quiet" data-counts>
              {cp.lighthouses} lighthouses · {cp.gateways} gateways · {cp.relays} relays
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
            Nodes <span class="count">{cp.count}</span>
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
              {cp.nodes.map((n) => (
                <tr key={n.id} data-node={n.id}>
                  <td>
                    <Glyph name={glyphOf(n.kind)} /> <span class="mono">{n.name}</span>
                  </td>
                  <td>{n.kindWords}</td>
                  <td>{n.where}</td>
                  <td data-health>{n.health}</td>
                  <td data-config class={n.config === "failed" ? "red" : n.config === "drifting" ? "gold" : ""}>
                    {n.config}
                  </td>
                  <td class="mono">{n.seen === "" ? "—" : hhmm(n.seen)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
      <span hidden>{orgName()}</span>
    </div>
  );
}
