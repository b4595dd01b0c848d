// The Local networks forms' fields: Add a local network, the LAN ranges as chips, and the IPv4
// NAT range with its suggestion.
import type { TargetedEvent } from "preact";

import { setField } from "../../frame/dialogs/dialog";
import { holdKeys } from "../../frame/keyhold";
import { Tip } from "../../frame/parts";
import type { Dialog } from "../../frame/state";
import type { SiteRec } from "../nat/model";
import { possessive } from "../../words";
import { addChip, sliceTip, suggestTip } from "./model";
import { goNat } from "./page";

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");
const LANS_TIP = "Optional now; the NAT resources you add there must be inside them.";
const ADD_TIP_V4 = "A name alone needs no passkey; LAN ranges and an IPv4 NAT range do.";
const ADD_TIP = "A name alone needs no passkey; LAN ranges do.";
const CHIPS_TIP = "A range can’t be dropped while a NAT resource is inside it.";

export function siteAddBody(d: Dialog, v4: string | null) {
  return (
    <>
      <div class="dv-field">
        <label for="site-name">Name</label>
        <input
          id="site-name"
          class="mono"
          value={val(d, "name")}
          autocomplete="off"
          spellcheck={false}
          placeholder="plant-2"
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("name", e.currentTarget.value)}
        />
      </div>
      <div class="dv-field">
        <label for="site-lans">
          LAN ranges <Tip text={LANS_TIP} />
        </label>
        <input
          id="site-lans"
          class="mono"
          value={val(d, "lans")}
          autocomplete="off"
          spellcheck={false}
          placeholder="192.168.1.0/24, 10.20.0.0/16"
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("lans", e.currentTarget.value)}
        />
      </div>
      {v4 !== null && (
        <div class="dv-field">
          <label for="site-slice">
            IPv4 NAT range <Tip text={`Optional: only for IPv4 1:1 NAT resources. ${sliceTip(v4)}`} />
          </label>
          <input
            id="site-slice"
            class="mono"
            value={val(d, "slice")}
            autocomplete="off"
            spellcheck={false}
            onInput={(e: TargetedEvent<HTMLInputElement>) => setField("slice", e.currentTarget.value)}
          />
        </div>
      )}
      <p class="nat-passkey-tip">
        <Tip text={v4 !== null ? ADD_TIP_V4 : ADD_TIP} label="Which changes take a passkey" />
      </p>
    </>
  );
}

// Enter in the chip field adds the typed range; it never saves the form.
function chipKeys(e: KeyboardEvent): boolean {
  const el = document.activeElement;
  if (!(el instanceof HTMLInputElement) || el.id !== "site-chip") {
    holdKeys(null);
    return false;
  }
  if (e.key !== "Enter") return false;
  takeChip(el.value);
  return true;
}

function takeChip(typed: string): void {
  const d = current;
  if (!d) return;
  setField("chips", addChip(d.f["chips"] as string[], typed));
  setField("typing", "");
}

let current: Dialog | null = null;

export function lanBody(d: Dialog) {
  current = d;
  const chips = (d.f["chips"] as string[]) ?? [];
  const typing = d.f["typing"] as string | null;
  return (
    <>
      <span class="nat-label">
        LAN ranges <Tip text={CHIPS_TIP} />
      </span>
      <div class="nat-chips" data-chips>
        {chips.length === 0 && <span class="dv-none">none</span>}
        {chips.map((c) => (
          <span key={c} class="tag-chip" data-chip={c}>
            <span class="mono">{c}</span>
            <button
              type="button"
              class="icon-btn"
              aria-label={`Remove ${c}`}
              title={`Remove ${c}`}
              onClick={() =>
                setField(
                  "chips",
                  chips.filter((x) => x !== c),
                )
              }
            >
              ×
            </button>
          </span>
        ))}
        {typing === null ? (
          <orvane-button kind="text" data-chip-add onClick={() => setField("typing", "")}>
            Add
          </orvane-button>
        ) : (
          <input
            id="site-chip"
            class="mono nat-chip-input"
            aria-label="LAN range to add"
            placeholder="10.30.0.0/16"
            value={typing}
            autocomplete="off"
            spellcheck={false}
            ref={(el) => {
              if (el && document.activeElement !== el && el.value === "") el.focus();
            }}
            onFocus={() => holdKeys(chipKeys)}
            onBlur={() => holdKeys(null)}
            onInput={(e: TargetedEvent<HTMLInputElement>) => {
              d.f["typing"] = e.currentTarget.value;
            }}
          />
        )}
      </div>
    </>
  );
}

export function sliceBody(d: Dialog, site: SiteRec) {
  const hold = val(d, "hold");
  const removing = d.f["removing"] === true;
  const adding = d.f["adding"] === true;
  const org = val(d, "org");
  return (
    <>
      {hold !== "" && (
        <div class="nat-hold" data-hold>
          <span>{hold}</span>
          <orvane-button kind="outline" data-hold-lever="nat" tabIndex={0} onClick={goNat}>
            NAT resources
          </orvane-button>
        </div>
      )}
      <fieldset class="nat-fields" disabled={hold !== ""}>
        <div class="dv-field">
          <label for="site-slice-v">
            IPv4 NAT range <Tip text={adding ? suggestTip(Number(d.f["bits"] ?? 26)) : sliceTip(org)} />
          </label>
          <input
            id="site-slice-v"
            class={`mono${removing ? " nat-struck" : ""}`}
            value={val(d, "value")}
            disabled={removing}
            autocomplete="off"
            spellcheck={false}
            onInput={(e: TargetedEvent<HTMLInputElement>) => setField("value", e.currentTarget.value)}
          />
          {!adding && (
            <orvane-button kind="text" data-slice-remove onClick={() => setField("removing", !removing)}>
              {removing ? "Keep" : "Remove"}
            </orvane-button>
          )}
        </div>
      </fieldset>
      {hold === "" && (
        <p class="dialog-hint">
          Takes a passkey. {possessive(site.slug)} <em>gateways pick {adding ? "it" : "a change"} up at their next check-in.</em>
        </p>
      )}
    </>
  );
}
