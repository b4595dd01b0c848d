// The Sharing page drawn from its state: the band with its tabs, Given (People access, Network
// access), Received with the intake line, a grant's panel, and the fields of its dialogs.
import type { ComponentChildren, TargetedEvent } from "preact";

import { mark } from "../../brand/draw";
import { setField } from "../../frame/dialogs/dialog";
import { orgName } from "../../frame/pages";
import { FlyClose, Glyph, Lever, LeverBand, Tip } from "../../frame/parts";
import { type Dialog, S, redraw } from "../../frame/state";
import { TagPicker } from "../../frame/tagpicker";
import { UnreachableAlert } from "../../frame/view";
import { Panel } from "../settings/view";
import {
  type Grant,
  type Until,
  acceptItem,
  dayOf,
  daysLeft,
  deliveryWords,
  devicesCarrying,
  effectLine,
  expiresText,
  givenOf,
  handleLine,
  intakeLine,
  nameMarks,
  outsideWords,
  partnerName,
  peopleLines,
  portsText,
  receivedCount,
  receivedOf,
  resourceText,
  stateWord,
  stepWord,
  theirShare,
  usesOf,
} from "./model";
import {
  H,
  closePanel,
  deviceNames,
  offerDevices,
  offerShareable,
  openAccept,
  openDeny,
  openGrant,
  openIntake,
  openOffer,
  openRevoke,
  openUse,
  pickOfferTag,
  selected,
} from "./page";

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");
const DASH = "\u2014";

// ---- names ----

function Name({ g, small = false }: { g: Grant; small?: boolean }) {
  const m = nameMarks(g.peer);
  const h = handleLine(g.peer);
  return (
    <span class="sh-name" data-partner-name>
      <span class="sh-display">{m.name}</span>{" "}
      {m.notVerified && <span class="sh-nv">not verified</span>}{" "}
      {small && h !== "" && (
        <span class="sh-handle mono">
          {m.ticked && (
            <span class="sh-tick" title="Verified by the Orvane registry">
              <Glyph name="check" />
            </span>
          )}
          {h}
        </span>
      )}
    </span>
  );
}

function Handle({ g }: { g: Grant }) {
  const h = handleLine(g.peer);
  return (
    <span class="sh-handle mono">
      {g.peer.verified && (
        <span class="sh-tick" title="Verified by the Orvane registry">
          <Glyph name="check" />
        </span>
      )}
      {h === "" ? DASH : h}
    </span>
  );
}

// ---- dialog bodies ----

export function offerSummary(d: Dialog): string {
  const to = val(d, "to").trim();
  const tag = val(d, "tag");
  if (to === "" || tag === "") return "";
  const until = (d.f["until"] as Until | undefined) ?? "30d";
  const ports = val(d, "ports").trim();
  return `${to} reaches group ${tag}${ports === "" ? "" : ` on ${ports}`} \u00b7 ${until === "none" ? "until revoked" : until === "7d" ? "for 7 days" : "for 30 days"}`;
}

// One of the offer form's typed values: a monospaced text box bound to its field.
function MonoBox({ d, name, placeholder }: { d: Dialog; name: string; placeholder: string }) {
  return (
    <input
      id={`sh-${name}`}
      class="mono"
      data-field={name}
      placeholder={placeholder}
      value={val(d, name)}
      autocomplete="off"
      spellcheck={false}
      onInput={(e: TargetedEvent<HTMLInputElement>) => setField(name, e.currentTarget.value)}
    />
  );
}

