// The People and Approvals pages' state, reads and writes. Every write goes through a card; a
// role change runs its steps one by one, each with its own passkey, and says plainly what landed
// when one was refused.
import { closeDialog, openDialog, openOwnerApproval, runFlow } from "../../frame/dialogs/dialog";
import { addOps, myRole, orgName, rank, roleWord } from "../../frame/pages";
import { type ReadCmd, bridge, held, readMode, run, runCall, runReads } from "../../frame/run";
import { readOnAll } from "../devices/listpages";
import { loadPage } from "../../frame/shell";
import { type Dialog, type Flag, type Result, S, redraw } from "../../frame/state";
import { showToast } from "../../frame/toast";
import { possessive } from "../../words";
import {
  type AdminDevice,
  type Approval,
  type Invite,
  type OutsideDevice,
  type Person,
  type Rule,
  type Tech,
  type RoleStep,
  approvalIdIn,
  approveDefault,
  approveFlag,
  article,
  inviteLife,
  isLastOwnerRefusal,
  isPending,
  isRec,
  lastOwnerText,
  ownerWaitText,
  ownersInvite,
  partlyDone,
  roleChangeLine,
  roleOf,
  roleSteps,
  ssoOrg,
  str,
  techApproveOrg,
  toAdminDevices,
  toApprovals,
  toInvites,
  toOutside,
  toPeople,
  toRules,
  toTech,
  validWorkSignIn,
} from "./model";

export const now = (): number => Date.now();

export type Tab = "people" | "invites" | "outside" | "tech";

// People state, reset on an org switch.
export const PP = {
  tab: "people" as Tab,
  sel: "",
  users: undefined as Person[] | null | undefined, // user list: an Admin's read
  view: undefined as Person[] | null | undefined, // people list
  rules: [] as Rule[],
  adm: undefined as AdminDevice[] | null | undefined,
  outside: undefined as OutsideDevice[] | null | undefined,
  invites: undefined as Invite[] | null | undefined,
  invAll: false,
  invPick: [] as string[],
  tech: undefined as Tech | null | undefined,
  tchoose: null as { kid: string; user: string } | null,
};

// Approvals state, reset on an org switch.
export const AP = {
  seg: "all" as "all" | "owner" | "devices" | "admin" | "tech",
  rows: undefined as Approval[] | null | undefined,
  devices: undefined as { id: string; name: string; zone: string; kind: string; created_at: string }[] | null | undefined,
  adm: undefined as AdminDevice[] | null | undefined,
  users: undefined as Person[] | null | undefined,
  limit: null as number | null,
};

export function resetPeople(): void {
  Object.assign(PP, {
    tab: "people",
    sel: "",
    users: undefined,
    view: undefined,
    rules: [],
    adm: undefined,
    outside: undefined,
    invites: undefined,
    invAll: false,
    invPick: [],
    tech: undefined,
    tchoose: null,
  });
}
export function resetApprovals(): void {
  Object.assign(AP, { seg: "all", rows: undefined, devices: undefined, adm: undefined, users: undefined, limit: null });
}

addOps({
  "people-invite": ["user", "invite", "Invite"],
  "people-bind": ["role", "bind", "Change role"],
  "people-remove": ["user", "remove", "Remove"],
  "people-owner-remove": ["role", "unbind", "Remove the Owner role"],
  "people-block": ["admin-device", "revoke", "Block here"],
  "invite-renew": ["user", "invite renew", "New link"],
  "invite-revoke": ["user", "invite revoke", "Revoke"],
  "tech-revoke": ["tech", "revoke", "Revoke"],
  "tech-release": ["tech", "release", "Release"],
  "tech-unblock": ["tech", "unblock", "Unblock"],
  "apr-device-approve": ["device", "approve", "Approve"],
  "apr-device-deny": ["device", "deny", "Deny"],
  "apr-admin-approve": ["admin-device", "approve", "Approve"],
  "apr-admin-deny": ["admin-device", "revoke", "Deny"],
  "apr-tech-approve": ["tech", "approve", "Approve"],
  "apr-deny": ["approval", "deny", "Deny"],
});

