// The Devices page as the frame draws it: the list with its chips and Filter, the selection
// bar, the fly-out, the Forgotten view, and the page's keys.
import type { TargetedEvent } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { Copy, FilterBox, FlyClose, Glyph, Lever, LeverBand, Tip } from "../../frame/parts";
import { goPage } from "../../frame/shell";
import { S, redraw } from "../../frame/state";
import { UnreachableAlert } from "../../frame/view";
import { openAddDevice } from "../joincodes/page";
import { BATCH_OPS, type BatchOp, batchWrites } from "./batch";
import { deviceGlyph } from "./icons";
import {
  type Device,
  type Filter,
  type ForgottenRec,
  chips,
  day,
  displayName,
  dotColour,
  emptyWords,
  foot,
  glyphOf,
  isInfra,
  isToday,
  nameCell,
  seen,
  shortAddr,
  system,
  tagCell,
} from "./model";
import {
  DEVICE_OPS,
  actionsOf,
  addressRows,
  agentWords,
  checkedIn,
  deviceNames,
  flyKind,
  flyLine,
  fullName,
  joinedWith,
  keyWord,
  noProfilePortsTip,
  pill,
  profilePorts,
  profilesToAdd,
  serves,
  suspendedAt,
  tunnelWord,
  zoneTakesProfiles,
} from "./ops";
import {
  P,
  batchOpen,
  byId,
  clickBox,
  clickHeader,
  closeFly,
  forgottenRows,
  listCounts,
  hosted,
  now,
  readForgotten,
  openAction,
  openFly,
  openRestore,
  pickList,
  picked,
  rows,
  selected,
  siteOf,
  stateOf,
  windowCarries,
} from "./page";
import { boxDisabled, boxTitle, headerState, headerTitle, selectedTip, selectedWords } from "./pick";
import { openMembers, readDevicesAgain } from "../tags/members";
import { membersBody } from "../tags/view";

// The bar's Tags lever: the picked devices, tagged or untagged in one call.
function openTags(): Promise<void> {
  const devs = picked()
    .map((id) => byId(id))
    .filter((d): d is Device => !!d && !isInfra(d.kind))
    .map((d) => ({ id: d.id, name: displayName(d) }));
  return openMembers(devs, membersBody, readDevicesAgain);
}

export const ROW_H = 36;
const OVERSCAN = 12;

function DevGlyph({ name }: { name: string }) {
  return <span class="glyph" aria-hidden="true" dangerouslySetInnerHTML={{ __html: deviceGlyph(name) }} />;
}

const ZONE_COLOURS = ["moss", "plum", "resource", "spruce", "amber", "stone"];
export function zoneColour(zone: string): string {
  let h = 0;
  for (let i = 0; i < zone.length; i++) h = (h * 31 + zone.charCodeAt(i)) >>> 0;
  return ZONE_COLOURS[h % ZONE_COLOURS.length]!;
}
function ZoneTag({ zone }: { zone: string }) {
  if (zone === "") return <span class="dv-none">—</span>;
  return <span class={`zone zone-${zoneColour(zone)}`}>{zone}</span>;
}

function Dot({ d }: { d: Device }) {
  const s = stateOf(d);
  return <span class={`dv-dot dv-dot-${dotColour(s)}`} aria-hidden="true" />;
}

// ---- the lever band: chips (or Show) and Filter ----

function chipList() {
  const c = listCounts();
  return chips(c, P.forgotten === null ? null : P.forgotten.length);
}

export function setFilter(f: Filter): void {
  if (f === P.filter) return;
  P.filter = f;
  S.pick = [];
  S.pickAt = "";
  if (f === "forgotten") {
    closeFly();
    void readForgotten();
  }
  redraw();
}

function Chips() {
  return (
    <div class="dv-chips" role="tablist" aria-label="Show">
      {chipList().map((c) => (
        <button
          type="button"
          role="tab"
          key={c.id}
          class={`chip${P.filter === c.id ? " on" : ""}`}
          aria-selected={P.filter === c.id}
          data-chip={c.id}
          onClick={() => setFilter(c.id)}
        >
          {c.label} <span class="count">{c.count}</span>
        </button>
      ))}
    </div>
  );
}

