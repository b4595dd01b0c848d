// The frame drawn from S: a whole-window screen, or the console (side column, page, command
// strip) with its overlays and the toast.
import { type ComponentChildren, Fragment } from "preact";

import { mark } from "../brand/draw";
import { PinView } from "../pin";
import { formatMs } from "../start";
import { type CliRow, cliRows, cliCount } from "./cli";
import { DialogView } from "./dialogs/view";
import { isBuilt, myRole, orgName, pageOf, rank, rolePlural, roleWord, fullHandle, opRole, ops, settings, ROLE_RANK } from "./pages";
import { idOf, meOrgs, notVerified, rowLine } from "./orgrows";
import { Copy, Glyph, Kbd, Tip } from "./parts";
import { PaletteView, openPalette, paletteHooks } from "./paletteview";
import { busy } from "./run";
import {
  SESSION_WORDS,
  goPage,
  otherOrgs,
  quit,
  refreshNow,
  refreshBlocked,
  sessionEnds,
  signInAgain,
  switchSignIn,
  toggleCli,
} from "./shell";
import { S } from "./state";
import { type StripState, answerState, answerWrites, codeWords, countWords, orgSuffix, runningState } from "./strip";
import { cueWords, hhmm, hhmmss, retryWords, seconds } from "./timing";
import { providerWord, timeLeft } from "../words";
import { closeToast, toastClock } from "./toast";

// Whole-window screens other helpers draw (sign-in, first run, join); the frame has plain ones.
export const screens: Record<string, () => ComponentChildren> = {};
// Hooks into Part of the window other helpers own: the org switcher and the palette.
export const frameHooks = {
  // The org switcher; the optional row key puts the highlight on that row (a new sign-in).
  openSwitcher: (_hi?: string): void => {},
  openPalette: (): void => openPalette(),
  // The open org switcher's card and keys, and the Create an org form over the console.
  switcher: null as null | (() => ComponentChildren),
  switcherKey: (_e: KeyboardEvent): boolean => false,
  orgForm: null as null | (() => ComponentChildren),
  signInSteps: null as null | (() => ComponentChildren),
  // The bands under the title bar, each drawn by its owner and absent when it doesn't apply; in
  // BAND_ORDER whenever their owners were loaded (addBand).
  bands: [] as (() => ComponentChildren)[],
};

// Top to bottom: the org's deletion, the agent's connection, this computer's approval wait.
const BAND_ORDER = ["deletion", "connect", "approval"] as const;
const bandAt: (typeof BAND_ORDER)[number][] = [];
export function addBand(name: (typeof BAND_ORDER)[number], draw: () => ComponentChildren): void {
  const rank = BAND_ORDER.indexOf(name);
  let at = bandAt.findIndex((n) => BAND_ORDER.indexOf(n) > rank);
  if (at < 0) at = bandAt.length;
  bandAt.splice(at, 0, name);
  frameHooks.bands.splice(at, 0, draw);
}

paletteHooks.commands.switch = () => frameHooks.openSwitcher();

export const MENU: { group: string; items: { id: string; label: string; glyph: string }[] }[] = [
  {
    group: "Network",
    items: [
      { id: "overview", label: "Overview", glyph: "overview" },
      { id: "devices", label: "Devices", glyph: "devices" },
      { id: "nat", label: "NAT", glyph: "nat" },
      { id: "sites", label: "Local networks", glyph: "sites" },
      { id: "firewall", label: "Firewall", glyph: "firewall" },
      { id: "tags", label: "Tags", glyph: "name" },
      { id: "control-plane", label: "Control plane", glyph: "server" },
    ],
  },
  {
    group: "People & access",
    items: [
      { id: "people", label: "People", glyph: "people" },
      { id: "approvals", label: "Approvals", glyph: "approvals" },
      { id: "join-codes", label: "Join codes", glyph: "key" },
      { id: "sharing", label: "Sharing", glyph: "sharing" },
    ],
  },
  {
    group: "Org",
    items: [
      { id: "audit", label: "Audit", glyph: "audit" },
      { id: "settings", label: "Settings", glyph: "settings" },
    ],
  },
];
// The reads that open a page, for the menu's role check (its words from the ops entry).
const PAGE_READ: Record<string, string> = { audit: "audit-query" };

