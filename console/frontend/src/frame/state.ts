// The window state: one plain record every frame is drawn from. Pages add their own fields
// beside these (each keeps them in its own module and resets them through its page record).

// One history row, or a run's answer (an Entry with the result and an approval id).
export interface Entry {
  command: string;
  ok: boolean;
  code?: string;
  error?: string;
  exit: number;
  summary?: string;
  ms: number;
  at: string;
  admin_device?: string;
}
export interface Result extends Entry {
  result?: unknown;
  approval?: string;
}
export interface Preview {
  command: string;
  error?: string;
}
export interface Flag {
  name: string;
  value?: string;
  empty?: boolean;
}

// An Owner approval prompt as the core rebuilds it.
export interface OwnerPrompt {
  id: string;
  purpose?: string;
  command?: string;
  not_after?: string;
  statements?: { what: string; kind?: string; fields?: ([string, string] | { key: string; value: string })[] | Record<string, string> }[];
  error?: string;
}

export interface Running {
  command: string;
  passkey?: boolean;
  hello?: boolean;
  browser?: string; // the issuer the step-up or sign-in waits on in the browser
  writes?: number;
  of?: string;
}

// A button in a toast's foot row: its words, an optional ⓘ beside it, and what it does.
export interface ToastAct {
  label: string;
  tip?: string;
  act: string; // its data-toast-act, naming it in the page
  run: () => void;
}

// A toast: a plain refusal text, a drawn card, or a batch's results (drawn by the page).
export type Toast =
  | string
  | {
      title: string;
      html?: string;
      text?: string;
      foot?: string;
      acts?: ToastAct[];
      ok?: boolean;
      warn?: boolean;
      info?: boolean;
      stay?: boolean;
      batch?: unknown;
    };

export interface Dialog {
  op: string;
  // card: the passkey card; form: a form; notice: the command-line notice; owner: an Owner
  // approval; shown: a shown-once card (drawn by its page through body).
  kind: "card" | "form" | "notice" | "owner" | "shown";
  dev?: string;
  label?: string;
  title: string;
  what?: string; // what the action does, after the org's name
  hint?: string;
  button: string;
  form?: boolean;
  f: Record<string, unknown>;
  value?: string;
  command: string;
  error: string;
  why?: string;
  queued?: boolean;
  of?: string;
  writes?: number; // a batch card's number of writes, for the strip
  strip?: boolean;
  until?: string;
  owner?: OwnerPrompt | null;
  dry?: Result | null;
  dryKey?: string;
  browser?: string; // the step-up's SSO re-check waits in the browser: nothing in the card runs
  raise?: string; // a page's own rule raising the role the row needs
  own?: string; // a page's own title when the role refuses
  // The flags the op runs with, from the dialog's fields.
  flags?: (d: Dialog) => Flag[];
  // A page's own checks: an error in the window's words, or "".
  check?: (d: Dialog) => string;
  // What must come first before the form can run (its fields held), or "": wins over every
  // other error.
  hold?: (d: Dialog) => string;
  // Draws the form's fields and anything else the page puts on the card.
  body?: (d: Dialog) => unknown;
  // The live summary line of a form.
  summary?: (d: Dialog) => string;
  // The form becomes its passkey card before anything runs.
  passkeyFirst?: boolean;
  // The page's after-write step; gets the answer (never a moved one).
  after?: (r: Result, d: Dialog) => void | Promise<void>;
  // A page's own confirm path in place of Run (owner approvals, multi-step flows).
  confirm?: (d: Dialog) => Promise<Result | null>;
  // Where the keyboard goes back to when the card goes (a CSS selector).
  opener?: string;
  // The words of the button that leaves the card ("Cancel" unless a flow names it) and what
  // leaving it does besides closing.
  cancel?: string;
  onCancel?: () => void;
}

export interface Refresh {
  minimised: boolean;
  fails: number; // unreachable reads in a row
  nextAt: number; // epoch ms of the next timed read while backing off, 0 none
  stopped: Record<string, boolean>; // pages whose last read was refused or threw
  held: boolean; // a redraw held back while a field had the keyboard
  reading: boolean; // a timed or lever read in flight
}

export interface MeOrg {
  org?: string;
  handle?: string;
  name?: string;
  display_name?: string;
  registry?: string;
  registry_state?: string;
  role?: string;
  roles?: string[];
  admin_device?: string | { status?: string; kid?: string; name?: string };
  need?: unknown;
  write_window?: unknown;
}

export interface State {
  org: string;
  host: string;
  version: string;
  roles: Record<string, string> | null;
  batch: Record<string, boolean>;
  exempt: Record<string, boolean>;
  reads: Record<string, boolean>;
  me: MeOrg | null;
  sgnMe: Record<string, unknown> | null;
  page: string;
  prev: string;
  menu: string | null;
  dlg: Dialog | null;
  running: Running | null;
  last: Result | null;
  toast: Toast | null;
  loadedAt: string;
  pick: string[];
  pickAt: string;
  find: string;
  finds: Record<string, string>;
  cliFilter: "all" | "org" | "refused";
  sgn: "signin" | "loading" | "r1-setup" | "r1-join" | "r1-jn-wait" | null;
  sgnEnded: "" | "session_idle" | "session_expired" | "session_revoked" | "ended";
  sgnSw: { q: string; hi: number; rm: string; add: string } | null;
  sgnGen: number;
  sgnEpoch: number;
  sgnLoads: number;
  sgnFetch: boolean;
  swr: unknown;
  srch: { q: string; cur: number } | null;
  rf: Refresh;
  whoami: Record<string, unknown> | null;
  whoamiAt: string;
  devWait: boolean;
  dz: Record<string, unknown>;
  // Start's other answers the frame keeps: the SSO issuer and the control plane's answer time.
  issuer: string;
  ms: number | null;
  startError: string;
  noProfile: boolean;
  // When each page last read successfully (ISO time), for timers and freshness.
  readAt: Record<string, string>;
  // A timed page's own alert: the last read found control unreachable.
  unreachable: boolean;
  // The loading screen's progress.
  fetched: boolean;
}

export function freshRefresh(minimised = false): Refresh {
  return { minimised, fails: 0, nextAt: 0, stopped: {}, held: false, reading: false };
}

export function freshState(): State {
  return {
    org: "",
    host: "",
    version: "",
    roles: null,
    batch: {},
    exempt: {},
    reads: {},
    me: null,
    sgnMe: null,
    page: "overview",
    prev: "overview",
    menu: null,
    dlg: null,
    running: null,
    last: null,
    toast: null,
    loadedAt: "",
    pick: [],
    pickAt: "",
    find: "",
    finds: {},
    cliFilter: "all",
    sgn: "loading",
    sgnEnded: "",
    sgnSw: null,
    sgnGen: 0,
    sgnEpoch: 0,
    sgnLoads: 0,
    sgnFetch: false,
    swr: null,
    srch: null,
    rf: freshRefresh(),
    whoami: null,
    whoamiAt: "",
    devWait: false,
    dz: {},
    issuer: "",
    ms: null,
    startError: "",
    noProfile: false,
    readAt: {},
    unreachable: false,
    fetched: false,
  };
}

// The one window state.
export const S: State = freshState();

// Every change ends in one redraw; the frame installs the drawer at start. Several redraws asked
// within one turn are drawn once.
let drawer: (() => void) | null = null;
let queued = false;
export function setDrawer(fn: () => void): void {
  drawer = fn;
}
export function redraw(): void {
  if (!drawer || queued) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    drawer?.();
  });
}
// Draws now (tests and the few places that need the DOM at once).
export function redrawNow(): void {
  queued = false;
  drawer?.();
}