// With a fly-out open the chips fold into one selector that keeps the keyboard.
function ShowSelector() {
  const list = chipList();
  const cur = list.find((c) => c.id === P.filter) ?? list[0]!;
  return (
    <div class="dv-show">
      <button
        type="button"
        class="chip on dv-show-btn"
        data-show
        aria-haspopup="listbox"
        aria-expanded={P.showOpen}
        onClick={() => {
          P.showOpen = !P.showOpen;
          P.showHi = Math.max(0, list.findIndex((c) => c.id === P.filter));
          redraw();
        }}
      >
        Show: {cur.label} <span class="count">{cur.count}</span>
        <Glyph name="chevron-down" />
      </button>
      {P.showOpen && (
        <ul class="dv-show-menu" role="listbox" aria-label="Show">
          {list.map((c, i) => (
            <li
              key={c.id}
              role="option"
              aria-selected={c.id === P.filter}
              class={i === P.showHi ? "hi" : ""}
              data-show-option={c.id}
              onMouseDown={(e) => {
                e.preventDefault();
                P.showOpen = false;
                setFilter(c.id);
                redraw();
              }}
            >
              {c.label} <span class="count">{c.count}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The Show selector's keys: Enter, Space or ↓ open it; ↑↓ move; Enter or Space pick; Esc closes.
export function showKey(e: KeyboardEvent): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (!el || !el.hasAttribute("data-show")) return false;
  const list = chipList();
  if (!P.showOpen) {
    if (e.key === "Enter" || e.key === " " || e.key === "ArrowDown") {
      P.showOpen = true;
      P.showHi = Math.max(0, list.findIndex((c) => c.id === P.filter));
      redraw();
      return true;
    }
    return false;
  }
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    P.showHi = (P.showHi + (e.key === "ArrowDown" ? 1 : list.length - 1)) % list.length;
    redraw();
    return true;
  }
  if (e.key === "Enter" || e.key === " ") {
    const c = list[P.showHi];
    P.showOpen = false;
    if (c) setFilter(c.id);
    redraw();
    return true;
  }
  if (e.key === "Escape") {
    P.showOpen = false;
    redraw();
    return true;
  }
  return false;
}

function Filter({ narrow }: { narrow: boolean }) {
  const iconOnly = narrow && !P.filterOpen && S.find === "";
  return (
    <div
      class={`dv-filter${iconOnly ? " icon" : ""}`}
      onFocusIn={() => {
        if (!P.filterOpen) {
          P.filterOpen = true;
          redraw();
        }
      }}
      onFocusOut={(e: FocusEvent) => {
        const to = e.relatedTarget as Node | null;
        if (P.filterOpen && !(e.currentTarget as HTMLElement).contains(to)) {
          P.filterOpen = false;
          redraw();
        }
      }}
    >
      {iconOnly && (
        <button
          type="button"
          class="icon-btn"
          title="Filter (Ctrl F)"
          aria-label="Filter (Ctrl F)"
          data-filter-icon
          onClick={(e) => {
            P.filterOpen = true;
            const box = (e.currentTarget.parentElement?.querySelector("input") ?? null) as HTMLInputElement | null;
            box?.focus();
            redraw();
          }}
        >
          <Glyph name="filter" />
        </button>
      )}
      <FilterBox list="devices" />
    </div>
  );
}

function Band() {
  const narrow = P.sel !== "";
  const pick = picked();
  if (pick.length > 0 && !narrow && P.filter !== "forgotten") return <SelectionBar n={pick.length} />;
  return (
    <LeverBand
      right={
        <>
          {narrow ? <ShowSelector /> : <Chips />}
          <Filter narrow={narrow} />
        </>
      }
    >
      <Lever op="code-create" label="Add a device" keyHint="Ctrl K D" disabled={S.unreachable} onClick={() => void openAddDevice()} />
    </LeverBand>
  );
}

const BAR_OPS: BatchOp[] = ["suspend", "revoke", "move"];
const MORE_OPS: BatchOp[] = ["resume", "forget"];

function SelectionBar({ n }: { n: number }) {
  const cap = pickList().cap;
  const carries = windowCarries();
  const [more, setMore] = useState(false);
  return (
    <div class="lever-band dv-selbar" role="toolbar" aria-label="Picked devices">
      <span class="dv-selcount">
        {selectedWords(n, cap)} <Tip text={selectedTip(carries)} />
      </span>
      <button
        type="button"
        class="icon-btn"
        title="Clear (Esc)"
        aria-label="Clear (Esc)"
        data-clear-pick
        onClick={() => {
          S.pick = [];
          S.pickAt = "";
          redraw();
        }}
      >
        <Glyph name="close" />
      </button>
      <div class="levers">
        {S.roles?.["group add"] !== undefined && (
          <Lever op="tag-members" label="Tags" disabled={S.unreachable} onClick={() => void openTags()} />
        )}
        {batchWrites(BAR_OPS, S.batch).map((op) => (
          <Lever
            key={op}
            op={`batch-${op}`}
            label={BATCH_OPS[op].label}
            disabled={S.unreachable}
            data={{ batch: op }}
            onClick={() => batchOpen(op)}
          />
        ))}
        <div class="dv-more">
          <orvane-button kind="text" aria-haspopup="menu" aria-expanded={more} data-more onClick={() => setMore(!more)}>
            More <Glyph name="chevron-down" />
          </orvane-button>
          {more && (
            <div class="dv-more-menu" role="menu">
              {batchWrites(MORE_OPS, S.batch).map((op) => (
                <Lever
                  key={op}
                  op={`batch-${op}`}
                  kind="text"
                  label={BATCH_OPS[op].label}
                  disabled={S.unreachable}
                  data={{ batch: op }}
                  onClick={() => {
                    setMore(false);
                    batchOpen(op);
                  }}
                />
              ))}
            </div>
          )}
        </div>
      </div>
      <span class="dv-hint">Shift click a range · Esc clear</span>
    </div>
  );
}

// ---- the list ----

function useScroll(key: string) {
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const saved = scrolls.get(key);
    if (saved !== undefined && el.scrollTop !== saved) el.scrollTop = saved;
    setTop(el.scrollTop);
    setHeight(el.clientHeight);
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [key]);
  const onScroll = (e: Event) => {
    const t = (e.currentTarget as HTMLElement).scrollTop;
    scrolls.set(key, t);
    setTop(t);
  };
  return { ref, top, height, onScroll };
}
// Each list's scroll position by org, filter and Filter text, kept across redraws.
const scrolls = new Map<string, number>();

function HeaderBox() {
  const list = pickList();
  const st = headerState(list, S.pick);
  return (
    <input
      type="checkbox"
      class="dv-box"
      data-pick-all
      title={headerTitle(list.cap)}
      aria-label={headerTitle(list.cap)}
      checked={st === "on"}
      indeterminate={st === "partly"}
      disabled={list.rows.length === 0}
      onClick={(e) => {
        e.stopPropagation();
        void clickHeader();
      }}
    />
  );
}

function RowBox({ d }: { d: Device }) {
  const list = pickList();
  const on = S.pick.includes(d.id);
  const title = boxTitle(list, S.pick, d.id, windowCarries());
  const label = `Pick ${displayName(d)}`;
  return (
    <input
      type="checkbox"
      class="dv-box"
      data-pick={d.id}
      checked={on}
      disabled={boxDisabled(list, S.pick, d.id)}
      title={title}
      aria-label={title !== "" ? `${label}: ${title}` : label}
      onClick={(e) => {
        e.stopPropagation();
        e.preventDefault();
        void clickBox(d.id, e.shiftKey);
      }}
    />
  );
}

function DeviceCell({ d }: { d: Device }) {
  const name = d.name !== "" ? d.name : d.hostname;
  return (
    <div class="dv-devcell">
      <Dot d={d} />
      <DevGlyph name={glyphOf(d)} />
      <span class="mono dv-name" title={name}>
        {name}
      </span>
      {d.status === "pending" && <span class="dv-wait">Waiting for approval</span>}
    </div>
  );
}

function Row({ d, narrow }: { d: Device; narrow: boolean }) {
  const cls = [
    "dv-row",
    S.pick.includes(d.id) ? "picked" : "",
    P.cursor === d.id ? "cursor" : "",
    P.sel === d.id ? "open" : "",
    d.status === "pending" ? "needs" : "",
  ]
    .filter((x) => x !== "")
    .join(" ");
  const nc = nameCell(d.id, P.names);
  const tc = tagCell(d.groups);
  return (
    <tr class={cls} data-row={d.id} aria-selected={P.sel === d.id} onClick={() => void openFly(d.id)}>
      {!narrow && (
        <td class="c-pick">
          <RowBox d={d} />
        </td>
      )}
      <td class="c-device">
        <DeviceCell d={d} />
      </td>
      {!narrow && (
        <td class="c-name">
          {nc ? (
            <span class="mono">
              {nc.first}
              {nc.more > 0 && <span class="dv-more-n"> +{nc.more}</span>}
            </span>
          ) : (
            <span class="dv-none">—</span>
          )}
        </td>
      )}
      {!narrow && <td class="c-system">{system(d)}</td>}
      <td class="c-address mono" title={d.v6_addr}>
        {narrow ? shortAddr(d.v6_addr) : d.v6_addr}
      </td>
      <td class="c-zone">
        <ZoneTag zone={d.zone} />
      </td>
      {!narrow && (
        <td class="c-tags">
          {tc ? (
            <>
              {tc.shown.map((t) => (
                <span key={t} class="tag-chip">
                  {t}
                </span>
              ))}
              {tc.more > 0 && (
                <span class="dv-more-n" title={tc.rest}>
                  +{tc.more}
                </span>
              )}
            </>
          ) : (
            <span class="dv-none">—</span>
          )}
        </td>
      )}
      <td class="c-seen">{seen(d, now())}</td>
    </tr>
  );
}

function Skeleton({ cols }: { cols: number }) {
  return (
    <>
      {Array.from({ length: 8 }, (_, i) => (
        <tr key={i} class="dv-row skeleton-row" aria-hidden="true">
          <td colSpan={cols}>
            <span class="skeleton" />
          </td>
        </tr>
      ))}
    </>
  );
}

function DeviceTable() {
  const narrow = P.sel !== "";
  const list = rows();
  // Typing in the Filter drops the cursor when its row is hidden.
  if (P.cursor !== "" && !list.some((x) => x.id === P.cursor)) P.cursor = "";
  const cols = narrow ? 4 : 8;
  const { ref, top, height, onScroll } = useScroll(`${S.org}|${P.filter}|${S.find}`);
  const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
  const last = Math.min(list.length, Math.ceil((top + height) / ROW_H) + OVERSCAN);
  const empty = emptyWords(P.filter);
  return (
    <div class={`dv-table-wrap${S.unreachable ? " dim" : ""}`}>
      <div class="dv-scroll" ref={ref} onScroll={onScroll} data-list="devices">
        <table class={`table dv-table${narrow ? " narrow" : ""}`} aria-rowcount={list.length}>
          <thead>
            <tr>
              {!narrow && (
                <th class="c-pick">
                  <HeaderBox />
                </th>
              )}
              <th class="c-device">Device</th>
              {!narrow && <th class="c-name">Name</th>}
              {!narrow && <th class="c-system">System</th>}
              <th class="c-address">Address</th>
              <th class="c-zone">Zone</th>
              {!narrow && <th class="c-tags">Tags</th>}
              <th class="c-seen">Seen</th>
            </tr>
          </thead>
          <tbody>
            {P.devices === null ? (
              <Skeleton cols={cols} />
            ) : list.length === 0 ? (
              <EmptyRow cols={cols} empty={empty} />
            ) : (
              <>
                {first > 0 && <tr class="dv-spacer" style={{ height: `${first * ROW_H}px` }} aria-hidden="true" />}
                {list.slice(first, last).map((d) => (
                  <Row key={d.id} d={d} narrow={narrow} />
                ))}
                {last < list.length && (
                  <tr class="dv-spacer" style={{ height: `${(list.length - last) * ROW_H}px` }} aria-hidden="true" />
                )}
              </>
            )}
          </tbody>
        </table>
      </div>
      <div class="dv-foot">
        <span data-foot>{foot(list.length)}</span>
        {P.unread > 0 && <span class="dv-hint" data-unread>reading {P.unread} more…</span>}
        <span class="dv-hint">↑↓ move · Enter open</span>
      </div>
    </div>
  );
}

function EmptyRow({ cols, empty }: { cols: number; empty: string }) {
  const text = S.find.trim();
  if (text === "" && empty === "") return null;
  return (
    <tr class="empty-line">
      <td colSpan={cols}>
        {text !== "" ? (
          <>
            Nothing matches <strong class="mono">{text}</strong>{" "}
            <orvane-button
              kind="text"
              data-clear-filter
              onClick={() => {
                S.find = "";
                redraw();
              }}
            >
              Clear
            </orvane-button>
          </>
        ) : (
          empty
        )}
      </td>
    </tr>
  );
}

// ---- the Forgotten view ----

function ForgottenView() {
  const list = forgottenRows();
  const t = now();
  return (
    <div class="dv-table-wrap">
      <div class="dv-scroll" data-list="forgotten">
        <table class="table dv-table">
          <thead>
            <tr>
              <th class="c-device">Device</th>
              <th>Was</th>
              <th>Forgotten</th>
              <th>Can be restored</th>
              <th>Restore</th>
            </tr>
          </thead>
          <tbody>
            {P.forgotten === null ? (
              <Skeleton cols={5} />
            ) : list.length === 0 ? (
              <EmptyRow cols={5} empty="" />
            ) : (
              list.map((f) => <ForgottenRow key={f.id} f={f} now={t} />)
            )}
          </tbody>
        </table>
      </div>
      <div class="dv-foot">
        <span data-foot>{list.length} forgotten</span>
      </div>
    </div>
  );
}

function ForgottenRow({ f, now: t }: { f: ForgottenRec; now: number }) {
  const was = f.status === "" ? "—" : f.status === "revoked" && f.status_at !== "" ? `revoked ${day(f.status_at)}` : f.status;
  const canRestore = f.restorable && f.status === "revoked" && !isInfra(f.kind);
  return (
    <tr class={`dv-row${f.restorable ? "" : " greyed"}`} data-forgotten={f.id}>
      <td class="c-device">
        <div class="dv-devcell">
          <DevGlyph name={f.kind === "gateway" ? "gateway" : "desktop"} />
          <span class="mono dv-name">{f.name !== "" ? f.name : f.hostname !== "" ? f.hostname : f.id}</span>
          {f.name !== "" && <span class="dv-sub mono">{f.hostname !== "" ? f.hostname : f.id}</span>}
        </div>
      </td>
      <td>{was}</td>
      <td>{f.archived_at === "" ? "—" : isToday(f.archived_at, t) ? "today" : day(f.archived_at)}</td>
      <td>
        {f.restorable ? (
          <span>
            Yes <Tip text="Until its address is given to another device." />
          </span>
        ) : (
          "No: address reused"
        )}
      </td>
      <td>
        {canRestore ? (
          <Lever op="restore" label="Restore" data={{ restore: f.id }} disabled={S.unreachable} onClick={() => openRestore(f)} />
        ) : (
          <span class="dv-none">—</span>
        )}
      </td>
    </tr>
  );
}

// ---- the fly-out ----

export function Facts({ rows: r }: { rows: [string, preact.ComponentChildren][] }) {
  return (
    <dl class="dv-facts">
      {r.map(([k, v]) => (
        <>
          <dt key={`${k}-k`}>{k}</dt>
          <dd key={`${k}-v`}>{v}</dd>
        </>
      ))}
    </dl>
  );
}

function AddressFacts({ d }: { d: Device }): [string, preact.ComponentChildren][] {
  return addressRows(d).map((a) => [
    a.label,
    a.value === "" ? (
      <span class="dv-none">—</span>
    ) : (
      <span class="dv-copyable">
        <span class="mono">{a.value}</span>
        <Copy value={a.value} what={a.copy.replace(/^Copy /, "")} />
      </span>
    ),
  ]);
}

function Flyout({ d }: { d: Device }) {
  const k = flyKind(d);
  const t = now();
  const site = siteOf(d);
  const line = flyLine(d, t, { site, hosted: hosted(d) });
  const acts = actionsOf(k);
  const ref = useRef<HTMLElement>(null);
  return (
    <aside class="dv-fly" ref={ref} aria-label={`Device ${displayName(d)}`} data-fly={d.id} data-fly-kind={k}>
      <header class="dv-fly-head">
        <DevGlyph name={glyphOf(d)} />
        <div class="dv-fly-title">
          <h2 class="mono" title={displayName(d)}>
            {displayName(d)}
          </h2>
          <div class="dv-fly-line">{line}</div>
        </div>
        <span class={`pill pill-${pill(d, t).toLowerCase()}`}>{pill(d, t)}</span>
        <FlyClose onClose={() => {
            closeFly();
            redraw();
          }} />
      </header>
      {acts.length > 0 && (
        <div class="dv-fly-acts">
          {acts.map((op, i) => (
            <Lever
              key={op}
              op={op}
              kind={i === 0 ? "main" : "outline"}
              label={op === "rename" ? "Rename" : (DEVICE_OPS[op]?.[2] ?? op)}
              data={{ act: op }}
              disabled={S.unreachable}
              onClick={() => openAction(op)}
            />
          ))}
          {k === "current" && (
            <Lever op="move" label="Move" keyHint="Ctrl K E" data={{ act: "move" }} disabled={S.unreachable} onClick={() => openAction("move")} />
          )}
        </div>
      )}
      <div class="dv-fly-body">
        <FlyBody d={d} k={k} />
      </div>
    </aside>
  );
}

function FlyBody({ d, k }: { d: Device; k: ReturnType<typeof flyKind> }) {
  const t = now();
  switch (k) {
    case "pending":
      return (
        <section>
          <h3>Device</h3>
          <Facts
            rows={[
              ...(d.join_code !== "" ? ([["Joined with", <span class="mono">{joinedWith(d.join_code)}</span>]] as [string, preact.ComponentChildren][]) : []),
              ["Zone", <ZoneTag zone={d.zone} />],
              ["Key", d.agent.identity_backend === "" ? "—" : keyWord(d.agent.identity_backend)],
              ["Address", "given on approval"],
            ]}
          />
        </section>
      );
    case "suspended":
      return (
        <section>
          <h3>Device</h3>
          <Facts
            rows={[
              ["Zone", <ZoneTag zone={d.zone} />],
              ["Suspended", suspendedAt(d.status_at)],
              ["Tunnel", "blocked until resumed"],
              ...AddressFacts({ d }),
            ]}
          />
        </section>
      );
    case "revoked":
      return (
        <section>
          <h3>Device</h3>
          <Facts
            rows={[
              ["Revoked", day(d.status_at) || "—"],
              [
                "Certificate",
                <span>
                  blocked <Tip text="Forget waits until its certificate has expired." />
                </span>,
              ],
            ]}
          />
        </section>
      );
    case "infra": {
      const site = siteOf(d);
      const nat = P.nat;
      const onSite = site && nat ? nat.filter((n) => n.site === site.id) : null;
      const rowsOut: [string, preact.ComponentChildren][] = [
        [
          "Kind",
          <span>
            {d.kind === "" ? "infrastructure" : d.kind}{" "}
            <Tip text="Infrastructure: read-only in the console. An Admin changes it with the orvane CLI." />
          </span>,
        ],
      ];
      if (d.kind === "gateway") {
        if (site) rowsOut.push(["Local network", <span class="mono">{[site.slug, ...site.lan_cidrs].join(" · ")}</span>]);
        if (onSite) rowsOut.push(["Serves", serves(onSite.length)]);
        const can = [d.caps.includes("nat64-v1") ? "nat64" : "", onSite?.some((n) => n.https) ? "https front" : ""].filter((x) => x !== "");
        if (can.length > 0) rowsOut.push(["Can", can.join(" · ")]);
      } else if (hosted(d)) rowsOut.push(["Where", "Hosted by Orvane"]);
      rowsOut.push(["Checked in", checkedIn(d, t)], ...AddressFacts({ d }));
      return (
        <section>
          <h3>Device</h3>
          <Facts rows={rowsOut} />
        </section>
      );
    }
    case "current":
      return (
        <>
          <section>
            <h3>Health</h3>
            <Facts
              rows={[
                ["Agent", agentWords(d) || "—"],
                ["Nebula", d.agent.nebula || "—"],
                ["Tunnel", tunnelWord(d)],
                ["Checked in", checkedIn(d, t)],
                ...AddressFacts({ d }),
              ]}
            />
          </section>
          <NamesSection d={d} />
          <ProfilesSection d={d} />
        </>
      );
  }
}

function NamesSection({ d }: { d: Device }) {
  const mine = deviceNames(d, P.names);
  return (
    <section class="dv-names">
      <h3>
        Names{" "}
        <Tip text="Only this org’s devices see a name. When you share the device, its names go with the share: partners see them, and outside Orvane they show Orvane’s page." />
      </h3>
      <ul>
        {mine.map((n) => (
          <li key={n.label}>
            <span class="mono">{fullName(n)}</span>
            <span class="dv-sub">{n.state === "gated" ? "shared" : "this org only"}</span>
            <button
              type="button"
              class="icon-btn"
              data-op="name-remove"
              data-act="name-remove"
              data-label={n.label}
              title="Remove the name"
              aria-label="Remove the name"
              disabled={S.unreachable}
              onClick={() => openAction("name-remove", { label: n.label })}
            >
              <Glyph name="close" />
            </button>
          </li>
        ))}
      </ul>
      <Lever op="name-add" kind="text" label="Add a name" data={{ act: "name-add" }} disabled={S.unreachable} onClick={() => openAction("name-add")} />
    </section>
  );
}

function ProfilesSection({ d }: { d: Device }) {
  const [open, setOpen] = useState(false);
  const ports = profilePorts(P.profiles ?? []);
  const can = profilesToAdd(P.profiles ?? [], d.profiles);
  const takes = P.zones === null || zoneTakesProfiles(P.zones, d.zone);
  return (
    <section class="dv-profiles">
      <h3>Port profiles</h3>
      <div class="dv-chipline">
        {d.profiles.map((p) => (
          <span key={p} class="tag-chip dv-prof">
            <span class="mono">{p}</span>
            {ports.get(p) && <span class="dv-sub">{ports.get(p)}</span>}
            <button
              type="button"
              class="icon-btn"
              data-op="profile-remove"
              data-act="profile-remove"
              data-profile={p}
              title={`Remove ${p}`}
              aria-label={`Remove ${p}`}
              disabled={S.unreachable}
              onClick={() => openAction("profile-remove", { profile: p })}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      <div class="dv-addprof">
        <Lever
          op="profile-add"
          kind="text"
          label="Add a profile"
          data={{ act: "profile-add" }}
          disabled={S.unreachable || !takes || P.profiles === null}
          title={takes ? "" : noProfilePortsTip(d.zone)}
          onClick={() => setOpen(!open)}
        />
        {!takes && <Tip text={noProfilePortsTip(d.zone)} />}
        {open && takes && (
          <div class="dv-prof-menu" role="menu">
            <div class="dv-menu-head">
              Add a port profile <Tip text="Opens its ports to what the zone lets in." />
            </div>
            {can.length === 0 && <div class="dv-sub">Every profile is on this device.</div>}
            {can.map((p) => (
              <button
                type="button"
                role="menuitem"
                key={p}
                data-add-profile={p}
                onClick={() => {
                  setOpen(false);
                  openAction("profile-add", { profile: p });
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

// ---- the page ----

export function DevicesView() {
  const d = P.filter === "forgotten" ? null : selected();
  return (
    <div class={`dv-page${d ? " with-fly" : ""}`} data-page="devices">
      <Band />
      <UnreachableAlert />
      <div class="dv-main">
        {P.filter === "forgotten" ? <ForgottenView /> : <DeviceTable />}
        {d && <Flyout d={d} />}
      </div>
    </div>
  );
}

// ---- keys ----

function scrollIntoView(id: string): void {
  const list = rows();
  const i = list.findIndex((x) => x.id === id);
  const el = document.querySelector<HTMLElement>('.dv-scroll[data-list="devices"]');
  if (i < 0 || !el) return;
  const head = el.querySelector("thead")?.getBoundingClientRect().height ?? ROW_H;
  const y = i * ROW_H;
  if (y < el.scrollTop) el.scrollTop = y;
  else if (y + ROW_H + head > el.scrollTop + el.clientHeight) el.scrollTop = y + ROW_H + head - el.clientHeight;
}

export function moveCursor(step: number): void {
  const list = rows();
  if (list.length === 0) return;
  const i = list.findIndex((x) => x.id === P.cursor);
  const j = i < 0 ? (step > 0 ? 0 : list.length - 1) : Math.max(0, Math.min(list.length - 1, i + step));
  P.cursor = list[j]!.id;
  scrollIntoView(P.cursor);
  if (P.sel !== "" && P.sel !== P.cursor) void openFly(P.cursor);
  else redraw();
}

// The palette's E: on Devices, Move for the picked rows or the open device (nothing opens on
// the Forgotten view, while control is unreachable, with nothing picked or open, or for
// infrastructure); elsewhere it opens Devices.
export function paletteMove(): void {
  if (S.page !== "devices") {
    goPage("devices");
    return;
  }
  moveShortcut();
}

// A palette hit: Devices with the device's fly-out open, its row shown and in view.
export function openFromPalette(id: string): void {
  if (!byId(id)) return;
  goPage("devices");
  if (!rows().some((d) => d.id === id)) {
    P.filter = "all";
    S.find = "";
  }
  void openFly(id);
  setTimeout(() => scrollIntoView(id), 0);
}

function moveShortcut(): boolean {
  if (P.filter === "forgotten" || S.unreachable) return false;
  const pick = picked();
  if (pick.length > 0) {
    batchOpen("move", pick);
    return true;
  }
  const d = selected();
  if (!d || isInfra(d.kind)) return false;
  openAction("move");
  return true;
}

// The page's keys without a modifier: ↑↓ and Enter on the list or in its Filter box.
export function pageKey(e: KeyboardEvent): boolean {
  if (showKey(e)) return true;
  if (e.ctrlKey || e.altKey || e.metaKey) return false;
  const el = document.activeElement as HTMLElement | null;
  // A pick box holds the keyboard after a click: Esc still closes or clears.
  if (e.key === "Escape" && el?.matches("input[data-pick], input[data-pick-all]")) return pageEsc();
  if (P.filter === "forgotten") return false;
  const inFilter = !!el && el.matches('input[data-filter="devices"]');
  const inField = !!el && !inFilter && el.matches("input, select, textarea, [contenteditable]");
  const onButton = !!el && !inFilter && el.matches("button, orvane-button, a");
  if (inField) return false;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    moveCursor(e.key === "ArrowDown" ? 1 : -1);
    return true;
  }
  if (e.key === "Enter" && !onButton) {
    if (P.cursor !== "" && byId(P.cursor)) {
      if (inFilter) el?.blur();
      void openFly(P.cursor);
      return true;
    }
  }
  return false;
}

// Esc: the fly-out first, then the picked rows.
export function pageEsc(): boolean {
  if (P.showOpen) {
    P.showOpen = false;
    redraw();
    return true;
  }
  if (P.sel !== "") {
    const id = P.sel;
    closeFly();
    redraw();
    setTimeout(() => document.querySelector<HTMLElement>(`tr[data-row="${id}"]`)?.focus(), 0);
    return true;
  }
  if (S.pick.length > 0) {
    S.pick = [];
    S.pickAt = "";
    redraw();
    return true;
  }
  return false;
}
