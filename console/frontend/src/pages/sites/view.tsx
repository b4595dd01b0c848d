// The Local networks page: the band, the list of sites, the foot and the site fly-out.
import { mark } from "../../brand/draw";
import { FilterBox, filterText, FlyClose, Glyph, Lever, LeverBand, matches, Tip } from "../../frame/parts";
import { S, redraw } from "../../frame/state";
import { UnreachableAlert } from "../../frame/view";
import { Facts } from "../devices/view";
import { type SiteRec, natIcon, natLabel } from "../nat/model";
import { N, gatewaysOf } from "../nat/net";
import { type Gateway, natCount, siteLine, sitePill, siteWords, sitesFoot, sliceTip } from "./model";
import { addGateway, openLans, openSiteAdd, openSlice, selected } from "./page";

export const SITES_TIP = "An office or plant network, reached through its gateways. Its devices without the agent are NAT resources.";
const FOOT_TIP = "A local network is a LAN with its gateways. Devices with Orvane’s agent are in no local network.";
const BLOCK_TIP = "Fixed for the network’s life.";

function rows(): SiteRec[] {
  const t = filterText("sites");
  return (N.sites ?? []).filter((s) => matches(siteWords(s, gatewaysOf(s.id)), t));
}
const natOn = (s: SiteRec) => (N.nat ?? []).filter((n) => n.site_id === s.id);

function Gateways({ gws }: { gws: Gateway[] }) {
  if (N.devices === null) return <span class="dv-none">—</span>;
  if (gws.length === 0) return <span class="nat-nogw">no gateway</span>;
  return (
    <>
      {gws.map((g) => (
        <span key={g.id} class="nat-gw">
          <span class={`dv-dot dv-dot-${g.state === "online" ? "green" : g.state === "late" ? "gold" : "grey"}`} aria-hidden="true" />
          <span class="mono">{g.name}</span>
        </span>
      ))}
    </>
  );
}