// Whether the verb table has the verb and the person's role may run it.
export function may(verb: string): boolean {
  const need = S.roles?.[verb];
  if (need === undefined) return false;
  const mine = myRole();
  return mine === "" ? need === "" || need === "viewer" : rank(mine) >= rank(need);
}
export const hasVerb = (verb: string): boolean => S.roles !== null && verb in S.roles;

const flag = (name: string, value: string): Flag => ({ name, value });

// ---- People reads ----------------------------------------------------------------------------

export async function loadPeople(): Promise<void> {
  await held(async () => {
    const gen = S.sgnGen;
    const moved = (): boolean => gen !== S.sgnGen;
    if (!may("user list")) {
      const [v] = await runReads([{ noun: "people", verb: "list" }]);
      if (!v || v.code === "moved" || moved()) return;
      PP.users = null;
      PP.view = v.ok ? toPeople(v.result) : null;
      PP.rules = v.ok ? toRules(v.result) : [];
      redraw();
      return;
    }
    const [u] = await runReads([{ noun: "user", verb: "list" }]);
    if (!u || u.code === "moved" || moved()) return;
    PP.users = u.ok ? toPeople(u.result) : null;
    const reads: ReadCmd[] = [
      { noun: "people", verb: "list" },
      { noun: "admin-device", verb: "list" },
      { noun: "admin-device", verb: "outside" },
    ];
    if (hasVerb("user invite list") && may("user invite list")) reads.push(inviteRead());
    if (hasVerb("tech list") && may("tech list")) reads.push({ noun: "tech", verb: "list" });
    const keys = reads.map((r) => `${r.noun} ${r.verb}`);
    const answers = await runReads(reads, keys);
    if (moved() || answers.some((a) => a.code === "moved")) return;
    let failed: Result | null = u.ok ? null : u;
    answers.forEach((a, i) => {
      if (!a.ok && !failed) failed = a;
      landPeople(keys[i]!, a);
    });
    if (S.page === "people" && (!readMode.timed || failed)) S.last = failed ?? u;
    redraw();
  });
}

function inviteRead(): ReadCmd {
  return { noun: "user", verb: "invite list", ...(PP.invAll ? { flags: [flag("all", "true")] } : {}) };
}

function landPeople(key: string, a: Result): void {
  switch (key) {
    case "people list":
      PP.view = a.ok ? toPeople(a.result) : null;
      PP.rules = a.ok ? toRules(a.result) : [];
      break;
    case "admin-device list":
      PP.adm = a.ok ? toAdminDevices(a.result) : null;
      break;
    case "admin-device outside":
      PP.outside = a.ok ? toOutside(a.result) : null;
      break;
    case "user invite list":
      PP.invites = a.ok ? toInvites(a.result) : null;
      PP.invPick = PP.invPick.filter((id) => PP.invites?.some((i) => i.id === id));
      break;
    case "tech list":
      PP.tech = a.ok ? toTech(a.result) : null;
      break;
  }
}

// Show all flips and reads again; an answer for a switch since flipped is dropped.
export async function setShowAll(on: boolean): Promise<void> {
  PP.invAll = on;
  redraw();
  const [a] = await runReads([inviteRead()]);
  if (!a || a.code === "moved" || PP.invAll !== on) return;
  landPeople("user invite list", a);
  redraw();
}

export async function openPerson(id: string): Promise<void> {
  if (!PP.users) return;
  PP.sel = id;
  redraw();
  const [a] = await runReads([{ noun: "admin-device", verb: "list" }]);
  if (a && a.code !== "moved") landPeople("admin-device list", a);
  redraw();
}
export function closePerson(): void {
  PP.sel = "";
  redraw();
}

export function people(): Person[] {
  return PP.users ?? PP.view ?? [];
}
export function personById(id: string): Person | undefined {
  return people().find((p) => p.id === id);
}
export function pendingInvites(): Invite[] {
  return (PP.invites ?? []).filter((i) => isPending(i, now()));
}

// Reads the page again after a write; the write's answer stays in the strip unless a read failed.
async function againPeople(): Promise<void> {
  const keep = S.last;
  await loadPage("people", "lever");
  if (keep && (S.last?.ok ?? true)) S.last = keep;
}

