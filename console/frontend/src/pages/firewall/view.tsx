// The Firewall page drawn from its state: the zones list, a zone's page, the port profiles view,
// and the fields of their forms.
import type { ComponentChildren, TargetedEvent } from "preact";

import { setField } from "../../frame/dialogs/dialog";
import { orgName } from "../../frame/pages";
import { EmptyLine, FilterBox, Glyph, Lever, LeverBand, Tip, filterText, matches } from "../../frame/parts";
import { type Dialog, S, redraw } from "../../frame/state";
import { TagPicker } from "../../frame/tagpicker";
import { UnreachableAlert } from "../../frame/view";
import { type Device, day, deviceState, displayName, dotColour, glyphOf, system } from "../devices/model";
import { deviceGlyph } from "../devices/icons";
import {
  type FwProfile,
  type FwRule,
  type FwZone,
  type RuleForm,
  type Seg,
  type ZoneForm,
  ORG_DEVICES,
  SETTINGS,
  addedBy,
  colourWord,
  customRules,
  fromWords,
  inSeg,
  intoChoices,
  partnerWord,
  plural,
  profileUsers,
  profileWords,
  profilesFoot,
  reachWords,
  reachesSome,
  settingRows,
  sourceWord,
  swatches,
  whoReaches,
  zoneWords,
  zonesFoot,
} from "./model";
import {
  F,
  customOf,
  deviceCarriers,
  members,
  moveMember,
  openDevice,
  openZone,
  profileAdd,
  profileRemove,
  ruleAdd,
  ruleRemove,
  showCustom,
  showList,
  showProfiles,
  showZone,
  zoneAdd,
  zoneEdit,
  zoneRemove,
} from "./page";

const DASH = "\u2014";

function ZoneName({ z }: { z: Pick<FwZone, "name" | "colour"> }) {
  const w = colourWord(z.colour);
  return <span class={`zone${w !== "" ? ` zone-${w}` : ""}`}>{z.name}</span>;
}

function customCount(z: FwZone): number {
  return F.rules ? customRules(F.rules, z.name).length : z.rules;
}

// ---- the zones list ----------------------------------------------------------------------------

const SEGS: { id: Seg; label: string }[] = [
  { id: "all", label: "All" },
  { id: "shareable", label: "Shareable" },
  { id: "custom", label: "Custom" },
  { id: "techs", label: "Techs only" },
];

