// You: the signed-in person, this computer's admin device, the session with End session, the
// orgs the person belongs to, and this app's version, theme and keys (with Change PIN where this
// computer's passkey is the one in use).
import { bridge, run } from "../../frame/run";
import { openDialog } from "../../frame/dialogs/dialog";
import { settings as names } from "../../frame/pages";
import { Glyph, Kbd, Lever, Tip } from "../../frame/parts";
import { endSession, goPage } from "../../frame/shell";
import { type Result, S, redraw } from "../../frame/state";
import { type ThemeChoice, setTheme, themeChoice } from "../../frame/theme";
import { closeToast, showToast } from "../../frame/toast";
import { authenticator } from "../../passkey";
import { hoursMinutes, idleLeft, isRec, str } from "./model";
import { Panel, Row } from "./view";

// `version` is asked once; the fold of Your orgs outlives an org switch.
export const Y = { version: undefined as string | null | undefined, all: false, ended: false, pin: "" };

export function reset(): void {
  Y.ended = false;
  Y.pin = "";
}

export async function load(): Promise<void> {
  if (Y.version === undefined) {
    try {
      const v = await bridge<string>("Version");
      Y.version = typeof v === "string" && v !== "" ? v : null;
    } catch {
      Y.version = null;
    }
  }
  await run("me", "show");
  redraw();
}

function me(): Record<string, unknown> {
  return S.sgnMe ?? {};
}

export function youCrumb(): string {
  const u = me()["user"];
  return isRec(u) ? str(u["name"]) : "";
}

interface OrgLine {
  org: string;
  handle: string;
  name: string;
  role: string;
  registered: boolean;
  home: boolean;
}
function orgs(): OrgLine[] {
  const m = me();
  const home = str(m["home_org"]) || str(m["org"]);
  const list = Array.isArray(m["orgs"]) ? (m["orgs"] as unknown[]).filter(isRec) : [];
  const lines = list.map((o) => ({
    org: str(o["org"]) || str(o["id"]),
    handle: str(o["handle"]),
    name: str(o["display_name"]) || str(o["name"]),
    role: str(o["role"]),
    registered: str(o["registry_state"]) === "registered",
    home: false,
  }));
  const at = lines.findIndex((o) => o.org === home);
  if (at > 0) lines.unshift(...lines.splice(at, 1));
  if (lines[0] && (at >= 0 || home === "")) lines[0].home = at >= 0;
  return lines;
}

function sessionLeft(now: number): string {
  const s = me()["session"];
  const at = isRec(s) ? Date.parse(str(s["expires_at"])) : NaN;
  if (!Number.isFinite(at)) return "";
  return `${hoursMinutes(at - now)} left`;
}

const KEYS: [string, string][] = [
  ["Ctrl K", "Search and commands"],
  ["Ctrl F", "Find in this list"],
  ["Ctrl O", "Switch org"],
  ["T", "Connect to network"],
  ["D", "Add a device"],
  ["E", "Move a device"],
  ["N", "Add a NAT resource"],
  ["Ctrl `", "Console | CLI"],
];