function Table() {
  const list = rows();
  return (
    <div class={`dv-table-wrap${S.unreachable ? " dim" : ""}`}>
      <div class="dv-scroll" data-list="sites">
        <table class="table dv-table sites-table">
          <thead>
            <tr>
              <th>Local network</th>
              <th>LAN ranges</th>
              <th>Gateways</th>
              <th>NAT resources</th>
            </tr>
          </thead>
          <tbody>
            {list.length === 0 ? (
              <tr class="empty-line">
                <td colSpan={4}>
                  Nothing matches <strong class="mono">{filterText("sites").trim()}</strong>
                </td>
              </tr>
            ) : (
              list.map((s) => (
                <tr
                  key={s.id}
                  class={N.siteSel === s.id ? "sel" : ""}
                  data-row={s.id}
                  onClick={() => {
                    N.siteSel = s.id;
                    redraw();
                  }}
                >
                  <td class="mono">{s.slug}</td>
                  <td class="mono">{s.lan_cidrs.length > 0 ? s.lan_cidrs.join(", ") : <span class="dv-none">—</span>}</td>
                  <td>
                    <Gateways gws={gatewaysOf(s.id)} />
                  </td>
                  <td>{N.nat === null ? "—" : natOn(s).length}</td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
      <div class="dv-foot">
        <span>
          <span data-foot>{sitesFoot(list.length)}</span> <Tip text={FOOT_TIP} />
        </span>
        <span class="dv-hint">Esc close</span>
      </div>
    </div>
  );
}

function Flyout({ s }: { s: SiteRec }) {
  const gws = gatewaysOf(s.id);
  const nat = natOn(s);
  const pill = sitePill(gws);
  const v4 = N.org?.v4_prefix ?? null;
  return (
    <aside class="dv-fly" aria-label={`Local network ${s.slug}`} data-fly={s.id}>
      <header class="dv-fly-head">
        <Glyph name="sites" class="nat-icon" />
        <div class="dv-fly-title">
          <h2 class="mono">{s.slug}</h2>
          <div class="dv-fly-line">{siteLine(gws.length, nat.length)}</div>
        </div>
        <span class={`pill pill-${pill.toLowerCase()}`}>{pill}</span>
        <FlyClose onClose={() => {
            N.siteSel = "";
            redraw();
          }} />
      </header>
      <div class="dv-fly-acts">
        <Lever op="site-lans" kind="main" label="Edit LAN ranges" data={{ act: "site-lans" }} disabled={S.unreachable} onClick={() => openLans(s)} />
        <orvane-button kind="outline" data-act="add-gateway" onClick={() => addGateway(s)}>
          Add a gateway
        </orvane-button>
      </div>
      <div class="dv-fly-body">
        <section>
          <h3>Local network</h3>
          <Facts
            rows={[
              ["Name", <span class="mono">{s.slug}</span>],
              ["LAN ranges", s.lan_cidrs.length > 0 ? <span class="mono">{s.lan_cidrs.join(", ")}</span> : <span class="dv-none">—</span>],
              ...(v4 !== null
                ? ([
                    [
                      "IPv4 NAT range",
                      <span>
                        <span class={s.nat_slice === "" ? "dv-none" : "mono"}>{s.nat_slice === "" ? "None" : s.nat_slice}</span> <Tip text={sliceTip(v4)} />{" "}
                        <Lever op="site-slice" kind="text" label={s.nat_slice === "" ? "Add" : "Edit"} data={{ act: "site-slice" }} disabled={S.unreachable} onClick={() => openSlice(s)} />
                      </span>,
                    ],
                  ] as [string, preact.ComponentChildren][])
                : []),
              [
                "NAT addresses",
                <span>
                  <span class="mono">{s.nat64_prefix === "" ? "—" : s.nat64_prefix}</span> <Tip text={BLOCK_TIP} />
                </span>,
              ],
            ]}
          />
        </section>
        <section>
          <h3>Gateways</h3>
          {gws.length === 0 ? (
            <p class="nat-nogw">no gateway</p>
          ) : (
            <ul class="nat-list">
              {gws.map((g) => (
                <li key={g.id}>
                  <span class="mono">{g.name}</span>
                  <span class={`pill pill-${g.state === "offline" ? "offline" : "online"}`}>{g.state === "offline" ? "Offline" : "Online"}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section>
          <h3>NAT resources</h3>
          {nat.length === 0 ? (
            <p class="dv-sub">{natCount(0)}</p>
          ) : (
            <ul class="nat-list">
              {nat.map((n) => (
                <li key={n.id}>
                  <Glyph name={natIcon(n)} class="nat-icon" />
                  <span class="mono">{natLabel(n)}</span>
                  <span class="mono dv-sub">{n.lan_ip}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </aside>
  );
}

function Empty() {
  return (
    <div class="nat-empty" data-empty>
      <p class="nat-lede">{SITES_TIP}</p>
      <span class="nat-mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(40, "currentColor") }} />
      <h2>No local networks</h2>
      <Lever op="site-add" kind="main" label="Add a local network" disabled={S.unreachable} onClick={openSiteAdd} />
    </div>
  );
}

export function SitesView() {
  const s = selected();
  const empty = N.sites !== null && N.sites.length === 0;
  return (
    <div class={`dv-page sites-page${s ? " with-fly" : ""}`} data-page="sites">
      {!empty && (
        <LeverBand right={<FilterBox list="sites" />}>
          <Lever op="site-add" label="Add a local network" data={{ act: "site-add" }} disabled={S.unreachable} onClick={openSiteAdd} />
        </LeverBand>
      )}
      <UnreachableAlert />
      {empty ? (
        <Empty />
      ) : (
        <div class="dv-main">
          <Table />
          {s && <Flyout s={s} />}
        </div>
      )}
    </div>
  );
}

export function sitesEsc(): boolean {
  if (N.siteSel === "") return false;
  N.siteSel = "";
  return true;
}
