// The dialog kinds drawn over a scrim: the passkey card, the form, the command-line notice, the
// Owner approval card and a shown-once card (its page draws the body).
import type { ComponentChildren } from "preact";

import { mark } from "../../brand/draw";
import { confirmHint } from "../../passkey";
import { orgNameFull } from "../pages";
import { Copy } from "../parts";
import { S, type Dialog } from "../state";
import { orgSuffix } from "../strip";
import { providerWord } from "../../words";
import { hhmm } from "../timing";
import { closeDialog, confirmDialog, fieldKey, fieldPairs, leaveDialog, statementsLine } from "./dialog";

// Each short word kept whole on its line (a flag never breaks after its dashes); a long value
// still wraps anywhere.
function Words({ text }: { text: string }) {
  return (
    <>
      {text.split(/( +)/).map((w, i) => (w.trim() === "" || w.length > 40 ? w : <span class="tok" key={i}>{w}</span>))}
    </>
  );
}

// A command shown whole: wraps, never cut short; its <placeholders> in the accent colour.
export function CommandLine({ command, org = true }: { command: string; org?: boolean }) {
  const suffix = org ? orgSuffix(command, S.org) : "";
  const parts = command.split(/(<[^<>]+>)/g);
  return (
    <div class="cmd-whole">
      <code class="mono" data-dialog-cmd>
        {parts.map((p, i) => (/^<[^<>]+>$/.test(p) ? <span class="ph" key={i}>{p}</span> : <Words text={p} key={i} />))}
        {suffix !== "" && (
          <>
            {" "}
            <em class="org-suffix tok">{suffix.trim()}</em>
          </>
        )}
      </code>
      <Copy value={command + suffix} what="the command" />
    </div>
  );
}

function Buttons({ d, cancel = "outline" }: { d: Dialog; cancel?: "outline" | "text" }) {
  const waiting = d.browser !== undefined;
  const off = d.error !== "" || d.queued === true || waiting;
  return (
    <div class="dialog-buttons">
      <orvane-button kind={cancel} data-cancel aria-disabled={waiting ? "true" : "false"} onClick={() => leaveDialog()}>
        {d.cancel ?? "Cancel"}
      </orvane-button>
      <orvane-button
        kind="main"
        data-main
        data-op={d.op}
        disabled={off}
        title={d.error}
        onClick={() => void confirmDialog()}
      >
        {d.queued ? <span class="spinner" /> : null}
        {d.button}
      </orvane-button>
    </div>
  );
}

function Hint({ d, children }: { d: Dialog; children?: ComponentChildren }) {
  if (d.browser !== undefined) {
    return (
      <p class="dialog-hint" data-browser-wait>
        Passkey done · <span class="spinner" /> {providerWord(d.browser, "your organization")} in your browser
      </p>
    );
  }
  const bits: string[] = [];
  if (d.of) bits.push(d.of);
  if (d.hint) bits.push(d.hint);
  if (d.until) bits.push(`ends ${hhmm(d.until)}`);
  if (bits.length === 0 && !children) return null;
  return (
    <p class="dialog-hint">
      {bits.join(" · ")}
      {children}
    </p>
  );
}

function PasskeyCard({ d }: { d: Dialog }) {
  return (
    <>
      <div class="dialog-seal" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(28, "currentColor") }} />
      <h2 id="dlg-title">{d.title}</h2>
      <p class="dialog-org">
        <strong>{orgNameFull()}</strong>
        {d.what ? ` · ${d.what}` : ""}
      </p>
      {d.body ? (d.body(d) as ComponentChildren) : null}
      <Hint d={d}>{!d.hint && !d.of && !d.until && d.browser === undefined ? confirmHint() : null}</Hint>
      <CommandLine command={d.command} />
      {d.error !== "" && d.browser === undefined && (
        <p class="dialog-why" role="status">
          {d.error}
        </p>
      )}
      <Buttons d={d} />
    </>
  );
}

function FormCard({ d }: { d: Dialog }) {
  const summary = d.summary ? d.summary(d) : "";
  return (
    <>
      <h2 id="dlg-title">{d.title}</h2>
      <p class="dialog-org">
        <strong>{orgNameFull()}</strong>
        {d.what ? ` · ${d.what}` : ""}
      </p>
      <div class="form-fields">{d.body ? (d.body(d) as ComponentChildren) : null}</div>
      <div class="form-summary" data-summary>
        {summary !== "" && <p>{summary}</p>}
        {(d.why || d.error) && <p class="dialog-why">{d.why ?? d.error}</p>}
      </div>
      <Hint d={d} />
      <Buttons d={d} cancel="text" />
    </>
  );
}

function NoticeCard({ d }: { d: Dialog }) {
  return (
    <>
      <h2 id="dlg-title">{d.title}</h2>
      <CommandLine command={d.command} org={false} />
      <p>Fill in the &lt;parts&gt; and run it, or hand it to your AI agent.</p>
      <div class="dialog-buttons">
        <orvane-button kind="main" data-main onClick={() => closeDialog()}>
          Done
        </orvane-button>
      </div>
    </>
  );
}

function OwnerCard({ d }: { d: Dialog }) {
  const p = d.owner;
  const st = p?.statements ?? [];
  return (
    <>
      <div class="dialog-seal" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(28, "currentColor") }} />
      <h2 id="dlg-title">{d.title}</h2>
      {p?.error ? (
        <p class="dialog-why" data-owner-error>
          This can’t be signed: {p.error}
        </p>
      ) : (
        <>
          <p>{statementsLine(st.length)}</p>
          <ol class="statements">
            {st.map((s, i) => (
              <li key={i}>
                <code class="mono">{s.what}</code>
                <div class="fields">
                  {fieldPairs(s.fields)
                    .map(([k, v]) => `${fieldKey(k)} ${v}`)
                    .join(" · ")}
                </div>
              </li>
            ))}
          </ol>
        </>
      )}
      <Hint d={d} />
      <Buttons d={d} />
    </>
  );
}

function ShownCard({ d }: { d: Dialog }) {
  return (
    <>
      <h2 id="dlg-title">{d.title}</h2>
      {d.body ? (d.body(d) as ComponentChildren) : null}
      <div class="dialog-buttons">
        <orvane-button kind="main" data-main onClick={() => closeDialog()}>
          {d.cancel ?? "Done"}
        </orvane-button>
      </div>
    </>
  );
}

export function DialogView({ d }: { d: Dialog }) {
  const wide = d.kind === "form";
  return (
    <div class="scrim" data-overlay="dialog">
      <div
        class={`dialog${wide ? " wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby="dlg-title"
        data-dialog={d.kind}
        data-dialog-op={d.op}
        data-queued={d.queued ? "true" : undefined}
        tabIndex={-1}
      >
        {d.kind === "form" ? (
          <FormCard d={d} />
        ) : d.kind === "notice" ? (
          <NoticeCard d={d} />
        ) : d.kind === "owner" ? (
          <OwnerCard d={d} />
        ) : d.kind === "shown" ? (
          <ShownCard d={d} />
        ) : (
          <PasskeyCard d={d} />
        )}
      </div>
    </div>
  );
}
