// The whole-window sign-in and first-run screens, drawn while S.sgn is set: the woven cloth
// with the wordmark on the left, the screen's panel on the right.
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";

import { mark } from "../brand/draw";
import { creatingLine, stepSub } from "../passkey";
import { Copy, Glyph, Tip } from "../frame/parts";
import { S, redraw } from "../frame/state";
import { appSummary, firstRunSummary, orgFormError, statementOrg, statementPieces } from "./create";
import {
  cancelCreate,
  cancelJoin,
  continueSetup,
  createOrg,
  join,
  joinWaitDone,
  openCreate,
  pickProfile,
  readStatement,
  setMode,
  signIn,
} from "./flow";
import { type JoinCard, canJoin, computerRow, joinSummary, nameRow, orgOf, roleWord } from "./join";
import {
  badge,
  canContinue,
  isHosted,
  keySummary,
  savedTag,
  secondLine,
  shownName,
  typeApi,
  typeAud,
  typeRp,
  type MeOrg as SavedMe,
} from "./rules";
import { HOSTED_LABEL, REGISTRY_DOMAIN } from "./settings";
import { G } from "./state";
import { shellRuntime } from "../bridge";
import { hostOf, possessive, providerWord } from "../words";

// ---- pieces -------------------------------------------------------------------------------------------

function openOutside(url: string): void {
  // Outside addresses open only through the shell's system-browser call.
  const shell = shellRuntime() as unknown as { openURL?: (u: string) => void } | null;
  shell?.openURL?.(url);
}

function Button(p: {
  kind?: "main" | "outline" | "text";
  disabled?: boolean;
  onClick: () => void;
  id?: string;
  children: ComponentChildren;
  title?: string | undefined;
}) {
  return (
    <orvane-button
      kind={p.kind ?? "main"}
      disabled={p.disabled === true}
      id={p.id}
      title={p.title}
      onClick={() => {
        if (!p.disabled) p.onClick();
      }}
    >
      {p.children}
    </orvane-button>
  );
}

function Field(p: { id: string; label: string; required?: boolean; tip?: string; children: ComponentChildren; after?: ComponentChildren }) {
  return (
    <div class="sgn-field">
      <label for={p.id}>
        {p.label}
        {p.required && <span class="req" aria-hidden="true">*</span>}
      </label>
      {p.tip && <Tip text={p.tip} />}
      <div class="sgn-input">
        {p.children}
        {p.after}
      </div>
    </div>
  );
}

function Input(p: {
  id: string;
  value: string;
  placeholder?: string;
  readOnly?: boolean;
  mono?: boolean;
  required?: boolean;
  onInput: (v: string) => void;
  onEnter?: () => void;
}) {
  return (
    <input
      id={p.id}
      class={p.mono ? "mono" : undefined}
      value={p.value}
      placeholder={p.placeholder}
      readOnly={p.readOnly}
      disabled={G.busy}
      aria-required={p.required ? "true" : undefined}
      autoComplete="off"
      spellcheck={false}
      onInput={(e) => p.onInput((e.currentTarget as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          p.onEnter?.();
        }
      }}
    />
  );
}

// The edit that keeps the caret: store the value, update only what depends on it.
function set(fn: () => void): void {
  fn();
  redraw();
}

function DevNotice() {
  if (G.devAuth === "") return null;
  return (
    <div class="sgn-dev" role="note" data-dev-authenticator>
      <Glyph name="warning" />
      <span>{G.devAuth}</span>
    </div>
  );
}

function Steps() {
  if (!G.busy) return null;
  const words =
    G.phase === "browser"
      ? `Waiting for ${providerWord(S.issuer) || "your organization"} in your browser`
      : G.phase === "sso"
        ? "Passkey done · single sign-on next"
        : "Waiting for your passkey";
  return (
    <p class="sgn-wait" role="status" data-phase={G.phase || "passkey"}>
      <span class="spinner" aria-hidden="true" />
      {words}
    </p>
  );
}

