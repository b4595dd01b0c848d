// Report a bug and Bug reports as drawn. Every text that came from a report, a draft or the
// agent passes visible() and is drawn as text: never as markup, never as a link.
import { useEffect } from "preact/hooks";

import { FlyClose, Glyph, Lever, Tip } from "../../frame/parts";
import { goPage } from "../../frame/shell";
import { S, redraw } from "../../frame/state";
import {
  type BugFormFields,
  type Counted,
  FREQUENCIES,
  KINDS,
  PARTS,
  counter,
  countsLine,
  draftProblems,
  filedWords,
  footState,
  maskedLine,
  othersWords,
  prefilterTotal,
  reportsFoot,
  sizeLine,
  statusWords,
  toggleKind,
  visible,
} from "./model";
import {
  B,
  R,
  canSend,
  closeReport,
  copyFenced,
  copyPreview,
  copyPrompt,
  enterBug,
  leaveBug,
  loadReports,
  mixed,
  openDraft,
  openReport,
  openSend,
  openWithdraw,
  pasteDraft,
  saveFolder,
  setDevice,
  setTab,
  setUnmask,
  shownRows,
  toReports,
  typeField,
  leaveField,
} from "./page";

// Controls hold still while a build runs or a send waits for its passkey.
function held(): boolean {
  return B.busy || B.sending || S.running?.passkey === true;
}

// ---- Report a bug ----------------------------------------------------------------------------

export function BugView() {
  useEffect(() => {
    enterBug();
    return () => leaveBug();
  }, []);
  const hasList = !!S.reads["bug list"];
  return (
    <div class="page-body bug" data-bug aria-busy={B.busy ? "true" : "false"}>
      <div class="lever-band">
        <span class="lever-label">Report a bug</span>
        <div class="levers">
          {hasList && (
            <orvane-button kind="outline" data-bug-reports disabled={held()} onClick={() => !held() && goPage("reports")}>
              Reports
            </orvane-button>
          )}
        </div>
      </div>
      <div class="bug-grid">
        <div class="bug-col">
          <WhatHappened />
          <ThisDevice />
        </div>
        <PreviewPanel />
      </div>
    </div>
  );
}

function WhatHappened() {
  const off = held();
  return (
    <section class="panel bug-what" aria-label="What happened">
      <h2 class="panel-title">What happened</h2>
      <div class="bug-tabs" role="tablist">
        {(
          [
            ["ai", "Ask your AI"],
            ["form", "Write it here"],
          ] as const
        ).map(([id, words]) => (
          <button
            key={id}
            type="button"
            role="tab"
            class={`bug-tab${B.tab === id ? " on" : ""}`}
            aria-selected={B.tab === id ? "true" : "false"}
            data-bug-tab={id}
            disabled={off}
            onClick={() => setTab(id)}
          >
            {words}
          </button>
        ))}
      </div>
      {B.tab === "ai" ? <AskAI off={off} /> : <WriteIt />}
    </section>
  );
}