export function pageLabel(id: string): string {
  for (const g of MENU) for (const i of g.items) if (i.id === id) return i.label;
  return (
    { me: "You", bug: "Report a bug", reports: "Bug reports", cli: "CLI view" } as Record<string, string>
  )[id] ?? id;
}

// ---- loading screen ------------------------------------------------------------------------

function LoadingScreen() {
  const ends = sessionEnds();
  const left = ends !== "" ? timeLeft(ends, Date.now()) : "";
  const others = otherOrgs();
  const sso = S.issuer !== "";
  return (
    <div class="sgn" data-start="ready" data-screen="loading">
      <section class="sgn-brand" aria-label="Orvane">
        <orvane-cloth key="cloth" />
        <div class="veil" />
        <div class="words">
          <div class="wordmark">
            <span class="mark" dangerouslySetInnerHTML={{ __html: mark(40, "#EBE8DE") }} />
            <span>Orvane</span>
          </div>
          <div class="tagline">Your private web.</div>
          <ul class="progress" aria-live="polite">
            {S.ms !== null && (
              <li key="reached">
                <Glyph name="check" class="tick" />
                <span>Reached control over the internet</span>
                <span class="ms">{formatMs(S.ms)}</span>
              </li>
            )}
            {S.sgnMe && (
              <li key="signed">
                <Glyph name="check" class="tick" />
                <span>
                  Signed in with your passkey{sso ? ` and ${providerWord(S.issuer, "your organization")}` : ""}
                </span>
                {left !== "" && <span class="ms">{left}</span>}
              </li>
            )}
            {S.sgnMe && (
              <li key="fetch">
                <span class="spinner" />
                <span>
                  Fetching <strong>{orgName()}</strong>
                  {others > 0 ? ` and ${others} other ${others === 1 ? "org" : "orgs"}` : ""}
                </span>
              </li>
            )}
            {!S.sgnMe && (
              <li key="wait">
                <span class="spinner" />
                <span class="skeleton" />
              </li>
            )}
          </ul>
        </div>
      </section>
      <section class="sgn-panel">
        <div class="body">
          <div class="eyebrow">Orvane console</div>
          <h1>Loading</h1>
          <dl class="rows">
            <dt>Org</dt>
            <dd class="mono">{orgName()}</dd>
          </dl>
        </div>
        <footer class="sgn-foot">
          <span>This device</span>
          <span class="host mono">{S.host !== "" ? S.host : "—"}</span>
        </footer>
      </section>
    </div>
  );
}

// The frame's own plain sign-in and setup screens, until the sign-in screens are here.
function PlainScreen() {
  const setup = S.sgn === "r1-setup";
  return (
    <div class="sgn" data-start={setup ? "no-profile" : "signed-out"} data-screen={S.sgn ?? ""}>
      <section class="sgn-brand" aria-label="Orvane">
        <orvane-cloth key="cloth" />
        <div class="veil" />
        <div class="words">
          <div class="wordmark">
            <span class="mark" dangerouslySetInnerHTML={{ __html: mark(40, "#EBE8DE") }} />
            <span>Orvane</span>
          </div>
          <div class="tagline">Your private web.</div>
        </div>
      </section>
      <section class="sgn-panel">
        <div class="body">
          <div class="eyebrow">Orvane console</div>
          <h1>{setup ? "Set up this computer" : "Sign in"}</h1>
          {S.startError !== "" && (
            <div class="notice" role="status">
              <Glyph name="info" />
              <span data-start-error>{S.startError}</span>
            </div>
          )}
          {!setup && (
            <div class="actions">
              <orvane-button kind="main" data-signin onClick={() => void signInAgain()}>
                Sign in with your passkey
              </orvane-button>
            </div>
          )}
        </div>
        <footer class="sgn-foot">
          <span>This device</span>
          <span class="host mono">{S.host !== "" ? S.host : "—"}</span>
        </footer>
      </section>
    </div>
  );
}

// ---- side column ---------------------------------------------------------------------------