function SignFrame(p: { heading: string; sub?: string | undefined; children?: ComponentChildren; screen: string }) {
  useEffect(() => {
    if (G.focus === "") return;
    const el = document.querySelector<HTMLElement>(G.focus);
    G.focus = "";
    el?.focus();
  });
  return (
    <div class="sgn" data-sgn={p.screen}>
      <section class="sgn-brand" aria-label="Orvane">
        <orvane-cloth />
        <div class="veil" />
        <div class="words">
          <div class="wordmark">
            <span class="mark" aria-hidden="true" dangerouslySetInnerHTML={{ __html: mark(40, "#EBE8DE") }} />
            <span>Orvane</span>
          </div>
          <div class="tagline">Your private web.</div>
        </div>
      </section>
      <main class="sgn-panel">
        <div class="body">
          <div class="eyebrow">Orvane console</div>
          <h1>{p.heading}</h1>
          {p.sub && <p class="sgn-sub">{p.sub}</p>}
          <DevNotice />
          {p.children}
        </div>
        <footer class="sgn-foot">
          <span>This device</span>
          <span class="host mono">{S.host !== "" ? S.host : "—"}</span>
        </footer>
      </main>
    </div>
  );
}

// ---- Set up this computer, I have an invite, Add a controller, Sign in as someone else ------------

function ControllerFields({ locked }: { locked: boolean }) {
  const f = G.form;
  const hosted = isHosted(f.api) && !G.more;
  return (
    <>
      {hosted ? (
        <div class="sgn-field">
          <span class="label">Controller</span>
          <Tip text={`${HOSTED_LABEL}: the Orvane hosted control service. Your own controller: More settings.`} />
          <div class="sgn-hosted">
            <span>{HOSTED_LABEL}</span>
            <Button kind="text" disabled={G.busy} onClick={() => set(() => { G.more = true; G.focus = "#sgn-api"; })}>
              More settings
            </Button>
          </div>
        </div>
      ) : (
        <Field id="sgn-api" label="Controller" required tip="The hosted service's address, or your own.">
          <Input id="sgn-api" mono value={f.api} readOnly={locked} required onInput={(v) => set(() => (G.form = typeApi(G.form, v)))} onEnter={go} />
        </Field>
      )}
      {G.more && (
        <>
          <Field id="sgn-aud" label="Controller ID" required tip="The ID your controller signs for (--aud). Your invite has it.">
            <Input id="sgn-aud" mono value={f.aud} readOnly={locked} required onInput={(v) => set(() => (G.form = typeAud(G.form, v)))} onEnter={go} />
          </Field>
          <Field id="sgn-rp" label="Passkey site" tip="Where your passkey is registered: the controller’s own address unless your invite says otherwise.">
            <Input id="sgn-rp" mono value={f.rp} readOnly={locked} onInput={(v) => set(() => (G.form = typeRp(G.form, v)))} onEnter={go} />
          </Field>
        </>
      )}
    </>
  );
}

function mode(): "setup" | "invite" | "add" | "another" {
  return G.mode === "create" ? "setup" : G.mode;
}

function go(): void {
  if (canContinue(G.form, mode(), G.busy)) void continueSetup();
}

function OrgField({ locked }: { locked: boolean }) {
  return (
    <Field id="sgn-org" label="Org" required tip="Your org’s handle or name, as your invite shows it.">
      <Input id="sgn-org" value={G.form.org} placeholder={`thistle.${REGISTRY_DOMAIN}`} readOnly={locked} required onInput={(v) => set(() => (G.form = { ...G.form, org: v }))} onEnter={go} />
    </Field>
  );
}

