// Add a device's fields and the card that shows a new code once, drawn inside the frame's dialog.
import type { TargetedEvent } from "preact";

import { myRole } from "../../frame/pages";
import { Copy, Tip } from "../../frame/parts";
import { ProfilePicker } from "../../frame/profilepicker";
import { profilePorts } from "../devices/ops";
import { bridge } from "../../frame/run";
import { S, type Dialog, redraw } from "../../frame/state";
import { TagPicker } from "../../frame/tagpicker";
import {
  type AddForm,
  type Card,
  INSTALL_TIP,
  VALID_FOR,
  cardFor,
  installOS,
  joinCommand,
  noProfilesWords,
  shownOnce,
  techMayApply,
  warningWords,
} from "./model";
import { P, changeForm, formOf, now, readProfiles, zoneTakesProfiles } from "./page";

const PROFILES_TIP = "Each device that joins gets them: their ports open as far as its zone lets in.";
const HOLD_TIP = "Each device that joins waits in Approvals until someone approves it there.";

function Choice({ name, checked, label, onPick }: { name: string; checked: boolean; label: string; onPick: () => void }) {
  return (
    <label class={`jc-choice${checked ? " on" : ""}`}>
      <input type="radio" name={name} checked={checked} onChange={onPick} />
      {label}
    </label>
  );
}

export function addBody(d: Dialog) {
  const f: AddForm = formOf(d);
  const role = myRole();
  const more = d.f["more"] === true;
  const takes = zoneTakesProfiles(f.zone);
  return (
    <>
      <p class="jc-hints">
        <span class="key">Ctrl K D</span>
        {f.kind === "fleet" && <span class="jc-admin" data-admin-only>Admin only</span>}
      </p>
      <fieldset class="jc-field">
        <legend>How many devices</legend>
        <div class="jc-row-choices">
          <Choice name="jc-kind" label="One device" checked={f.kind === "device"} onPick={() => changeForm(d, { kind: "device" })} />
          <Choice name="jc-kind" label="Many (fleet)" checked={f.kind === "fleet"} onPick={() => changeForm(d, { kind: "fleet" })} />
          {f.kind === "fleet" && (
            <span class="jc-cap">
              <input
                id="jc-cap"
                class="mono"
                inputMode="numeric"
                aria-label="Device cap"
                value={f.cap}
                onInput={(e: TargetedEvent<HTMLInputElement>) => changeForm(d, { cap: e.currentTarget.value })}
              />
              devices
            </span>
          )}
        </div>
      </fieldset>
      <fieldset class="jc-field">
        <legend>Valid for</legend>
        <div class="jc-row-choices" data-valid-for>
          {VALID_FOR[f.kind].map((c) => (
            <Choice key={c.ttl} name="jc-ttl" label={c.words} checked={f.ttl === c.ttl} onPick={() => changeForm(d, { ttl: c.ttl })} />
          ))}
        </div>
      </fieldset>
      <div class="jc-field">
        <label for="jc-zone">Zone</label>
        <select id="jc-zone" value={f.zone} onChange={(e: TargetedEvent<HTMLSelectElement>) => changeForm(d, { zone: e.currentTarget.value })}>
          {(P.zones ?? []).map((z) => (
            <option key={z.name} value={z.name}>
              {z.name}
            </option>
          ))}
        </select>
      </div>
      <div class="jc-field">
        <label for="jc-tags">Tags</label>
        <TagPicker id="jc-tags" value={f.groups} onChange={(groups) => changeForm(d, { groups })} filter={(t) => techMayApply(t, role)} />
      </div>
      <button
        type="button"
        class="jc-more"
        aria-expanded={more}
        data-more
        onClick={() => {
          d.f["more"] = !more;
          if (!more) void readProfiles();
          redraw();
        }}
      >
        {more ? "▾" : "▸"} More options
      </button>
      {more && (
        <>
          <div class="jc-field">
            <span class="jc-label">
              <label for="jc-profiles">Port profiles</label> <Tip text={PROFILES_TIP} />
            </span>
            {!takes ? (
              <p class="quiet" data-no-profiles>
                {noProfilesWords(f.zone)}
              </p>
            ) : P.profiles === null ? (
              <span class="spinner" />
            ) : (
              <ProfilePicker
                id="jc-profiles"
                profiles={[...profilePorts(P.profiles).entries()].map(([name, ports]) => ({ name, ports }))}
                value={f.profiles}
                multi
                onChange={(profiles) => changeForm(d, { profiles })}
              />
            )}
          </div>
          <div class="jc-field jc-switch">
            <label>
              <input type="checkbox" role="switch" data-hold checked={f.hold} onChange={() => changeForm(d, { hold: !f.hold })} />
              Hold for approval
            </label>
            <Tip text={HOLD_TIP} />
          </div>
        </>
      )}
    </>
  );
}

