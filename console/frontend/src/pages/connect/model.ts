// Connect's words and the agent's answers read into plain records. Pure.
import { possessive } from "../../words";

// One org as the agent reports it.
export interface AgentOrg {
  handle: string;
  org_id?: string;
  state: string;
  approval?: string;
  mint?: string;
  not_after?: string;
  remaining_s?: number;
  networks?: string[];
}

function rec(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function toAgentOrg(v: unknown): AgentOrg | null {
  const r = rec(v);
  if (!r || str(r["handle"]) === "") return null;
  const o: AgentOrg = { handle: str(r["handle"]), state: str(r["state"]) };
  for (const k of ["org_id", "approval", "mint", "not_after"] as const) if (str(r[k]) !== "") o[k] = str(r[k]);
  if (typeof r["remaining_s"] === "number" && Number.isFinite(r["remaining_s"])) o.remaining_s = r["remaining_s"];
  if (Array.isArray(r["networks"])) o.networks = (r["networks"] as unknown[]).map(str).filter((n) => n !== "");
  return o;
}

// The agent's answer to TechRun: {"org"} and {"orgs"} as it gave them.
export function answerOrg(result: unknown): AgentOrg | null {
  return toAgentOrg(rec(result)?.["org"]);
}
export function answerOrgs(result: unknown): AgentOrg[] {
  const list = rec(result)?.["orgs"];
  return Array.isArray(list) ? list.map(toAgentOrg).filter((o): o is AgentOrg => o !== null) : [];
}

// This org's record: the one whose handle is the window's org or the org's handle.
export function orgRecord(orgs: AgentOrg[], handles: string[]): AgentOrg | null {
  const want = handles.filter((h) => h !== "");
  return orgs.find((o) => want.includes(o.handle)) ?? null;
}

export const HOURS = [1, 2, 4, 8, 10] as const;
export const DEFAULT_HOURS = 4;

export function hoursWords(h: number): string {
  return `${h} ${h === 1 ? "hour" : "hours"}`;
}

// "Acme · 4 hours “fixing the printer”"
export function connectSummary(name: string, hours: number, reason: string): string {
  const r = reason.trim();
  return `${name} · ${hoursWords(hours)}${r !== "" ? ` \u201c${r}\u201d` : ""}`;
}

// The Hello card's line: "4 hours as a tech · “reason”", or with no reason given.
export function helloLine(hours: number, reason: string): string {
  const r = reason.trim();
  return `${hoursWords(hours)} as a tech \u00b7 ${r !== "" ? `\u201c${r}\u201d` : "with no reason given"}`;
}

// Time left until an end time: "3 h 59 m", "59 m", "0 m" once passed or unreadable.
export function leftWords(notAfter: string, now: number): string {
  const t = Date.parse(notAfter);
  const ms = Number.isFinite(t) ? Math.max(0, t - now) : 0;
  const mins = Math.floor(ms / 60_000);
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  return h > 0 ? `${h} h ${m} m` : `${m} m`;
}

// Whether a tunnel is still up at now (an end time that can't be read counts as ended).
export function tunnelLive(notAfter: string | undefined, now: number): boolean {
  const t = Date.parse(notAfter ?? "");
  return Number.isFinite(t) && t > now;
}

export interface Card {
  title: string;
  text: string;
  foot?: string;
  // The foot's button that opens the agent's download page in the system browser.
  getAgent?: { label: string; tip: string };
  stay?: boolean;
  ok?: boolean;
}

export const GET_AGENT_TIP =
  "Needs Orvane Agent 2.0.32 or newer, installed on Windows. A computer set up before 2.0.32 needs one install of the current agent.";

// The card a refusal of the agent shows, by its code; the agent's own words for any other.
export function refusalCard(code: string, message: string, orgName: string): Card {
  switch (code) {
    case "overlap":
      return {
        title: "Can\u2019t connect",
        text: `${possessive(orgName)} network overlaps a network this computer is on. Disconnect from the other network first.`,
      };
    case "agent_unreachable":
      return {
        title: "Orvane\u2019s agent isn\u2019t running",
        text: "Its service isn\u2019t answering. Start it or restart, then connect again.",
      };
    case "agent_too_old":
      return {
        title: "Orvane\u2019s agent is too old",
        text: "Connecting from the console needs agent 2.0.8 or newer. Update it, then connect again.",
      };
    case "no_agent":
      return {
        title: "Orvane\u2019s agent isn\u2019t on this computer",
        text: "Connecting to a network needs the agent. Install it, then connect again.",
      };
    case "not_home_approved":
      return {
        title: "This computer isn\u2019t approved yet",
        text: "Register it once in your home org (switch to it, then Ctrl K T). After that it connects here and in every org where you are a tech.",
      };
    case "hand_off":
      return {
        title: "Opening Orvane Agent",
        text: "Continues in Orvane Agent on this computer.",
        foot: "Didn\u2019t open?",
        getAgent: { label: "Get Orvane Agent", tip: GET_AGENT_TIP },
        stay: true,
        ok: true,
      };
    default:
      return { title: "Can\u2019t connect", text: message !== "" ? message : code };
  }
}

// What a mint's answer asks for next.
export type MintOutcome =
  | { kind: "up"; org: AgentOrg }
  | { kind: "wait"; approval: string }
  | { kind: "register" }
  | { kind: "card"; code: string; message: string };

export function mintOutcome(r: { ok: boolean; code?: string; error?: string; result?: unknown }): MintOutcome {
  if (!r.ok) {
    const code = r.code ?? "";
    if (code === "not_registered") return { kind: "register" };
    return { kind: "card", code, message: r.error ?? "" };
  }
  const o = answerOrg(r.result);
  if (o?.state === "up") return { kind: "up", org: o };
  if (o?.state === "pending_approval") return { kind: "wait", approval: o.approval ?? "" };
  return { kind: "card", code: "unexpected", message: "the agent gave an unexpected answer" };
}

export type RegisterOutcome =
  | { kind: "active" }
  | { kind: "registered"; approval: string }
  | { kind: "card"; code: string; message: string };

export function registerOutcome(r: { ok: boolean; code?: string; error?: string; result?: unknown }): RegisterOutcome {
  if (!r.ok) return { kind: "card", code: r.code ?? "", message: r.error ?? "" };
  const o = answerOrg(r.result);
  if (o?.state === "active") return { kind: "active" };
  if (o?.state === "pending_approval") return { kind: "registered", approval: o.approval ?? "" };
  return { kind: "card", code: "unexpected", message: "the agent gave an unexpected answer" };
}