function AskAI({ off }: { off: boolean }) {
  const built = B.rep !== null && B.draft.trim() !== "";
  const toFix = B.draft.trim() !== "" && B.rep === null && B.err !== "" && !B.busy;
  const f = B.rep?.facts;
  const facts: [string, string][] = f
    ? (
        [
          ["Title", f.title],
          ["Part", f.component],
          ["Kind", f.kind],
          ["How often", f.frequency],
          ["Steps", f.steps > 0 ? String(f.steps) : ""],
          ["Last error", f.error_code],
        ] as [string, string][]
      ).filter(([, v]) => v !== "")
    : [];
  return (
    <div class="bug-ai">
      <div class="bug-row">
        <div>
          <div class="bug-label">
            Prompt for your AI
            <Tip text="From orvane bug guide. Paste it into your AI; it asks you the questions and writes the draft. Your AI sees only what you tell it." />
          </div>
          <div class="quiet">Steps, questions, draft template</div>
        </div>
        <orvane-button kind="outline" data-bug-copy-prompt disabled={off} onClick={() => !off && void copyPrompt()}>
          Copy prompt
        </orvane-button>
      </div>
      <div class="bug-row">
        <div>
          <div class="bug-label">Your AI’s draft</div>
          <div class="quiet" data-bug-draft-state>
            {B.draftHow === ""
              ? "Not yet"
              : `${B.draftName !== "" ? `${visible(B.draftName)} · ` : ""}${B.draftHow} ${B.draftAt}`}
            {built && " "}
            {built && <span class="bug-chip ok">Read</span>}
            {toFix && " "}
            {toFix && <span class="bug-chip warn">To fix</span>}
          </div>
        </div>
        <div class="bug-buttons">
          <orvane-button kind="outline" data-bug-paste disabled={off} onClick={() => !off && void pasteDraft()}>
            Paste
          </orvane-button>
          <orvane-button kind="outline" data-bug-open disabled={off} onClick={() => !off && void openDraft()}>
            Open file
          </orvane-button>
        </div>
      </div>
      {B.readErr !== "" && (
        <p class="bug-error" role="alert" data-bug-read-error>
          <strong>Not read</strong> · {B.readErr}
        </p>
      )}
      {toFix && (
        <ul class="bug-problems" data-bug-problems>
          {draftProblems(B.err).map((p, i) => (
            <li key={i}>{visible(p)}</li>
          ))}
        </ul>
      )}
      {built && facts.length > 0 && (
        <dl class="bug-facts" data-bug-facts>
          {facts.map(([k, v]) => (
            <>
              <dt key={`${k}-k`}>{k}</dt>
              <dd key={`${k}-v`}>{visible(v)}</dd>
            </>
          ))}
        </dl>
      )}
    </div>
  );
}

function Counter({ field }: { field: Counted }) {
  const c = counter(B.form, field);
  return (
    <span class={`bug-count${c.over ? " over" : ""}`} data-bug-count={field}>
      {c.text}
    </span>
  );
}

// The counter changes in place as the person types; the whole page redraws only on leaving.
function onType(name: keyof BugFormFields, e: Event, field?: Counted): void {
  const el = e.currentTarget as HTMLInputElement | HTMLTextAreaElement;
  typeField(name, el.value);
  if (field) {
    const out = document.querySelector(`[data-bug-count=${field}]`);
    const c = counter(B.form, field);
    if (out) {
      out.textContent = c.text;
      out.classList.toggle("over", c.over);
    }
  }
}