export function offerBody(d: Dialog) {
  const to = val(d, "to").trim().toLowerCase();
  const known = to === "" ? undefined : (H.list ?? []).find((g) => g.peer.handle === to || g.peer.fqdn === to);
  const devs = offerDevices(d);
  const shareable = offerShareable();
  const tag = val(d, "tag");
  const outside = devs === null ? "" : outsideWords(devs, shareable);
  const until = (d.f["until"] as Until | undefined) ?? "30d";
  return (
    <>
      <div class="dv-field">
        <label for="sh-to">To</label>
        <MonoBox d={d} name="to" placeholder="partner handle" />
        {known && (
          <span class="sh-known" data-known>
            {known.peer.verified && (
              <span class="sh-tick">
                <Glyph name="check" />
              </span>
            )}
            <span class="mono">{handleLine(known.peer)}</span>
            {known.peer.display_name !== "" && <span class="quiet"> {known.peer.display_name}, not verified</span>}
          </span>
        )}
      </div>
      <div class="dv-field">
        <label for="sh-tag">Tag</label>
        <TagPicker id="sh-tag" multi={false} value={tag === "" ? [] : [tag]} onChange={(next) => void pickOfferTag(next[0] ?? "")} />
      </div>
      {tag !== "" && (
        <ul class="sh-devs" data-offer-devices aria-label={`Devices tagged ${tag}`}>
          {devs === null ? (
            <li class="quiet">Reading its devices…</li>
          ) : devs.length === 0 ? (
            <li class="quiet">No devices carry it yet</li>
          ) : (
            devs.map((x) => {
              const ok = shareable.has(x.zone);
              return (
                <li key={x.id} data-device={x.name} data-shareable={ok ? "true" : "false"}>
                  {ok ? (
                    <span class="sh-tick" title="In a shareable zone">
                      <Glyph name="check" />
                    </span>
                  ) : (
                    <span class="sh-x" title="Not in a shareable zone">
                      <Glyph name="close" />
                    </span>
                  )}
                  <span class={`mono${ok ? "" : " sh-struck"}`}>{x.name}</span> <span class="quiet">{x.zone}</span>
                </li>
              );
            })
          )}
        </ul>
      )}
      {outside !== "" && (
        <p class="sh-warn" data-outside>
          {outside}
        </p>
      )}
      <div class="dv-field">
        <label for="sh-ports">Ports</label>
        <MonoBox d={d} name="ports" placeholder="443/tcp, 8443" />
      </div>
      <div class="dv-field">
        <span class="tg-label" id="sh-until-label">
          Until
        </span>
        <div class="toggle" role="group" aria-labelledby="sh-until-label">
          {(
            [
              ["none", "No end"],
              ["7d", "7 days"],
              ["30d", "30 days"],
            ] as [Until, string][]
          ).map(([u, words]) => (
            <button key={u} type="button" aria-pressed={until === u} data-until={u} onClick={() => setField("until", u)}>
              {words}
            </button>
          ))}
        </div>
      </div>
    </>
  );
}

// Accept's form: From, Share, Name and Who here with its effect line.
export function acceptBody(d: Dialog) {
  const g = (H.list ?? []).find((x) => x.id === val(d, "id"));
  const tags = Array.isArray(d.f["tags"]) ? (d.f["tags"] as string[]) : [];
  if (!g) return null;
  const count = H.devices === null ? null : devicesCarrying(H.devices, tags);
  return (
    <>
      <div class="sh-facts">
        <Fact label="From">
          <Name g={g} /> <Handle g={g} />
        </Fact>
        <Fact label="Share">
          {theirShare(g)} · {daysLeft(g.ends_at, Date.now())}
        </Fact>
        <Fact label="Name">{g.names.length === 0 ? DASH : g.names.join(", ")}</Fact>
      </div>
      <div class="dv-field">
        <label for="sh-who">
          Who here <Tip text="Your own tags. Nobody uses it until you pick one." />
        </label>
        <TagPicker id="sh-who" value={tags} onChange={(next) => setField("tags", next)} />
      </div>
      <p class="sh-effect" data-effect>
        {effectLine(count, tags)}
      </p>
    </>
  );
}

export function acceptCard(d: Dialog) {
  const g = (H.list ?? []).find((x) => x.id === val(d, "id"));
  const tags = Array.isArray(d.f["tags"]) ? (d.f["tags"] as string[]) : [];
  if (!g) return null;
  return (
    <ol class="tg-named" data-accept-item>
      <li>{acceptItem(g, tags)}</li>
    </ol>
  );
}

export function useBody(d: Dialog) {
  const tags = Array.isArray(d.f["tags"]) ? (d.f["tags"] as string[]) : [];
  return (
    <>
      <div class="dv-field">
        <label for="sh-use">Tags</label>
        <TagPicker id="sh-use" value={tags} onChange={(next) => setField("tags", next)} />
      </div>
      <p class="quiet">Admins only</p>
    </>
  );
}

// ---- the band ----

function Band() {
  const list = H.list ?? [];
  const given = givenOf(list).length + peopleLines(H.people ?? []).length;
  const tabs: [typeof H.tab, string, string][] = [
    ["given", "Given", H.list === null ? DASH : String(given)],
    ["received", "Received", H.list === null && H.pending === null ? DASH : String(receivedCount(list, H.pending))],
  ];
  return (
    <LeverBand>
      <Lever op="grant-offer" kind="main" label="Offer access" disabled={S.unreachable} onClick={() => void openOffer(offerBody, offerSummary)} />
      <div class="segments" role="group" aria-label="Shares">
        {tabs.map(([id, words, n]) => (
          <button
            key={id}
            type="button"
            class={`seg${H.tab === id ? " on" : ""}`}
            aria-pressed={H.tab === id}
            data-tab={id}
            onClick={() => {
              H.tab = id;
              closePanel();
              redraw();
            }}
          >
            {words} <span class="count">{n}</span>
          </button>
        ))}
      </div>
    </LeverBand>
  );
}

