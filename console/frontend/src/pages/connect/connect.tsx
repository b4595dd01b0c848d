// Connect to network: a tech's tunnel from this computer through the local agent. The window
// runs agent commands (TechRun) in place of control's; the agent asks for the passkey itself.
import { onEvent } from "../../bridge";
import { openDialog, setField } from "../../frame/dialogs/dialog";
import { below, gateFacts, myRole, orgName, registerPage } from "../../frame/pages";
import { Tip } from "../../frame/parts";
import { bridge, busy, held, runCall } from "../../frame/run";
import { loadMe } from "../../frame/shell";
import { type Dialog, type Preview, type Result, S, redraw } from "../../frame/state";
import { hhmm } from "../../frame/timing";
import { showToast } from "../../frame/toast";
import { addBand } from "../../frame/view";
import { AGENT_DOWNLOAD } from "../../signin/settings";
import { possessive } from "../../words";
import {
  type AgentOrg,
  DEFAULT_HOURS,
  HOURS,
  answerOrgs,
  connectSummary,
  helloLine,
  leftWords,
  mintOutcome,
  orgRecord,
  refusalCard,
  registerOutcome,
  tunnelLive,
} from "./model";

// The agent's flags as TechRun takes them.
interface TechFlags {
  org?: string;
  reason?: string;
  hours?: number;
  approval?: string;
  name?: string;
}

export interface ConnectState {
  up: AgentOrg | null; // the live tunnel
  wait: { approval: string; reason: string; hours: number } | null; // an over-limit request
  run: { reason: string; hours: number } | { name: string } | null; // what the agent is running
  why: Record<string, string>; // each tunnel's reason by its mint id (the agent doesn't keep it)
  hello: boolean; // the agent's own passkey prompt is up
}

export const cnx: ConnectState = { up: null, wait: null, run: null, why: {}, hello: false };

function resetConnect(): void {
  cnx.up = null;
  cnx.wait = null;
  cnx.run = null;
  cnx.why = {};
  cnx.hello = false;
}

// The org's handle as the agent knows it.
function handle(): string {
  return S.me?.handle ?? S.org;
}
function homeOrg(): string {
  const h = S.sgnMe?.["home_org"];
  return typeof h === "string" ? h : "";
}
function formOpen(): boolean {
  return S.dlg !== null && (S.dlg.op === "cnx-mint" || S.dlg.op === "cnx-register" || S.dlg.op === "cnx-down");
}

export function connectRefused(): string {
  if (below("tech", myRole())) return "Techs connect to network";
  if (gateFacts().deleting) return "The org is being deleted";
  return "";
}

async function tech(verb: string, flags: TechFlags): Promise<Result> {
  const line = async (): Promise<string> => {
    try {
      const p = await bridge<Preview>("TechPreview", verb, flags);
      return p.command || `orvane tech ${verb}`;
    } catch {
      return `orvane tech ${verb}`;
    }
  };
  return runCall(line, () => bridge<Result>("TechRun", verb, flags), { quiet: true });
}

function showCard(code: string, message: string): void {
  const c = refusalCard(code, message, orgName());
  showToast({
    title: c.title,
    text: c.text,
    ...(c.foot ? { foot: c.foot } : {}),
    // Outside addresses open only through the shell's system-browser call.
    ...(c.getAgent
      ? { acts: [{ label: c.getAgent.label, tip: c.getAgent.tip, act: "get-agent", run: () => void bridge("OpenURL", AGENT_DOWNLOAD).catch(() => undefined) }] }
      : {}),
    ...(c.stay ? { stay: true } : {}),
    ...(c.ok ? { info: true } : {}),
  });
}

// ---- opening -----------------------------------------------------------------------------------