// ---- role changes -----------------------------------------------------------------------------

export function makeRole(p: Person, target: string): void {
  const { steps, blocked } = roleSteps(p.roles, target);
  if (blocked) return;
  if (steps.length === 0) {
    showToast("nothing to change");
    return;
  }
  const org = orgName();
  void openDialog({
    op: "people-bind",
    title: `Make ${p.name} ${article(target)} ${roleWord(target)}`,
    what: roleChangeLine(org, steps).slice(org.length + 3),
    button: `Make ${roleWord(target)}`,
    flags: () => stepFlags(p, steps[0]!),
    confirm: async () => {
      const out = await runFlow(
        steps.map((s) => ({
          run: (of: string) => run("role", s.verb, stepFlags(p, s), { of, quiet: true }),
        })),
      );
      await againPeople();
      reportSteps(steps, out);
      return out[out.length - 1] ?? null;
    },
  });
}

function stepFlags(p: Person, s: RoleStep): Flag[] {
  return [flag("user", p.id), flag("role", s.role)];
}

// When some steps landed and one didn't: the "Partly done" card, what landed and what didn't.
export function reportSteps(steps: RoleStep[], out: Result[]): void {
  const landed = out.filter((r) => r.ok).length;
  const bad = out.find((r) => !r.ok);
  if (!bad) return;
  const words = bad.error ?? "";
  if (landed === 0) {
    showToast(words !== "" ? words : (bad.code ?? "refused"));
    return;
  }
  // Control said no (its own code); anything else means the step never got an answer.
  const refused = !["unreachable", "unavailable", "error", "transport"].includes(bad.code ?? "");
  showNote("Partly done", partlyDone(steps, landed, bad.code ?? "", refused, words), "warn");
}

// A card that stays until closed: an answer the page expects and words for itself (a wait for
// another Owner, a change that landed only in part, the last Owner kept). Drawn as the window's
// staying toast card, as the other pages' waits are; the strip keeps the answer.
export type NoteTone = "warn" | "refused";
export function showNote(title: string, text: string, tone: NoteTone): void {
  showToast({ title, text, warn: tone === "warn", stay: true });
}

export function removePerson(p: Person): void {
  void openDialog({
    op: "people-remove",
    title: `Remove ${p.name}${p.ident !== "" ? ` (${p.ident})` : ""}`,
    what: "Every org you administer · their roles there end; their own devices stay.",
    button: "Remove",
    flags: () => [flag("user", p.id)],
    after: async (r) => {
      if (r.ok) PP.sel = "";
      await againPeople();
    },
  });
}

export function removeOwnerRole(p: Person): void {
  void openDialog({
    op: "people-owner-remove",
    raise: "owner",
    own: "Owners remove Owners",
    title: `Remove ${possessive(p.name)} Owner role`,
    what: "another Owner approves; the last Owner stays.",
    button: "Remove the Owner role",
    flags: () => [flag("user", p.id), flag("role", "owner")],
    confirm: async (d) => run("role", "unbind", d.flags!(d), { quiet: true }),
    after: async (r) => {
      const words = r.error ?? "";
      if (r.code === "pending") {
        await againPeople();
        showNote("Waiting for another Owner", ownerWaitText(p.name, orgName(), approvalIdIn(words) || (r.approval ?? "")), "warn");
      } else if (!r.ok && isLastOwnerRefusal(words)) {
        PP.sel = "";
        await againPeople();
        showNote("Refused", lastOwnerText(orgName()), "refused");
      } else {
        if (!r.ok) showToast(words !== "" ? words : (r.code ?? "refused"));
        await againPeople();
      }
    },
  });
}

// ---- Invite a person --------------------------------------------------------------------------

export interface InviteForm {
  role: string;
  name: string;
  ident: "signin" | "handle";
  handle: string;
  upn: string;
  // Flips of the computer switch, per role (another role starts at its own default).
  flips: Record<string, boolean>;
}

export const trust = { read: false, error: "", sso: false };

