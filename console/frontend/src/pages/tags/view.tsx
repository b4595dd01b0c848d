// The Tags page drawn from its state: the lever band, the list, a tag's panel, and the fields of
// its dialogs (Add a tag, Techs can apply, Delete, and the Devices lever's Tags).
import type { TargetedEvent } from "preact";

import { setField } from "../../frame/dialogs/dialog";
import { below, gate, opRole, rolePlural } from "../../frame/pages";
import { EmptyLine, FilterBox, Glyph, Lever, LeverBand, Tip, filterText, matches } from "../../frame/parts";
import { type Dialog, S, redraw } from "../../frame/state";
import { TagPicker } from "../../frame/tagpicker";
import type { TagInfo } from "../../frame/tags";
import { UnreachableAlert } from "../../frame/view";
import { type Seg, badge, deleteWould, inSeg, meter, nearMiss, ordered, plural, rowWords, useLines, usedBy } from "./model";
import { type Mode, choose, effectLines, membersOf, modeOf } from "./members";
import { T, closePanel, deleteRefused, dryResult, openAdd, openDelete, openTag, openTechs, selected } from "./page";

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");

// ---- dialog bodies ----

export function addBody(d: Dialog) {
  const name = val(d, "name");
  if (d.kind !== "form") {
    return (
      <ol class="tg-named">
        <li class="mono">{name.trim()}</li>
      </ol>
    );
  }
  const near = nearMiss(name, T.list ?? []);
  const bad = name.trim() !== "" && d.error === "Lowercase, digits and dashes";
  return (
    <>
      <div class="dv-field">
        <label for="tg-name">
          Name <Tip text="Lowercase, digits, dashes. Names can’t be changed later." />
        </label>
        <input
          id="tg-name"
          class={`mono${bad ? " bad" : ""}`}
          aria-invalid={bad ? "true" : "false"}
          value={name}
          autocomplete="off"
          spellcheck={false}
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("name", e.currentTarget.value)}
        />
        {bad && <span class="tg-warn">Lowercase, digits and dashes</span>}
        {!bad && near !== "" && (
          <span class="tg-warn" data-near-miss={near}>
            Close to <span class="mono">{near}</span>
          </span>
        )}
      </div>
      <div class="dv-field">
        <label for="tg-desc">Description</label>
        <input
          id="tg-desc"
          value={val(d, "description")}
          autocomplete="off"
          onInput={(e: TargetedEvent<HTMLInputElement>) => setField("description", e.currentTarget.value)}
        />
      </div>
      <label class="tg-switch">
        <input type="checkbox" role="switch" checked={d.f["techs"] === true} onChange={(e) => setField("techs", e.currentTarget.checked)} />
        Techs can apply
      </label>
    </>
  );
}

export function techsBody(d: Dialog) {
  const rows = (d.f["rows"] as string[] | undefined) ?? [];
  return (
    <ol class="tg-named">
      {rows.map((r) => (
        <li key={r} class="mono">
          {r}
        </li>
      ))}
    </ol>
  );
}

export function deleteBody(d: Dialog) {
  if (!d.dry) return <p class="tg-dry">Asking control what it would do…</p>;
  if (!d.dry.ok) {
    const lines = useLines(T.detail && T.detail.name === val(d, "name") ? T.detail : null);
    if (lines.length === 0) return null; // the refusal's words show under it
    return (
      <ul class="tg-dry" data-dry="refused">
        {lines.map((l) => (
          <li key={l}>{l}</li>
        ))}
      </ul>
    );
  }
  const devs = deleteWould(dryResult(d));
  if (devs === null) return null;
  return (
    <ul class="tg-dry" data-dry="passed">
      <li>Comes off {plural(devs.length, "device")}</li>
      <li>Old certs blocked as each updates</li>
    </ul>
  );
}

export function membersBody(d: Dialog) {
  const mode = modeOf(d);
  const devs = membersOf(d);
  if (d.kind !== "form") {
    return (
      <ol class="tg-named" data-members>
        {devs.map((m) => (
          <li key={m.id} class="mono">
            {m.name}
          </li>
        ))}
      </ol>
    );
  }
  const lines = effectLines(d);
  return (
    <>
      <div class="toggle tg-mode" role="group" aria-label="Add or remove">
        {(["add", "remove"] as Mode[]).map((m) => (
          <button key={m} type="button" aria-pressed={mode === m} data-mode={m} onClick={() => choose(d, m, val(d, "tag"))}>
            {m === "add" ? "Add" : "Remove"}
          </button>
        ))}
      </div>
      <div class="dv-field">
        <label for="tg-members-tag">Tag</label>
        <TagPicker id="tg-members-tag" multi={false} value={val(d, "tag") === "" ? [] : [val(d, "tag")]} onChange={(next) => choose(d, mode, next[0] ?? "")} />
      </div>
      <div class="dv-field">
        <span class="tg-label">Devices</span>
        <ul class="tg-devnames">
          {devs.map((m) => (
            <li key={m.id} class="mono">
              {m.name}
            </li>
          ))}
        </ul>
      </div>
      {lines.length > 0 && (
        <ul class="tg-dry" data-effect>
          {lines.map((l) => (
            <li key={l}>{l}</li>
          ))}
        </ul>
      )}
    </>
  );
}

