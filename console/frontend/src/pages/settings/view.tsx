// Settings drawn from its state: the section list, then General, Security posture, Sign-in trust
// or Sharing intake. Unknown reads "—"; a failed section shows nothing of itself.
import type { ComponentChildren } from "preact";

import { openDialog, setField } from "../../frame/dialogs/dialog";
import { below, gate, myRole, opRole, orgName, rank } from "../../frame/pages";
import { Glyph, Lever, Tip } from "../../frame/parts";
import { loadPage } from "../../frame/shell";
import { type Dialog, S, redraw } from "../../frame/state";
import { UnreachableAlert } from "../../frame/view";
import { providerWord } from "../../words";
import { DangerZone, deleting } from "./deletion";
import {
  PRESETS,
  type PostureSetting,
  SWITCH_ON,
  choices,
  countLine,
  presetDiff,
  presetWord,
  claimChoices,
  roleTitle,
  same,
  shortIssuer,
  signIns,
  str,
  valueWords,
} from "./model";
import {
  type Sec,
  T,
  addRule,
  allowOrg,
  applyPreset,
  pickSignIn,
  ruleForm,
  lookup,
  mayRun,
  pickValue,
  previewPreset,
  removeRule,
  resetValue,
  setMode,
  showSection,
  stopOffers,
  typePartner as typePartnerHook,
  dialogChanges,
  settingLabel,
} from "./page";

const DASH = "\u2014";

export function Panel({ name, title, tip, children, head }: { name: string; title: string; tip?: string; head?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="ov-panel st-panel" data-panel={name} aria-label={title}>
      <header class="ov-head">
        <h2>
          {title}
          {tip && <Tip text={tip} />}
        </h2>
        {head}
      </header>
      <div class="ov-body">{children}</div>
    </section>
  );
}

export function Row({ label, tip, data, children, small }: { label: string; tip?: string; data?: string; small?: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="ov-row st-row" data-row={data ?? label}>
      <span class="ov-label st-label">
        {label}
        {tip && <Tip text={tip} />}
      </span>
      <span class="ov-value st-value" data-value>
        {children}
        {small && <span class="st-small quiet">{small}</span>}
      </span>
    </div>
  );
}

const SECTIONS: [Sec, string][] = [
  ["general", "General"],
  ["security", "Security"],
  ["trust", "Sign-in trust"],
  ["intake", "Sharing intake"],
];