// ---- the card ----

function QR({ rows }: { rows: string[] }) {
  const n = rows.length;
  if (n === 0) return null;
  const cells: string[] = [];
  rows.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) if (row[x] === "1") cells.push(`M${x} ${y}h1v1h-1z`);
  });
  return (
    <div class="jc-qr" data-qr>
      <svg viewBox={`0 0 ${n} ${n}`} width="132" height="132" role="img" aria-label="QR code of the link" shape-rendering="crispEdges">
        <path d={cells.join("")} fill="#000" />
      </svg>
    </div>
  );
}

function Installer({ card }: { card: Card }) {
  const set = card.install;
  if (!set) return null;
  const chosen = (S.dlg?.f["os"] as "linux" | "windows" | undefined) ?? installOS(navigator.userAgent);
  const file = set.files[chosen];
  const line = chosen === "linux" ? set.linux : set.windows;
  return (
    <section class="jc-install" data-install>
      <div class="jc-install-head">
        <strong>Install</strong>
        <div class="jc-row-choices" role="radiogroup" aria-label="System">
          {(["windows", "linux"] as const).map((os) => (
            <Choice
              key={os}
              name="jc-os"
              label={os === "linux" ? "Linux" : "Windows"}
              checked={chosen === os}
              onPick={() => {
                if (S.dlg) S.dlg.f["os"] = os;
                redraw();
              }}
            />
          ))}
        </div>
        <Tip text={INSTALL_TIP} />
        <orvane-button kind="outline" data-download onClick={() => void bridge("OpenURL", file.url).catch(() => undefined)}>
          Download {file.name}
        </orvane-button>
      </div>
      <div class="jc-line">
        <code class="mono" data-install-line>
          {line}
        </code>
        <Copy value={line} what="the line" />
      </div>
      <p class="quiet">Run it as an administrator. It asks for your join link: paste the link above.</p>
    </section>
  );
}

export function cardBody(d: Dialog) {
  const card = d.f["card"] as Card;
  const rows = (d.f["rows"] as string[] | undefined) ?? [];
  const org = String(d.f["org"] ?? "");
  return (
    <div class="jc-card" data-card>
      <p class="dialog-org">{cardFor(card, org)}</p>
      <div class="jc-card-main">
        <div class="jc-card-text">
          <div class="jc-code-row">
            <code class="mono jc-code" data-code-shown>
              {card.code}
            </code>
            <Copy value={card.code} what="the code" />
          </div>
          <div class="jc-line">
            <code class="mono" data-link>
              {card.link}
            </code>
            <Copy value={card.link} what="the link" />
          </div>
          <div class="jc-line">
            <code class="mono" data-join-cmd>
              {joinCommand(card.link)}
            </code>
            <Copy value={joinCommand(card.link)} what="the command" />
          </div>
        </div>
        <QR rows={rows} />
      </div>
      {card.warning !== "" && (
        <p class="jc-warn" data-warning>
          {warningWords(org)} <Tip text="An Owner turns it on in Settings." />
        </p>
      )}
      <Installer card={card} />
      <p class="quiet" data-shown-once>
        {shownOnce(card, now())}
      </p>
    </div>
  );
}
