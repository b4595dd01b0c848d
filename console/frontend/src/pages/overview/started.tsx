// Get started: a checklist for a new org, per track, hidden per org in local storage.
import { addOps, gate, myRole, orgName, rank, roleWord } from "../../frame/pages";
import { Glyph, Tip } from "../../frame/parts";
import { goPage } from "../../frame/shell";
import { openAddDevice } from "../joincodes/page";
import { S, redraw } from "../../frame/state";
import { adminDeviceState } from "../../frame/shell";
import { deviceState } from "../devices/model";
import { P as DevP } from "../devices/page";
import { tagCache } from "../../frame/tags";
import { T as SettingsT, allowOrg } from "../settings/page";
import { openAdd as openTagAdd } from "../tags/page";
import { addBody as tagAddBody } from "../tags/view";
import { openOffer, showReceived } from "../sharing/page";
import { offerBody, offerSummary } from "../sharing/view";
import { type ShareStep, type Store, clientSteps, hiddenOrgs, plural, setHidden, shareSteps, toGrantsLite } from "./model";
import { O, approveRegistration, openSetup, pickTrack } from "./page";
import { openConnect } from "../connect/connect";

addOps({
  "gs-accept": ["grant", "accept", "Review"],
  "gs-offer": ["grant", "offer", "Offer access"],
});

const TIP = "Each step opens the screen that does it. Hide puts this away for this org; Ctrl K, Get started, brings it back.";

let memory: string[] = [];
function store(): Store | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
function orgKey(): string {
  return S.me?.org ?? S.org;
}
export function isHidden(): boolean {
  return hiddenOrgs(store(), memory).includes(orgKey());
}
export function hideGetStarted(hide: boolean): void {
  memory = setHidden(store(), memory, orgKey(), hide);
  redraw();
}

interface Step {
  title: string;
  line?: string;
  done: boolean;
  button?: string;
  op?: string;
  go?: () => void;
}

function orgSteps(): Step[] | null {
  const role = myRole();
  const devs = DevP.devices;
  if (role === "tech") {
    const st = adminDeviceState(S.me);
    return [
      { title: `Join ${orgName()}`, line: `${roleWord(role)} · one passkey`, done: true },
      { title: "This computer", line: st === "approved" ? "approved for the console and tunnels" : "an Admin approves it", done: st === "approved" },
      { title: "Connect to network", done: false, button: "Connect", op: "ov-connect", go: () => void openConnect() },
    ];
  }
  // The Your org track waits for the devices and people list.
  if (!devs || !O.people) return null;
  const steps: Step[] = [];
  const reg = S.me?.registry_state ?? "";
  if (reg !== "") {
    const owner = role === "owner";
    steps.push({
      title: `Register ${orgName()}`,
      done: reg === "registered",
      ...(owner ? { button: reg === "pending" ? "Approve" : "Set up", op: "org-register", go: () => (reg === "pending" ? void approveRegistration() : openSetup()) } : {}),
    });
  }
  const now = Date.now();
  const ordinary = devs.filter((d) => d.kind === "endpoint" || d.kind === "mobile" || d.kind === "");
  const online = ordinary.filter((d) => {
    const s = deviceState(d, now);
    return s === "online" || s === "late";
  }).length;
  steps.push({
    title: "Add your devices",
    line: `${plural(ordinary.length, "device", "devices")} · ${online} online`,
    done: ordinary.some((d) => d.status === "active"),
    button: "Add a device",
    op: "ov-add-device",
    go: () => void openAddDevice(),
  });
  const admins = O.people.filter((p) => {
    const r = typeof p === "object" && p !== null ? String((p as Record<string, unknown>)["role"] ?? "") : "";
    return r === "admin" || r === "owner";
  }).length;
  steps.push({ title: "Add another admin", done: admins >= 2, button: "Add an admin", op: "ov-add-device", go: () => goPage("people") });
  return steps;
}

// Each sharing step's button opens the page that does it, with its form open where it has one.
const ACTS: Record<NonNullable<ShareStep["act"]>, { op: string; go: () => void }> = {
  allow: {
    op: "intake-allow",
    go: () => {
      SettingsT.sec = "intake";
      goPage("settings");
      allowOrg();
    },
  },
  review: { op: "gs-accept", go: () => received() },
  pick: { op: "gs-accept", go: () => received() },
  tag: {
    op: "tag-add",
    go: () => {
      goPage("tags");
      openTagAdd(tagAddBody);
    },
  },
  move: { op: "ov-move", go: () => goPage("devices") },
  offer: {
    op: "gs-offer",
    go: () => {
      goPage("sharing");
      void openOffer(offerBody, offerSummary);
    },
  },
};

// An offer to review or a share to point at this org's tags: Sharing, on what was received.
function received(): void {
  showReceived();
  goPage("sharing");
}

function sharingSteps(track: "client" | "share"): Step[] | null {
  const grants = O.grants === undefined ? undefined : toGrantsLite(O.grants);
  const devs = DevP.devices ? DevP.devices.map((d) => ({ zone: d.zone, groups: d.groups })) : DevP.devices;
  const list = track === "client" ? clientSteps(O.gsIntake, grants) : shareSteps(tagCache.list, O.gsZones, devs, grants);
  if (!list) return null;
  return list.map((s) => ({
    title: s.title,
    done: s.done,
    ...(s.button && s.act ? { button: s.button, op: ACTS[s.act].op, go: ACTS[s.act].go } : {}),
  }));
}

export function GetStarted() {
  const role = myRole();
  if (!(role === "admin" || role === "owner" || role === "tech") || isHidden()) return null;
  const track = O.gsTrack;
  const steps = track === "org" ? orgSteps() : sharingSteps(track);
  const done = steps ? steps.filter((s) => s.done).length : 0;
  const next = steps ? steps.findIndex((s) => !s.done) : -1;
  const tracks: [typeof track, string][] = [
    ["org", "Your org"],
    ["client", "Work with others"],
    ["share", "Share with others"],
  ];
  return (
    <section class="ov-panel started" data-panel="started" aria-label="Get started">
      <header class="ov-head">
        <h2>
          Get started
          <Tip text={TIP} />
        </h2>
        <span class="ov-count" data-head>
          {steps ? `${done} of ${steps.length}` : "—"}
        </span>
        <span class="segments" role="group" aria-label="Track">
          {tracks.map(([id, words]) => (
            <button
              type="button"
              key={id}
              class={`seg${track === id ? " on" : ""}`}
              aria-pressed={track === id}
              data-track={id}
              onClick={() => pickTrack(id)}
            >
              {words}
            </button>
          ))}
        </span>
        <orvane-button kind="text" data-hide-started onClick={() => hideGetStarted(true)}>
          Hide
        </orvane-button>
      </header>
      {steps && (
        <ol class="gs-steps">
          {steps.map((s, i) => {
            const why = s.op ? gate(s.op, s.button ?? "") : "";
            const off = S.unreachable || why !== "" || (s.op === "org-register" && rank(role) < rank("owner"));
            return (
              <li key={s.title} class={`gs-step${s.done ? " done" : i === next ? " next" : ""}`} data-step={s.title}>
                <span class="gs-mark">{s.done ? <Glyph name="check" /> : i + 1}</span>
                <span class="gs-words">
                  <span class="gs-title">{s.title}</span>
                  {s.line && <span class="gs-line">{s.line}</span>}
                </span>
                {!s.done && s.button && (
                  <orvane-button kind={i === next ? "main" : "outline"} disabled={off} title={why} onClick={() => !off && s.go?.()}>
                    {s.button}
                  </orvane-button>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