export function SettingsView() {
  const sections = SECTIONS.filter(([id]) => id !== "security" || (S.roles !== null && "posture show" in S.roles));
  return (
    <div class={`page-body settings${S.unreachable ? " dimmed" : ""}`} data-settings>
      <UnreachableAlert />
      <div class="lever-band">
        <span class="lever-label">Settings</span>
        <div class="st-tabs" role="tablist" aria-label="Settings">
          {sections.map(([id, label]) => (
            <button
              type="button"
              role="tab"
              key={id}
              class={`st-tab${T.sec === id ? " on" : ""}`}
              aria-selected={T.sec === id}
              data-sec={id}
              onClick={() => showSection(id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div class="ov-scroll st-scroll">
        {T.sec === "general" ? <General /> : T.sec === "security" ? <Security /> : T.sec === "trust" ? <Trust /> : <Intake />}
      </div>
    </div>
  );
}

// ---- General ---------------------------------------------------------------------------------

function firstIssuer(): string {
  return T.trust?.[0]?.issuer ?? S.issuer;
}

function zoneMarked(which: "default" | "default_nat", key: string): string {
  const z = T.zones?.find((x) => x[which] === true);
  if (z) return str(z["name"]);
  const v = T.settings?.[key];
  return typeof v === "string" && v !== "" ? v : DASH;
}

function General() {
  const s = T.settings;
  if (s === null) return null;
  const locked = deleting();
  const sso = s?.["require_sso"] === true;
  const provider = providerWord(firstIssuer(), "");
  const owner = myRole() === "owner";
  const zone = T.zone ? str(T.zone["zone"]) || str(T.zone["name"]) : "";
  return (
    <>
      <Panel name="signin" title="Sign-in and joining">
        <Row
          label="Require SSO"
          data="require-sso"
          tip={`For everyone whose home org is ${orgName()}`}
          small={
            <>
              {provider}
              {!owner && sso && " \u00b7 Owners change it"}
            </>
          }
        >
          {s === undefined ? (
            DASH
          ) : sso ? (
            <Lever op="org-set" raise="owner" own="Owners change it" disabled={locked || S.unreachable} onClick={() => stopRequiringSSO(provider)}>
              On
            </Lever>
          ) : (
            <span title="Set in the CLI: orvane org set --key require_sso">Off</span>
          )}
        </Row>
        <Row label="Join by link or QR" data="discoverable" tip="Devices find the org from a join link or QR.">
          {s === undefined ? DASH : <span title="Set in the CLI: orvane org set --key discoverable">{s["discoverable"] === true ? "On" : "Off"}</span>}
        </Row>
        <Row label="Name zone" data="zone">
          <span class="mono">{zone !== "" ? zone : DASH}</span>
        </Row>
      </Panel>
      <Panel name="defaults" title="Defaults">
        <Row label="New devices join" data="default-zone" tip="The zone a device lands in when it joins.">
          <span title="Set in the CLI: orvane org set --key default_zone">{s === undefined ? DASH : zoneMarked("default", "default_zone")}</span>
        </Row>
        <Row label="New NAT resources join" data="default-nat-zone" tip="The zone a new NAT resource lands in.">
          <span title="Set in the CLI: orvane org set --key default_nat_zone">{s === undefined ? DASH : zoneMarked("default_nat", "default_nat_zone")}</span>
        </Row>
      </Panel>
      <DangerZone />
    </>
  );
}

function stopRequiringSSO(provider: string): void {
  void openDialog({
    op: "org-set",
    kind: "card",
    title: "Stop requiring SSO",
    what: `people whose home org this is can sign in with their passkey alone. Roles from sign-in rules, and roles in other orgs, still need ${provider || "their sign-in"}.`,
    button: "Stop requiring SSO",
    raise: "owner",
    own: "Owners change it",
    flags: () => [
      { name: "key", value: "require_sso" },
      { name: "value", value: "false" },
    ],
    after: async (r) => {
      if (r.ok) await loadPage("settings", "lever");
    },
  });
}

// ---- Security --------------------------------------------------------------------------------------

const PANELS: [string, string[]][] = [
  ["Changes and passkeys", ["write_window", "write_window_browser", "resume"]],
  ["The console in a browser", ["browser_console", "warp"]],
  ["Admin computers", ["admin_approve"]],
  ["Tech connects", ["tech_approve", "tech_connects_per_day", "tech_connect_ttl"]],
  ["Joining", ["join_tpm"]],
  ["Sign-in", ["session_ttl"]],
  ["External sharing", ["intake_mode"]],
];
const HELP: Record<string, string> = {
  write_window: "After a passkey, everyday changes need none for this long. 0: a passkey every time.",
  write_window_browser: "The same window for the console in a browser, or its own.",
  resume: "Whether resuming or restoring a device rides the window or always asks.",
  browser_console: "What the console may do in a browser.",
  warp: "Let devices take early builds.",
  admin_approve: "Approve admin computers from your SSO sign-in.",
  tech_approve: "Approve tech computers from your SSO sign-in.",
  tech_connects_per_day: "How many connects a tech may make a day.",
  tech_connect_ttl: "10 hours at most.",
  join_tpm: "A device joins only with its key in a TPM.",
  session_ttl: "16 hours at most.",
  intake_mode: "Off refuses every new offer; Anyone lets any Orvane org send one.",
};

function Security() {
  const p = T.posture;
  if (p === null) return null;
  if (p === undefined) return <p class="quiet">Reading…</p>;
  const prev = T.prev;
  const diff = prev !== "" ? presetDiff(p, prev) : [];
  const off = S.unreachable || deleting();
  const shown = new Set(p.settings.map((s) => s.key));
  return (
    <>
      <Panel name="posture" title="Security posture" tip="Pick a posture to see what it sets, then Apply. A setting changed on its own makes it Custom.">
        <div class="st-bubbles" role="group" aria-label="Posture">
          {PRESETS.map((pr) => {
            const mine = p.posture === pr && !p.custom;
            return (
              <button
                type="button"
                key={pr}
                class={`st-bubble${mine ? " mine" : ""}${prev === pr ? " prev" : ""}`}
                aria-pressed={mine || prev === pr}
                data-preset={pr}
                disabled={off}
                onClick={() => previewPreset(pr)}
              >
                {presetWord(pr)}
              </button>
            );
          })}
          <span class={`st-bubble custom${p.custom ? " mine" : ""}`} data-preset="custom" aria-disabled="true">
            Custom
          </span>
        </div>
        {prev !== "" && (
          <div class="st-preview" data-preview={prev}>
            <span>
              <strong>{presetWord(prev)}</strong> · <span data-count>{countLine(diff)}</span>
            </span>
            <orvane-button kind="text" data-preview-cancel onClick={() => previewPreset(prev)}>
              Cancel
            </orvane-button>
            <Lever op="posture-set" kind="main" disabled={off} onClick={() => void applyPreset()}>
              Apply
            </Lever>
          </div>
        )}
      </Panel>
      {PANELS.filter(([, keys]) => keys.some((k) => shown.has(k)) || keys.includes("tech_approve")).map(([title, keys]) => (
        <Panel name={`posture-${title}`} title={title} key={title}>
          {keys
            .map((k) => p.settings.find((s) => s.key === k))
            .filter((s): s is PostureSetting => s !== undefined)
            .map((s) => (
              <SettingRow s={s} key={s.key} diff={diff.find((c) => c.key === s.key)} frozen={prev !== "" || off} />
            ))}
          {title === "Tech connects" && (
            <Row label="A passkey every connect" data="passkey-every-connect" tip="A platform rule, not a setting.">
              Always
            </Row>
          )}
        </Panel>
      ))}
      <Panel name="always" title="Always on" tip="Every org, every posture.">
        <ul class="st-always">
          <li>A passkey for every tech connect</li>
          <li>Tech connects 10 h at most</li>
          <li>Changes from approved computers only</li>
          <li>SSO checked on every change</li>
          <li>Audit kept 365 days</li>
        </ul>
      </Panel>
    </>
  );
}

function SettingRow({ s, diff, frozen }: { s: PostureSetting; diff?: { from: unknown; to: unknown } | undefined; frozen: boolean }) {
  const p = T.posture!;
  const own = s.source === "own";
  const resetOff = !p.reset || !(p.posture in s.postures) || frozen;
  return (
    <div class={`ov-row st-row${diff ? " changed" : ""}`} data-row={s.key} data-setting={s.key}>
      <span class="ov-label st-label">
        {s.label}
        {HELP[s.key] && <Tip text={HELP[s.key]!} />}
      </span>
      <span class="ov-value st-value" data-value>
        {diff ? (
          <span class="st-change" data-change>
            <span class="old">{valueWords(s.key, diff.from)}</span> <Glyph name="arrow-right" /> <strong>{valueWords(s.key, diff.to)}</strong>
          </span>
        ) : s.key === "intake_mode" ? (
          <ModeButtons current={String(s.value)} off={frozen} />
        ) : (
          <Select s={s} off={frozen} />
        )}
        {own && !diff && (
          <>
            <span class="st-own quiet">Set here</span>
            <orvane-button kind="text" data-reset={s.key} disabled={resetOff} onClick={() => !resetOff && resetValue(s)}>
              Reset
            </orvane-button>
          </>
        )}
      </span>
    </div>
  );
}

// A field whose list opens under it; the keys are the select's alone while it has them.
function Select({ s, off }: { s: PostureSetting; off: boolean }) {
  const open = T.open === s.key;
  const list = choices(s);
  const viewer = below(S.roles?.["org set"] ?? "admin", myRole());
  return (
    <span class="st-select" data-select={s.key}>
      <button
        type="button"
        class="sel-field"
        aria-haspopup="listbox"
        aria-expanded={open}
        data-select-field={s.key}
        disabled={off || viewer}
        title={viewer ? `${(S.roles?.["org set"] ?? "admin").replace(/^./, (c) => c.toUpperCase())}s change it` : ""}
        onClick={() => toggleSelect(s)}
      >
        <span>{s.key in SWITCH_ON ? valueWords(s.key, s.value) : valueWords(s.key, s.value)}</span>
        <Glyph name="chevron-down" />
      </button>
      {open && (
        <ul class="sel-list" role="listbox" aria-label={s.label} data-select-list={s.key}>
          {list.map((v, i) => (
            <li
              key={JSON.stringify(v)}
              role="option"
              aria-selected={same(v, s.value)}
              class={i === T.hi ? "hi" : ""}
              data-option={JSON.stringify(v)}
              onMouseDown={(e) => {
                e.preventDefault();
                pickValue(s, v);
              }}
            >
              <span class="tick">{same(v, s.value) ? <Glyph name="check" /> : null}</span>
              {valueWords(s.key, v)}
            </li>
          ))}
        </ul>
      )}
    </span>
  );
}

function toggleSelect(s: PostureSetting): void {
  if (T.open === s.key) T.open = "";
  else {
    T.open = s.key;
    T.hi = Math.max(0, choices(s).findIndex((v) => same(v, s.value)));
  }
  redraw();
}

// The page's keys: a focused select's Enter, Space or ↓ opens it; an open list's ↑↓ move,
// Enter or Space picks, Esc or Tab closes.
export function selectKey(e: KeyboardEvent): boolean {
  const t = e.target instanceof Element ? e.target : null;
  const field = t?.closest<HTMLElement>("[data-select-field]");
  if (!field) return false;
  const key = field.dataset["selectField"] ?? "";
  const s = T.posture?.settings.find((x) => x.key === key);
  if (!s) return false;
  const list = choices(s);
  if (T.open !== key) {
    if (e.key === "Enter" || e.key === " " || e.key === "ArrowDown") {
      toggleSelect(s);
      return true;
    }
    return false;
  }
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    T.hi = Math.min(list.length - 1, Math.max(0, T.hi + (e.key === "ArrowDown" ? 1 : -1)));
    redraw();
    return true;
  }
  if (e.key === "Enter" || e.key === " ") {
    const v = list[T.hi];
    if (v !== undefined) pickValue(s, v);
    return true;
  }
  if (e.key === "Escape" || e.key === "Tab") {
    T.open = "";
    redraw();
    return e.key === "Escape";
  }
  return false;
}

const MODES: [string, string][] = [
  ["off", "Off"],
  ["allowed", "Allowed orgs"],
  ["anyone", "Anyone"],
];

function ModeButtons({ current, off }: { current: string; off: boolean }) {
  const need = opRole("intake-set");
  const greyed = below(need, myRole());
  return (
    <span class="st-modes" role="group" aria-label="Offers from">
      {MODES.map(([m, words]) => (
        <button
          type="button"
          key={m}
          class={`st-mode${current === m ? " on" : ""}`}
          aria-pressed={current === m}
          data-mode={m}
          disabled={off || greyed || gate("intake-set", "Set") !== ""}
          title={greyed ? "Owners change it" : ""}
          onClick={() => setMode(m)}
        >
          {words}
        </button>
      ))}
      {greyed && <span class="st-small quiet">Owners change it</span>}
    </span>
  );
}

// ---- Sign-in trust -------------------------------------------------------------------------------

function Trust() {
  const may = mayRun("idp trust list");
  const rules = T.trust;
  const greyed = !may || below(opRole("trust-add"), myRole());
  if (may && rules === null) return null;
  const first = rules?.[0];
  return (
    <Panel
      name="trust"
      title="Sign-in trust"
      tip="Who gets a role from your org’s sign-in. Only an Owner adds or removes a rule that grants Admin."
      head={
        <span class="ov-count">
          {first ? `${providerWord(first.issuer)} · ${shortIssuer(first.issuer)}` : ""}
        </span>
      }
    >
      <div class={greyed ? "greyed" : ""} data-trust>
        <div class="st-trust-levers">
          <Lever op="trust-add" disabled={S.unreachable || deleting() || !may} onClick={() => addRule()}>
            Add a rule
          </Lever>
        </div>
        <table class="table st-table">
          <thead>
            <tr>
              <th>Rule</th>
              <th>When the sign-in says</th>
              <th>Role</th>
              <th>Devices</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {(rules ?? []).map((r) => (
              <tr key={r.id} data-rule={r.id}>
                <td class="mono">{r.id}</td>
                <td>
                  <span class="mono">{r.claim}</span> = <span class="mono">{r.value}</span>
                </td>
                <td>{roleTitle(r.role)}</td>
                <td>{r.auto_approve_devices ? "auto-approve devices" : "\u2014"}</td>
                <td class="right">
                  <Lever
                    op="trust-remove"
                    kind="text"
                    {...(r.role === "admin" || r.role === "owner" ? { raise: "owner", own: "Owners remove the rule" } : {})}
                    disabled={S.unreachable || deleting() || !may}
                    title="Remove the rule"
                    data={{ remove: r.id }}
                    onClick={() => removeRule(r)}
                  >
                    Remove
                  </Lever>
                </td>
              </tr>
            ))}
            {rules !== undefined && (rules ?? []).length === 0 && (
              <tr class="empty-line">
                <td colSpan={5}>No rules</td>
              </tr>
            )}
          </tbody>
        </table>
      </div>
    </Panel>
  );
}

// ---- Sharing intake ------------------------------------------------------------------------------

function Intake() {
  const i = T.intake;
  if (i === null) return null;
  const greyed = below(opRole("intake-set"), myRole());
  const off = S.unreachable || deleting();
  return (
    <Panel name="intake" title="Who can offer you access" tip="Only orgs you allow can send you an offer. Nothing is shared until you accept it.">
      <Row label="Offers from" data="offers-from" tip="Off refuses every new offer; Anyone lets any Orvane org send one.">
        {i === undefined ? DASH : <ModeButtons current={i.mode} off={off} />}
      </Row>
      <div class="st-allowed" data-allowed>
        <div class="st-allowed-head">
          <span class="ov-label">Allowed orgs</span>
          <Lever op="intake-allow" disabled={off} onClick={() => allowOrg()}>
            Allow an org
          </Lever>
        </div>
        {i !== undefined && i.allowed.length === 0 && <p class="quiet">None yet</p>}
        <ul class="st-orgs">
          {(i?.allowed ?? []).map((p) => (
            <li key={p.org} data-partner={p.handle}>
              <span class="st-org-name">{p.display_name || p.handle}</span>
              <span class="mono quiet">{p.full}</span>
              <Lever op="intake-remove" kind="text" disabled={off} onClick={() => stopOffers(p)}>
                Remove
              </Lever>
            </li>
          ))}
        </ul>
      </div>
      {greyed && <span hidden>{rank(myRole())}</span>}
    </Panel>
  );
}

// The move's changes: each label, its old words, an arrow and its new words.
export function changesBody(d: Dialog) {
  const list = dialogChanges(d);
  return (
    <ul class="st-changes" data-changes>
      {list.map((c) => (
        <li key={c.key}>
          <span class="st-change-label">{settingLabel(c.key)}</span> <span class="old">{valueWords(c.key, c.from)}</span> {"\u2192"}{" "}
          <strong>{valueWords(c.key, c.to)}</strong>
        </li>
      ))}
    </ul>
  );
}

// The Allow an org form: one field, the signed name beside it once looked up.
export function allowBody(d: { f: Record<string, unknown> }) {
  return (
    <label class="field">
      <span>Org</span>
      <span class="st-lookup">
        <input
          type="text"
          data-field="org"
          autocomplete="off"
          spellcheck={false}
          placeholder="a handle, such as northwind"
          value={str(d.f["org"])}
          onInput={(e) => typePartnerHook(e.currentTarget.value)}
        />
        {lookup.name !== "" && (
          <span class="st-found" data-partner-name>
            {lookup.verified && <Glyph name="check" />} {lookup.name}
          </span>
        )}
      </span>
      <span class="quiet st-small">Nothing is shared until you accept one.</span>
    </label>
  );
}
const RULE_ROLES: [string, string][] = [
  ["viewer", "Viewer"],
  ["tech", "Tech"],
  ["admin", "Admin"],
];

// The Add a sign-in trust rule form: which sign-in, its client id, the claim and value it must
// send, the role it gives and whether their admin devices are approved without an Admin.
export function ruleBody(d: Dialog) {
  const f = ruleForm(d);
  const rules = T.trust ?? [];
  const list = signIns(rules);
  const claims = claimChoices(rules);
  if (!claims.includes(f.claim)) claims.push(f.claim);
  const at = typeof d.f["signin"] === "number" ? (d.f["signin"] as number) : 0;
  return (
    <>
      <div class="field" data-rule-field="signin">
        <label for="st-signin">Sign-in</label>
        {list.length === 0 ? (
          <span class="quiet">{DASH}</span>
        ) : (
          <select id="st-signin" value={String(at)} onChange={(e) => pickSignIn(Number(e.currentTarget.value))}>
            {list.map((s, i) => (
              <option key={`${s.issuer} ${s.client_id}`} value={String(i)}>
                {`${providerWord(s.issuer)} \u00b7 ${s.partner !== "" ? shortIssuer(s.issuer) : orgName()}`}
              </option>
            ))}
          </select>
        )}
      </div>
      <div class="field" data-rule-field="client_id">
        <label for="st-client">Client id</label>
        <input
          id="st-client"
          class="mono"
          type="text"
          autocomplete="off"
          spellcheck={false}
          value={f.client_id}
          onInput={(e) => setField("client_id", e.currentTarget.value)}
        />
      </div>
      <div class="field" data-rule-field="when">
        <span class="field-label">
          <label for="st-claim">When</label> <Tip text="The claim and the value your sign-in sends." />
        </span>
        <span class="st-when">
          <select id="st-claim" value={f.claim} onChange={(e) => setField("claim", e.currentTarget.value)}>
            {claims.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
          <span aria-hidden="true">=</span>
          <input
            id="st-value"
            class="mono"
            type="text"
            aria-label="Value"
            autocomplete="off"
            spellcheck={false}
            placeholder="such as fleet-admins"
            value={f.value}
            onInput={(e) => setField("value", e.currentTarget.value)}
          />
        </span>
      </div>
      <fieldset class="field" data-rule-field="role">
        <legend>
          Role <Tip text="A rule that grants Admin needs an Owner." />
        </legend>
        <span class="segments" role="radiogroup" aria-label="Role">
          {RULE_ROLES.map(([r, words]) => (
            <button
              type="button"
              role="radio"
              key={r}
              aria-checked={f.role === r}
              class={`seg${f.role === r ? " on" : ""}`}
              data-rule-role={r}
              onClick={() => setField("role", r)}
            >
              {words}
            </button>
          ))}
        </span>
      </fieldset>
      <div class="field st-switch" data-rule-field="devices">
        <label>
          <input type="checkbox" role="switch" checked={f.devices} onChange={(e) => setField("devices", e.currentTarget.checked)} />
          Devices
        </label>
        <Tip text="Approve their admin devices without an Admin." />
      </div>
    </>
  );
}
