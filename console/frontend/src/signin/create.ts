// Create an org: the form's checks, the sign-up statement as drawn, and the answer to Create.
import { isRecord } from "./rules";
import { hostOf, possessive } from "../words";
import { REGISTRY_DOMAIN } from "./settings";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

export interface OrgForm {
  name: string;
  handle: string;
  person: string;
  ident: string;
  api: string;
  aud: string;
  rp: string;
}

export const IDENT = /^[a-z0-9][a-z0-9._-]{1,62}$/;

// Why Create organization is off, or "" when it may run.
export function orgFormError(f: OrgForm): string {
  if (f.name.trim() === "") return "the org name is required";
  if (f.handle.trim() === "") return "a handle is required";
  if (f.person.trim() === "") return "your name is required";
  if (f.ident.trim() === "") return "how you sign in is required";
  if (f.api.trim() === "") return "a controller is required";
  if (f.aud.trim() === "") return "a Controller ID is required";
  if (!IDENT.test(f.ident)) return "how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores";
  return "";
}

export interface LegalText {
  id: string;
  title: string;
  version: string;
  sha256: string;
  url: string;
}

export interface Legal {
  statement: string;
  texts: LegalText[];
  error: string;
}

export function readLegal(v: unknown): Legal {
  const r = isRecord(v) ? v : {};
  const texts = Array.isArray(r["texts"])
    ? r["texts"].filter(isRecord).map((t) => ({
        id: str(t["id"]),
        title: str(t["title"]),
        version: str(t["version"]),
        sha256: str(t["sha256"]),
        url: str(t["url"]),
      }))
    : [];
  const error = isRecord(v) ? str(r["error"]) : "the sign-up statement's answer was not a record";
  return { statement: str(r["statement"]), texts, error };
}

export type Piece = { kind: "text"; text: string } | { kind: "org"; text: string } | { kind: "link"; text: string; url: string };

function httpsUrl(u: string): boolean {
  try {
    return new URL(u).protocol === "https:";
  } catch {
    return false;
  }
}

// The statement as drawn: "{org name}" in bold with the org typed, and each text's title a link
// to its HTTPS address where it occurs.
export function statementPieces(statement: string, orgName: string, texts: readonly LegalText[]): Piece[] {
  const out: Piece[] = [];
  const links = texts.filter((t) => t.title !== "" && httpsUrl(t.url));
  const parts = statement.split("{org name}");
  parts.forEach((part, i) => {
    if (i > 0) out.push({ kind: "org", text: orgName });
    let rest = part;
    while (rest !== "") {
      let best: { at: number; t: LegalText } | null = null;
      for (const t of links) {
        const at = rest.indexOf(t.title);
        if (at >= 0 && (best === null || at < best.at || (at === best.at && t.title.length > best.t.title.length))) best = { at, t };
      }
      if (!best) {
        out.push({ kind: "text", text: rest });
        break;
      }
      if (best.at > 0) out.push({ kind: "text", text: rest.slice(0, best.at) });
      out.push({ kind: "link", text: best.t.title, url: best.t.url });
      rest = rest.slice(best.at + best.t.title.length);
    }
  });
  return out;
}

// The org's name as the statement shows it.
export function statementOrg(f: OrgForm): string {
  return f.name.trim() || f.handle.trim() || "your org";
}

export function firstRunSummary(f: OrgForm): string {
  return `You’ll save a passkey for ${f.handle.trim() || "your-org"}.${REGISTRY_DOMAIN}.`;
}

export function appSummary(f: OrgForm, currentOrgName: string): string {
  return `A new passkey on this computer, apart from ${possessive(currentOrgName)}: ${f.name.trim() || "the new org"} gets its own Owner sign-in.`;
}

export function controllerLine(api: string): string {
  return hostOf(api);
}

// What Create organization's answer leads to.
export type AfterCreate =
  | { kind: "refused"; toast: string; reread: boolean }
  | { kind: "use-error"; toast: string }
  | { kind: "made"; label: string; approval: string; registerError: string };

export function afterCreate(v: unknown, f: OrgForm): AfterCreate {
  const r = isRecord(v) ? v : {};
  if (r["ok"] !== true) {
    const words = str(r["error"]);
    return { kind: "refused", toast: words !== "" ? words : "refused", reread: words.includes("terms changed") };
  }
  const useError = str(r["use_error"]);
  if (useError !== "") {
    const who = f.name.trim() || f.handle.trim();
    return { kind: "use-error", toast: `${who} is created, but this window couldn't open its sign-in: ${useError}. Restart the console to sign in to it.` };
  }
  return {
    kind: "made",
    label: str(r["org_label"]) || f.handle.trim(),
    approval: str(r["register"]),
    registerError: str(r["register_error"]),
  };
}

export function passkeyNote(label: string): string {
  return `If you saved this passkey in Bitwarden or another passkey manager, rename the item to “Orvane Owner · ${label}”: it is named after the site.`;
}

export function registerNote(handle: string, reason: string, fromApp: boolean): string {
  return fromApp
    ? `Registering ${handle} didn’t finish: ${reason}. Set up in its Needs you asks again.`
    : `Registering ${handle} didn’t start: ${reason}. Set up in Needs you asks again.`;
}
