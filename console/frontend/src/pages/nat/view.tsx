// The NAT page: the band, the list of NAT resources, the foot and the fly-out.
import { useState } from "preact/hooks";

import { mark } from "../../brand/draw";
import { Copy, FilterBox, filterText, FlyClose, Glyph, Lever, LeverBand, matches, Tip } from "../../frame/parts";
import { S, redraw } from "../../frame/state";
import { UnreachableAlert } from "../../frame/view";
import { Facts } from "../devices/view";
import { profilePorts } from "../devices/ops";
import { type NatRes, frontWords, natFoot, natIcon, natLabel, natWords, zoneColour } from "./model";
import { N, dns, siteBySlug, zoneRec } from "./net";
import { openAdd, openEdit, openProfiles, openRemove, openRemoveMany, selected } from "./page";

export const NAT_TIP = "Reach a device you can’t put the Orvane agent on, through a gateway on its local network.";
const FOOT_TIP = "A NAT resource is a device on a local network that has no agent. Its gateways reach it for the org. It’s never shared with partner orgs.";
const NAME_TIP = "Only this org’s devices see it: a NAT resource is never shared.";
const FRONT_FLY_TIP = "The gateways answer on 443 with their own certificate and pass it on to the device.";

export function rows(): NatRes[] {
  const t = filterText("nat");
  return (N.nat ?? []).filter((n) => matches(natWords(n), t));
}

function ZoneName({ zone }: { zone: string }) {
  return (
    <span class="nat-zone" style={{ "--zone": zoneColour(zoneRec(zone), zone) }}>
      {zone}
    </span>
  );
}

function Band() {
  const picked = S.pick.filter((id) => N.nat?.some((n) => n.id === id));
  return (
    <LeverBand right={<FilterBox list="nat" />}>
      <Lever op="nat-add" label="Add a NAT resource" keyHint="Ctrl K N" disabled={S.unreachable} data={{ act: "nat-add" }} onClick={openAdd} />
      {picked.length > 0 && (
        <Lever
          op="nat-remove"
          label={picked.length > 1 ? `Remove ${picked.length}` : "Remove"}
          disabled={S.unreachable}
          data={{ act: "nat-remove-picked" }}
          onClick={() => openRemoveMany((N.nat ?? []).filter((n) => picked.includes(n.id)))}
        />
      )}
    </LeverBand>
  );
}

function togglePick(id: string): void {
  S.pick = S.pick.includes(id) ? S.pick.filter((x) => x !== id) : [...S.pick, id];
  redraw();
}

function Row({ n, narrow }: { n: NatRes; narrow: boolean }) {
  const on = S.pick.includes(n.id);
  return (
    <tr
      class={`${N.natSel === n.id ? "sel" : ""}${on ? " picked" : ""}`}
      data-row={n.id}
      onClick={() => {
        N.natSel = n.id;
        redraw();
      }}
    >
      <td class="c-pick" onClick={(e) => e.stopPropagation()}>
        <input type="checkbox" data-pick={n.id} aria-label={`Pick ${natLabel(n)}`} checked={on} onChange={() => togglePick(n.id)} />
      </td>
      <td class="c-res">
        <Glyph name={natIcon(n)} class="nat-icon" />
        <span class="mono">{natLabel(n)}</span>
        {n.v4 && <span class="nat-kind">IPv4 1:1</span>}
      </td>
      <td class="c-site mono">{n.site}</td>
      <td class="c-addr mono" title={`${n.lan_ip} → ${n.nat_ip}`}>
        {n.lan_ip} <span class="nat-arrow">→</span> {n.nat_ip}
      </td>
      <td class="c-zone">
        <ZoneName zone={n.zone} />
      </td>
      {!narrow && (
        <td class="c-prof">
        {n.profiles.length === 0 ? (
          <span class="dv-none">—</span>
        ) : (
          n.profiles.map((p) => (
            <span key={p} class="tag-chip mono">
              {p}
            </span>
          ))
        )}
        </td>
      )}
      {!narrow && <td class="c-https mono">{n.https ? frontWords(n.https) : <span class="dv-none">—</span>}</td>}
    </tr>
  );
}

function Empty() {
  return (
    <div class="nat-empty" data-empty>
      <p class="nat-lede">{NAT_TIP}</p>
      <span class="nat-mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(40, "currentColor") }} />
      <h2>No NAT resources</h2>
      <Lever op="nat-add" kind="main" label="Add a NAT resource" disabled={S.unreachable} onClick={openAdd} />
    </div>
  );
}

function Table() {
  const list = rows();
  const all = list.length > 0 && list.every((n) => S.pick.includes(n.id));
  const narrow = N.natSel !== "";
  return (
    <div class={`dv-table-wrap${S.unreachable ? " dim" : ""}`}>
      <div class="dv-scroll" data-list="nat">
        <table class={`table dv-table nat-table${narrow ? " narrow" : ""}`}>
          <thead>
            <tr>
              <th class="c-pick">
                <input
                  type="checkbox"
                  data-pick-all
                  aria-label="Pick every row shown"
                  checked={all}
                  onChange={() => {
                    S.pick = all ? [] : list.map((n) => n.id);
                    redraw();
                  }}
                />
              </th>
              <th class="c-res">Resource</th>
              <th class="c-site">Local network</th>
              <th class="c-addr">
                LAN <span class="nat-arrow">→</span> address
              </th>
              <th class="c-zone">Zone</th>
              {!narrow && <th class="c-prof">Profiles</th>}
              {!narrow && <th class="c-https">HTTPS</th>}
            </tr>
          </thead>
          <tbody>
            {N.nat === null ? (
              <tr class="empty-line">
                <td colSpan={7}>—</td>
              </tr>
            ) : list.length === 0 ? (
              <tr class="empty-line">
                <td colSpan={7}>
                  Nothing matches <strong class="mono">{filterText("nat").trim()}</strong>
                </td>
              </tr>
            ) : (
              list.map((n) => <Row key={n.id} n={n} narrow={narrow} />)
            )}
          </tbody>
        </table>
      </div>
      <div class="dv-foot">
        <span>
          <span data-foot>{natFoot(list)}</span> <Tip text={FOOT_TIP} />
        </span>
        <span class="dv-hint">Esc close</span>
      </div>
    </div>
  );
}

