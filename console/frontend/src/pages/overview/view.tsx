// The Overview drawn from its state: the lever band, Get started, Needs you, the control plane,
// network and agent panels, and At a glance. Unknown is "—", never an old value.
import type { ComponentChildren } from "preact";

import { setField } from "../../frame/dialogs/dialog";
import { gate, myRole, opRole, orgName, rank, rolePlural } from "../../frame/pages";
import { Copy, Glyph, Lever, LeverBand, Tip } from "../../frame/parts";
import { goPage } from "../../frame/shell";
import { openAddDevice } from "../joincodes/page";
import { UnreachableAlert } from "../../frame/view";
import { type Dialog, S, redraw } from "../../frame/state";
import { deviceState } from "../devices/model";
import { P as DevP } from "../devices/page";
import {
  activeCodes,
  convergenceHead,
  joinRows,
  lighthousesRow,
  namesTile,
  needsYou,
  plural,
  relaysRow,
  type SetupState,
  updatesLine,
  versionLine,
} from "./model";
import { O, addV4, approveRegistration, checkNow, openRegistrationApproval, openSetup, promptCounts, revokeJoin, setupSteps } from "./page";
import { GetStarted } from "./started";
import { openConnect } from "../connect/connect";
import { openAddOnNat } from "../nat/page";
import { showReceived } from "../sharing/page";

const DASH = "—";

export function setupState(): SetupState {
  if (myRole() !== "owner") return "";
  const st = S.me?.registry_state ?? "";
  if (st === "unregistered") return "unregistered";
  if (st === "pending") return "pending";
  if (st === "registered" && O.setupDone === S.org && O.devs && !O.devs.some((d) => d.status === "active" && (d.kind === "endpoint" || d.kind === "mobile")))
    return "first-devices";
  return "";
}

function meId(): string {
  const u = S.sgnMe?.["user"];
  return u && typeof u === "object" && typeof (u as Record<string, unknown>)["id"] === "string" ? ((u as Record<string, unknown>)["id"] as string) : "";
}

function Panel({ name, title, head, headTitle, tone, children, foot }: {
  name: string;
  title: string;
  head?: string;
  headTitle?: string;
  tone?: string;
  children: ComponentChildren;
  foot?: ComponentChildren;
}) {
  return (
    <section class="ov-panel" data-panel={name} aria-label={title}>
      <header class="ov-head">
        <h2>{title}</h2>
        {head !== undefined && (
          <span class={`ov-count${tone ? ` ${tone}` : ""}`} data-head title={headTitle ?? ""}>
            {head}
          </span>
        )}
      </header>
      <div class="ov-body">{children}</div>
      {foot && <footer class="ov-foot">{foot}</footer>}
    </section>
  );
}

function Row({ label, value, tone, tip, data }: { label: string; value: ComponentChildren; tone?: string; tip?: string; data?: string }) {
  return (
    <div class="ov-row" data-row={data ?? label}>
      <span class="ov-label">{label}</span>
      <span class={`ov-value${tone ? ` ${tone}` : ""}`} data-value>
        {value}
        {tip && tip !== "" && <Tip text={tip} />}
      </span>
    </div>
  );
}

// ---- Needs you ----

function NeedsYou() {
  const setup = setupState();
  const joins = O.joins ? joinRows(O.joins, meId(), Date.now()) : [];
  const out = needsYou({
    role: myRole(),
    org: orgName(),
    overview: O.overview ?? null,
    setup,
    joins,
    offers: O.offers ?? null,
    owner: O.owner ?? null,
    deleting: S.me?.org && S.dz[S.me.org] ? { waits: (O.owner ?? []).filter((w) => w.purpose === "org-retire").length } : null,
  });
  const off = S.unreachable;
  const revokeWhy = gate("tech-revoke", "Revoke");
  return (
    <Panel name="needs" title="Needs you" head={out.count}>
      {out.rows.length === 0 && <p class="quiet">{O.overview === undefined ? "Reading…" : O.overview === null ? DASH : "Nothing waits on you"}</p>}
      <ul class="needs">
        {out.rows.map((r, i) => (
          <li key={`${r.kind}-${i}`} class={`need ${r.kind}`} data-need={r.kind}>
            <span class="need-words">
              <span class="need-title">{r.title}</span>
              {r.sub !== "" && <span class="need-sub" title={r.sub}>{r.sub}</span>}
            </span>
            {r.button && (
              <orvane-button
                kind={r.kind === "setup" ? "main" : "outline"}
                data-need-button={r.kind}
                disabled={off || (r.kind === "join" && revokeWhy !== "")}
                title={r.kind === "join" ? revokeWhy : ""}
                onClick={() => needAction(r.kind, r.join ? () => revokeJoin(r.join!) : undefined)}
              >
                {r.button}
              </orvane-button>
            )}
          </li>
        ))}
      </ul>
    </Panel>
  );
}