// ---- the list ----

const SEGS: [Seg, string][] = [
  ["all", "All"],
  ["techs", "Techs"],
  ["shared", "Shared"],
];

function Band() {
  const list = T.list ?? [];
  return (
    <LeverBand right={<FilterBox list="tags" placeholder="Find" />}>
      <Lever op="tag-add" kind="main" label="Add a tag" disabled={S.unreachable} onClick={() => openAdd(addBody)} />
      <div class="segments" role="group" aria-label="Show">
        {SEGS.map(([id, words]) => (
          <button
            key={id}
            type="button"
            class={`seg${T.seg === id ? " on" : ""}`}
            aria-pressed={T.seg === id}
            data-seg={id}
            onClick={() => {
              T.seg = id;
              redraw();
            }}
          >
            {words} <span class="count">{T.list === null ? "—" : list.filter((t) => inSeg(t, id) && !t.built_in).length}</span>
          </button>
        ))}
      </div>
    </LeverBand>
  );
}

function Badge({ t }: { t: TagInfo }) {
  const b = badge(t);
  return b === "" ? null : <span class={`tg-badge tg-badge-${b.split(" ")[0]!.toLowerCase()}`}>{b}</span>;
}

function Row({ t }: { t: TagInfo }) {
  const partners = T.partners.get(t.name) ?? [];
  const open = T.sel === t.name;
  const act = () => void openTag(t.name);
  if (t.built_in) {
    return (
      <tr class="dv-row tg-row built-in" data-tag={t.name}>
        <td class="mono">{t.name}</td>
        <td />
        <td />
        <td>
          <Badge t={t} />
        </td>
      </tr>
    );
  }
  return (
    <tr
      class={`dv-row tg-row${open ? " open" : ""}`}
      data-tag={t.name}
      tabIndex={0}
      aria-selected={open}
      onClick={act}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          act();
        }
      }}
    >
      <td class="mono">{t.name}</td>
      <td class={`num${t.orphan ? " tg-orphan" : ""}`}>{t.devices}</td>
      <td class="tg-uses">{usedBy(t, partners)}</td>
      <td>
        <Badge t={t} />
      </td>
    </tr>
  );
}

function Table() {
  const text = filterText("tags");
  const rows = T.list === null ? [] : ordered(T.list).filter((t) => inSeg(t, T.seg) && matches(rowWords(t, T.partners.get(t.name) ?? []), text));
  const custom = (T.list ?? []).filter((t) => !t.built_in).length;
  return (
    <div class="dv-table-wrap">
      <div class="dv-scroll">
        <table class="dv-table tg-table" data-list="tags">
          <thead>
            <tr>
              <th class="c-tag">Tag</th>
              <th class="c-devices">Devices</th>
              <th class="c-uses">Used by</th>
              <th class="c-badge">
                <span class="sr-only">Badge</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {T.list === null ? (
              <tr class="empty-line">
                <td colSpan={4}>—</td>
              </tr>
            ) : rows.length === 0 ? (
              <EmptyLine list="tags" cols={4} empty={<>No tags yet</>} />
            ) : (
              rows.map((t) => <Row key={t.name} t={t} />)
            )}
          </tbody>
        </table>
      </div>
      <div class="tg-foot" data-foot>
        {T.list === null ? "—" : plural(custom, "tag")}
      </div>
    </div>
  );
}

// ---- a tag's panel ----

function TechsSwitch({ t }: { t: TagInfo }) {
  const need = opRole("tag-techs");
  const low = below(need);
  const why = low ? `${rolePlural(need)} change it` : S.unreachable ? "Control can’t be reached" : gate("tag-techs", "Techs can apply");
  const off = why !== "";
  return (
    <label class={`tg-switch${off ? " off" : ""}`} title={why}>
      <input
        type="checkbox"
        role="switch"
        data-techs={t.name}
        checked={t.techs_may_apply}
        disabled={off}
        onClick={(e) => {
          e.preventDefault();
          if (!off) openTechs(t, techsBody);
        }}
      />
      Techs can apply
    </label>
  );
}