function Profiles({ n }: { n: NatRes }) {
  const [open, setOpen] = useState(false);
  const ports = profilePorts(N.profiles ?? []);
  const can = [...ports.keys()].filter((p) => !n.profiles.includes(p));
  return (
    <section class="dv-profiles">
      <h3>Port profiles</h3>
      <div class="dv-chipline">
        {n.profiles.length === 0 && <span class="dv-none">—</span>}
        {n.profiles.map((p) => (
          <span key={p} class="tag-chip dv-prof">
            <span class="mono">{p}</span>
            {ports.get(p) && <span class="dv-sub">{ports.get(p)}</span>}
            <button
              type="button"
              class="icon-btn"
              data-op="nat-profiles"
              data-profile-remove={p}
              title={`Remove ${p}`}
              aria-label={`Remove ${p}`}
              disabled={S.unreachable}
              onClick={() => openProfiles(n, n.profiles.filter((x) => x !== p), "")}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      <div class="dv-addprof">
        <Lever op="nat-profiles" kind="text" label="Add a profile" data={{ act: "profile-add" }} disabled={S.unreachable || N.profiles === null} onClick={() => setOpen(!open)} />
        {open && (
          <div class="dv-prof-menu" role="menu">
            <div class="dv-menu-head">
              Add a port profile <Tip text="Opens its ports to what the zone lets in." />
            </div>
            {can.length === 0 && <div class="dv-sub">Every profile is on this resource.</div>}
            {can.map((p) => (
              <button
                type="button"
                role="menuitem"
                key={p}
                data-add-profile={p}
                onClick={() => {
                  setOpen(false);
                  openProfiles(n, [...n.profiles, p], p);
                }}
              >
                <span class="mono">{p}</span> <span class="dv-sub">{ports.get(p)}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

function Flyout({ n }: { n: NatRes }) {
  const site = siteBySlug(n.site);
  const zone = dns();
  return (
    <aside class="dv-fly nat-fly" aria-label={`NAT resource ${natLabel(n)}`} data-fly={n.id}>
      <header class="dv-fly-head">
        <Glyph name={natIcon(n)} class="nat-icon" />
        <div class="dv-fly-title">
          <h2 class="mono" title={natLabel(n)}>
            {natLabel(n)}
          </h2>
          <div class="dv-fly-line">
            <em>NAT resource · {n.v4 ? "IPv4 1:1" : "IPv6"}</em> · {n.site}
          </div>
        </div>
        <span class="pill nat-zone-pill" style={{ "--zone": zoneColour(zoneRec(n.zone), n.zone) }}>
          {n.zone}
        </span>
        <FlyClose onClose={() => {
            N.natSel = "";
            redraw();
          }} />
      </header>
      <div class="dv-fly-acts">
        <Lever op="nat-set" kind="main" label="Edit" data={{ act: "nat-edit" }} disabled={S.unreachable} onClick={() => openEdit(n)} />
        <Lever op="nat-remove" label="Remove" data={{ act: "nat-remove" }} disabled={S.unreachable} onClick={() => openRemove(n)} />
      </div>
      <div class="dv-fly-body">
        <section>
          <h3>Resource</h3>
          <Facts
            rows={[
              [
                "Local network",
                <span>
                  <span class="mono">{n.site}</span>
                  {site && site.lan_cidrs.length > 0 && <span class="dv-sub"> {site.lan_cidrs.join(", ")}</span>}
                </span>,
              ],
              ["LAN address", <span class="mono">{n.lan_ip}</span>],
              [
                "Address",
                <span class="dv-copyable">
                  <span class="mono">{n.nat_ip}</span>
                  <Copy value={n.nat_ip} what="the address" />
                </span>,
              ],
              ...(n.name !== ""
                ? ([
                    [
                      "Name",
                      <span>
                        <span class="mono">
                          {n.name}
                          {zone !== "" ? `.${zone}` : ""}
                        </span>{" "}
                        <Tip text={NAME_TIP} />
                      </span>,
                    ],
                  ] as [string, preact.ComponentChildren][])
                : []),
              [
                "HTTPS front",
                n.https ? (
                  <span>
                    <span class="mono">
                      443 → device {n.https.port} ({n.https.scheme})
                    </span>{" "}
                    <Tip text={FRONT_FLY_TIP} />
                  </span>
                ) : (
                  <span class="dv-none">—</span>
                ),
              ],
              ["Zone", <ZoneName zone={n.zone} />],
            ]}
          />
        </section>
        <Profiles n={n} />
      </div>
    </aside>
  );
}

export function NatView() {
  const n = selected();
  const empty = N.nat !== null && N.nat.length === 0;
  return (
    <div class={`dv-page nat-page${n ? " with-fly" : ""}`} data-page="nat">
      {empty ? null : <Band />}
      <UnreachableAlert />
      {empty ? (
        <Empty />
      ) : (
        <div class="dv-main">
          <Table />
          {n && <Flyout n={n} />}
        </div>
      )}
    </div>
  );
}

export function natEsc(): boolean {
  if (N.natSel !== "") {
    N.natSel = "";
    return true;
  }
  if (S.pick.length > 0) {
    S.pick = [];
    return true;
  }
  return false;
}