function Crest() {
  const role = myRole();
  const handle = fullHandle(S.me);
  // Once me show gave the handle and a role: the switcher's second line and the role, after
  // "not verified" when the display name is the owner's own.
  const raw = meOrgs(S.sgnMe).find((e) => S.me?.org !== undefined && idOf(e) === S.me.org) ?? null;
  const line = raw ? rowLine(raw, settings.registryDomain) : handle;
  const second =
    handle !== "" && role !== "" ? `${raw && notVerified(raw) ? "not verified · " : ""}${line} · ${roleWord(role)}` : orgName();
  return (
    <button type="button" class="crest" title="Switch org (Ctrl O)" data-crest onClick={() => frameHooks.openSwitcher()}>
      <orvane-cloth key="crest-cloth" class="crest-cloth" />
      <span class="crest-words">
        <span class="crest-name" title={orgName()}>
          {orgName()} <span class="caret">▾</span>
        </span>
        <span class="crest-sub">
          <span class="crest-second">{second}</span>
          {S.sgnFetch ? (
            <span class="crest-fetch">
              <span class="spinner" /> fetching
            </span>
          ) : (
            <Kbd>Ctrl O</Kbd>
          )}
        </span>
      </span>
    </button>
  );
}

function menuRefusal(id: string): string {
  const op = PAGE_READ[id] ?? pageOf(id)?.read;
  if (!op) return "";
  const need = ops[op] ? opRole(op) : (S.roles?.[op] ?? "");
  const mine = myRole();
  if (mine === "" || need === "" || rank(mine) >= rank(need)) return "";
  const words = ops[op]?.[2] ?? "open this page";
  return `${rolePlural(need)} ${words}`;
}