export function YouView() {
  const m = me();
  const u = isRec(m["user"]) ? m["user"] : {};
  const dev = isRec(m["admin_device"]) ? m["admin_device"] : null;
  const list = orgs();
  const home = list.find((o) => o.home);
  const shown = Y.all ? list : list.slice(0, 5);
  const ended = Y.ended || S.sgnEnded !== "";
  const theme = themeChoice();
  const thisComputer = authenticator.who === "this computer's passkey";
  const idle = idleLeft(m["session"], S.whoamiAt, Date.now());
  return (
    <div class="page-body settings you" data-you>
      <div class="lever-band">
        <span class="lever-label">You</span>
        <div class="levers">
          <orvane-button kind="outline" data-you-bug onClick={() => goPage("bug")}>
            Report a bug
          </orvane-button>
        </div>
      </div>
      <div class="ov-scroll st-scroll">
        <Panel name="you" title="You">
          <Row label="Name" data="name" tip="Names don’t change." small={home ? `Home org ${home.name || home.handle}` : undefined}>
            <span>{str(u["name"]) || "\u2014"}</span>
            <span class="mono quiet">{str(u["upn"]) || str(u["id"])}</span>
          </Row>
          <Row
            label="This device"
            data="device"
            tip={home && dev?.["status"] === "approved" ? `Your admin device. Approved in ${home.name || home.handle}, it counts in every org you belong to.` : "Your admin device."}
          >
            <span class="mono">{str(dev?.["name"]) || S.host || "\u2014"}</span>
            <span class={str(dev?.["status"]) === "approved" ? "ok" : "gold"}>{str(dev?.["status"]) === "approved" ? "Approved" : str(dev?.["status"]) || "\u2014"}</span>
          </Row>
          <Row label="Session" data="session" {...(idle !== "" ? { tip: `Ends after ${idle} idle.` } : {})}>
            {ended ? (
              <span data-ended>Ended here</span>
            ) : (
              <>
                <span data-left>{sessionLeft(Date.now()) || "\u2014"}</span>
                <Lever op="session-end" kind="outline" onClick={() => endThisSession()}>
                  End session
                </Lever>
              </>
            )}
          </Row>
        </Panel>
        <Panel name="orgs" title="Your orgs" head={<span class="ov-count">{list.length}</span>}>
          <ul class={`st-orgs you-orgs${Y.all ? " all" : ""}`}>
            {shown.map((o) => (
              <li key={o.org} data-org={o.handle}>
                <span class="st-org-name">{o.name || o.handle}</span>
                <span class="mono quiet">{o.registered ? `${o.handle}.${names.registryDomain}` : o.handle}</span>
                {!o.registered && <span class="quiet">not registered</span>}
                <span class="tag">
                  {o.role}
                  {o.home ? " · home" : ""}
                </span>
              </li>
            ))}
          </ul>
          {list.length > 5 && (
            <orvane-button
              kind="text"
              data-fold
              onClick={() => {
                Y.all = !Y.all;
                redraw();
              }}
            >
              {Y.all ? "Show fewer" : `Show all ${list.length}`}
            </orvane-button>
          )}
        </Panel>
        <Panel name="app" title="This app">
          {Y.version && (
            <Row label="Version" data="version">
              <span class="mono">Orvane console {Y.version}</span>
            </Row>
          )}
          <Row label="Theme" data="theme">
            <span class="st-modes" role="group" aria-label="Theme">
              {(["light", "dark", "system"] as ThemeChoice[]).map((t) => (
                <button
                  type="button"
                  key={t}
                  class={`st-mode${theme === t ? " on" : ""}`}
                  aria-pressed={theme === t}
                  data-theme-choice={t}
                  onClick={() => {
                    setTheme(t);
                    redraw();
                  }}
                >
                  {t[0]!.toUpperCase() + t.slice(1)}
                </button>
              ))}
            </span>
          </Row>
          {thisComputer && (
            <Row label="Passkey PIN" data="pin" tip="This computer’s passkey: the PIN in use, then the new one twice.">
              <orvane-button kind="outline" data-change-pin onClick={() => void changePin()}>
                Change PIN
              </orvane-button>
              {Y.pin !== "" && <span class={Y.pin === "changed" ? "ok" : "red"}>{Y.pin === "changed" ? "Changed" : Y.pin}</span>}
            </Row>
          )}
          <div class="st-keys">
            {KEYS.map(([k, w]) => (
              <span key={k} class="st-key">
                <Kbd>{k}</Kbd> {w}
              </span>
            ))}
          </div>
        </Panel>
      </div>
      <span hidden>
        <Glyph name="me" />
        <Tip text="" />
      </span>
    </div>
  );
}

// End session: no passkey; control is told only where its verb table exempts it from step-up,
// and the console's own sign-in is dropped whatever control answered.
export function endThisSession(): void {
  void openDialog({
    op: "session-end",
    kind: "card",
    title: "End this session",
    what: "The console asks for your passkey when it opens again.",
    button: "End session",
    hint: "No passkey",
    confirm: async () => {
      let r: Result | null = null;
      if (S.exempt["session end"]) r = await run("session", "end", [], { quiet: true });
      try {
        await bridge("DropSession");
      } catch {
        // nothing held here any more
      }
      if (r && !r.ok && r.code !== "session_revoked") {
        showToast(r.error && r.error !== "" ? r.error : r.code ?? "refused");
        return r;
      }
      closeToast();
      Y.ended = true;
      endSession("ended");
      return r;
    },
  });
}

async function changePin(): Promise<void> {
  let why: string;
  try {
    why = await bridge<string>("ChangePasskeyPin");
  } catch (err) {
    why = err instanceof Error ? err.message : String(err);
  }
  Y.pin = why === "" ? "changed" : why;
  redraw();
}