function SetupScreen() {
  const m = mode();
  const ok = canContinue(G.form, m, G.busy);
  if (m === "setup") {
    return (
      <SignFrame heading="Sign in" screen="setup">
        <div class="sgn-form">
          <OrgField locked={false} />
          <ControllerFields locked={false} />
        </div>
        <div class="sgn-step">
          <Glyph name="passkey" />
          <div>
            <div class="sgn-step-title">Your passkey</div>
            <div class="sgn-step-sub">{stepSub()}</div>
          </div>
          <Button id="sgn-continue" disabled={!ok} onClick={go}>
            Use your passkey
          </Button>
        </div>
        <Steps />
        <div class="sgn-links">
          <Button kind="text" disabled={G.busy} onClick={() => setMode("invite")}>
            I have an invite
          </Button>
          <Button kind="text" disabled={G.busy} onClick={() => openCreate("first")}>
            Create a new org
          </Button>
        </div>
      </SignFrame>
    );
  }
  const another = m === "another";
  const heading = m === "invite" ? "I have an invite" : m === "add" ? "Add a controller" : "Sign in as someone else";
  const sub = m === "add" ? "For an org on another controller, or one your other orgs don’t share sign-in with." : undefined;
  return (
    <SignFrame heading={heading} sub={sub} screen={m}>
      <div class="sgn-form">
        {m === "invite" && (
          <Field id="sgn-link" label="Join link" tip="The join link from your invite. It names the controller and the org. Without one, type them below.">
            <Input id="sgn-link" mono value={G.form.link} placeholder="orvane://invite?..." onInput={(v) => set(() => (G.form = { ...G.form, link: v }))} onEnter={go} />
          </Field>
        )}
        <OrgField locked={another} />
        <ControllerFields locked={another} />
      </div>
      <p class="sgn-summary">
        {another ? "A new sign-in on this computer, with its own key." : keySummary(G.form)}
        <br />
        <span class="quiet">{another ? "An Admin of the org approves it." : "The first time it signs in, an Admin of the org approves this computer."}</span>
      </p>
      <Steps />
      <div class="actions">
        <Button
          kind="outline"
          disabled={G.busy}
          onClick={() => {
            if (m === "invite") setMode("setup");
            else if (G.addFrom === "app") {
              S.sgn = null;
              redraw();
            } else {
              S.sgn = "signin";
              G.r1.open = m === "add";
              redraw();
            }
          }}
        >
          {m === "invite" ? "Back" : "Cancel"}
        </Button>
        <Button id="sgn-continue" disabled={!ok} onClick={go}>
          Continue
        </Button>
      </div>
    </SignFrame>
  );
}

// ---- Create your org -----------------------------------------------------------------------------------

function CreateForm() {
  const o = G.orgNew;
  if (!o) return null;
  const f = o.f;
  const orgWord = f.name.trim() || "the org";
  const error = orgFormError(f);
  const legal = o.legal;
  const can = error === "" && legal !== null && legal.error === "" && o.agreed && !o.busy && !o.made;
  const upd = (x: Partial<typeof f>) => set(() => (o.f = { ...o.f, ...x }));
  const enter = () => {
    if (can) void createOrg();
  };
  const disabled = o.busy || o.made;
  const input = (id: string, key: keyof typeof f, placeholder: string, lower = false, mono = false) => (
    <input
      id={id}
      class={mono ? "mono" : undefined}
      value={f[key]}
      placeholder={placeholder}
      disabled={disabled}
      autoComplete="off"
      spellcheck={false}
      onInput={(e) => {
        const el = e.currentTarget as HTMLInputElement;
        const v = lower ? el.value.toLowerCase() : el.value;
        if (lower && v !== el.value) el.value = v;
        upd({ [key]: v });
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          enter();
        }
      }}
    />
  );
  const controller = (
    <>
        {!o.more && o.from === "first" ? (
        <div class="sgn-field">
          <span class="label">Controller</span>
          <div class="sgn-hosted">
            <span>{HOSTED_LABEL}</span>
            <Button kind="text" disabled={disabled} onClick={() => set(() => { o.more = true; G.focus = "#org-api"; })}>
              More settings
            </Button>
          </div>
        </div>
      ) : (
        <>
          <Field id="org-api" label="Controller" required>
            <input
              id="org-api"
              class="mono"
              value={f.api}
              disabled={disabled}
              autoComplete="off"
              spellcheck={false}
              onInput={(e) => upd({ api: (e.currentTarget as HTMLInputElement).value, rp: hostOf((e.currentTarget as HTMLInputElement).value) })}
              onChange={() => void readStatement()}
            />
          </Field>
          <Field id="org-aud" label="Controller ID" required>
            {input("org-aud", "aud", "", false, true)}
          </Field>
          <Field id="org-rp" label="Passkey site">
            {input("org-rp", "rp", "", false, true)}
          </Field>
        </>
      )}
    </>
  );
  // A statement that can't be read blocks the form: only the words, the controller (so another
  // address can be tried) and the way back.
  if (legal !== null && legal.error !== "") {
    return (
      <>
        <div class="notice refused" role="alert" data-legal-error>
          <Glyph name="cross" />
          <span>The sign-up statement can’t be read from this controller: {legal.error}</span>
        </div>
        <div class="sgn-form">{controller}</div>
        <div class="actions">
          <Button kind="outline" onClick={cancelCreate}>
            {o.from === "first" ? "Back" : "Cancel"}
          </Button>
        </div>
      </>
    );
  }
  return (
    <>
      <div class="sgn-form">
        <Field id="org-name" label="Org name" required>
          {input("org-name", "name", "Thistle Supply")}
        </Field>
        <Field id="org-handle" label="Handle" required tip={`${possessive(orgWord)} address. It can’t change.`} after={<span class="suffix mono">.{REGISTRY_DOMAIN}</span>}>
          {input("org-handle", "handle", "thistle", true, true)}
        </Field>
        <Field id="org-person" label="Your name" required>
          {input("org-person", "person", "")}
        </Field>
        <Field id="org-ident" label="Signs in as" required tip={`How you sign in to ${orgWord}: lowercase letters, digits, dots, dashes. It can’t change.`}>
          {input("org-ident", "ident", "", true, true)}
        </Field>
        {controller}
      </div>
      <p class="sgn-summary">
        {o.from === "first" ? firstRunSummary(f) : appSummary(f, S.org)}
        <br />
        <span class="quiet">
          2 passkey prompts · your passkey, then you approve registering {f.handle.trim() || "your-org"}
        </span>
        <Tip text="The Orvane registry anchors the org’s name, its address block and its CA. Publish names asks later, the first time a public name needs it." />
      </p>
      <Statement />
      {o.busy && (
        <p class="sgn-wait" role="status">
          <span class="spinner" aria-hidden="true" />
          {creatingLine()}
        </p>
      )}
      <div class="actions">
        <Button kind="outline" disabled={o.busy} onClick={cancelCreate}>
          {o.from === "first" ? "Back" : "Cancel"}
        </Button>
        <Button id="org-create" disabled={!can} title={error !== "" ? error : undefined} onClick={enter}>
          Create organization
        </Button>
      </div>
    </>
  );
}