export function inviteOn(f: InviteForm): boolean {
  if (f.role === "owner") return false;
  return f.flips[f.role] ?? approveDefault(f.role, trust.sso);
}
// Work sign-in is asked when the org is an SSO org and the invite approves the computer.
export function wantsWorkSignIn(f: InviteForm): boolean {
  return trust.sso && inviteOn(f);
}

export function inviteFlags(f: InviteForm): Flag[] {
  const out: Flag[] = [flag("role", f.role)];
  if (f.name.trim() !== "") out.push(flag("name", f.name.trim()));
  if (wantsWorkSignIn(f)) out.push(flag("upn", f.upn.trim()));
  else if (f.ident === "handle") out.push(flag("handle", f.handle.trim()));
  const a = approveFlag(f.role, inviteOn(f), trust.sso);
  if (a !== null) out.push(flag("approve_device", a));
  return out;
}

export function inviteCheck(f: InviteForm): string {
  if (inviteOn(f) && trust.error !== "")
    return `the org\u2019s sign-ins can\u2019t be read (${trust.error}): an invite that approves their computer needs them`;
  if (wantsWorkSignIn(f)) {
    if (f.upn.trim() === "") return "a work sign-in is required";
    if (!validWorkSignIn(f.upn.trim()))
      return "a work sign-in name is name@domain, as the person signs in to your organization (their UPN)";
  } else if (f.ident === "handle" && f.handle.trim() === "") return "a handle is required";
  return "";
}

export function inviteSummary(f: InviteForm, org: string): string {
  const who = f.name.trim();
  const handle = !wantsWorkSignIn(f) && f.ident === "handle" ? f.handle.trim() : "";
  const role = roleWord(f.role);
  let head: string;
  if (who !== "" || handle !== "") {
    const label = [who, handle !== "" ? `(${handle})` : ""].filter((x) => x !== "").join(" ");
    head = `Invite ${label} as ${article(f.role)} ${role} in ${org}.`;
  } else head = `Invite ${article(f.role)} ${role} to ${org}.`;
  const approve =
    f.role === "owner"
      ? "Another Owner approves them"
      : inviteOn(f)
        ? "Their computer is approved when they join"
        : "An Admin approves their computer";
  return `${head} ${approve}; good for ${inviteLife(inviteOn(f), wantsWorkSignIn(f))}.`;
}

// Reads the trust rules quietly, then opens the form.
export async function openInvite(): Promise<void> {
  trust.read = false;
  trust.error = "";
  trust.sso = false;
  if (hasVerb("idp trust list") && may("idp trust list")) {
    const [t] = await runReads([{ noun: "idp", verb: "trust list" }], ["idp trust list"], { timed: true });
    if (!t || t.code === "moved") return;
    if (t.ok) {
      const rules = Array.isArray(t.result) ? t.result.filter(isRec) : [];
      trust.sso = ssoOrg(rules.map((r) => ({ issuer: str(r["issuer"]), client_id: str(r["client_id"]) })));
      trust.read = true;
    } else trust.error = t.error ?? t.code ?? "refused";
  }
  const f: InviteForm = { role: "tech", name: "", ident: "signin", handle: "", upn: "", flips: {} };
  const org = orgName();
  await openDialog({
    op: "people-invite",
    kind: "form",
    title: `Invite a person to ${org}`,
    button: "Invite",
    f: f as unknown as Record<string, unknown>,
    flags: (d) => inviteFlags(d.f as unknown as InviteForm),
    check: (d) => inviteCheck(d.f as unknown as InviteForm),
    summary: (d) => inviteSummary(d.f as unknown as InviteForm, org),
    body: (d) => inviteBody.draw(d),
    confirm: async (d) => {
      const r = await run("user", "invite", inviteFlags(d.f as unknown as InviteForm), { quiet: true });
      return r;
    },
    after: (r) => afterMint(r, false),
  });
}

// A minted or renewed invite: the strip keeps the command; the code and link live only on the card.
async function afterMint(r: Result, renewed: boolean): Promise<void> {
  if (!r.ok) {
    showToast(r.error && r.error !== "" ? r.error : (r.code ?? "refused"));
    return;
  }
  const shown = isRec(r.result) ? r.result : {};
  if (S.last === r) S.last = { ...r, result: null };
  await againPeople();
  showInvite(shown, renewed);
}