function Menu() {
  return (
    <nav class="menu" aria-label="Pages">
      {MENU.map((g) => (
        <div class="menu-group" key={g.group}>
          <div class="menu-head">{g.group}</div>
          <ul>
            {g.items.map((i) => {
              const built = isBuilt(i.id);
              const why = built ? menuRefusal(i.id) : "Not here yet";
              const off = why !== "";
              const c = built && !off ? pageOf(i.id)?.count?.() : null;
              const current = S.page === i.id;
              return (
                <li key={i.id}>
                  <button
                    type="button"
                    class={`menu-item${current ? " current" : ""}`}
                    data-page={i.id}
                    aria-current={current ? "page" : undefined}
                    disabled={off}
                    title={off ? why : ""}
                    onClick={() => goPage(i.id)}
                  >
                    <Glyph name={i.glyph} />
                    <span class="menu-label">{i.label}</span>
                    {c && c.n > 0 && <span class={`count${c.attention ? " attention" : ""}`}>{c.n}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </nav>
  );
}

function MenuFoot() {
  const user = (S.sgnMe?.["user"] ?? null) as Record<string, unknown> | null;
  const name = typeof user?.["name"] === "string" ? (user["name"] as string) : "";
  const ends = sessionEnds();
  const foot = S.sgnEnded !== "" ? "Session ended" : ends !== "" ? `Signed in · ${timeLeft(ends, Date.now())}` : "Signed in";
  return (
    <button type="button" class="menu-foot" data-page="me" title="You" onClick={() => isBuilt("me") && goPage("me")}>
      <span class="foot-name">{name !== "" ? name : "You"}</span>
      <span class="foot-time">{foot}</span>
    </button>
  );
}

function Side() {
  return (
    <aside class="side">
      <Crest />
      <div class={`thread${busy() || S.sgnLoads > 0 ? " busy" : ""}`} aria-hidden="true" />
      <Menu />
      <MenuFoot />
    </aside>
  );
}

// ---- title bar and page ------------------------------------------------------------------------

function TitleBar({ id }: { id: string }) {
  const rec = pageOf(id);
  const title = rec?.title ?? pageLabel(id);
  // A switch back shows the cached copy's age (its read time is laid over the state).
  const copy = S.swr as { loadedAt?: string } | null;
  const cue = copy
    ? cueWords({ busy: false, unreachable: false, loadedAt: copy.loadedAt ?? "", now: Date.now() })
    : cueWords({ busy: busy() || S.sgnFetch, unreachable: S.unreachable, loadedAt: S.loadedAt, now: Date.now() });
  const canLoad = !!rec?.load && id !== "cli";
  return (
    <header class="titlebar">
      <div class="title-words">
        <h1 class="page-title">
          {title}
          {rec?.tip && <Tip text={rec.tip} />}
        </h1>
        <div class="crumb">{rec?.crumb ? rec.crumb() : orgName()}</div>
      </div>
      <button type="button" class="search" data-search onClick={() => frameHooks.openPalette()}>
        <Glyph name="search" />
        <span>Search or run a command</span>
        <Kbd>Ctrl K</Kbd>
      </button>
      <span class={`cue${cue.stale ? " stale" : ""}`} data-cue aria-live="off">
        {rec?.noCue ? "" : cue.text}
      </span>
      <button
        type="button"
        class="refresh"
        data-refresh
        title="Refresh (F5)"
        aria-label="Refresh (F5)"
        disabled={!canLoad}
        onClick={() => refreshNow()}
      >
        <Glyph name="refresh" />
      </button>
    </header>
  );
}

// The Can't reach control alert a list page draws over its dimmed table.
export function UnreachableAlert() {
  if (!S.unreachable) return null;
  return (
    <div class="alert" role="alert" data-unreachable>
      <Glyph name="warning" />
      <span>
        <strong>Can’t reach control</strong> · showing data as of {hhmm(S.loadedAt)}
        <span data-retry>{S.rf.nextAt > 0 ? ` · retrying in ${retryWords(S.rf.nextAt - Date.now())}` : ""}</span>
      </span>
      <orvane-button kind="text" data-retry-now onClick={() => refreshNow()}>
        Retry now
      </orvane-button>
    </div>
  );
}

function NotHere({ id }: { id: string }) {
  return (
    <div class="page-body not-here" data-not-here={id}>
      <p class="quiet">{pageLabel(id)} isn’t here yet.</p>
    </div>
  );
}

function PageArea() {
  const id = S.page;
  if (id === "cli") return <CliView />;
  const rec = pageOf(id);
  return (
    <main class="page" data-page-id={id} aria-label={pageLabel(id)}>
      <TitleBar id={id} />
      {frameHooks.bands.map((band, i) => (
        <Fragment key={i}>{band()}</Fragment>
      ))}
      {rec?.view ? rec.view() : <NotHere id={id} />}
    </main>
  );
}

// ---- command strip ---------------------------------------------------------------------------

interface StripLine {
  command: string;
  state: StripState;
  copy?: string;
  count?: string;
}

function counted(writes: number | undefined, of: string | undefined): { count?: string } {
  const c = countWords(writes, of);
  return c === "" ? {} : { count: c };
}

export function stripLine(): StripLine | null {
  if (S.sgnEnded !== "") return { command: "", state: { glyph: "", words: "ready", kind: "ready" } };
  const d = S.dlg;
  if (S.running) {
    return { command: S.running.command, state: runningState(S.running), ...counted(S.running.writes, S.running.of) };
  }
  if (d && d.kind === "notice") {
    return { command: d.command, state: { glyph: "", words: "runs in your terminal", kind: "notice" }, copy: d.command };
  }
  if (d && d.strip !== false) {
    if (d.form) {
      return {
        command: d.command,
        state: { glyph: "", words: `ready · runs on ${d.button}`, kind: "ready" },
        copy: d.command,
        ...counted(d.writes, d.of),
      };
    }
    return {
      command: d.command,
      state: { glyph: "dot", words: "waiting for your passkey", kind: "running" },
      ...counted(d.writes, d.of),
    };
  }
  if (S.last) return { command: S.last.command, state: answerState(S.last), ...counted(answerWrites(S.last), undefined) };
  return null;
}

function Strip() {
  const line = stripLine();
  const suffix = line ? orgSuffix(line.command, S.org) : "";
  const g = line?.state.glyph ?? "";
  return (
    <footer class="strip" data-strip aria-label="Command strip">
      <span class={`strip-state ${line?.state.kind ?? "idle"}`} data-strip-state={line?.state.kind ?? "idle"}>
        {g === "dot" && <span class="dot" aria-hidden="true" />}
        {g === "tick" && <Glyph name="check" />}
        {g === "cross" && <Glyph name="cross" />}
        {g === "arrow" && <span aria-hidden="true">→</span>}
        <span class="strip-words">{line?.state.words ?? "ready"}</span>
      </span>
      <span class="strip-cmd mono" data-strip-cmd title={line ? line.command + suffix : ""}>
        {line?.command}
        {suffix !== "" && <em class="org-suffix">{suffix}</em>}
        {line?.count && <span class="strip-count">{` · ${line.count}`}</span>}
      </span>
      {line?.copy !== undefined && <Copy value={line.copy + suffix} what="the command" class="strip-copy" />}
      <span class="strip-right">
        <span class="local">
          local · <span class="mono">{S.host}</span>
          <Tip text="Every action runs a orvane command on this device; nothing runs on a Orvane server." />
        </span>
        <span class="toggle" role="group" aria-label="View">
          <button type="button" aria-pressed={S.page !== "cli"} onClick={() => S.page === "cli" && toggleCli()}>
            Console
          </button>
          <button type="button" aria-pressed={S.page === "cli"} data-cli-toggle onClick={() => S.page !== "cli" && toggleCli()}>
            CLI
          </button>
        </span>
        <Kbd>Ctrl `</Kbd>
      </span>
    </footer>
  );
}

// ---- CLI view ----------------------------------------------------------------------------------

function cliState(e: CliRow): string {
  if (e.ok) return `ok · ${seconds(e.ms)}`;
  if (e.code === "hand_off") return "→ Orvane Agent";
  return `${codeWords(e.code ?? "error")} · exit ${e.exit}`;
}

function CliView() {
  const all = cliRows();
  const refused = all.filter((e) => !e.ok && e.code !== "hand_off");
  const rows = S.cliFilter === "refused" ? refused : all;
  const newest = [...rows].reverse();
  const n = all.length;
  const first = all[0]?.at ?? "";
  const seg = (key: typeof S.cliFilter, words: string) => (
    <button
      type="button"
      class={`seg${S.cliFilter === key ? " on" : ""}`}
      aria-pressed={S.cliFilter === key}
      data-seg={key}
      onClick={() => {
        S.cliFilter = key;
        cliCount.bump();
      }}
    >
      {words}
    </button>
  );
  return (
    <main class="page cli" data-page-id="cli" aria-label="CLI view">
      <header class="titlebar">
        <div class="title-words">
          <h1 class="page-title">
            CLI view
            <Tip text="Every orvane command this app ran on this device, newest first." />
          </h1>
          <div class="crumb">
            This session · {n} {n === 1 ? "command" : "commands"}
            {first !== "" ? ` since ${hhmm(first)}` : ""} · read-only
          </div>
        </div>
        <Copy
          what="the whole session"
          value={() =>
            cliRows()
              .map((e) => e.command)
              .join("\n")
          }
        />
      </header>
      <div class="lever-band">
        <div class="segments" role="group" aria-label="Show">
          {seg("all", "All orgs")}
          {seg("org", orgName())}
          {seg("refused", `Refused ${refused.length}`)}
        </div>
      </div>
      <div class="cli-rows" data-cli-rows>
        {all.length === 0 && <p class="quiet">Nothing has run yet.</p>}
        {newest.map((e, i) => (
          <div class={`cli-row${e.ok ? "" : e.code === "hand_off" ? " handoff" : " refused"}`} key={`${e.at}-${i}`}>
            <span class="cli-time mono">{hhmmss(e.at)}</span>
            <span class="cli-org">{orgName()}</span>
            <div class="cli-cmd">
              <div class="mono">$ {e.command}</div>
              {e.ok && e.summary && <div class="cli-sub">{e.summary}</div>}
              {!e.ok && e.error && <div class="cli-sub err">{e.error}</div>}
            </div>
            <span class="cli-state">{cliState(e)}</span>
          </div>
        ))}
      </div>
    </main>
  );
}

// ---- overlays ------------------------------------------------------------------------------------

function SessionEnded() {
  return (
    <div class="scrim" data-overlay="ended">
      <div class="dialog session-ended" role="alertdialog" aria-modal="true" aria-labelledby="ended-title" tabIndex={-1}>
        <div class="dialog-seal" dangerouslySetInnerHTML={{ __html: mark(28, "currentColor") }} />
        <h2 id="ended-title">Session ended</h2>
        <p data-ended-reason>{SESSION_WORDS[S.sgnEnded] ?? SESSION_WORDS["ended"]}</p>
        {frameHooks.signInSteps ? (
          frameHooks.signInSteps()
        ) : (
          <div class="actions">
            <orvane-button kind="main" data-signin onClick={() => void signInAgain()}>
              Sign in with your passkey
            </orvane-button>
          </div>
        )}
        <div class="dialog-buttons">
          <orvane-button kind="text" data-quit onClick={() => quit()}>
            Quit
          </orvane-button>
          <orvane-button kind="outline" data-switch onClick={() => switchSignIn()}>
            Switch sign-in
          </orvane-button>
        </div>
      </div>
    </div>
  );
}

function ToastView() {
  const t = S.toast;
  if (t === null) return null;
  const card = typeof t === "string" ? { title: "Refused", text: t } : t;
  const kind = typeof t === "string" ? "refused" : t.ok ? "ok" : t.warn ? "warn" : t.info ? "info" : "refused";
  const role = kind === "ok" ? "status" : "alert";
  return (
    <div
      class={`toast ${kind}`}
      role={role}
      data-toast={kind}
      onMouseEnter={() => toastClock.hold("hover", true)}
      onMouseLeave={() => toastClock.hold("hover", false)}
      onFocusIn={() => toastClock.hold("focus", true)}
      onFocusOut={() => toastClock.hold("focus", false)}
    >
      <div class="toast-head">
        {kind === "ok" && <span class="ok-dot" aria-hidden="true" />}
        <strong class="toast-title">{card.title}</strong>
        <button type="button" class="toast-close" aria-label="Close" onClick={() => closeToast()}>
          <Glyph name="close" />
        </button>
      </div>
      {"html" in card && card.html ? (
        <div class="toast-text" dangerouslySetInnerHTML={{ __html: card.html }} />
      ) : (
        <div class="toast-text">{"text" in card ? card.text : ""}</div>
      )}
      {(("foot" in card && card.foot) || ("acts" in card && card.acts && card.acts.length > 0)) && (
        <div class="toast-foot">
          {"foot" in card && card.foot && <span>{card.foot}</span>}
          {"acts" in card &&
            card.acts?.map((a) => (
              <span key={a.act} class="toast-act">
                <orvane-button kind="text" data-toast-act={a.act} onClick={() => a.run()}>
                  {a.label}
                </orvane-button>
                {a.tip && <Tip text={a.tip} />}
              </span>
            ))}
        </div>
      )}
    </div>
  );
}

function Console() {
  const overlay =
    S.sgnEnded !== "" ? (
      <SessionEnded />
    ) : S.sgnSw && frameHooks.switcher ? (
      frameHooks.switcher()
    ) : S.dlg ? (
      <DialogView d={S.dlg} />
    ) : (
      (frameHooks.orgForm?.() ?? null)
    );
  const inert = overlay !== null;
  return (
    <div class="frame" data-frame>
      <div class="frame-body" {...(inert ? { inert: true, "aria-hidden": "true" } : {})}>
        <Side />
        <div class="main">
          <PageArea />
          <Strip />
        </div>
      </div>
      {overlay}
      <PaletteView />
    </div>
  );
}

export function App() {
  if (S.sgn === "loading") return <LoadingScreen />;
  if (S.sgn !== null) {
    const s = screens[S.sgn];
    return (
      <>
        {s ? s() : <PlainScreen />}
        <ToastView />
        <PinView />
      </>
    );
  }
  return (
    <>
      <Console />
      <ToastView />
      <PinView />
    </>
  );
}

export { refreshBlocked, ROLE_RANK };