function Statement() {
  const o = G.orgNew;
  if (!o) return null;
  const legal = o.legal;
  if (legal === null) {
    return (
      <p class="sgn-legal quiet" role="status">
        <span class="spinner" aria-hidden="true" /> Reading the sign-up statement…
      </p>
    );
  }
  if (legal.error !== "") {
    return (
      <div class="notice refused" role="alert" data-legal-error>
        <Glyph name="cross" />
        <span>The sign-up statement can’t be read from this controller: {legal.error}</span>
      </div>
    );
  }
  const pieces = statementPieces(legal.statement, statementOrg(o.f), legal.texts);
  return (
    <label class="sgn-legal">
      <input
        type="checkbox"
        id="org-agree"
        checked={o.agreed}
        disabled={o.busy || o.made}
        onChange={(e) => set(() => (o.agreed = (e.currentTarget as HTMLInputElement).checked))}
      />
      <span>
        {pieces.map((p, i) =>
          p.kind === "text" ? (
            <span key={i}>{p.text}</span>
          ) : p.kind === "org" ? (
            <strong key={i}>{p.text}</strong>
          ) : (
            <a
              key={i}
              href={p.url}
              onClick={(e) => {
                e.preventDefault();
                openOutside(p.url);
              }}
            >
              {p.text}
            </a>
          ),
        )}
      </span>
    </label>
  );
}

function CreateScreen() {
  return (
    <SignFrame heading="Create your org" screen="create">
      <CreateForm />
    </SignFrame>
  );
}

// The Ctrl O form over the console: the same fields in a dialog card.
export function CreateOrgDialog() {
  const o = G.orgNew;
  if (!o || o.from !== "app") return null;
  return (
    <div class="scrim sgn-scrim">
      <div class="card sgn-dialog" role="dialog" aria-modal="true" aria-labelledby="org-title">
        <h2 id="org-title">Create an org</h2>
        <p class="quiet">It joins Ctrl O as its own sign-in. The controller, your name and sign-in are filled in from here; change any of them.</p>
        <CreateForm />
      </div>
    </div>
  );
}

// ---- Sign in -------------------------------------------------------------------------------------------