// The form's body is drawn by the view (kept here as a hook so this file stays free of JSX).
export const inviteBody: { draw: (d: Dialog) => unknown } = { draw: () => null };
export const shownBody: { draw: (inv: Record<string, unknown>, renewed: boolean) => unknown } = { draw: () => null };

export function showInvite(inv: Record<string, unknown>, renewed: boolean): void {
  void openDialog({
    op: "people-invite-shown",
    kind: "shown",
    title: renewed ? "The new invite" : "The invite",
    button: "Done, I\u2019ve copied it",
    cancel: "Done, I\u2019ve copied it",
    body: () => shownBody.draw(inv, renewed),
  });
}

// ---- pending invites ----------------------------------------------------------------------------

export function inviteIsOwners(inv: Invite): boolean {
  const me = isRec(S.whoami) ? S.whoami["user"] : null;
  const meId = isRec(me) ? str(me["id"]) : "";
  return ownersInvite(inv, myRole(), meId, (id) => {
    const p = personById(id);
    return p ? roleOf(p) : "";
  });
}
export function inviteName(inv: Invite): string {
  if (inv.kind === "add-device") return inv.name || inv.person || inv.user;
  return inv.name || inv.handle;
}

export function renewInvite(inv: Invite): void {
  const org = orgName();
  const word = inv.kind === "add-device" ? "code" : "link";
  void openDialog({
    op: "invite-renew",
    ...(inviteIsOwners(inv) ? { raise: "owner", own: "Owners renew an Owner\u2019s invite" } : {}),
    title: `New link for ${inviteName(inv) || "the invite"}`,
    what: `${inv.kind === "add-device" ? "Add device" : roleWord(inv.role)} · the old ${word} stops working`,
    button: "New link",
    flags: () => [flag("id", inv.id)],
    confirm: async (d) => run("user", "invite renew", d.flags!(d), { quiet: true }),
    after: (r) => afterMint(r, true),
  });
}

function revokeRefused(r: Result): void {
  if (/only an owner revokes an owner invite/i.test(r.error ?? ""))
    showToast({ title: "Refused", text: "Owners revoke an Owner\u2019s invite.", warn: true });
  else if (!r.ok) showToast(r.error && r.error !== "" ? r.error : (r.code ?? "refused"));
}

export function revokeInvites(list: Invite[]): void {
  if (list.length === 0) return;
  const one = list.length === 1 ? list[0]! : null;
  const owners = list.some((i) => inviteIsOwners(i));
  void openDialog({
    op: "invite-revoke",
    ...(owners ? { raise: "owner", own: "Owners revoke an Owner\u2019s invite" } : {}),
    title: one ? `Revoke ${possessive(inviteName(one) || "the")} invite` : `Revoke ${list.length} invites`,
    what: one ? "its link stops working" : "their links stop working; one passkey for all",
    button: one ? "Revoke" : `Revoke ${list.length}`,
    flags: () => [flag("id", list[0]!.id)],
    confirm: async () => {
      if (one) return run("user", "invite revoke", [flag("id", one.id)], { quiet: true });
      // Several under one passkey: the batch never rides the write window.
      const cmds = list.map((i) => ({ noun: "user", verb: "invite revoke", flags: [flag("id", i.id)] }));
      return runCall(
        "orvane batch run --file -",
        async () => {
          if (S.running) S.running.writes = cmds.length;
          redraw();
          return bridge<Result>("RunBatch", cmds);
        },
        { quiet: true },
      );
    },
    after: async (r) => {
      revokeRefused(r);
      PP.invPick = [];
      await againPeople();
    },
  });
}

// ---- outside and tech devices ------------------------------------------------------------------

export function blockOutside(o: OutsideDevice): void {
  const org = orgName();
  void openDialog({
    op: "people-block",
    title: `Block ${o.kid} in ${org}`,
    what: `${o.user_id} (${o.home_org}) · it can\u2019t write here any more; ${o.home_org} is not changed.`,
    button: "Block here",
    flags: () => [flag("kid", o.kid)],
    after: async () => {
      const [a] = await runReads([{ noun: "admin-device", verb: "outside" }]);
      if (a && a.code !== "moved") landPeople("admin-device outside", a);
      redraw();
    },
  });
}

