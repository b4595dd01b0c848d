// The Join codes page as the frame draws it: the lever band with Add a device and the two tabs,
// the list of codes, Revoke, and the foot.
import { mark } from "../../brand/draw";
import { gate } from "../../frame/pages";
import { Lever, LeverBand, Tip } from "../../frame/parts";
import { S, redraw } from "../../frame/state";
import { UnreachableAlert } from "../../frame/view";
import {
  type Code,
  FOOT_TIP,
  INFRA_TIP,
  expiresWords,
  footWords,
  isActive,
  madeBy,
  revokeRole,
  shortHash,
  tabRows,
  usedWords,
  zoneWords,
} from "./model";
import { P, now, openAddDevice, openRevoke, openRevokeMany, setTab } from "./page";

function AddLever() {
  return (
    <Lever op="code-create" label="Add a device" keyHint="Ctrl K D" disabled={S.unreachable} onClick={() => void openAddDevice()} />
  );
}

function Tabs() {
  const t = now();
  const codes = P.codes ?? [];
  const tabs = [
    { id: "active" as const, label: "Active", n: tabRows(codes, "active", t).length },
    { id: "used" as const, label: "Used or expired", n: tabRows(codes, "used", t).length },
  ];
  return (
    <div class="jc-tabs" role="tablist" aria-label="Codes">
      {tabs.map((x) => (
        <button
          type="button"
          role="tab"
          key={x.id}
          class={`chip${P.codeTab === x.id ? " on" : ""}`}
          aria-selected={P.codeTab === x.id}
          data-tab={x.id}
          onClick={() => setTab(x.id)}
        >
          {x.label} <span class="count">{P.codes === null ? "—" : x.n}</span>
        </button>
      ))}
    </div>
  );
}

function pickable(c: Code): boolean {
  return gate("code-revoke", "Revoke", undefined, revokeRole(c)) === "";
}

function togglePick(hash: string): void {
  S.pick = S.pick.includes(hash) ? S.pick.filter((h) => h !== hash) : [...S.pick, hash];
  S.pickAt = hash;
  redraw();
}

function Row({ c, active }: { c: Code; active: boolean }) {
  const people = P.codeMakers ?? new Map<string, string>();
  const picked = S.pick.includes(c.hash);
  return (
    <tr class={`jc-row${picked ? " picked" : ""}`} data-code={c.hash} data-kind={c.kind}>
      {active && (
        <td class="c-pick">
          <input
            type="checkbox"
            data-pick={c.hash}
            aria-label={`Pick ${shortHash(c.hash)}`}
            checked={picked}
            disabled={!pickable(c) || S.unreachable}
            onChange={() => togglePick(c.hash)}
          />
        </td>
      )}
      <td class="c-code">
        <span class={`dot${isActive(c, now()) ? " on" : ""}`} aria-hidden="true" />
        <span class="mono" title={c.hash}>
          {shortHash(c.hash)}
        </span>
      </td>
      <td class="c-kind">{c.kind}</td>
      <td class="c-used num">{usedWords(c)}</td>
      <td class="c-zone">{zoneWords(c)}</td>
      <td class="c-expires" data-expires>
        {expiresWords(c, now())}
      </td>
      <td class="c-made">
        {madeBy(c, people)} {c.kind === "infra" && <Tip text={INFRA_TIP} />}
      </td>
      <td class="c-act">
        {active && (
          <Lever
            op="code-revoke"
            kind="text"
            label="Revoke"
            raise={revokeRole(c)}
            {...(c.kind === "infra" ? { own: "Admins revoke" } : {})}
            disabled={S.unreachable}
            data={{ revoke: c.hash }}
            onClick={() => openRevoke(c)}
          />
        )}
      </td>
    </tr>
  );
}

function Empty() {
  return (
    <div class="jc-empty" data-empty>
      <div class="jc-mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(40, "currentColor") }} />
      <p>No join codes</p>
      <AddLever />
    </div>
  );
}

function Table() {
  const active = P.codeTab === "active";
  const list = tabRows(P.codes ?? [], P.codeTab, now());
  const cols = active ? 8 : 7;
  return (
    <div class={`dv-table-wrap${S.unreachable ? " dim" : ""}`}>
      <div class="dv-scroll" data-list="join-codes">
        <table class="table dv-table jc-table">
          <thead>
            <tr>
              {active && <th class="c-pick" aria-label="Pick" />}
              <th class="c-code">Code</th>
              <th class="c-kind">Kind</th>
              <th class="c-used num">Used</th>
              <th class="c-zone">Zone</th>
              <th class="c-expires">Expires</th>
              <th class="c-made">Made by</th>
              <th class="c-act" aria-label="Revoke" />
            </tr>
          </thead>
          <tbody>
            {P.codes === null ? (
              Array.from({ length: 4 }, (_, i) => (
                <tr key={i} class="jc-row skeleton-row" aria-hidden="true">
                  <td colSpan={cols}>
                    <span class="skeleton" />
                  </td>
                </tr>
              ))
            ) : list.length === 0 ? (
              <tr class="empty-line">
                <td colSpan={cols}>{active ? "No active codes" : ""}</td>
              </tr>
            ) : (
              list.map((c) => <Row key={c.hash} c={c} active={active} />)
            )}
          </tbody>
        </table>
      </div>
      <footer class="jc-foot">
        {P.codes !== null && footWords(P.codeTab, list.length)} <Tip text={FOOT_TIP} />
      </footer>
    </div>
  );
}

function SelectionBar() {
  const picked = (P.codes ?? []).filter((c) => S.pick.includes(c.hash) && isActive(c, now()));
  return (
    <div class="lever-band jc-selbar" role="toolbar" aria-label="Picked codes">
      <span class="jc-selcount">{picked.length} picked</span>
      <Lever op="code-revoke" label={`Revoke ${picked.length} codes`} disabled={S.unreachable} onClick={() => openRevokeMany(picked)} />
      <orvane-button
        kind="text"
        data-clear-pick
        onClick={() => {
          S.pick = [];
          S.pickAt = "";
          redraw();
        }}
      >
        Clear
      </orvane-button>
    </div>
  );
}

export function JoinCodesView() {
  const none = P.codes !== null && P.codes.length === 0;
  return (
    <div class="dv-page jc-page" data-page="join-codes">
      {S.pick.length > 0 && P.codeTab === "active" ? (
        <SelectionBar />
      ) : (
        <LeverBand right={none ? null : <Tabs />}>
          <AddLever />
        </LeverBand>
      )}
      <UnreachableAlert />
      {none ? <Empty /> : <Table />}
    </div>
  );
}

// Esc clears the picked rows.
export function pageEsc(): boolean {
  if (S.pick.length === 0) return false;
  S.pick = [];
  S.pickAt = "";
  redraw();
  return true;
}
