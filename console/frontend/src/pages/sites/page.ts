// The Local networks page's reads and writes: the list, the site fly-out, Add a local network,
// Edit LAN ranges and the IPv4 NAT range.
import { openDialog } from "../../frame/dialogs/dialog";
import { addOps } from "../../frame/pages";
import { goPage } from "../../frame/shell";
import { type Dialog, type Result, S, redraw } from "../../frame/state";
import { showToast } from "../../frame/toast";
import { possessive } from "../../words";
import { ignitionCommand } from "../overview/model";
import { ignitionNotice } from "../overview/page";
import type { SiteRec } from "../nat/model";
import { N, readNet, reread } from "../nat/net";
import { focusHoldLever, siteLevers } from "../nat/page";
import { lanBody, siteAddBody, sliceBody } from "./forms";
import {
  lanError,
  lanFlags,
  parseRange,
  siteAddFlags,
  siteAddSummary,
  sliceError,
  sliceFlags,
  sliceHold,
  sliceSummary,
  suggestSlice,
} from "./model";

addOps({
  "site-add": ["site", "add", "Add"],
  "site-lans": ["site", "set", "Save"],
  "site-slice": ["site", "set", "Save"],
});

export function reset(): void {
  S.finds["sites"] = "";
}

export async function load(): Promise<void> {
  const r = await readNet("sites", ["devices", "nat", "org"]);
  if (r?.ok && N.siteSel !== "" && !byId(N.siteSel)) N.siteSel = "";
  redraw();
}

export function byId(id: string): SiteRec | undefined {
  return N.sites?.find((s) => s.id === id);
}
export function selected(): SiteRec | null {
  return N.siteSel === "" ? null : (byId(N.siteSel) ?? null);
}

async function afterWrite(r: Result): Promise<void> {
  if (r.code === "pending") {
    showToast({ title: "Waiting for an Owner", text: r.error && r.error !== "" ? r.error : "An Owner approves this change.", info: true, stay: true });
    return;
  }
  if (!r.ok) return;
  await reread(["sites"]);
}

const s = (d: Dialog, k: string): string => String(d.f[k] ?? "");

export function openSiteAdd(): void {
  const v4 = N.org?.v4_prefix ?? null;
  void openDialog({
    op: "site-add",
    kind: "form",
    title: "Add a local network",
    button: "Add",
    f: { name: "", lans: "", slice: "" },
    command: "",
    error: "",
    flags: (d) => siteAddFlags(s(d, "name"), s(d, "lans"), v4 ? s(d, "slice") : ""),
    check: (d) => (s(d, "name").trim() === "" ? "a name is required" : ""),
    summary: (d) => (s(d, "name").trim() === "" ? "" : siteAddSummary(s(d, "name"), s(d, "lans"), v4 ? s(d, "slice") : "")),
    body: (d) => siteAddBody(d, v4),
    after: async (r) => {
      await afterWrite(r);
      const slug = r.ok ? slugOf(r) : "";
      const made = N.sites?.find((x) => x.slug === slug);
      if (made) N.siteSel = made.id;
      redraw();
    },
  });
}

function slugOf(r: Result): string {
  const v = r.result;
  return typeof v === "object" && v !== null && typeof (v as Record<string, unknown>)["slug"] === "string" ? String((v as Record<string, unknown>)["slug"]) : "";
}

export function openLans(site: SiteRec): void {
  void openDialog({
    op: "site-lans",
    kind: "form",
    title: `Edit ${possessive(site.slug)} LAN ranges`,
    button: "Save",
    f: { chips: [...site.lan_cidrs], typing: null },
    command: "",
    error: "",
    flags: (d) => lanFlags(site.slug, d.f["chips"] as string[]),
    check: (d) => lanError(site.lan_cidrs, d.f["chips"] as string[]),
    summary: (d) => {
      const c = d.f["chips"] as string[];
      return c.length > 0 ? c.join(", ") : "none";
    },
    body: (d) => lanBody(d),
    after: (r) => afterWrite(r),
  });
}

export function openSlice(site: SiteRec): void {
  const org = N.org?.v4_prefix ?? "";
  const adding = site.nat_slice === "";
  const suggestion = adding ? suggestSlice(org, N.sites ?? []) : "";
  const sized = parseRange(suggestion)?.bits ?? 26;
  const hold = adding ? "" : sliceHold(site.slug, N.nat ?? [], site.id);
  void openDialog({
    op: "site-slice",
    kind: "form",
    title: adding ? "Add an IPv4 NAT range" : `Edit ${possessive(site.slug)} IPv4 NAT range`,
    button: adding ? "Add" : "Save",
    f: { value: adding ? suggestion : site.nat_slice, removing: false, hold, org, bits: sized, adding },
    value: adding ? suggestion : site.nat_slice,
    command: "",
    error: "",
    flags: (d) => sliceFlags(site.slug, s(d, "value"), d.f["removing"] === true),
    check: (d) => sliceError(site.nat_slice, s(d, "value"), d.f["removing"] === true),
    hold: () => hold,
    summary: (d) => (hold !== "" ? "" : sliceSummary(site.slug, s(d, "value"), d.f["removing"] === true)),
    body: (d) => sliceBody(d, site),
    after: (r) => afterWrite(r),
  }).then(focusHoldLever);
}

export function addGateway(site: SiteRec): void {
  ignitionNotice("gateway", ignitionCommand(S.org, "gateway", site.slug), site.slug);
}

// The NAT page's held Add form opens these here.
siteLevers.addSite = () => {
  S.dlg = null;
  goPage("sites");
  openSiteAdd();
};
siteLevers.addSlice = (slug: string) => {
  S.dlg = null;
  goPage("sites");
  const site = N.sites?.find((x) => x.slug === slug);
  if (!site) return;
  N.siteSel = site.id;
  openSlice(site);
};

export function goNat(): void {
  S.dlg = null;
  goPage("nat");
}