function ZonesList() {
  const zones = F.zones;
  const off = S.unreachable;
  const nCustom = F.rules ? F.rules.filter((r) => r.source === "admin").length : null;
  const find = filterText("firewall");
  const rows = (zones ?? []).filter((z) => inSeg(z, F.seg, customCount(z)) && matches(zoneWords(z, customCount(z)), find));
  return (
    <>
      <LeverBand right={<FilterBox list="firewall" placeholder="Find a zone" />}>
        <Lever op="fw-zone-add" kind="main" disabled={off} label="Add a zone" onClick={() => zoneAdd(zoneFormBody)} data={{ act: "zone-add" }} />
        <orvane-button kind="outline" data-act="profiles" disabled={off} onClick={() => showProfiles()}>
          Port profiles <span class="count">{F.profiles ? F.profiles.length : DASH}</span>
        </orvane-button>
        <orvane-button kind="outline" data-act="custom" disabled={off} onClick={() => showCustom()}>
          Custom rules <span class="count">{nCustom ?? DASH}</span>
        </orvane-button>
      </LeverBand>
      <div class="fw-chips" role="tablist" aria-label="Show">
        {SEGS.map((c) => (
          <button
            type="button"
            role="tab"
            key={c.id}
            class={`chip${F.seg === c.id ? " on" : ""}`}
            aria-selected={F.seg === c.id}
            data-chip={c.id}
            onClick={() => {
              F.seg = c.id;
              redraw();
            }}
          >
            {c.label} <span class="count">{zones ? zones.filter((z) => inSeg(z, c.id, customCount(z))).length : DASH}</span>
          </button>
        ))}
      </div>
      <div class={`fw-scroll${off ? " dim" : ""}`}>
        <table class="fw-table" data-list="zones">
          <thead>
            <tr>
              <th class="c-zone">Zone</th>
              <th class="c-num">Devices</th>
              <th>The org’s devices</th>
              <th>Techs</th>
              <th>Partner orgs</th>
              <th class="c-num">Custom rules</th>
            </tr>
          </thead>
          <tbody>
            {zones === null && (
              <tr class="empty-line">
                <td colSpan={6}>{DASH}</td>
              </tr>
            )}
            {rows.map((z) => {
              const n = customCount(z);
              return (
                <tr key={z.name} class="fw-row" data-zone={z.name} tabIndex={0} onClick={() => showZone(z.name)} onKeyDown={(e) => e.key === "Enter" && showZone(z.name)}>
                  <td class="c-zone">
                    <ZoneName z={z} />
                    {z.default && <span class="fw-tag">default</span>}
                    {z.shareable && (
                      <span class="fw-mark" title="shareable">
                        shareable
                      </span>
                    )}
                  </td>
                  <td class="c-num">{z.devices}</td>
                  <td>
                    <span class={reachesSome(z) ? "fw-green" : "fw-red"} title={reachWords(z)}>
                      {reachesSome(z) ? "some" : "nothing"}
                    </span>
                  </td>
                  <td>any</td>
                  <td>{partnerWord(z)}</td>
                  <td class="c-num">{n > 0 ? `+${n}` : DASH}</td>
                </tr>
              );
            })}
            {zones !== null && rows.length === 0 && (
              <EmptyLine list="firewall" cols={6} empty={F.seg === "custom" ? "No custom rules" : "No zones"} />
            )}
          </tbody>
        </table>
      </div>
      <div class="fw-foot" data-foot>
        {zones ? zonesFoot(zones) : DASH}
      </div>
    </>
  );
}

// ---- a zone's page ---------------------------------------------------------------------------

function Back() {
  return (
    <orvane-button kind="text" data-back onClick={() => showList()}>
      ← Firewall
    </orvane-button>
  );
}

function Panel({ name, title, tip, children, foot, right }: {
  name: string;
  title: string;
  tip?: string;
  children: ComponentChildren;
  foot?: ComponentChildren;
  right?: ComponentChildren;
}) {
  return (
    <section class="fw-panel" data-panel={name} aria-label={title}>
      <header class="fw-panel-head">
        <h2>
          {title}
          {tip && <Tip text={tip} />}
        </h2>
        {right}
      </header>
      <div class="fw-panel-body">{children}</div>
      {foot && <footer class="fw-panel-foot">{foot}</footer>}
    </section>
  );
}

function yes(b: boolean): string {
  return b ? "Yes" : "No";
}

function SettingsPanel({ z }: { z: FwZone }) {
  return (
    <Panel name="settings" title="Settings">
      <dl class="fw-facts">
        <dt>Profile ports</dt>
        <dd data-setting="takes_profiles">{yes(z.takes_profiles)}</dd>
        <dt>Ping</dt>
        <dd data-setting="ping">{yes(z.ping)}</dd>
        <dt>Techs only</dt>
        <dd data-setting="techs_only">{yes(z.techs_only)}</dd>
        <dt>Shareable</dt>
        <dd data-setting="shareable">{yes(z.shareable)}</dd>
      </dl>
      <h3 class="fw-sub">
        Who reaches it <Tip text="Green: any port. Gold: some ports. Red: nothing." />
      </h3>
      <dl class="fw-facts" data-reach>
        {whoReaches(z, F.rules ?? []).map((r, i) => (
          <>
            <dt key={`w${i}`}>{r.who}</dt>
            <dd key={`r${i}`} class={`fw-${r.tone}`} data-reach-row={r.who}>
              {r.what}
            </dd>
          </>
        ))}
      </dl>
    </Panel>
  );
}