// The palette's T, the Overview's lever and Connect again.
export async function openConnect(): Promise<void> {
  if (connectRefused() !== "" || busy() || S.dlg !== null || S.sgn !== null) return;
  const gen = S.sgnGen;
  const r = await held(() => tech("list", {}));
  if (r.code === "moved" || gen !== S.sgnGen) return;
  if (!r.ok) {
    showCard(r.code ?? "", r.error ?? "");
    return;
  }
  const mine = orgRecord(answerOrgs(r.result), [S.org, handle()]);
  if (mine?.state === "up") noteUp(mine);
  let home = homeOrg();
  if (!mine && home === "") {
    await loadMe();
    if (gen !== S.sgnGen) return;
    home = homeOrg();
    if (home === "") {
      showToast({ title: "Can\u2019t connect", text: "Your home org isn\u2019t known yet. Try again in a moment." });
      return;
    }
  }
  if (mine || (home !== S.org && home !== handle())) await openConnectForm();
  else await openRegisterForm();
}

function noteUp(o: AgentOrg, reason?: string): void {
  cnx.up = o;
  if (o.mint && reason !== undefined) cnx.why[o.mint] = reason;
  cnx.wait = null;
}

// ---- the forms -----------------------------------------------------------------------------------

// The form's command from TechPreview, on opening and on every keystroke; the latest wins.
let previewSeq = 0;
async function techPreview(d: Dialog, verb: string, flags: TechFlags): Promise<void> {
  const seq = ++previewSeq;
  let p: Preview;
  try {
    p = await bridge<Preview>("TechPreview", verb, flags);
  } catch (err) {
    p = { command: d.command, error: err instanceof Error ? err.message : String(err) };
  }
  if (seq !== previewSeq || S.dlg !== d) return;
  if (p.command) d.command = p.command;
  d.f["perr"] = p.error ?? "";
  d.error = d.check ? d.check(d) : "";
  redraw();
}

function mintFlags(d: Dialog): TechFlags {
  const reason = String(d.f["reason"] ?? "").trim();
  return { org: handle(), ...(reason !== "" ? { reason } : {}), hours: Number(d.f["hours"] ?? DEFAULT_HOURS) };
}

function field(d: Dialog, name: string, value: unknown, verb: string, flags: (d: Dialog) => TechFlags): void {
  setField(name, value);
  void techPreview(d, verb, flags(d));
}

function ConnectFields({ d }: { d: Dialog }) {
  const hours = Number(d.f["hours"] ?? DEFAULT_HOURS);
  return (
    <>
      <div class="field">
        <label>Org</label>
        <div class="field-value">
          {orgName()} · <span class="mono">{handle()}</span>
        </div>
      </div>
      <div class="field">
        <label for="cnx-reason">
          Reason <Tip text={`Optional. ${possessive(orgName())} Admins see it.`} />
        </label>
        <input
          id="cnx-reason"
          type="text"
          autocomplete="off"
          spellcheck={false}
          placeholder="Optional"
          value={String(d.f["reason"] ?? "")}
          onInput={(e) => field(d, "reason", e.currentTarget.value, "mint", mintFlags)}
        />
      </div>
      <div class="field">
        <span class="label" id="cnx-hours-label">
          For <Tip text="Up to 10 hours. Connecting again replaces this connection." />
        </span>
        <div class="segments" role="radiogroup" aria-labelledby="cnx-hours-label">
          {HOURS.map((h) => (
            <button
              type="button"
              role="radio"
              key={h}
              aria-checked={h === hours ? "true" : "false"}
              data-hours={h}
              class={h === hours ? "seg on" : "seg"}
              onClick={() => field(d, "hours", h, "mint", mintFlags)}
            >
              {h} h
            </button>
          ))}
        </div>
      </div>
    </>
  );
}

export async function openConnectForm(): Promise<void> {
  const d0: TechFlags = { org: handle(), hours: DEFAULT_HOURS };
  await openDialog({
    op: "cnx-mint",
    kind: "form",
    raise: "tech",
    own: "Techs connect to network",
    title: "Connect to network",
    hint: "Ctrl K T",
    button: "Connect",
    f: { reason: "", hours: DEFAULT_HOURS, perr: "" },
    command: `orvane tech mint --org ${handle()}`,
    body: (d) => <ConnectFields d={d} />,
    summary: (d) => connectSummary(orgName(), Number(d.f["hours"] ?? DEFAULT_HOURS), String(d.f["reason"] ?? "")),
    check: (d) => String(d.f["perr"] ?? ""),
    confirm: async (d) => {
      const f = mintFlags(d);
      await mint(f.reason ?? "", f.hours ?? DEFAULT_HOURS);
      return null;
    },
  });
  if (S.dlg?.op === "cnx-mint") await techPreview(S.dlg, "mint", d0);
}

