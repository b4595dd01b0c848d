// The console script: sets the theme, calls Start through the bridge and draws the first
// screen from its answer.
import { type HTMLAttributes, render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { mark } from "./brand/draw";
import { call, onEvent } from "./bridge";
import { glyph } from "./glyphs/set";
import { type StartView, formatMs, viewOfStart } from "./start";
import { applyTheme, followSystemTheme } from "./theme";

declare module "preact" {
  namespace JSX {
    interface IntrinsicElements {
      "orvane-cloth": HTMLAttributes<HTMLElement> & { w?: number; h?: number };
      "orvane-button": HTMLAttributes<HTMLElement> & { kind?: "main" | "outline" | "text"; disabled?: boolean };
    }
  }
}

function Glyph({ name, class: cls }: { name: string; class?: string }) {
  return <span class={cls ? `glyph ${cls}` : "glyph"} dangerouslySetInnerHTML={{ __html: glyph(name) }} />;
}

function Progress({ view, step }: { view: StartView; step: string }) {
  const lines = [];
  const ms = "ms" in view ? view.ms : null;
  if (view.kind === "pending") {
    lines.push(
      <li key="wait">
        <span class="spinner" />
        <span class="skeleton" />
      </li>,
    );
  }
  if (ms !== null) {
    lines.push(
      <li key="reached">
        <Glyph name="check" class="tick" />
        <span>Reached control over the internet</span>
        <span class="ms">{formatMs(ms)}</span>
      </li>,
    );
  }
  if (view.kind === "ready") {
    lines.push(
      <li key="fetch">
        <span class="spinner" />
        <span>
          Fetching <strong>{view.org}</strong>
        </span>
      </li>,
    );
  }
  if (step !== "") {
    lines.push(
      <li key="step" data-signin-step={step}>
        <Glyph name="passkey" />
        <span>{step === "passkey" ? "Waiting for your passkey" : "Waiting for your browser"}</span>
      </li>,
    );
  }
  return (
    <ul class="progress" aria-live="polite">
      {lines}
    </ul>
  );
}

function heading(view: StartView): string {
  switch (view.kind) {
    case "pending":
      return "Starting";
    case "no-profile":
      return "Set up this computer";
    case "signed-out":
      return "Sign in";
    case "ready":
      return "Loading";
    case "error":
    case "failed":
      return "The console can’t start";
  }
}

function Details({ view }: { view: StartView }) {
  const message =
    view.kind === "failed" ? view.message : "error" in view && view.error !== "" ? view.error : "";
  const rows: [string, string][] = [];
  if ("org" in view && view.org !== "") rows.push(["Org", view.org]);
  if (view.kind === "ready") rows.push(["Verbs", String(view.verbs)]);
  return (
    <>
      {message !== "" && (
        <div class={view.kind === "error" || view.kind === "failed" ? "notice refused" : "notice"} role="status">
          <Glyph name={view.kind === "error" || view.kind === "failed" ? "cross" : "info"} />
          <span data-start-error>{message}</span>
        </div>
      )}
      {rows.length > 0 && (
        <dl class="rows">
          {rows.map(([k, v]) => (
            <>
              <dt>{k}</dt>
              <dd class="mono" title={v}>
                {v}
              </dd>
            </>
          ))}
        </dl>
      )}
    </>
  );
}

function Screen() {
  const [view, setView] = useState<StartView>({ kind: "pending" });
  const [step, setStep] = useState("");
  useEffect(() => onEvent<unknown>("orvane:signin", (s) => setStep(typeof s === "string" ? s : "")), []);
  useEffect(() => {
    call<unknown>("Start").then(
      (answer) => setView(viewOfStart(answer)),
      (err: unknown) => setView({ kind: "failed", message: err instanceof Error ? err.message : String(err) }),
    );
  }, []);
  const host = "host" in view ? view.host : "";
  return (
    <div class="sgn" data-start={view.kind}>
      <section class="sgn-brand" aria-label="Orvane">
        <orvane-cloth />
        <div class="veil" />
        <div class="words">
          <div class="wordmark">
            <span class="mark" dangerouslySetInnerHTML={{ __html: mark(40, "#EBE8DE") }} />
            <span>Orvane</span>
          </div>
          <div class="tagline">Your private web.</div>
          <Progress view={view} step={step} />
        </div>
      </section>
      <section class="sgn-panel">
        <div class="body">
          <div class="eyebrow">Orvane console</div>
          <h1>{heading(view)}</h1>
          <Details view={view} />
        </div>
        <footer class="sgn-foot">
          <span>This device</span>
          <span class="host mono">{host !== "" ? host : "—"}</span>
        </footer>
      </section>
    </div>
  );
}

// Nothing dropped on the window opens, and no link navigates the page away.
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => e.preventDefault());
document.addEventListener("click", (e) => {
  const target = e.target instanceof Element ? e.target.closest("a[href]") : null;
  if (target) e.preventDefault();
});

const root = document.getElementById("root");
const screen = document.getElementById("screen");
if (root && screen) {
  applyTheme(root);
  followSystemTheme(root);
  render(<Screen />, screen);
}