const MEMBER_ROWS = 200;

// The members a Find text keeps, once per members list and text (not on every redraw).
let foundMemo: { all: readonly Device[]; find: string; out: readonly Device[] } | null = null;
function membersFound(all: readonly Device[], find: string): readonly Device[] {
  if (foundMemo && foundMemo.all === all && foundMemo.find === find) return foundMemo.out;
  const out = all.filter((d) => matches([displayName(d), system(d), d.v6_addr], find));
  foundMemo = { all, find, out };
  return out;
}

function MembersPanel({ z }: { z: FwZone }) {
  const list = `fwzone:${z.name}`;
  const all = members(z.name);
  const shown = membersFound(all, filterText(list));
  // A zone of a large org holds thousands: the first rows are drawn, and Find narrows the rest.
  const drawn = shown.length > MEMBER_ROWS ? shown.slice(0, MEMBER_ROWS) : shown;
  const now = Date.now();
  const off = S.unreachable;
  return (
    <Panel name="devices" title="Devices" right={<FilterBox list={list} placeholder="Find" />} foot={`${shown.length} of ${all.length}`}>
      <table class="fw-table" data-list="members">
        <thead>
          <tr>
            <th>Device</th>
            <th>System</th>
            <th>Address</th>
            <th class="c-act" />
          </tr>
        </thead>
        <tbody>
          {drawn.map((d: Device) => (
            <tr key={d.id} class="fw-row" data-device={d.id} onClick={() => openDevice(d.id)}>
              <td>
                <span class={`dv-dot dv-dot-${dotColour(deviceState(d, now))}`} aria-hidden="true" />
                <span class="glyph" aria-hidden="true" dangerouslySetInnerHTML={{ __html: deviceGlyph(glyphOf(d)) }} />
                <span class="mono">{displayName(d)}</span>
              </td>
              <td>{system(d) || DASH}</td>
              <td class="mono">{d.v6_addr || DASH}</td>
              <td class="c-act">
                <Lever
                  op="fw-move"
                  kind="text"
                  label="Move"
                  title="Move to another zone"
                  disabled={off}
                  data={{ move: d.id }}
                  onClick={() => moveMember(d)}
                />
              </td>
            </tr>
          ))}
          {shown.length === 0 && <EmptyLine list={list} cols={4} empty="No devices" />}
          {drawn.length < shown.length && (
            <tr class="empty-line" data-more>
              <td colSpan={4}>
                The first {drawn.length} of {shown.length}: Find narrows them
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </Panel>
  );
}
function InPanel({ z }: { z: FwZone }) {
  const custom = customOf(z.name);
  const off = S.unreachable;
  const toggle = (id: string) => {
    F.pick = F.pick.includes(id) ? F.pick.filter((x) => x !== id) : [...F.pick, id];
    redraw();
  };
  return (
    <Panel name="in" title="What gets in" tip="Rules from the zone's settings, then custom rules." foot="Everything else: blocked">
      <table class="fw-table" data-list="in">
        <thead>
          <tr>
            <th class="c-pick" />
            <th>From</th>
            <th>Ports</th>
            <th>Protocol</th>
            <th>Source</th>
            <th>Added by</th>
            <th class="c-act" />
          </tr>
        </thead>
        <tbody>
          {settingRows(z).map((r, i) => (
            <tr key={`s${i}`} data-setting-row>
              <td class="c-pick" />
              <td>{r.from}</td>
              <td class="mono">{r.ports}</td>
              <td class="mono">{r.proto}</td>
              <td>
                <span class="fw-tag">zone setting</span>
              </td>
              <td />
              <td />
            </tr>
          ))}
          {custom.map((r: FwRule) => (
            <tr key={r.id} class={F.pick.includes(r.id) ? "picked" : ""} data-rule={r.id}>
              <td class="c-pick">
                <input type="checkbox" aria-label="Pick the rule" checked={F.pick.includes(r.id)} onChange={() => toggle(r.id)} />
              </td>
              <td>{fromWords(r)}</td>
              <td class="mono">{r.ports.join(", ")}</td>
              <td class="mono">{r.proto}</td>
              <td>
                <span class="fw-tag">custom</span>
              </td>
              <td>{addedBy(r, day(r.created_at))}</td>
              <td class="c-act">
                <Lever op="fw-rule-remove" kind="text" label="Remove" title="Remove the rule" disabled={off} data={{ "rule-remove": r.id }} onClick={() => ruleRemove([r])}>
                  <Glyph name="close" />
                </Lever>
              </td>
            </tr>
          ))}
          {custom.length === 0 && (
            <tr class="empty-line" data-no-custom>
              <td colSpan={7}>
                No custom rules <Tip text="A custom rule lets a group of devices in on ports the zone’s settings don’t open." />{" "}
                {!z.techs_only && (
                  <Lever op="fw-rule-add" kind="text" label="Add a custom rule" disabled={off} onClick={() => ruleAdd(z, ruleFormBody)} />
                )}
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </Panel>
  );
}

function ZonePage({ z }: { z: FwZone }) {
  const off = S.unreachable;
  const isDefault = z.default || z.default_nat;
  const picked = (F.rules ?? []).filter((r) => F.pick.includes(r.id));
  return (
    <>
      <header class="fw-head">
        <Back />
        <h2 class="fw-title">
          <ZoneName z={z} />
          {z.default && <span class="fw-tag">default</span>}
        </h2>
        <span class="fw-sub-line" data-zone-count>
          {plural(z.devices, "device", "devices")}
          {z.default ? " · new devices join here" : ""}
        </span>
      </header>
      {picked.length > 0 ? (
        <div class="lever-band fw-selbar" role="toolbar" aria-label="Picked rules">
          <span class="fw-selcount">{plural(picked.length, "rule", "rules")} picked</span>
          <div class="levers">
            <Lever op="fw-rule-remove" label="Remove" disabled={off} data={{ act: "rules-remove" }} onClick={() => ruleRemove(picked)} />
          </div>
          <span class="fw-hint">Esc clear</span>
        </div>
      ) : (
        <LeverBand>
          <Lever op="fw-zone-set" label="Edit zone" disabled={off} data={{ act: "zone-edit" }} onClick={() => zoneEdit(z, zoneFormBody)} />
          <Lever
            op="fw-rule-add"
            label="Add a custom rule"
            disabled={off || z.techs_only}
            title={z.techs_only ? "A techs-only zone admits nothing but the org’s techs" : ""}
            data={{ act: "rule-add" }}
            onClick={() => ruleAdd(z, ruleFormBody)}
          />
          <Lever
            op="fw-zone-remove"
            label="Remove"
            disabled={off || isDefault}
            title={isDefault ? "A default zone can’t be removed" : ""}
            data={{ act: "zone-remove" }}
            onClick={() => zoneRemove(z, removeBody)}
          />
        </LeverBand>
      )}
      <div class={`fw-zone${off ? " dim" : ""}`}>
        <div class="fw-col">
          <SettingsPanel z={z} />
        </div>
        <div class="fw-col wide">
          <MembersPanel z={z} />
          <InPanel z={z} />
        </div>
      </div>
    </>
  );
}

// ---- port profiles ---------------------------------------------------------------------------

function ProfilesView() {
  const list = F.profiles;
  const org = orgName();
  const off = S.unreachable;
  const devs = deviceCarriers();
  const nat = F.nat ?? [];
  const find = filterText("fw-profiles");
  const rows = (list ?? []).filter((p) => matches(profileWords(p, org, profileUsers(p.name, devs, nat)), find));
  return (
    <>
      <header class="fw-head">
        <Back />
      </header>
      <LeverBand right={<FilterBox list="fw-profiles" />}>
        <Lever op="fw-profile-set" kind="main" label="Add a profile" disabled={off} data={{ act: "profile-add" }} onClick={() => profileAdd(profileFormBody)} />
      </LeverBand>
      <div class={`fw-scroll${off ? " dim" : ""}`}>
        <table class="fw-table" data-list="profiles">
          <thead>
            <tr>
              <th>Profile</th>
              <th>Ports</th>
              <th>From</th>
              <th class="c-num">Devices</th>
              <th class="c-act" />
            </tr>
          </thead>
          <tbody>
            {rows.map((p: FwProfile) => (
              <tr key={`${p.name}-${p.own}`} data-profile={p.name}>
                <td class="mono">{p.name}</td>
                <td class="mono">{p.ports.join(" · ")}</td>
                <td>{sourceWord(p, org)}</td>
                <td class="c-num">{profileUsers(p.name, devs, nat)}</td>
                <td class="c-act">
                  {p.own && (
                    <Lever op="fw-profile-remove" kind="text" label="Remove" disabled={off} data={{ "profile-remove": p.name }} onClick={() => profileRemove(p)} />
                  )}
                </td>
              </tr>
            ))}
            {list !== null && rows.length === 0 && <EmptyLine list="fw-profiles" cols={5} empty="No profiles" />}
          </tbody>
        </table>
      </div>
      <div class="fw-foot" data-foot>
        {list ? profilesFoot(list, org) : DASH}{" "}
        <Tip text="A zone that opens profile ports opens, on each device, the profiles that device has." />
      </div>
    </>
  );
}

// ---- the page ----------------------------------------------------------------------------------

export function FirewallView() {
  const z = openZone();
  return (
    <div class="fw-page" data-page="firewall">
      <UnreachableAlert />
      {F.view === "profiles" ? <ProfilesView /> : z ? <ZonePage z={z} /> : <ZonesList />}
    </div>
  );
}

export function pageEsc(): boolean {
  if (F.pick.length === 0) return false;
  F.pick = [];
  redraw();
  return true;
}

export function pageTitle(): string {
  if (F.view === "profiles") return "Port profiles";
  return openZone()?.name ?? "Firewall";
}
export function pageCrumb(): string {
  return F.view === "profiles" || openZone() ? `Firewall · ${orgName()}` : orgName();
}

// ---- form fields -------------------------------------------------------------------------------

function zoneOf(d: Dialog): ZoneForm {
  return d.f["zone"] as ZoneForm;
}
function setZone(d: Dialog, patch: Partial<ZoneForm>): void {
  setField("zone", { ...zoneOf(d), ...patch });
}

export function zoneFormBody(d: Dialog) {
  if (!d.form) return null;
  const f = zoneOf(d);
  const before = d.f["before"] as FwZone | undefined;
  return (
    <>
      <div class="dv-field">
        <label for="fw-name">Name</label>
        <input
          id="fw-name"
          class="mono"
          value={f.name}
          autocomplete="off"
          spellcheck={false}
          onInput={(e: TargetedEvent<HTMLInputElement>) => setZone(d, { name: e.currentTarget.value })}
        />
      </div>
      <div class="dv-field">
        <span class="fw-label">Colour</span>
        <div class="fw-swatches" role="radiogroup" aria-label="Colour">
          {swatches(before?.colour ?? "").map((w) => (
            <button
              type="button"
              key={w}
              role="radio"
              aria-checked={f.colour === w}
              class={`fw-swatch zone-${w}${f.colour === w ? " on" : ""}`}
              data-swatch={w}
              title={w}
              onClick={() => setZone(d, { colour: w })}
            >
              <span class="dot" aria-hidden="true" />
              {w}
            </button>
          ))}
        </div>
      </div>
      <div class="fw-switches">
        {SETTINGS.map((s) => (
          <label class="fw-switch" key={s.key}>
            <input
              type="checkbox"
              role="switch"
              data-switch={s.key}
              checked={f[s.key]}
              onChange={(e: TargetedEvent<HTMLInputElement>) => setZone(d, { [s.key]: e.currentTarget.checked })}
            />
            <span>{s.label}</span>
            <Tip text={s.tip} />
          </label>
        ))}
      </div>
    </>
  );
}

export function removeBody(d: Dialog) {
  if (!d.form) return null;
  const lead = String(d.f["lead"] ?? "");
  const others = (d.f["others"] as string[] | undefined) ?? [];
  if (lead === "") return null;
  return (
    <div class="dv-field">
      <label for="fw-move-to">{lead}</label>
      <select id="fw-move-to" value={String(d.f["to"] ?? "")} onChange={(e: TargetedEvent<HTMLSelectElement>) => setField("to", e.currentTarget.value)}>
        {others.map((z) => (
          <option key={z} value={z}>
            {z}
          </option>
        ))}
      </select>
    </div>
  );
}

function ruleOf(d: Dialog): RuleForm {
  return d.f["rule"] as RuleForm;
}
function setRule(d: Dialog, patch: Partial<RuleForm>): void {
  setField("rule", { ...ruleOf(d), ...patch });
}

export function ruleFormBody(d: Dialog) {
  if (!d.form) return null;
  const f = ruleOf(d);
  const z = openZone();
  const zone = z?.name ?? "";
  return (
    <>
      <div class="dv-field">
        <label for="fw-from">
          From <Tip text="Devices in these groups, in any zone." />
        </label>
        <TagPicker id="fw-from" value={f.from} label="Tag" placeholder="Tag" onChange={(next) => setRule(d, { from: next })} />
      </div>
      <div class="dv-field">
        <label for="fw-into">
          Into <span class="mono">{zone}</span> <Tip text="Or only the zone’s devices in a group, or of a kind." />
        </label>
        <select id="fw-into" value={f.into} onChange={(e: TargetedEvent<HTMLSelectElement>) => setRule(d, { into: e.currentTarget.value })}>
          {intoChoices(members(zone)).map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </div>
      <div class="dv-field">
        <label for="fw-ports">Ports</label>
        <input
          id="fw-ports"
          class="mono"
          value={f.ports}
          placeholder="22, 8000-8010"
          autocomplete="off"
          spellcheck={false}
          onInput={(e: TargetedEvent<HTMLInputElement>) => setRule(d, { ports: e.currentTarget.value })}
        />
      </div>
      <div class="dv-field">
        <span class="fw-label">Protocol</span>
        <div class="segments" role="radiogroup" aria-label="Protocol">
          {(["tcp", "udp", "any"] as const).map((p) => (
            <button
              type="button"
              key={p}
              role="radio"
              aria-checked={f.proto === p}
              class={`seg${f.proto === p ? " on" : ""}`}
              data-proto={p}
              onClick={() => setRule(d, { proto: p })}
            >
              {p}
            </button>
          ))}
        </div>
      </div>
      <p class="fw-note">A Tech’s rule tells the Admins.</p>
    </>
  );
}

export function profileFormBody(d: Dialog) {
  if (!d.form) return null;
  return (
    <>
      <div class="dv-field">
        <label for="fw-pname">Name</label>
        <input
          id="fw-pname"
          class="mono"
          value={String(d.f["name"] ?? "")}
          autocomplete="off"
          spellcheck={false}
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("name", e.currentTarget.value)}
        />
      </div>
      <div class="dv-field">
        <label for="fw-pports">
          Ports <Tip text="Ports or lo-hi ranges, 1-65535. No protocol: the rule using the profile sets it." />
        </label>
        <input
          id="fw-pports"
          class="mono"
          value={String(d.f["ports"] ?? "")}
          placeholder="8080, 8443-8444"
          autocomplete="off"
          spellcheck={false}
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("ports", e.currentTarget.value)}
        />
      </div>
    </>
  );
}

export { ORG_DEVICES };