// Connect (from the form, or again with the approved request's id).
async function mint(reason: string, hours: number, approval = ""): Promise<void> {
  const gen = S.sgnGen;
  cnx.run = { reason, hours };
  redraw();
  let r: Result;
  try {
    r = await tech("mint", { org: handle(), ...(reason !== "" ? { reason } : {}), hours, ...(approval !== "" ? { approval } : {}) });
  } finally {
    cnx.run = null;
    cnx.hello = false;
  }
  if (r.code === "moved" || gen !== S.sgnGen) return;
  const out = mintOutcome(r);
  if (out.kind === "up") noteUp(out.org, reason);
  else if (out.kind === "wait") cnx.wait = { approval: out.approval, reason, hours };
  else if (out.kind === "register") await openRegisterForm();
  else showCard(out.code, out.message);
  redraw();
}

function registerFlags(d: Dialog): TechFlags {
  const name = String(d.f["name"] ?? "");
  return { org: handle(), ...(name !== "" ? { name } : {}) };
}

function RegisterFields({ d }: { d: Dialog }) {
  return (
    <>
      <p class="form-lead">
        This computer isn’t a tech device for <strong>{orgName()}</strong> yet.
      </p>
      <div class="field">
        <label for="cnx-name">Device name</label>
        <input
          id="cnx-name"
          type="text"
          autocomplete="off"
          spellcheck={false}
          value={String(d.f["name"] ?? "")}
          onInput={(e) => field(d, "name", e.currentTarget.value, "register", registerFlags)}
        />
      </div>
      <div class="field">
        <label>
          Org <Tip text="From the Orvane registry." />
        </label>
        <div class="field-value mono">{handle()}</div>
      </div>
    </>
  );
}

export const REGISTER_TIP =
  "Your passkey, then your org\u2019s sign-in, then an Admin\u2019s approval. Once approved here, this computer connects to every org where you are a tech.";

export async function openRegisterForm(): Promise<void> {
  const name = S.host;
  await openDialog({
    op: "cnx-register",
    kind: "form",
    raise: "tech",
    own: "Techs connect to network",
    title: `Connect to ${orgName()}`,
    button: "Register",
    f: { name, perr: "" },
    command: `orvane tech register --org ${handle()}`,
    body: (d) => <RegisterFields d={d} />,
    summary: (d) => `Register ${String(d.f["name"] ?? "")} for ${orgName()}`,
    hint: REGISTER_TIP,
    check: (d) => (String(d.f["name"] ?? "").trim() === "" ? "Name this computer first" : String(d.f["perr"] ?? "")),
    confirm: async (d) => {
      await register(String(d.f["name"] ?? "").trim());
      return null;
    },
  });
  if (S.dlg?.op === "cnx-register") await techPreview(S.dlg, "register", registerFlags(S.dlg));
}

async function register(name: string): Promise<void> {
  if (name === "") return;
  const gen = S.sgnGen;
  cnx.run = { name };
  redraw();
  let r: Result;
  try {
    r = await tech("register", { org: handle(), name });
  } finally {
    cnx.run = null;
    cnx.hello = false;
  }
  if (r.code === "moved" || gen !== S.sgnGen) return;
  const out = registerOutcome(r);
  if (out.kind === "active") await openConnectForm();
  else if (out.kind === "registered")
    showToast({
      title: "Registered",
      text: `An Admin of ${orgName()} approves this computer next (request ${out.approval}).`,
      stay: true,
      info: true,
    });
  else showCard(out.code, out.message);
  redraw();
}