function Panel({ t }: { t: TagInfo }) {
  const d = T.detail && T.detail.name === t.name ? T.detail : null;
  const shared = t.grants_served > 0;
  const why = deleteRefused();
  return (
    <aside class="dv-fly tg-panel" aria-label={`Tag ${t.name}`} data-panel={t.name}>
      <header class="dv-fly-head">
        <div class="dv-fly-title">
          <h2 class="mono">{t.name}</h2>
          <div class="tg-sub">{shared ? "Admins only" : t.description !== "" ? t.description : <span class="dv-none">—</span>}</div>
        </div>
        <button
          type="button"
          class="icon-btn"
          title="Close (Esc)"
          aria-label="Close (Esc)"
          data-panel-close
          onClick={() => {
            closePanel();
            redraw();
          }}
        >
          <Glyph name="close" />
        </button>
      </header>
      <div class="dv-fly-acts">
        <Lever op="tag-delete" label="Delete" disabled={why !== ""} title={why} data={{ act: "delete" }} onClick={() => void openDelete(t, deleteBody)} />
      </div>
      <div class="dv-fly-body">
        {shared ? <SharedBody t={t} /> : <PlainBody t={t} />}
        {!d && <p class="tg-reading">Reading…</p>}
      </div>
    </aside>
  );
}

function SharedBody({ t }: { t: TagInfo }) {
  const d = T.detail && T.detail.name === t.name ? T.detail : null;
  const shares = T.sharedWith.get(t.name) ?? [];
  return (
    <>
      <section>
        <h3>Shared with</h3>
        {shares.length === 0 ? (
          <p class="dv-none">—</p>
        ) : (
          <ul class="tg-list" data-shared-with>
            {shares.map((x, i) => (
              <li key={`${x.partner}-${i}`}>
                {x.partner} {x.ports !== "" && <span class="tg-sub mono">{x.ports}</span>}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h3>Devices</h3>
        <ul class="tg-list">
          {(d?.devices ?? []).map((x) => {
            const ok = T.shareable?.has(x.zone) ?? false;
            return (
              <li key={x.id} data-device={x.id} data-shareable={ok ? "true" : "false"}>
                {ok && (
                  <span class="tg-ok" title="In a shareable zone">
                    <Glyph name="check" />
                  </span>
                )}
                <span class={`mono${ok ? "" : " tg-struck"}`}>{x.name}</span> <span class="tg-sub">{x.zone}</span>
              </li>
            );
          })}
        </ul>
        <p class="tg-hint">Only shareable zones are shared.</p>
      </section>
    </>
  );
}

function PlainBody({ t }: { t: TagInfo }) {
  const d = T.detail && T.detail.name === t.name ? T.detail : null;
  const m = meter(d?.devices ?? []);
  const first = (d?.devices ?? []).slice(0, 4);
  const rest = (d?.devices.length ?? 0) - first.length;
  const uses: string[] = d
    ? [
        ...d.rules.map((r) => `${r.id} ${r.ports}/${r.proto}`),
        ...d.egress.map((e) => `${e} egress`),
        ...d.grants.filter((g) => g.role === "receives").map((g) => `${g.partner} received share`),
        ...(d.codes.length > 0 ? [plural(d.codes.length, "join code")] : []),
      ]
    : [];
  return (
    <>
      <section data-section="devices">
        <h3>Devices</h3>
        {d && (
          <>
            <div class="tg-meter-line">
              <span data-meter>
                {m.carry} of {m.of}
              </span>{" "}
              <span class="tg-sub">certificates carry it</span>
              <span class="tg-pct">{m.pct}%</span>
            </div>
            <div class="tg-meter" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={m.pct} aria-label="Certificates that carry the tag">
              <span style={{ width: `${m.pct}%` }} />
            </div>
            <ul class="tg-list">
              {first.map((x) => (
                <li key={x.id} data-device={x.id}>
                  <span class={x.carries ? "tg-ok" : "tg-wait"} title={x.carries ? "Its certificate carries it" : "Waiting for its next certificate"}>
                    <Glyph name={x.carries ? "check" : "clock"} />
                  </span>
                  <span class="mono">{x.name}</span>
                </li>
              ))}
              {rest > 0 && <li class="tg-sub">+{rest}</li>}
            </ul>
          </>
        )}
      </section>
      <section data-section="uses">
        <h3>Used by</h3>
        {d && (uses.length === 0 ? <p class="dv-none">—</p> : <ul class="tg-list">{uses.map((u) => <li key={u} class="mono">{u}</li>)}</ul>)}
      </section>
      <TechsSwitch t={t} />
    </>
  );
}

// ---- the page ----

export function TagsView() {
  const t = selected();
  return (
    <div class={`tg-page${t ? " with-panel" : ""}`} data-page="tags">
      <Band />
      <UnreachableAlert />
      <div class="tg-main">
        <Table />
        {t && <Panel t={t} />}
      </div>
    </div>
  );
}

export function pageEsc(): boolean {
  if (T.sel === "") return false;
  const name = T.sel;
  closePanel();
  redraw();
  setTimeout(() => document.querySelector<HTMLElement>(`tr[data-tag="${CSS.escape(name)}"]`)?.focus(), 0);
  return true;
}