function Saved({ me }: { me: SavedMe | null }) {
  const list = G.r1.list;
  const cur = list.find((p) => p.current) ?? null;
  const name = cur ? shownName(cur, me) : S.org;
  const b = badge(name, cur ? list.indexOf(cur) : 0);
  return (
    <div class="sgn-saved">
      <div class="sgn-eyebrow2">Signing in to</div>
      <div class="sgn-row current">
        <span class={`badge badge-${b.colour}`} aria-hidden="true">
          {b.letter}
        </span>
        <span class="who">
          <span class="name">{name}</span>
          <span class="line mono">{cur ? secondLine(cur, me) : S.org}</span>
        </span>
        <Button
          kind="text"
          disabled={G.busy}
          onClick={() => set(() => (G.r1.open = !G.r1.open))}
          title="Change"
        >
          Change <Glyph name="chevron-down" />
        </Button>
      </div>
      {G.r1.open && (
        <div class="sgn-menu" role="group" aria-label="Saved on this computer">
          <div class="sgn-eyebrow2">Saved on this computer</div>
          {list.map((p, i) => {
            const n = shownName(p, me);
            const bb = badge(n, i);
            const tag = savedTag(p, i);
            return (
              <button
                type="button"
                aria-current={p.current ? "true" : undefined}
                class={`sgn-row${p.current ? " picked" : ""}`}
                key={p.file || `cur-${i}`}
                onClick={() => void pickProfile(p.file, p.current)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") set(() => (G.r1.open = false));
                }}
              >
                <span class={`badge badge-${bb.colour}`} aria-hidden="true">
                  {bb.letter}
                </span>
                <span class="who">
                  <span class="name">{n}</span>
                  <span class="line mono">{secondLine(p, me)}</span>
                </span>
                {tag !== "" && <span class="tag">{tag}</span>}
              </button>
            );
          })}
          <button type="button" class="sgn-row add" onClick={() => setMode("add")}>
            <span class="badge badge-plus" aria-hidden="true">
              <Glyph name="plus" />
            </span>
            <span class="who">
              <span class="name">Add a controller</span>
              <span class="line">another org’s address and org</span>
            </span>
          </button>
        </div>
      )}
    </div>
  );
}

function SignInScreen() {
  const cur = G.r1.list.find((p) => p.current) ?? null;
  const me: SavedMe | null = null;
  const name = cur ? shownName(cur, me) : S.org;
  const provider = providerWord(S.issuer);
  const dim = G.r1.open ? " dim" : "";
  const sso = S.issuer !== "";
  return (
    <SignFrame heading="Sign in" screen="signin">
      <Saved me={me} />
      <div class={`sgn-steps${dim}`} inert={G.r1.open}>
        {G.notInOrg ? (
          <div class="sgn-notinorg" role="alert">
            <p>
              <strong>That passkey isn’t for {name}.</strong>
            </p>
            <p>Use your own {name} passkey, or change to the org that passkey is for.</p>
            <Button id="sgn-signin" onClick={() => void signIn(sso)} disabled={G.busy}>
              Use your passkey again
            </Button>
          </div>
        ) : sso ? (
          <div class="sgn-step">
            {G.busy && G.phase === "passkey" ? <span class="spinner" aria-hidden="true" /> : <Glyph name="globe" />}
            <div>
              <div class="sgn-step-title">
                Single sign-on
                <Tip text={`Your passkey, then ${possessive(name)} ${provider} sign-in in your browser.`} />
              </div>
              <div class="sgn-step-sub">{provider}</div>
            </div>
            <Button id="sgn-signin" disabled={G.busy} onClick={() => void signIn(true)}>
              Use single sign-on
            </Button>
          </div>
        ) : (
          <div class="sgn-step">
            <Glyph name="passkey" />
            <div>
              <div class="sgn-step-title">Your passkey</div>
              <div class="sgn-step-sub">{stepSub()}</div>
            </div>
            <Button id="sgn-signin" disabled={G.busy} onClick={() => void signIn(false)}>
              Use your passkey
            </Button>
          </div>
        )}
        <Steps />
        {cur && (
          <div class="sgn-links">
            <Button kind="text" disabled={G.busy} onClick={() => setMode("another")}>
              Sign in as someone else
            </Button>
          </div>
        )}
      </div>
    </SignFrame>
  );
}

// ---- Join ----------------------------------------------------------------------------------------------

function Row({ k, children, tip }: { k: string; children: ComponentChildren; tip?: string }) {
  return (
    <>
      <dt>{k}</dt>
      <dd>
        {children}
        {tip && <Tip text={tip} />}
      </dd>
    </>
  );
}

function signInWord(c: JoinCard): string {
  return c.sso !== "" ? `${providerWord(c.sso)}, then passkey` : "Passkey";
}

