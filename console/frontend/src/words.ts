// Words the window builds from names, addresses and times, used alike by the frame, the pages and
// the sign-in screens.
import { PROVIDER_HOSTS } from "./signin/settings";

// "Acme’s", and "Cirrus’" for a name ending in s (either case).
export function possessive(name: string): string {
  return /s$/i.test(name) ? `${name}\u2019` : `${name}\u2019s`;
}

// The host of an address typed with or without its scheme; the text itself when it isn't one.
export function hostOf(api: string): string {
  const t = api.trim();
  try {
    const u = new URL(t.includes("://") ? t : `https://${t}`);
    return u.hostname.replace(/^\[|\]$/g, "");
  } catch {
    return t;
  }
}

// "Microsoft" or "Google" for their sign-in services, else the issuer's host name; for no issuer,
// the caller's word for an unknown provider ("" unless given).
export function providerWord(issuer: string, unknown = ""): string {
  if (issuer.trim() === "") return unknown;
  const host = hostOf(issuer).toLowerCase();
  for (const [h, word] of PROVIDER_HOSTS) if (host === h) return word;
  return host || unknown;
}

// Time left of a session: whole hours ("8 h"), or minutes under an hour; "" for no time.
export function timeLeft(expiresAt: string, now: number): string {
  const t = Date.parse(expiresAt);
  if (!Number.isFinite(t)) return "";
  const ms = Math.max(0, t - now);
  if (ms >= 3_600_000) return `${Math.floor(ms / 3_600_000)} h`;
  return `${Math.floor(ms / 60_000)} m`;
}
