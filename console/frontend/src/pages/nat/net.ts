// The network facts the NAT and Local networks pages share: the NAT resources, the sites, the
// org's IPv4 range, and the supporting lists (profiles, zones, devices, names), each read once
// per session by whichever page needs it first. Reset on an org switch.
import { registerPage } from "../../frame/pages";
import { type ReadCmd, runReads } from "../../frame/run";
import { readOnAll } from "../devices/listpages";
import { type Result, S, redraw } from "../../frame/state";
import { P as DevP } from "../devices/page";
import { type Device, type NameRec, deviceState, toDevices, toNames } from "../devices/model";
import { type Profile, dnsZone, profilePorts, toProfiles } from "../devices/ops";
import type { ProfileChoice } from "../../frame/profilepicker";
import { type NatRes, type OrgInfo, type SiteRec, type ZoneRec, toNatList, toOrgInfo, toSites, toZoneRecs } from "./model";
import type { Gateway } from "../sites/model";

export const N = {
  nat: null as NatRes[] | null,
  sites: null as SiteRec[] | null,
  org: null as OrgInfo | null,
  profiles: null as Profile[] | null,
  zones: null as ZoneRec[] | null,
  devices: null as Device[] | null,
  names: null as NameRec[] | null,
  natSel: "",
  siteSel: "",
};

export function resetNet(): void {
  N.nat = null;
  N.sites = null;
  N.org = null;
  N.profiles = null;
  N.zones = null;
  N.devices = null;
  N.names = null;
  N.natSel = "";
  N.siteSel = "";
}
registerPage({ reset: resetNet });

type Need = "nat" | "sites" | "org" | "profiles" | "zones" | "devices" | "names";
const READ: Record<Need, ReadCmd> = {
  nat: { noun: "nat", verb: "list" },
  sites: { noun: "site", verb: "list" },
  org: { noun: "org", verb: "show" },
  profiles: { noun: "profile", verb: "list" },
  zones: { noun: "fwzone", verb: "list" },
  devices: { noun: "device", verb: "list" },
  names: { noun: "name", verb: "list" },
};

function take(need: Need, v: unknown): void {
  switch (need) {
    case "nat":
      N.nat = toNatList(v);
      return;
    case "sites":
      N.sites = toSites(v);
      return;
    case "org":
      N.org = toOrgInfo(v);
      return;
    case "profiles":
      N.profiles = toProfiles(v);
      return;
    case "zones":
      N.zones = toZoneRecs(v);
      return;
    case "devices":
      N.devices = toDevices(v);
      return;
    case "names":
      N.names = toNames(v);
      return;
  }
}

// What the Devices page already read counts as read.
function known(need: Need): boolean {
  if (need === "devices" && N.devices === null && DevP.devices !== null) N.devices = DevP.devices;
  if (need === "names" && N.names === null && DevP.devices !== null) N.names = DevP.names;
  return N[need] !== null;
}

// The page's own read, then the supporting reads it still lacks; the strip stays on the page's
// read unless a supporting one failed. Gives the page's answer.
export async function readNet(main: Need, more: Need[]): Promise<Result | undefined> {
  const [first] = await runReads([READ[main]]);
  if (!first || first.code === "moved") return first;
  if (!first.ok) {
    if (first.code === "unreachable") S.unreachable = true;
    return first;
  }
  take(main, first.result);
  redraw();
  const lack = more.filter((n) => !known(n));
  if (lack.length === 0) return first;
  const answers = await readOnAll(lack.map((n) => READ[n]), await runReads(lack.map((n) => READ[n])));
  let failed = false;
  answers.forEach((a, i) => {
    if (a.ok) take(lack[i]!, a.result);
    else if (a.code !== "moved") failed = true;
  });
  if (!failed) S.last = first;
  redraw();
  return first;
}

// Reads one list again after a write (the strip keeps the write).
export async function reread(needs: Need[]): Promise<void> {
  const keep = S.last;
  const answers = await readOnAll(needs.map((n) => READ[n]), await runReads(needs.map((n) => READ[n])));
  answers.forEach((a, i) => {
    if (a.ok) take(needs[i]!, a.result);
  });
  if (answers.every((a) => a.ok)) S.last = keep;
  redraw();
}

// ---- derived facts ------------------------------------------------------------------------------

export function gatewaysOf(siteId: string, now = Date.now()): Gateway[] {
  return (N.devices ?? [])
    .filter((d) => d.kind === "gateway" && d.site_id === siteId && d.status !== "forgotten")
    .map((d) => {
      const st = deviceState(d, now);
      return { id: d.id, name: d.name, state: st === "online" ? "online" : st === "late" ? "late" : "offline" };
    });
}

export function gatewayCount(): number | null {
  return N.devices === null ? null : N.devices.filter((d) => d.kind === "gateway" && d.status !== "forgotten").length;
}

// The org's DNS zone as its names carry it; "" until one is known.
export function dns(): string {
  return dnsZone(N.names ?? []);
}

export function profileChoices(): ProfileChoice[] {
  return [...profilePorts(N.profiles ?? []).entries()].map(([name, ports]) => ({ name, ports }));
}

export function siteBySlug(slug: string): SiteRec | undefined {
  return N.sites?.find((s) => s.slug === slug);
}

export function zoneRec(name: string): ZoneRec | undefined {
  return N.zones?.find((z) => z.name === name);
}