function JoinScreen() {
  const c = G.card;
  if (!c) return null;
  const org = orgOf(c);
  const v2 = c.role !== "";
  const can = canJoin(c, G.name, G.busy);
  const go = () => {
    if (can) void join();
  };
  const nr = nameRow(c);
  const comp = computerRow(c);
  return (
    <SignFrame heading={`Join ${org}`} screen="join">
      <dl class="rows sgn-card">
        <Row k="Controller">
          <span class="mono">{hostOf(c.control)}</span>
        </Row>
        <Row k="Org">{org}</Row>
        {v2 && (
          <Row k="You’ll join as" tip={`From your invite. An Admin of ${org} chose it.`}>
            {roleWord(c.role)}
          </Row>
        )}
        {v2 ? (
          <Row k="Your name" {...(nr.kind === "person" ? { tip: nr.tip } : {})}>
            <span class={nr.kind === "nobody" ? "refused-text" : undefined}>{nr.value}</span>
          </Row>
        ) : null}
        <Row k="Sign-in">{signInWord(c)}</Row>
        {v2 &&
          (c.command !== "" ? (
            <Row k="Your computer">
              <span class="mono wrap">{c.command}</span> <Copy value={c.command} what="the command" />
            </Row>
          ) : (
            <Row k="This computer" tip={comp.tip}>
              <span class="mono">{c.computer}</span> · {comp.state}
              {comp.extra !== "" && <span class="quiet"> · {comp.extra}</span>}
            </Row>
          ))}
      </dl>
      {!v2 && (
        <div class="sgn-form">
          <Field id="jn-name" label="Your name" required>
            <Input id="jn-name" value={G.name} required onInput={(v) => set(() => (G.name = v))} onEnter={go} />
          </Field>
        </div>
      )}
      <p class="sgn-summary">
        {joinSummary(c)}
        {!v2 && <Tip text="A new key in this computer’s TPM and a passkey for the org. An Admin of the org approves this computer." />}
      </p>
      {G.busy && (
        <p class="sgn-wait" role="status">
          <span class="spinner" aria-hidden="true" />
          {G.phase === "browser" ? `Waiting for ${providerWord(c.sso) || "your organization"} in your browser` : creatingLine()}
        </p>
      )}
      <div class="actions">
        <Button kind="outline" disabled={G.busy} onClick={cancelJoin}>
          Cancel
        </Button>
        <Button id="jn-join" disabled={!can} onClick={go}>
          Join
        </Button>
      </div>
    </SignFrame>
  );
}

function JoinWaitScreen() {
  const w = G.jnWait;
  if (!w) return null;
  return (
    <SignFrame heading="Waiting for an Owner" screen="jn-wait">
      <dl class="rows sgn-card">
        <Row k="Org">{w.org}</Row>
        <Row k="Role">{roleWord(w.role)}</Row>
        <Row k="Hash" tip="Another Owner approves you. They check this hash against their approval.">
          <span class="mono wrap" data-hash>
            {w.hash}
          </span>{" "}
          {w.hash !== "" && <Copy value={w.hash} what="the hash" />}
        </Row>
      </dl>
      <div class="actions">
        <Button id="jn-done" onClick={() => void joinWaitDone()}>
          Done
        </Button>
      </div>
    </SignFrame>
  );
}

// ---- The screen for S.sgn ------------------------------------------------------------------------------

export function SigninScreen() {
  switch (S.sgn) {
    case "r1-setup":
      return G.mode === "create" && G.orgNew ? <CreateScreen /> : <SetupScreen />;
    case "signin":
      return <SignInScreen />;
    case "r1-join":
      return <JoinScreen />;
    case "r1-jn-wait":
      return <JoinWaitScreen />;
    default:
      return null;
  }
}

// The sign-in's own steps on the Session ended card.
export function EndedSteps() {
  const sso = S.issuer !== "";
  const provider = providerWord(S.issuer);
  return (
    <div class="sgn-ended-steps">
      <div class="sgn-step">
        {sso ? <Glyph name="globe" /> : <Glyph name="passkey" />}
        <div>
          <div class="sgn-step-title">{sso ? "Single sign-on" : "Your passkey"}</div>
          <div class="sgn-step-sub">{sso ? provider : stepSub()}</div>
        </div>
        <Button id="sgn-signin" disabled={G.busy} onClick={() => void signIn(sso)}>
          {sso ? "Use single sign-on" : "Use your passkey"}
        </Button>
      </div>
      <Steps />
    </div>
  );
}