function WriteIt() {
  const f = B.form;
  return (
    <div class="bug-form">
      <label class="bug-field">
        <span class="bug-label">
          Title <Counter field="title" />
        </span>
        <input
          type="text"
          value={f.title}
          data-bug-field="title"
          onInput={(e) => onType("title", e, "title")}
          onBlur={leaveField}
        />
      </label>
      <label class="bug-field">
        <span class="bug-label">Part</span>
        <select
          data-bug-field="component"
          value={f.component}
          onChange={(e) => {
            typeField("component", (e.currentTarget as HTMLSelectElement).value);
            leaveField();
          }}
        >
          {PARTS.map(([v, w]) => (
            <option key={v} value={v}>
              {w}
            </option>
          ))}
        </select>
      </label>
      <label class="bug-field">
        <span class="bug-label">
          What happened <Counter field="what" />
        </span>
        <textarea rows={4} value={f.what} data-bug-field="what" onInput={(e) => onType("what", e, "what")} onBlur={leaveField} />
      </label>
      <label class="bug-field">
        <span class="bug-label">
          Expected <Counter field="expected" />
        </span>
        <textarea
          rows={2}
          value={f.expected}
          data-bug-field="expected"
          onInput={(e) => onType("expected", e, "expected")}
          onBlur={leaveField}
        />
      </label>
      <label class="bug-field">
        <span class="bug-label">
          Steps (one per line) <Counter field="steps" />
        </span>
        <textarea rows={3} value={f.steps} data-bug-field="steps" onInput={(e) => onType("steps", e, "steps")} onBlur={leaveField} />
      </label>
      <label class="bug-field">
        <span class="bug-label">How often</span>
        <select
          data-bug-field="frequency"
          value={f.frequency}
          onChange={(e) => {
            typeField("frequency", (e.currentTarget as HTMLSelectElement).value);
            leaveField();
          }}
        >
          {FREQUENCIES.map(([v, w]) => (
            <option key={v} value={v}>
              {w}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

function deviceLine() {
  if (!B.device) return <span data-bug-device="off">Not included</span>;
  if (B.busy && (B.dev === null || B.dev.device === "")) {
    return (
      <span data-bug-device="reading">
        <span class="spinner" /> Reading the agent
      </span>
    );
  }
  const d = B.dev;
  if (d === null) return <span data-bug-device="unknown">—</span>;
  switch (d.device) {
    case "none":
      return <span data-bug-device="none">No Orvane agent on this device · the report goes without it</span>;
    case "admin":
      return (
        <span data-bug-device="admin">
          Device diagnostics need a member of the local Administrators group · the report goes without them
          <Tip text="The agent reads its service’s files only for a member of this computer’s Administrators group; no elevation is needed. Sign in to Windows as one to include them." />
        </span>
      );
    case "nodiag":
      return (
        <span data-bug-device="nodiag">
          {d.agent !== "" ? `Agent ${visible(d.agent)}` : "The agent"} gave no diagnostics · update the agent to include them
        </span>
      );
    case "off":
      return <span data-bug-device="off">Not included</span>;
    default:
      return null;
  }
}

function ThisDevice() {
  const off = held();
  const d = B.dev;
  const included = B.device && d?.device === "included";
  return (
    <section class="panel bug-device" aria-label="This device">
      <div class="bug-row">
        <div>
          <div class="bug-label">
            Include this device
            <Tip text="Runs this device’s Orvane agent: orvane tech diag. It removes secrets before anything leaves the agent." />
          </div>
          <div class="quiet">Agent logs, status, config</div>
        </div>
        <label class="switch">
          <input
            type="checkbox"
            role="switch"
            aria-label="Include this device"
            data-bug-include
            checked={B.device}
            disabled={off}
            onChange={(e) => setDevice((e.currentTarget as HTMLInputElement).checked)}
          />
          <span class="slider" />
        </label>
      </div>
      {!included ? (
        <p class="bug-device-line">{deviceLine()}</p>
      ) : (
        <div class="bug-masked" data-bug-device="included">
          <p class="bug-device-line">
            Agent <span class="mono">{visible(d!.agent)}</span> · <span class="mono">{visible(d!.os)}</span>
          </p>
          <div class="bug-label">
            Masked
            <Tip text="Each name becomes a stand-in (host-1, ip-2), the same one everywhere in the report. Show puts a kind back as it is. Secrets can’t be shown." />
          </div>
          <table class="bug-kinds">
            <tbody>
              {KINDS.map(([kind, label, token]) => {
                const shown = B.unmask.includes(kind);
                return (
                  <tr key={kind} data-bug-kind={kind}>
                    <td>{label}</td>
                    <td class="mono">{shown ? "as is" : token}</td>
                    <td class="num">{d!.masked[kind] ?? 0}</td>
                    <td>
                      <label class="switch small">
                        <input
                          type="checkbox"
                          role="switch"
                          aria-label={`Show ${label}`}
                          data-bug-show={kind}
                          checked={shown}
                          disabled={off}
                          onChange={() => setUnmask(toggleKind(B.unmask, kind))}
                        />
                        <span class="slider" />
                      </label>
                      <span class="quiet"> Show</span>
                    </td>
                  </tr>
                );
              })}
              <tr data-bug-kind="secrets">
                <td>Secrets</td>
                <td class="mono">removed</td>
                <td class="num">{Object.values(d!.removed).reduce((a, b) => a + b, 0)}</td>
                <td title="Keys, tokens, links with codes: never shown">
                  <Glyph name="lock" />
                </td>
              </tr>
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function PreviewPanel() {
  const r = B.rep;
  const foot = footState(!!r && B.sent === r.id, B.send);
  const hits = prefilterTotal(r?.prefilter);
  return (
    <section class="panel bug-preview" aria-label="Preview" data-bug-preview>
      <header class="bug-preview-head">
        <h2 class="panel-title">
          Preview <span class="quiet">exactly what would be sent</span>
        </h2>
        {B.busy && <span class="spinner" aria-label="Building" />}
        <span class="mono quiet" data-bug-size>
          {sizeLine(r?.bytes ?? 0, r?.budget ?? 0, r !== null)}
        </span>
      </header>
      {r === null ? (
        <p class="bug-empty quiet" data-bug-empty>
          {B.err !== "" && (B.tab === "form" || B.draft.trim() !== "") ? "Fix the draft first" : "Your AI’s draft, or write it here"}
        </p>
      ) : (
        <>
          <dl class="bug-counts">
            <dt>Removed</dt>
            <dd data-bug-removed>{countsLine(r.removed)}</dd>
            <dt>Masked</dt>
            <dd data-bug-masked>{maskedLine(r.masked, r.unmasked ?? [])}</dd>
            <dt>Device</dt>
            <dd data-bug-device-part>{r.device === "included" ? "included" : "not included"}</dd>
          </dl>
          {hits > 0 && (
            <p class="bug-warn" role="status" data-bug-prefilter>
              <Glyph name="warning" /> <strong>Pre-filter</strong> {countsLine(r.prefilter)} · goes to a person, not to triage
              <Tip text="Text that looks like instructions to an AI, or hides from people. It stays in the report as plain text; nothing in it is opened or run." />
            </p>
          )}
          <pre class="bug-text" data-bug-text tabIndex={0}>
            {visible(r.preview ?? "")}
          </pre>
        </>
      )}
      <footer class="bug-foot" data-bug-foot={foot}>
        {foot === "sent" || foot === "on" ? (
          <span class="quiet">
            Private to Orvane
            <Tip text="Goes to Orvane’s private bug list exactly as the preview shows it. Your org’s Admins see it too. Withdraw it any time from Reports." />
          </span>
        ) : foot === "not_enabled" ? (
          <span class="quiet">
            Sending not on yet
            <Tip text="Sending to Orvane isn’t on yet. Save the report folder and send it to Orvane your usual way." />
          </span>
        ) : (
          <span class="quiet">
            Nothing sent · sending comes later
            <Tip text="This console only builds the report on this device. You save it or copy it; sending to Orvane comes in a later version." />
          </span>
        )}
        <div class="bug-buttons">
          <orvane-button
            kind={foot === "not_enabled" ? "main" : "outline"}
            data-bug-save
            disabled={r === null || held()}
            onClick={() => r !== null && !held() && void saveFolder()}
          >
            Save report folder
          </orvane-button>
          <orvane-button
            kind={foot === "later" ? "main" : "outline"}
            data-bug-copy
            disabled={r === null || held()}
            onClick={() => r !== null && !held() && void copyPreview()}
          >
            Copy for my AI
          </orvane-button>
          {foot === "on" && (
            <orvane-button kind="main" data-bug-send disabled={!canSend()} onClick={() => canSend() && void openSend()}>
              Send to Orvane
            </orvane-button>
          )}
          {foot === "sent" && (
            <span class="pill pill-ok" data-bug-sent>
              Sent
            </span>
          )}
        </div>
      </footer>
    </section>
  );
}

// ---- Bug reports ---------------------------------------------------------------------------------

function Chip({ r }: { r: { status: string; dup_of?: string; fixed_in?: string } }) {
  const words = statusWords(r);
  const known = words !== r.status || ["queued", "filed", "triaged", "withdrawn", "fixed"].includes(r.status);
  return known ? (
    <span class={`bug-chip status-${r.status}`} data-status={r.status}>
      {visible(words)}
    </span>
  ) : (
    <span data-status={r.status}>{visible(words)}</span>
  );
}

function setView(v: "mine" | "org"): void {
  R.view = v;
  redraw();
}

export function ReportsView() {
  useEffect(() => () => closeReport(), []);
  const rows = shownRows();
  const all = R.rows ?? [];
  const both = mixed(all);
  const mine = all.filter((r) => r.mine !== false).length;
  const admin = all.some((r) => r.reporter !== undefined);
  return (
    <div class={`page-body reports${R.sel !== "" ? " with-fly" : ""}`} data-reports>
      <div class="lever-band">
        <span class="lever-label">Bug reports</span>
        <div class="levers">
          <orvane-button kind="outline" data-reports-new onClick={() => goPage("bug")}>
            Report a bug
          </orvane-button>
          {both && (
            <>
              <button type="button" class={`seg${R.view === "mine" ? " on" : ""}`} data-reports-view="mine" onClick={() => setView("mine")}>
                Yours <span class="count">{mine}</span>
              </button>
              <button type="button" class={`seg${R.view === "org" ? " on" : ""}`} data-reports-view="org" onClick={() => setView("org")}>
                Your org <span class="count">{all.length}</span>
              </button>
            </>
          )}
        </div>
      </div>
      {R.err !== "" && (
        <div class="alert" role="alert" data-reports-error>
          <Glyph name="warning" />
          <span>{R.err}</span>
          <orvane-button kind="text" onClick={() => void loadReports()}>
            Retry now
          </orvane-button>
        </div>
      )}
      <div class="reports-main">
        <table class="table reports-table" data-reports-table>
          <thead>
            <tr>
              <th>Report</th>
              <th>Status</th>
              <th>Filed</th>
              {admin && <th>From</th>}
              <th>
                Same in your org
                <Tip text="Others in your org who reported the same bug. Reports from other organizations are never counted here." />
              </th>
            </tr>
          </thead>
          <tbody>
            {R.rows !== null && rows.length === 0 && (
              <tr>
                <td colSpan={admin ? 5 : 4} class="quiet" data-reports-empty>
                  No reports yet
                </td>
              </tr>
            )}
            {rows.map((r) => (
              <tr
                key={r.id}
                class={`${r.status === "withdrawn" ? "greyed" : ""}${R.sel === r.id ? " picked" : ""}`}
                data-report={r.id}
                tabIndex={0}
                onClick={() => void openReport(r.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void openReport(r.id);
                }}
              >
                <td>
                  <div class="report-title">{visible(r.title)}</div>
                  <div class="mono quiet">{r.id}</div>
                </td>
                <td>
                  <Chip r={r} />
                </td>
                <td class="mono">{filedWords(r.created_at)}</td>
                {admin && <td>{r.reporter !== undefined && r.reporter !== "" ? visible(r.reporter) : "left the org"}</td>}
                <td class="num">{r.dup_count_org ? `+${r.dup_count_org}` : "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {R.sel !== "" && <ReportFly />}
      </div>
      <footer class="reports-foot quiet" data-reports-foot>
        {R.rows === null ? "—" : reportsFoot(rows.length)}
        <Tip text="Reports leave Orvane 90 days after they close. Withdraw removes the text at once." />
      </footer>
    </div>
  );
}

function ReportFly() {
  const s = R.shown;
  const withdrawn = s?.status === "withdrawn";
  const canAct = R.fenced !== "" && !withdrawn;
  return (
    <aside class="bug-fly" aria-label={`Bug report ${R.sel}`} data-report-fly={R.sel}>
      <header class="bug-fly-head">
        <div>
          <h2>{s ? visible(s.title) : "—"}</h2>
          <div class="mono quiet">
            {R.sel}
            {s?.reporter ? ` · ${visible(s.reporter)}` : ""}
          </div>
        </div>
        {s && <Chip r={{ status: s.status, ...(s.fixed_in ? { fixed_in: s.fixed_in } : {}) }} />}
        <FlyClose onClose={() => closeReport()} />
      </header>
      {R.flyErr !== "" ? (
        <p class="bug-error" role="alert" data-report-error>
          {R.flyErr}
        </p>
      ) : (
        <>
          <div class="bug-buttons">
            <Lever op="bug-withdraw" disabled={!canAct} onClick={() => void openWithdraw()} data={{ "report-withdraw": R.sel }}>
              Withdraw
            </Lever>
            <orvane-button kind="outline" data-report-copy disabled={!canAct} onClick={() => canAct && void copyFenced()}>
              Copy for my AI
            </orvane-button>
          </div>
          <dl class="bug-facts">
            <dt>Filed</dt>
            <dd class="mono">{s ? filedWords(s.created_at) : "—"}</dd>
            <dt>Fixed in</dt>
            <dd>{s?.fixed_in ? visible(s.fixed_in) : "not yet"}</dd>
            <dt>Same in your org</dt>
            <dd>{othersWords(s?.dup_count_org)}</dd>
          </dl>
          <div class="bug-label">
            As filed
            <Tip text="Secrets removed and names masked on the reporter's device before it was sent." />
          </div>
          {withdrawn ? (
            <p class="quiet" data-report-withdrawn>
              Withdrawn · its text is gone from Orvane
            </p>
          ) : (
            <pre class="bug-text" data-report-fenced tabIndex={0}>
              {s === null ? "" : visible(R.fenced)}
            </pre>
          )}
        </>
      )}
    </aside>
  );
}

export { toReports };