function needAction(kind: string, join?: () => void): void {
  if (S.unreachable) return;
  switch (kind) {
    case "setup": {
      const st = setupState();
      if (st === "unregistered") openSetup();
      else if (st === "pending") void approveRegistration();
      else goPage("devices");
      return;
    }
    case "join":
      join?.();
      return;
    case "offers":
      showReceived();
      goPage("sharing");
      return;
    default:
      goPage("approvals");
  }
}

// ---- the Set up dialog's body and the Not now dialog ----

export function setupBody(d: Dialog) {
  const now = d.f["names"] === "now";
  const [a, b] = promptCounts(now);
  return (
    <div class="setup" data-setup>
      <div class="ov-row">
        <span class="ov-label">Registry</span>
        <span class="ov-value">
          Register {orgName()} in the Orvane registry
          <Tip text="The registry anchors the org’s name, its address block and its CA." />
        </span>
      </div>
      <div class="ov-row">
        <span class="ov-label">
          Publish names
          <Tip text="Names inside the org work either way. Public names and certificates need the zone in the registry: a passkey and an Owner approval, now or the first time a public name is asked for." />
        </span>
        <span class="segments" role="radiogroup" aria-label="Publish names">
          {(["later", "now"] as const).map((v) => (
            <button
              type="button"
              role="radio"
              aria-checked={(d.f["names"] ?? "later") === v}
              class={`seg${(d.f["names"] ?? "later") === v ? " on" : ""}`}
              data-names={v}
              key={v}
              onClick={() => setField("names", v)}
            >
              {v === "later" ? "Later" : "Now"}
            </button>
          ))}
        </span>
      </div>
      <p class="setup-count" data-prompts>
        {a} passkey prompts now · {b} with sign-up
      </p>
      <ol class="setup-steps">
        {setupSteps(now).map((s) => (
          <li key={s}>{s}</li>
        ))}
      </ol>
    </div>
  );
}

export function notYetBody() {
  return (
    <div class="not-yet" data-not-yet>
      <ul class="steps-done">
        <li>
          <Glyph name="check" /> The registration request <span class="quiet">done, waiting for your approval</span>
        </li>
        <li>– The Owner’s approval <span class="quiet">not yet</span></li>
        <li>– The finish <span class="quiet">after it</span></li>
      </ul>
      <orvane-button kind="outline" data-approve-registration onClick={() => void approveRegistration()}>
        Approve the registration
      </orvane-button>
    </div>
  );
}
export { openRegistrationApproval };

// ---- the control plane, network and agent panels ----

function ControlPanel() {
  const h = convergenceHead(O.overview ?? null);
  const lh = lighthousesRow(O.plan ?? null);
  const rl = relaysRow(O.plan ?? null);
  const hosted = (O.placements ?? []).some((p) => p.hosted);
  return (
    <Panel
      name="control"
      title="Control plane"
      head={h.text}
      {...(h.title ? { headTitle: h.title } : {})}
      tone={h.kind === "drift" ? "gold" : h.kind === "ok" ? "ok" : ""}
      foot={
        <>
          {hosted && <span class="quiet">hosted by Orvane</span>}
          <Lever op="edge-converge" kind="text" disabled={S.unreachable} onClick={() => checkNow()}>
            Check now
          </Lever>
        </>
      }
    >
      <Row label="Lighthouses" value={lh.text} tone={lh.tone} />
      <Row label="Relays" value={rl.text} tone={rl.tone} />
    </Panel>
  );
}

const V4_OFF_TIP =
  "IPv6 only is Orvane's default. An org's IPv4 range is set when the org is made. Orvane can add one; it changes the org's certificate authority.";
const V4_PENDING_TIP =
  "Waits for the Owner’s approval of the new certificate authority (Approvals), then the switch-over: orvane ca flip. Devices get their IPv4 addresses at their next check-in after it.";

function NetworkPanel() {
  const o = O.org;
  const none = o === undefined || o === null;
  let v4: ComponentChildren = DASH;
  let v4tip = "";
  let v4tone = "";
  if (!none) {
    if (o.v4_prefix !== "") v4 = <><span class="mono">{o.v4_prefix}</span><Copy value={o.v4_prefix} what="IPv4 range" /></>;
    else if (o.v4_staged !== "") {
      v4 = <><span class="mono">{o.v4_staged}</span> <span class="pill gold">Pending</span></>;
      v4tip = V4_PENDING_TIP;
    } else {
      v4 = "Off (recommended)";
      v4tip = V4_OFF_TIP;
      v4tone = "quiet";
    }
  }
  const canAdd = !none && o.v4_prefix === "" && o.v4_staged === "";
  const staged = !none && o.cas.some((c) => c.state === "staged");
  const notOwner = myRole() !== "" && rank(myRole()) < rank("owner");
  return (
    <Panel
      name="network"
      title="Network"
      foot={
        canAdd ? (
          <Lever
            op="v4-add"
            kind="text"
            own="Owners add it."
            disabled={S.unreachable || staged || notOwner}
            {...(staged ? { title: "A certificate authority change is in flight: finish it first." } : notOwner ? { title: "Owners add it." } : {})}
            onClick={() => addV4()}
          >
            Add an IPv4 range
          </Lever>
        ) : undefined
      }
    >
      <Row
        label="IPv6"
        value={none ? DASH : <><span class="mono">{o.v6_prefix}</span><Copy value={o.v6_prefix} what="IPv6 range" /></>}
      />
      <Row label="IPv4" value={v4} tone={v4tone} tip={v4tip} />
    </Panel>
  );
}