export function techWrite(op: "tech-revoke" | "tech-release" | "tech-unblock", title: string, what: string, flags: Flag[]): void {
  void openDialog({
    op,
    title,
    what,
    button: title.split(" ")[0]!,
    flags: () => flags,
    after: async () => {
      PP.tchoose = null;
      await againPeople();
    },
  });
}

// ---- Approvals reads --------------------------------------------------------------------------

export async function loadApprovals(): Promise<void> {
  await held(async () => {
    const gen = S.sgnGen;
    const moved = (): boolean => gen !== S.sgnGen;
    const reads: ReadCmd[] = [];
    if (may("approval list")) reads.push({ noun: "approval", verb: "list" });
    if (may("device list")) reads.push({ noun: "device", verb: "list" });
    if (may("admin-device list")) reads.push({ noun: "admin-device", verb: "list" });
    if (may("user list")) reads.push({ noun: "user", verb: "list" });
    if (reads.length === 0) return;
    const keys = reads.map((r) => `${r.noun} ${r.verb}`);
    const answers = await readOnAll(reads, await runReads(reads, keys.slice(1)));
    if (moved() || answers.some((a) => a.code === "moved")) return;
    let failed: Result | null = null;
    answers.forEach((a, i) => {
      if (!a.ok && !failed) failed = a;
      const key = keys[i]!;
      if (key === "approval list") AP.rows = a.ok ? toApprovals(a.result, now()) : null;
      else if (key === "device list")
        AP.devices = a.ok
          ? (Array.isArray(a.result) ? a.result : [])
              .filter(isRec)
              .map((d) => ({
                id: str(d["id"]),
                name: str(d["name"]) || str(d["hostname"]) || str(d["id"]),
                zone: str(d["zone"]),
                kind: str(d["kind"]),
                status: str(d["status"]),
                created_at: str(d["created_at"]),
              }))
              .filter((d) => d.status === "pending")
          : null;
      else if (key === "admin-device list") AP.adm = a.ok ? toAdminDevices(a.result) : null;
      else if (key === "user list") AP.users = a.ok ? toPeople(a.result) : null;
    });
    // The org's tech limit, read only while an over-limit request waits.
    if ((AP.rows ?? []).some((r) => r.kind === "tech-mint-overlimit") && hasVerb("org settings") && may("org settings")) {
      const [s] = await runReads([{ noun: "org", verb: "settings" }], ["org settings"]);
      if (!s || s.code === "moved" || moved()) return;
      if (s.ok && isRec(s.result)) {
        const lim = s.result["tech_daily_limit"] ?? s.result["tech_limit"];
        AP.limit = typeof lim === "number" ? lim : null;
      }
    }
    // The page's own timed read leaves the strip on the last command unless it failed.
    if (S.page === "approvals" && answers[0] && (!readMode.timed || failed)) S.last = failed ?? answers[0];
    redraw();
  });
}

async function againApprovals(): Promise<void> {
  const keep = S.last;
  await loadPage("approvals", "lever");
  if (keep && (S.last?.ok ?? true)) S.last = keep;
}

export function personName(userRef: string): string {
  const id = userRef.replace(/^user:/, "");
  const p = (AP.users ?? PP.users ?? PP.view ?? []).find((x) => x.id === id);
  return p ? p.name : id;
}

export function decide(op: string, title: string, what: string, flags: Flag[], button: string): void {
  void openDialog({
    op,
    title,
    what,
    button,
    flags: () => flags,
    after: async (r) => {
      if (r.ok || r.code === "pending") await againApprovals();
    },
  });
}

export function approveTech(a: Approval, title: string, what: string): void {
  const org = techApproveOrg(a.org_id, S.me?.org ?? S.org);
  decide("apr-tech-approve", title, what, [flag("approval", a.id), ...(org ? [flag("org", org)] : [])], "Approve");
}

export async function signOwner(a: Approval): Promise<void> {
  await openOwnerApproval(a.id, { button: "Sign", after: async () => againApprovals() });
}

export function closeAll(): void {
  closeDialog();
}
