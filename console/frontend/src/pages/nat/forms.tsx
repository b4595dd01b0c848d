// The NAT forms' fields, drawn inside the frame's dialog: Add and Edit share them (Edit locks
// what a resource keeps), and the several-at-once Remove card lists its rows.
import type { TargetedEvent } from "preact";

import { Glyph, Tip } from "../../frame/parts";
import { ProfilePicker } from "../../frame/profilepicker";
import type { Dialog } from "../../frame/state";
import { NAT_ICONS } from "../../glyphs/set";
import { batchBody } from "../devices/forms";
import { type Hold, type NatForm, type NatRes, addHold, guessIcon } from "./model";
import { N, dns, profileChoices } from "./net";
import { addGateway, facts, setForm, siteLevers } from "./page";

export const ADDRESS_TIP = "IPv6 with a name is the default. IPv4 1:1 is the older way: no name and no HTTPS front.";
export const NO_V4_TIP = "This org has no IPv4 range, so IPv4 1:1 isn’t available. IPv6 with a name reaches the device.";
export const ICON_TIP = "Auto: the icon its profile suggests (printing: printer; scale: scale), else server.";
export const ZONE_TIP = "New NAT resources join the org’s NAT zone; any zone that takes profile ports works.";
export const FRONT_TIP = "The gateways answer HTTPS on 443 with their own certificate and pass it to this port on the device.";
export const LOCKED_TIP = "A resource keeps its kind: remove it and add it again to change.";

function runLever(h: Hold): void {
  if (h.lever === "add-gateway") addGateway(h.site);
  else if (h.lever === "add-site") siteLevers.addSite();
  else siteLevers.addSlice(h.site);
}

function HoldLine({ h }: { h: Hold }) {
  return (
    <div class="nat-hold" data-hold>
      <span>{h.line}</span>
      <orvane-button kind="outline" data-hold-lever={h.lever} tabIndex={0} onClick={() => runLever(h)}>
        {h.label}
      </orvane-button>
    </div>
  );
}

function Locked({ label }: { label: string }) {
  return (
    <span class="nat-locked" title={LOCKED_TIP}>
      <Glyph name="lock" /> <span class="sr-only">{label} is locked</span>
    </span>
  );
}

