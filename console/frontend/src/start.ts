// What the first screen makes of Start's answer. Pure: the screen draws the view.

export interface Start {
  org?: string;
  host?: string;
  roles?: Record<string, string>;
  batch?: Record<string, boolean>;
  exempt?: Record<string, boolean>;
  reads?: Record<string, boolean>;
  error?: string;
  no_profile?: boolean;
  signed_in?: boolean;
  issuer?: string;
  ms?: number;
}

export type StartView =
  | { kind: "pending" }
  | { kind: "failed"; message: string }
  | { kind: "no-profile"; host: string; error: string }
  | { kind: "signed-out"; org: string; host: string; error: string; ms: number | null }
  | { kind: "error"; org: string; host: string; error: string }
  | { kind: "ready"; org: string; host: string; ms: number | null; verbs: number };

const str = (v: unknown): string => (typeof v === "string" ? v : "");

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The order of the start-up sequence: no profile first, then not signed in, then an error.
export function viewOfStart(answer: unknown): StartView {
  if (!isRecord(answer)) return { kind: "failed", message: "the console's start answer was not a record" };
  const host = str(answer["host"]);
  const org = str(answer["org"]);
  const error = str(answer["error"]);
  const rawMs = answer["ms"];
  const ms = typeof rawMs === "number" && Number.isFinite(rawMs) && rawMs >= 0 ? rawMs : null;
  if (answer["no_profile"] === true) return { kind: "no-profile", host, error };
  if (answer["signed_in"] !== true) return { kind: "signed-out", org, host, error, ms };
  if (error !== "") return { kind: "error", org, host, error };
  const roles = isRecord(answer["roles"]) ? Object.keys(answer["roles"]).length : 0;
  return { kind: "ready", org, host, ms, verbs: roles };
}

// Whole milliseconds, with thin grouping for the thousands: "48 ms", "1 204 ms".
export function formatMs(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  return `${whole.toString().replace(/\B(?=(\d{3})+(?!\d))/g, "\u2009")} ms`;
}