function AgentPanel() {
  const devs = O.devs;
  const v = devs ? versionLine(devs) : null;
  const known = O.org && O.pins && devs;
  const u = known ? updatesLine(O.org!.ring, devs!, O.pins!, Date.now()) : null;
  return (
    <Panel name="agent" title="Agent">
      <Row label="Version" value={v ? v.text : DASH} tip={v?.tip ?? ""} />
      <Row label="Updates" value={u ? u.text : DASH} tip={u?.tip ?? ""} />
    </Panel>
  );
}

// ---- At a glance ----

function Tile({ name, big, small }: { name: string; big: string; small: string }) {
  return (
    <div class="tile" data-tile={name}>
      <span class="tile-big">{big}</span>
      <span class="tile-small">{small}</span>
    </div>
  );
}

function Glance() {
  const now = Date.now();
  const devs = O.devs;
  let devBig = DASH;
  let devSmall = "devices";
  if (devs && DevP.devices) {
    const live = DevP.devices.filter((d) => d.status !== "forgotten");
    const online = live.filter((d) => {
      const s = deviceState(d, now);
      return s === "online" || s === "late";
    }).length;
    devBig = plural(live.length, "device", "devices");
    devSmall = `${online} online`;
  }
  const people = O.people;
  const names = O.names;
  const codes = O.codes;
  const mayCodes = !(myRole() !== "" && S.roles?.["code list"] && rank(myRole()) < rank(S.roles["code list"]));
  return (
    <section class="ov-panel glance" data-panel="glance" aria-label="At a glance">
      <header class="ov-head">
        <h2>At a glance</h2>
      </header>
      <div class="tiles">
        <Tile name="devices" big={devBig} small={devBig === DASH ? "devices" : devSmall} />
        <Tile name="people" big={people ? plural(people.length, "person", "people") : DASH} small={people ? "" : "people"} />
        <Tile
          name="names"
          big={names ? namesTile(names).split(" · ")[0]! : DASH}
          small={names ? namesTile(names).split(" · ")[1]! : "names"}
        />
        {mayCodes ? (
          <Tile
            name="codes"
            big={codes ? String(activeCodes(codes, now)) : DASH}
            small={codes ? (activeCodes(codes, now) === 1 ? "join code active" : "join codes active") : "join codes"}
          />
        ) : (
          <Tile name="codes" big={DASH} small={`join codes · ${rolePlural(S.roles?.["code list"] ?? "tech")} see this`} />
        )}
      </div>
    </section>
  );
}

// ---- the page ----

function Levers() {
  const off = S.unreachable;
  const own = (op: string, words: string): string => `${rolePlural(opRole(op))} ${words}`;
  return (
    <LeverBand>
      <Lever op="ov-connect" raise="tech" own="Techs connect" disabled={off} keyHint="T" onClick={() => void openConnect()}>
        Connect to network
      </Lever>
      <Lever op="ov-add-device" own={own("ov-add-device", "add devices")} disabled={off} keyHint="D" onClick={() => void openAddDevice()}>
        Add a device
      </Lever>
      <Lever op="ov-move" own={own("ov-move", "move devices")} disabled={off} keyHint="E" onClick={() => goPage("devices")}>
        Move a device
      </Lever>
      <Lever op="ov-nat-add" own={own("ov-nat-add", "add NAT resources")} disabled={off} keyHint="N" onClick={() => void openAddOnNat()}>
        Add a NAT resource
      </Lever>
    </LeverBand>
  );
}

export function OverviewView() {
  void redraw;
  return (
    <div class={`page-body overview${S.unreachable ? " dimmed" : ""}`} data-overview>
      <Levers />
      <UnreachableAlert />
      <div class="ov-scroll">
        <GetStarted />
        <div class="ov-grid">
          <NeedsYou />
          <div class="ov-col">
            <ControlPanel />
            <NetworkPanel />
            <AgentPanel />
          </div>
        </div>
        <Glance />
      </div>
    </div>
  );
}
