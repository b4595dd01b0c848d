// Running a command and reading a page. The window has at most one command of its own in
// flight; answers that come back under another generation (an org reset happened meanwhile)
// are "moved" and change nothing.
import { call } from "../bridge";
import { type Flag, type Preview, type Result, S, redraw } from "./state";
import { showToast } from "./toast";

export const SESSION_CODES = new Set(["session_idle", "session_expired", "session_revoked"]);

// The bridge as the run path sees it; tests put their own in its place.
export type Caller = <T>(method: string, ...args: unknown[]) => Promise<T>;
let bridgeCall: Caller = call;
export function setCaller(c: Caller): void {
  bridgeCall = c;
}
export function bridge<T>(method: string, ...args: unknown[]): Promise<T> {
  return bridgeCall<T>(method, ...args);
}

// Hooks the frame fills: what a session end does, and what happens to every me show answer.
export const hooks = {
  sessionEnded: (_code: string): void => {},
  dropOrgCache: (): void => {},
  meAnswer: (_r: Result): void => {},
  // After the start's (or a sign-in's) first page: the other orgs' deletion records.
  afterPage: (): Promise<void> => Promise.resolve(),
};

// What a page load saw, for the refresh: its reads' outcomes. Loads may nest; the outermost
// tracker counts every read inside it.
export interface LoadTrack {
  ok: number;
  unreachable: number;
  refused: number;
}
export const readMode: { track: LoadTrack | null; timed: boolean } = { track: null, timed: false };

// A read or command of the window in flight (a confirm queues behind it).
export const inflight = { commands: 0, reads: 0 };
export function busy(): boolean {
  return inflight.commands > 0 || inflight.reads > 0 || S.running !== null;
}

export const IDLE_POLL_MS = 50;
const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

// Waits until none of the window's own commands (and, unless reads may overlap, none of its
// reads) is in flight: a write waiting for its passkey keeps the strip, and a command asked for
// meanwhile (a fly-out's device show) starts only once it has landed.
export async function whenIdle(readsToo = true): Promise<void> {
  while (inflight.commands > 0 || (readsToo && inflight.reads > 0)) await sleep(IDLE_POLL_MS);
}
// Waits as whenIdle does and counts the caller in flight in the same turn as the last check, so
// two callers that wait together never both start.
async function claim(kind: "commands" | "reads"): Promise<void> {
  for (;;) {
    if (inflight.commands === 0 && (kind === "reads" || inflight.reads === 0)) {
      inflight[kind]++;
      return;
    }
    await sleep(IDLE_POLL_MS);
  }
}

export function movedResult(command: string): Result {
  return { command, ok: false, code: "moved", exit: 1, ms: 0, at: "" };
}

function errorResult(command: string, err: unknown): Result {
  return {
    command,
    ok: false,
    code: "error",
    error: err instanceof Error ? err.message : String(err),
    exit: 1,
    ms: 0,
    at: new Date().toISOString(),
  };
}

// The session check every answer passes.
export function sessionCheck(r: Result, isMe: boolean): void {
  if (isMe && r.ok) hooks.meAnswer(r);
  const code = r.code ?? "";
  if (code === "device_revoked" || SESSION_CODES.has(code)) hooks.dropOrgCache();
  if (SESSION_CODES.has(code)) hooks.sessionEnded(code);
}

// Control can't be reached, whichever answer found it so: the page shows its alert and its
// writing levers go grey until a read works again.
function noteUnreachable(r: Result): void {
  if (r.code === "unreachable") S.unreachable = true;
}

// The toast an answer raises: none for an answer that worked, for unreachable (the page's alert
// says it), for a moved answer or a session end (Session ended says it); a write waiting for
// someone's approval is not a refusal and says so; anything else is a refusal in control's words.
export function refusalToast(r: Result): void {
  const code = r.code ?? "";
  if (r.ok || code === "" || code === "unreachable" || code === "moved" || SESSION_CODES.has(code)) return;
  const words = r.error && r.error !== "" ? r.error : code;
  if (code === "pending") showToast({ title: "Pending", text: words, info: true });
  else showToast(words);
}

export interface RunOptions {
  quiet?: boolean; // no toast on a refusal (a page shows it its own way)
  keepStrip?: boolean; // leave the strip on the previous answer
  of?: string; // a step count, such as "1 of 3"
  dry?: boolean; // DryRun in place of Run
}

// Runs one command and gives its Result; the strip shows it running and then its answer.
export async function run(noun: string, verb: string, flags: Flag[] = [], opt: RunOptions = {}): Promise<Result> {
  return runCall(
    async () => {
      let command = `orvane ${noun} ${verb}`;
      try {
        const p = await bridge<Preview>("Preview", noun, verb, flags);
        if (p && typeof p.command === "string" && p.command !== "") command = p.command;
      } catch {
        // the run itself says what is wrong
      }
      return opt.dry ? `${command} --dry-run` : command;
    },
    () => bridge<Result>(opt.dry ? "DryRun" : "Run", noun, verb, flags),
    { ...opt, me: noun === "me" && verb === "show" },
  );
}