// Disconnect, from the band.
export async function openDisconnect(): Promise<void> {
  const up = cnx.up;
  if (!up || busy() || S.dlg !== null) return;
  await openDialog({
    op: "cnx-down",
    kind: "form",
    raise: "tech",
    own: "Techs connect to network",
    title: `Disconnect from ${orgName()}`,
    button: "Disconnect",
    f: { perr: "" },
    command: `orvane tech down --org ${handle()}`,
    body: () => (
      <p class="form-lead" data-cnx-down-line>
        {orgName()} · {leftWords(up.not_after ?? "", Date.now())} left · its key is deleted here
      </p>
    ),
    check: (d) => String(d.f["perr"] ?? ""),
    confirm: async () => {
      const gen = S.sgnGen;
      const r = await tech("down", { org: handle() });
      if (r.code === "moved" || gen !== S.sgnGen) return null;
      if (r.ok) cnx.up = null;
      else showCard(r.code ?? "", r.error ?? "");
      redraw();
      return null;
    },
  });
  const open = S.dlg as Dialog | null;
  if (open?.op === "cnx-down") await techPreview(open, "down", { org: handle() });
}

// ---- the band and the agent's passkey card -----------------------------------------------------

function HelloCard() {
  const run = cnx.run;
  if (!cnx.hello || !run) return null;
  const registering = "name" in run;
  return (
    <div class="scrim" data-overlay="hello">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="hello-title" data-hello>
        <h2 id="hello-title">{registering ? `Register ${run.name}` : `Connect to ${orgName()}`}</h2>
        {!registering && <p>{helloLine(run.hours, run.reason)}</p>}
        <p class="dialog-hint">
          <span class="spinner" /> Windows Hello is asking on this computer
        </p>
      </div>
    </div>
  );
}

export function ConnectBand() {
  const now = Date.now();
  if (cnx.up && !tunnelLive(cnx.up.not_after, now)) cnx.up = null;
  const deleting = gateFacts().deleting;
  const hello = <HelloCard />;
  if (cnx.wait) {
    const w = cnx.wait;
    return (
      <>
        <div class="band band-cnx wait" role="status" data-cnx-band="wait">
          <span>
            Waiting for an Admin of <strong>{orgName()}</strong>
          </span>
          <span class="quiet">over the daily limit · request {w.approval}</span>
          <span class="band-gap" />
          <orvane-button
            kind="outline"
            data-cnx-again
            disabled={deleting || busy()}
            title={deleting ? "The org is being deleted" : ""}
            onClick={() => {
              if (!deleting && !busy()) void mint(w.reason, w.hours, w.approval);
            }}
          >
            Connect when approved
          </orvane-button>
        </div>
        {hello}
      </>
    );
  }
  if (cnx.up) {
    const up = cnx.up;
    const reason = up.mint ? (cnx.why[up.mint] ?? "") : "";
    return (
      <>
        <div class="band band-cnx up" role="status" data-cnx-band="up">
          <span class="live-dot" aria-hidden="true" />
          <span>
            Connected to <strong>{orgName()}</strong>
          </span>
          <span class="quiet">
            as a tech · {leftWords(up.not_after ?? "", now)} left · until {hhmm(up.not_after ?? "")}
            {reason !== "" ? ` \u00b7 \u201c${reason}\u201d` : ""}
          </span>
          <span class="band-gap" />
          <orvane-button
            kind="text"
            data-cnx-again
            disabled={deleting}
            title={deleting ? "The org is being deleted" : ""}
            onClick={() => {
              if (!deleting) void openConnect();
            }}
          >
            Connect again
          </orvane-button>
          <orvane-button kind="outline" data-cnx-down onClick={() => void openDisconnect()}>
            Disconnect
          </orvane-button>
        </div>
        {hello}
      </>
    );
  }
  return hello;
}

// ---- events and the minute ---------------------------------------------------------------

function onTech(ev: { event?: string }): void {
  if (ev?.event !== "passkey" || !cnx.run) return;
  cnx.hello = true;
  if (S.running) S.running.hello = true;
  redraw();
}

// The band's time left moves each minute, never under a form, a command or a dialog.
const MINUTE_MS = 60_000;
function minute(): void {
  if (!cnx.up && !cnx.wait) return;
  if (S.dlg !== null || S.running !== null || busy()) return;
  redraw();
}

export function installConnect(): void {
  if (typeof window === "undefined") return;
  onEvent<{ event?: string }>("orvane:tech", onTech);
  setInterval(minute, MINUTE_MS);
  addBand("connect", () => <ConnectBand />);
  registerPage({ reset: resetConnect });
}