export function natFormBody(d: Dialog) {
  const f = d.f["form"] as NatForm;
  const edit = d.f["mode"] === "edit";
  const res = d.f["res"] as NatRes | undefined;
  const x = facts();
  const hold = edit ? null : addHold(f, x);
  const sites = N.sites ?? [];
  const v4Known = x.org !== null;
  const v4Off = v4Known && x.org?.v4_prefix === null;
  const zones = N.zones ?? [];
  const storedOdd = edit && res && res.icon !== "" && !NAT_ICONS.includes(res.icon) ? res.icon : "";
  const shownIcon = f.icon !== "" && NAT_ICONS.includes(f.icon) ? f.icon : guessIcon(f.profiles);
  return (
    <>
      {hold && <HoldLine h={hold} />}
      <fieldset class="nat-fields" disabled={hold !== null} {...(hold ? { inert: true } : {})}>
        <div class="dv-field">
          <label for="nat-site">
            Local network {edit && <Locked label="Local network" />}
          </label>
          <select
            id="nat-site"
            value={f.site}
            disabled={edit || sites.length === 0}
            onChange={(e: TargetedEvent<HTMLSelectElement>) => setForm({ site: e.currentTarget.value })}
          >
            {sites.length === 0 && <option value="">none yet</option>}
            {sites.map((s) => (
              <option key={s.id} value={s.slug}>
                {s.slug}
                {s.lan_cidrs.length > 0 ? ` · ${s.lan_cidrs.join(", ")}` : ""}
              </option>
            ))}
          </select>
        </div>
        <div class="dv-field">
          <label for="nat-lan">LAN address {edit && <Locked label="LAN address" />}</label>
          <input
            id="nat-lan"
            class="mono"
            value={f.lan}
            disabled={edit}
            autocomplete="off"
            spellcheck={false}
            placeholder="192.168.1.10"
            onInput={(e: TargetedEvent<HTMLInputElement>) => setForm({ lan: e.currentTarget.value })}
          />
        </div>
        <div class="dv-field" role="radiogroup" aria-labelledby="nat-kind-l">
          <span class="nat-label" id="nat-kind-l">
            Address <Tip text={v4Off ? NO_V4_TIP : ADDRESS_TIP} /> {edit && <Locked label="Address" />}
          </span>
          <div class="nat-seg">
            <label>
              <input type="radio" name="nat-kind" checked={!f.v4} disabled={edit} onChange={() => setForm({ v4: false })} /> IPv6 + name
            </label>
            <label class={v4Off ? "off" : ""}>
              <input type="radio" name="nat-kind" checked={f.v4} disabled={edit || v4Off} onChange={() => setForm({ v4: true, front: false })} /> IPv4 1:1
            </label>
          </div>
        </div>
        <div class="dv-field">
          <label for="nat-name">Name</label>
          {f.v4 ? (
            <span class="nat-none" id="nat-name">
              not with IPv4 1:1
            </span>
          ) : (
            <div class="dv-suffixed">
              <input
                id="nat-name"
                class="mono"
                value={f.name}
                autocomplete="off"
                spellcheck={false}
                onInput={(e: TargetedEvent<HTMLInputElement>) => setForm({ name: e.currentTarget.value })}
              />
              {dns() !== "" && <span class="mono dv-suffix">.{dns()}</span>}
            </div>
          )}
        </div>
        <div class="dv-field">
          <label for="nat-icon">
            Icon <Tip text={ICON_TIP} />
          </label>
          <div class="nat-icon-pick">
            <Glyph name={shownIcon} class="nat-icon" />
            <select id="nat-icon" value={f.icon} onChange={(e: TargetedEvent<HTMLSelectElement>) => setForm({ icon: e.currentTarget.value })}>
              <option value="">Auto ({guessIcon(f.profiles)})</option>
              {storedOdd !== "" && <option value={storedOdd}>{storedOdd}</option>}
              {NAT_ICONS.map((i) => (
                <option key={i} value={i}>
                  {i}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div class="dv-field">
          <label for="nat-zone">
            Zone <Tip text={ZONE_TIP} />
          </label>
          <select id="nat-zone" value={f.zone} onChange={(e: TargetedEvent<HTMLSelectElement>) => setForm({ zone: e.currentTarget.value })}>
            {zones.map((z) => (
              <option key={z.name} value={z.name}>
                {z.name}
              </option>
            ))}
          </select>
        </div>
        <div class="dv-field">
          <label for="nat-profiles">Profiles</label>
          <ProfilePicker id="nat-profiles" profiles={profileChoices()} value={f.profiles} onChange={(p) => setForm({ profiles: p })} disabled={hold !== null} />
        </div>
        {!f.v4 && (
          <div class="dv-field" role="radiogroup" aria-labelledby="nat-front-l">
            <span class="nat-label" id="nat-front-l">
              HTTPS front <Tip text={FRONT_TIP} />
            </span>
            <div class="nat-seg">
              <label>
                <input type="radio" name="nat-front" checked={!f.front} data-front="off" onChange={() => setForm({ front: false })} /> Off
              </label>
              <label>
                <input type="radio" name="nat-front" checked={f.front} data-front="on" onChange={() => setForm({ front: true })} /> On
              </label>
            </div>
            {f.front && (
              <div class="nat-front">
                <label for="nat-port">LAN port</label>
                <input
                  id="nat-port"
                  class="mono"
                  inputMode="numeric"
                  value={f.port}
                  autocomplete="off"
                  onInput={(e: TargetedEvent<HTMLInputElement>) => setForm({ port: e.currentTarget.value })}
                />
                <select aria-label="Scheme" value={f.scheme} onChange={(e: TargetedEvent<HTMLSelectElement>) => setForm({ scheme: e.currentTarget.value })}>
                  <option value="https">https</option>
                  <option value="http">http</option>
                </select>
              </div>
            )}
          </div>
        )}
      </fieldset>
    </>
  );
}

export function removeManyBody(d: Dialog) {
  return batchBody(d, "Each runs in order, each checked and audited on its own. If one is refused, the rest don’t run.");
}