// The run path around any one call of the core that gives a Result (Run, DryRun, ApproveOwner,
// an agent command): the strip, the generation and epoch checks, the session check, the toast.
export async function runCall(
  line: string | (() => Promise<string>),
  go: () => Promise<Result>,
  opt: RunOptions & { me?: boolean } = {},
): Promise<Result> {
  const gen = S.sgnGen;
  const epoch = S.sgnEpoch;
  await claim("commands");
  try {
    if (gen !== S.sgnGen || epoch !== S.sgnEpoch) return movedResult(typeof line === "string" ? line : "");
    const command = typeof line === "string" ? line : await line();
    if (gen !== S.sgnGen) return movedResult(command);
    S.running = { command, ...(opt.of ? { of: opt.of } : {}) };
    redraw();
    let r: Result;
    try {
      r = await go();
    } catch (err) {
      r = errorResult(command, err);
    }
    S.running = null;
    if (gen !== S.sgnGen || epoch !== S.sgnEpoch) {
      redraw();
      return movedResult(r.command ?? command);
    }
    if (!opt.keepStrip) S.last = r;
    noteUnreachable(r);
    sessionCheck(r, opt.me === true);
    if (!opt.quiet && !opt.dry) refusalToast(r);
    redraw();
    return r;
  } finally {
    inflight.commands--;
  }
}

export interface ReadCmd {
  noun: string;
  verb: string;
  flags?: Flag[];
}

// The command words of a read set as the strip shows it.
export function readsLine(reads: ReadCmd[]): string {
  return reads.map((r) => `orvane ${r.noun} ${r.verb}`).join(" · ");
}

export interface ReadOptions {
  timed?: boolean; // a timed read: no toast, strip left on the last command when fine
  background?: boolean; // dropped after a session end too
}

// Runs several reads together and gives their answers in the order asked.
export async function runReads(reads: ReadCmd[], quiet: string[] = [], given: ReadOptions = {}): Promise<Result[]> {
  const opt: ReadOptions = { ...given, timed: given.timed ?? readMode.timed };
  const gen = S.sgnGen;
  const epoch = S.sgnEpoch;
  const line = readsLine(reads);
  await claim("reads");
  try {
    if (gen !== S.sgnGen || ((given.background || opt.timed) && epoch !== S.sgnEpoch)) {
      return reads.map((r) => movedResult(readsLine([r])));
    }
    const shown = !opt.timed;
    if (shown) {
      S.running = { command: line };
      redraw();
    }
    let answers: Result[];
    try {
      const got = await bridge<Result[]>(
        "RunReads",
        reads.map((r) => ({ noun: r.noun, verb: r.verb, flags: r.flags ?? [] })),
      );
      answers = Array.isArray(got) ? got : reads.map((r) => errorResult(`orvane ${r.noun} ${r.verb}`, "no answer"));
    } catch (err) {
      answers = reads.map((r) => errorResult(`orvane ${r.noun} ${r.verb}`, err));
    }
    if (shown && S.running?.command === line) S.running = null;
    if (gen !== S.sgnGen || ((opt.background || opt.timed) && epoch !== S.sgnEpoch)) {
      redraw();
      return answers.map((a, i) => movedResult(a?.command ?? readsLine([reads[i]!])));
    }
    const track = readMode.track;
    answers.forEach((a, i) => {
      const rd = reads[i]!;
      const key = `${rd.noun} ${rd.verb}`;
      // A quiet read's refusal is the page's own business: it doesn't stop the timer.
      if (track) {
        if (a.ok) track.ok++;
        else if (a.code === "unreachable") track.unreachable++;
        else if (a.code !== "moved" && !quiet.includes(key)) track.refused++;
      }
      if (!(opt.timed && a.ok)) S.last = a;
      noteUnreachable(a);
      sessionCheck(a, key === "me show");
      if (!opt.timed && !quiet.includes(key)) refusalToast(a);
    });
    redraw();
    return answers;
  } finally {
    inflight.reads--;
  }
}

// Wraps a page load so the switcher and the refresh stay closed until its last read is done;
// loads may nest.
export async function held<T>(load: () => Promise<T>): Promise<T> {
  S.sgnLoads++;
  try {
    return await load();
  } finally {
    S.sgnLoads--;
  }
}

// A read kept out of the history (the approval wait's background me show).
export async function peek(noun: string, verb: string, flags: Flag[] = []): Promise<Result> {
  const epoch = S.sgnEpoch;
  const gen = S.sgnGen;
  let r: Result;
  try {
    r = await bridge<Result>("Peek", noun, verb, flags);
  } catch (err) {
    r = errorResult(`orvane ${noun} ${verb}`, err);
  }
  if (gen !== S.sgnGen || epoch !== S.sgnEpoch) return movedResult(r.command);
  sessionCheck(r, noun === "me" && verb === "show");
  return r;
}