// ---- Given ----

function PeopleAccess() {
  const lines = peopleLines(H.people ?? []);
  return (
    <Panel name="people-access" title="People access" tip="A partner org’s people holding a role here, trusted through their own sign-in.">
      {H.people === null ? (
        <p class="quiet">{DASH}</p>
      ) : lines.length === 0 ? (
        <p class="quiet">No partner’s people hold a role here</p>
      ) : (
        <table class="dv-table sh-table" data-list="people-access">
          <thead>
            <tr>
              <th>Partner org</th>
              <th>Handle</th>
              <th>Their staff as</th>
              <th>Through</th>
              <th>
                <span class="sr-only">Action</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={l.key} data-people={l.org}>
                <td>
                  <span class="mono">{l.org}</span>
                  {l.display !== "" && (
                    <span class="sh-small">
                      {" "}
                      {l.display}
                      {l.notVerified ? ", not verified" : ""}
                    </span>
                  )}
                </td>
                <td class="mono">
                  {l.ticked && (
                    <span class="sh-tick">
                      <Glyph name="check" />
                    </span>
                  )}
                  {l.handle === "" ? DASH : l.handle}
                </td>
                <td>{l.roles.join(", ")}</td>
                <td>{l.through}</td>
                <td>
                  <orvane-button kind="text" disabled title="Remove the trust rule in Settings">
                    Revoke
                  </orvane-button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Panel>
  );
}

function GivenRow({ g, open }: { g: Grant; open: boolean }) {
  const dw = deliveryWords(g.delivery);
  const withPanel = H.sel !== "";
  return (
    <tr class={`dv-row${open ? " open" : ""}`} data-grant={g.id} tabIndex={0} aria-selected={open} onClick={() => void openGrant(g.id)} onKeyDown={rowKey(g)}>
      <td>
        <Name g={g} small={!withPanel} />
      </td>
      {withPanel && (
        <td>
          <Handle g={g} />
        </td>
      )}
      <td data-col="resources">
        {resourceText(g, deviceNames())}
        <span class="quiet"> · {portsText(g.ports)}</span>
      </td>
      <td class="mono">{g.names.length === 0 ? DASH : g.names.join(", ")}</td>
      <td data-col="state">{stateWord(g.state)}</td>
      <td>{expiresText(g.ends_at)}</td>
      {!withPanel && (
        <td data-col="delivery" class={dw.word === "Delivered" ? "" : "sh-warn-text"}>
          {dw.word}
          {dw.tip !== "" && <Tip text={dw.tip} />}
        </td>
      )}
      <td onClick={(e) => e.stopPropagation()}>
        <Lever op="grant-revoke" kind="text" disabled={S.unreachable} data={{ act: "revoke" }} onClick={() => openRevoke(g)}>
          {g.state === "offered" ? "Withdraw" : "Revoke"}
        </Lever>
      </td>
    </tr>
  );
}

function rowKey(g: Grant) {
  return (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void openGrant(g.id);
    }
  };
}

function NetworkAccess() {
  const given = givenOf(H.list ?? []);
  const withPanel = H.sel !== "";
  return (
    <Panel
      name="network-access"
      title="Network access"
      tip="Partners reach a shared device over a direct path. If both sides are behind NAT, one of them needs a public address."
    >
      {H.list === null ? (
        <p class="quiet">{DASH}</p>
      ) : given.length === 0 ? (
        <p class="quiet">Nothing given yet</p>
      ) : (
        <table class="dv-table sh-table" data-list="given">
          <thead>
            <tr>
              <th>To</th>
              {withPanel && <th>Handle</th>}
              <th>Resources</th>
              <th>Names</th>
              <th>State</th>
              <th>Expires</th>
              {!withPanel && <th>Delivery</th>}
              <th>
                <span class="sr-only">Action</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {given.map((g) => (
              <GivenRow key={g.id} g={g} open={H.sel === g.id} />
            ))}
          </tbody>
        </table>
      )}
    </Panel>
  );
}

// ---- Received ----

function Received() {
  const rows = receivedOf(H.list ?? []);
  const line = H.intake ? intakeLine(H.intake.mode, H.intake.allowed, H.list ?? [], orgName()) : "";
  return (
    <section class="sh-received">
      <table class="dv-table sh-table" data-list="received">
        <thead>
          <tr>
            <th>From</th>
            <th>Their share</th>
            <th>Who here uses it</th>
            <th>State</th>
            <th>
              <span class="sr-only">Action</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {H.list === null ? (
            <tr class="empty-line">
              <td colSpan={5}>{DASH}</td>
            </tr>
          ) : rows.length === 0 ? (
            <tr class="empty-line">
              <td colSpan={5}>Nothing received</td>
            </tr>
          ) : (
            rows.map((g) => {
              const uses = usesOf(g);
              return (
                <tr key={g.id} class={`dv-row${H.sel === g.id ? " open" : ""}`} data-grant={g.id} tabIndex={0} aria-selected={H.sel === g.id} onClick={() => void openGrant(g.id)} onKeyDown={rowKey(g)}>
                  <td>
                    <Name g={g} small />
                  </td>
                  <td class="mono">{theirShare(g)}</td>
                  <td class={uses.nobody ? "sh-warn-text" : ""} data-col="uses">
                    {uses.text}
                  </td>
                  <td data-col="state">{stateWord(g.state)}</td>
                  <td>
                    {g.state === "offered" && (
                      <Lever op="grant-accept" kind="text" data={{ act: "review" }} onClick={() => void openGrant(g.id)}>
                        Review
                      </Lever>
                    )}
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
      <p class="sh-intake" data-intake-line>
        {line !== "" && <span>{line} · </span>}
        <button type="button" class="link" data-intake-link onClick={() => openIntake()}>
          Who can offer you access
        </button>
      </p>
    </section>
  );
}

// ---- a grant's panel ----

function Fact({ label, tip, children, data }: { label: string; tip?: string; data?: string; children: ComponentChildren }) {
  return (
    <div class="sh-fact" data-fact={data ?? label}>
      <span class="sh-label">
        {label}
        {tip && <Tip text={tip} />}
      </span>
      <span class="sh-value">{children}</span>
    </div>
  );
}

function offeredWhen(iso: string): string {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return DASH;
  const d = new Date(t);
  const today = new Date();
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  return d.toDateString() === today.toDateString() ? `today ${time}` : `${dayOf(iso)} ${time}`;
}

function GivenPanel({ g }: { g: Grant }) {
  const ends = g.ends_at !== "" && Number.isFinite(Date.parse(g.ends_at));
  return (
    <>
      <section>
        <h3>Grant</h3>
        <Fact label="To">
          <Name g={g} /> <Handle g={g} />
        </Fact>
        <Fact label="Resources">{resourceText(g, deviceNames())}</Fact>
        <Fact label="Ports">{portsText(g.ports)}</Fact>
        <Fact label="For their">{g.grantee_groups.length === 0 ? DASH : g.grantee_groups.join(", ")}</Fact>
        <Fact label="Name">{g.names.length === 0 ? DASH : g.names.join(", ")}</Fact>
        <Fact label="Ends" tip={ends ? "A set end date: it doesn’t renew." : "It renews until revoked."}>
          {ends ? offeredWhen(g.ends_at).replace(/^today /, "") : "no end"}
        </Fact>
        <Fact label="State">{stateWord(g.state)}</Fact>
      </section>
      <History g={g} />
    </>
  );
}

function History({ g }: { g: Grant }) {
  const steps = H.detail?.grant.id === g.id ? H.detail.grant.history : g.history;
  return (
    <section data-section="history">
      <h3>History</h3>
      <ol class="sh-history">
        {steps.map((s) => (
          <li key={s.seq}>
            <span class="mono">#{s.seq}</span> {stepWord(s.kind)} <span class="quiet">by {s.actor_name} · {dayOf(s.at)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

function OfferPanel({ g }: { g: Grant }) {
  const offered = g.history.find((s) => s.kind === "offer")?.at ?? g.created_at;
  return (
    <>
      <section>
        <h3>From</h3>
        <Fact label="Org">
          <Name g={g} /> <span class="mono">{handleLine(g.peer)}</span>
          {g.peer.verified && (
            <span class="sh-signed">
              <Glyph name="check" /> signed
            </span>
          )}
        </Fact>
        <Fact label="Offered">{offeredWhen(offered)}</Fact>
      </section>
      <section>
        <h3>What you get</h3>
        <Fact label={g.resources.groups.length + g.resources.devices.length === 1 ? "Resource" : "Resources"}>{resourceText(g)}</Fact>
        <Fact label="Ports">{portsText(g.ports)}</Fact>
        <Fact label="For your" tip="Your own group that may reach it.">
          {g.grantee_groups.length === 0 ? DASH : g.grantee_groups.join(", ")}
        </Fact>
        <Fact label="Name">{g.names.length === 0 ? DASH : g.names.join(", ")}</Fact>
        <Fact label="Ends">{expiresText(g.ends_at)}</Fact>
      </section>
    </>
  );
}

function AcceptedPanel({ g }: { g: Grant }) {
  const uses = usesOf(g);
  const tags = g.partner_picks ? g.use_groups : g.grantee_groups;
  return (
    <section>
      <h3>Their share</h3>
      <Fact label="Share">{theirShare(g)}</Fact>
      <Fact label="Who here" data="who">
        <span class={uses.nobody ? "sh-warn-text" : ""}>{uses.text}</span>
      </Fact>
      <Fact label="Devices" data="devices">
        {H.devices === null ? DASH : devicesCarrying(H.devices, tags)}
      </Fact>
    </section>
  );
}

function GrantPanel({ g }: { g: Grant }) {
  const given = g.role === "grantor";
  const offer = !given && g.state === "offered";
  const title = given ? `grant ${g.id} · given` : offer ? partnerName(g.peer) : `${partnerName(g.peer)}`;
  return (
    <aside class="dv-fly sh-panel" aria-label={`Grant ${g.id}`} data-panel={g.id}>
      <header class="dv-fly-head">
        <div class="dv-fly-title">
          <h2 class={given ? "mono" : ""}>{title}</h2>
          <div class="quiet">
            {given ? <span class="sh-pill">{stateWord(g.state)}</span> : offer ? "waiting for you" : theirShare(g)}
          </div>
        </div>
        <FlyClose
          onClose={() => {
            closePanel();
            redraw();
          }}
        />
      </header>
      <div class="dv-fly-acts">
        {given && (
          <Lever op="grant-revoke" disabled={S.unreachable} data={{ act: "revoke" }} onClick={() => openRevoke(g)}>
            {g.state === "offered" ? "Withdraw" : "Revoke"}
          </Lever>
        )}
        {offer && (
          <>
            <Lever op="grant-accept" kind="main" disabled={S.unreachable} data={{ act: "accept" }} onClick={() => openAccept(g, acceptBody, acceptCard)}>
              Accept
            </Lever>
            <Lever op="grant-deny" disabled={S.unreachable} data={{ act: "deny" }} onClick={() => openDeny(g)}>
              Deny
            </Lever>
          </>
        )}
        {!given && !offer && g.partner_picks && (
          <Lever op="grant-use" disabled={S.unreachable} data={{ act: "use" }} onClick={() => openUse(g, useBody)}>
            Who here
          </Lever>
        )}
      </div>
      <div class="dv-fly-body">{given ? <GivenPanel g={g} /> : offer ? <OfferPanel g={g} /> : <AcceptedPanel g={g} />}</div>
    </aside>
  );
}

// ---- the page ----

function Empty() {
  return (
    <div class="empty-state" data-empty>
      <span class="sh-mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(40, "currentColor") }} />
      <h2>Nothing shared</h2>
      <Lever op="grant-offer" kind="main" label="Offer access" disabled={S.unreachable} onClick={() => void openOffer(offerBody, offerSummary)} />
    </div>
  );
}

export function SharingView() {
  const g = selected();
  const list = H.list ?? [];
  const nothing = H.list !== null && list.length === 0 && H.people !== null && peopleLines(H.people).length === 0;
  return (
    <div class={`sh-page${g ? " with-panel" : ""}`} data-page="sharing">
      <Band />
      <UnreachableAlert />
      <div class="sh-main">
        <div class="sh-scroll">{nothing ? <Empty /> : H.tab === "given" ? (
          <>
            <PeopleAccess />
            <NetworkAccess />
          </>
        ) : (
          <Received />
        )}</div>
        {g && <GrantPanel g={g} />}
      </div>
    </div>
  );
}

export function pageEsc(): boolean {
  if (H.sel === "") return false;
  const id = H.sel;
  closePanel();
  redraw();
  setTimeout(() => document.querySelector<HTMLElement>(`tr[data-grant="${CSS.escape(id)}"]`)?.focus(), 0);
  return true;
}

