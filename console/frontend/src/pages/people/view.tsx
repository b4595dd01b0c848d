// The People page (tabs, a person's fly-out, the invite form and the invite shown once) and the
// Approvals page (chips and four panels).
import { setField } from "../../frame/dialogs/dialog";
import { orgName, roleWord } from "../../frame/pages";
import { Copy, EmptyLine, FilterBox, Lever, Tip, filterText, matches } from "../../frame/parts";
import { type Dialog, S, redraw } from "../../frame/state";
import { possessive } from "../../words";
import {
  type Approval,
  type Invite,
  type Person,
  age,
  article,
  askedWords,
  dayWords,
  endsIn,
  initials,
  isRec,
  joinCommand,
  joinNames,
  lifeWords,
  ordinal,
  partnerTags,
  roleOf,
  roleSteps,
  sameNames,
  str,
  tabStep,
} from "./model";
import {
  AP,
  type InviteForm,
  PP,
  type Tab,
  approveTech,
  blockOutside,
  closePerson,
  decide,
  inviteBody,
  inviteIsOwners,
  inviteName,
  inviteOn,
  makeRole,
  may,
  hasVerb,
  now,
  openInvite,
  openPerson,
  pendingInvites,
  people,
  personById,
  personName,
  removeOwnerRole,
  removePerson,
  renewInvite,
  revokeInvites,
  setShowAll,
  shownBody,
  signOwner,
  techWrite,
  trust,
} from "./page";

const NONE = <span class="pp-none">—</span>;

function Avatar({ name }: { name: string }) {
  return (
    <span class="pp-avatar" aria-hidden="true">
      {initials(name)}
    </span>
  );
}

function plural(n: number, one: string, many: string): string {
  return `${n}${n === 1 ? one : many}`;
}

// ---- People --------------------------------------------------------------------------------------

function tabs(): { id: Tab; label: string; count: number | null; off?: string }[] {
  const out: { id: Tab; label: string; count: number | null; off?: string }[] = [
    { id: "people", label: "People", count: PP.users || PP.view ? people().length : null },
  ];
  if (may("user invite list")) out.push({ id: "invites", label: "Pending invites", count: PP.invites ? pendingInvites().length : null });
  if (hasVerb("admin-device outside") && may("admin-device outside"))
    out.push({ id: "outside", label: "Outside devices", count: PP.outside ? PP.outside.length : null });
  if (hasVerb("tech list")) {
    const t = PP.tech;
    out.push({
      id: "tech",
      label: "Tech devices",
      count: t ? techRows().length : null,
      ...(may("tech list") ? {} : { off: "Admins see this" }),
    });
  }
  return out;
}

// A tab picked by click or by the tablist keys; the keyboard follows the tab it moved to.
function pickTab(id: Tab, attr: string): void {
  PP.tab = id;
  PP.sel = "";
  redraw();
  focusTab(attr, id);
}
function focusTab(attr: string, id: string): void {
  setTimeout(() => document.querySelector<HTMLElement>(`[${attr}="${id}"]`)?.focus(), 0);
}
// ← → Home End on a tablist: the tab they reach is picked and takes the keyboard.
function tablistKey(e: KeyboardEvent, tabs: { id: string; off?: boolean }[], current: string, attr: string, pick: (id: string) => void): void {
  const next = tabStep(tabs, current, e.key);
  if (next === null) return;
  e.preventDefault();
  pick(next);
  redraw();
  focusTab(attr, next);
}

export function PeopleView() {
  const list = tabs();
  const tab = list.some((t) => t.id === PP.tab && !t.off) ? PP.tab : "people";
  return (
    <div class="pp-page" data-pp="people">
      <div class="lever-band">
        <div class="levers">
          <Lever op="people-invite" kind="main" label="Invite a person" onClick={() => void openInvite()} />
          <div
            class="segments"
            role="tablist"
            aria-label="People tabs"
            onKeyDown={(e) =>
              tablistKey(e, list.map((t) => ({ id: t.id, off: t.off !== undefined })), tab, "data-tab", (id) => {
                PP.tab = id as Tab;
                PP.sel = "";
              })
            }
          >
            {list.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                class={`seg${tab === t.id ? " on" : ""}`}
                aria-selected={tab === t.id}
                tabIndex={tab === t.id ? 0 : -1}
                disabled={t.off !== undefined}
                title={t.off ?? ""}
                data-tab={t.id}
                onClick={() => pickTab(t.id, "data-tab")}
              >
                {t.label}
                {t.count !== null && <span class="count"> {t.count}</span>}
              </button>
            ))}
          </div>
          {tab === "invites" && (
            <label class="pp-switch">
              <input type="checkbox" checked={PP.invAll} data-show-all onChange={(e) => void setShowAll(e.currentTarget.checked)} />
              Show all
            </label>
          )}
        </div>
        <div class="band-right">
          <FilterBox list="people" />
        </div>
      </div>
      <div class="pp-body">
        <div class="pp-main">
          {tab === "people" && <PeopleTab />}
          {tab === "invites" && <InvitesTab />}
          {tab === "outside" && <OutsideTab />}
          {tab === "tech" && <TechTab />}
        </div>
        {tab === "people" && PP.sel !== "" && personById(PP.sel) && <PersonFly p={personById(PP.sel)!} />}
      </div>
    </div>
  );
}

function adminDeviceWord(p: Person): string {
  const mine = (PP.adm ?? []).filter((d) => d.user_id === p.id);
  return mine.some((d) => d.status === "approved") ? "Approved" : "Reads only";
}

function PeopleTab() {
  const all = people();
  const admin = PP.users !== null && PP.users !== undefined;
  const narrow = PP.sel !== "";
  const text = filterText("people");
  const rows = all.filter((p) => matches([p.name, admin ? p.ident : "", roleWord(roleOf(p))], text));
  const partners = PP.rules.filter((r) => r.outside_people > 0);
  const byIssuer = new Map<string, string[]>();
  for (const r of partners) byIssuer.set(r.issuer, [...(byIssuer.get(r.issuer) ?? []), r.role]);
  const loading = PP.users === undefined && PP.view === undefined;
  return (
    <>
      <table class="table pp-table" data-list="people">
        <thead>
          <tr>
            <th>Person</th>
            <th>Identifier</th>
            <th>Role</th>
            {!narrow && (
              <th>
                Admin device <Tip text="A person writes only from an approved device; without one they can read." />
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {rows.map((p) => (
            <tr
              key={p.id}
              data-person={p.id}
              class={`${admin ? "pp-open" : ""}${PP.sel === p.id ? " sel" : ""}`}
              aria-selected={PP.sel === p.id}
              tabIndex={admin ? 0 : -1}
              onClick={() => admin && void openPerson(p.id)}
              onKeyDown={(e) => {
                if (admin && e.key === "Enter") void openPerson(p.id);
              }}
            >
              <td>
                <span class="pp-person">
                  <Avatar name={p.name} />
                  <span>{p.name}</span>
                  {sameNames(p, all).length > 0 && <span class="pp-same">same name</span>}
                </span>
              </td>
              <td class="mono">{admin ? p.ident || NONE : <span class="pp-none">Admins see this</span>}</td>
              <td>{roleWord(roleOf(p))}</td>
              {!narrow && <td>{admin ? adminDeviceWord(p) : <span class="pp-none">Admins see this</span>}</td>}
            </tr>
          ))}
          {[...byIssuer.entries()].map(([issuer, roles]) => (
            <tr key={issuer} class="pp-partner" data-partner={issuer}>
              <td colSpan={narrow ? 3 : 4}>
                <span class="mono">{hostOfIssuer(issuer)}</span> · staff · {sortRoles(roles).map(roleWord).join(", ")}{" "}
                <Tip text="Their own org manages who they are; you see the trust, not a list. Change it in Settings." />
              </td>
            </tr>
          ))}
          {!loading && <EmptyLine list="people" cols={4} />}
        </tbody>
      </table>
      <div class="pp-foot" data-foot="people">
        {plural(all.length, " person", " people")}
        {byIssuer.size > 0 && ` · ${byIssuer.size} ${byIssuer.size === 1 ? "trusted partner" : "trusted partners"}`}
      </div>
    </>
  );
}

function hostOfIssuer(issuer: string): string {
  try {
    return new URL(issuer).hostname;
  } catch {
    return issuer;
  }
}
const RANKS: Record<string, number> = { viewer: 1, tech: 2, admin: 3, owner: 4 };
function sortRoles(roles: string[]): string[] {
  return [...new Set(roles)].sort((a, b) => (RANKS[b] ?? 0) - (RANKS[a] ?? 0));
}

function PersonFly({ p }: { p: Person }) {
  const role = roleOf(p);
  const org = orgName();
  const others = sameNames(p, people());
  const devices = (PP.adm ?? []).filter((d) => d.user_id === p.id && (d.status === "approved" || d.status === "pending"));
  return (
    <aside class="dv-fly pp-fly" aria-label={`Person ${p.name}`} data-fly={p.id}>
      <header class="dv-fly-head">
        <Avatar name={p.name} />
        <div class="dv-fly-title">
          <h2>{p.name}</h2>
          <div class="dv-fly-line">
            {p.ident !== "" ? `${p.ident} · ` : ""}
            {roleWord(role)}
          </div>
        </div>
        <span class="pill">{role === "viewer" ? "Reads only" : roleWord(role)}</span>
        <button type="button" class="icon-btn" aria-label="Close" onClick={() => closePerson()}>
          ×
        </button>
      </header>
      <div class="dv-fly-acts">
        {role === "owner" ? (
          <Lever op="people-owner-remove" raise="owner" own="Owners remove Owners" label="Remove the Owner role" onClick={() => removeOwnerRole(p)} />
        ) : (
          <Lever op="people-remove" label="Remove from every org you administer" onClick={() => removePerson(p)} />
        )}
      </div>
      <div class="dv-fly-body">
        <section>
          <h3>Identity</h3>
          <dl class="pp-facts">
            <dt>
              Name <Tip text="Names and identifiers never change: remove and re-invite to correct one." />
            </dt>
            <dd>{p.name} 🔒</dd>
            <dt>Identifier</dt>
            <dd class="mono">{p.ident || "—"} 🔒</dd>
            <dt>Home org</dt>
            <dd>{p.home_org === "" || p.home_org === S.me?.org ? org : p.home_org}</dd>
          </dl>
          {others.length > 0 && <p class="pp-same-line">Same name as {others.map((o) => o.ident || o.id).join(", ")}</p>}
        </section>
        <section>
          <h3>Role in {org}</h3>
          {role === "owner" ? (
            <p>
              Owner <Tip text="Removing an Owner goes to another Owner to approve. The last Owner stays." />
            </p>
          ) : (
            <div class="toggle pp-roles" role="group" aria-label="Role">
              {["viewer", "tech", "admin"].map((r) => {
                const blocked = roleSteps(p.roles, r).blocked;
                return (
                  <button
                    key={r}
                    type="button"
                    data-role={r}
                    data-op="people-bind"
                    aria-pressed={role === r}
                    disabled={blocked}
                    title={blocked ? "From an IdP trust rule" : ""}
                    onClick={() => {
                      if (role !== r && !blocked) makeRole(p, r);
                    }}
                  >
                    {roleWord(r)}
                  </button>
                );
              })}
              <button type="button" disabled title="An Owner joins only by invite, and another Owner signs it.">
                Owner
              </button>
            </div>
          )}
        </section>
        <section>
          <h3>Admin devices</h3>
          {devices.length === 0 ? (
            <p class="pp-none" title={role === "viewer" ? "A Viewer reads only." : ""}>
              none
            </p>
          ) : (
            <ul class="pp-devs">
              {devices.map((d) => (
                <li key={d.kid}>
                  <span class="mono">{d.name || d.kid.slice(0, 8)}</span>{" "}
                  <span class={`pill ${d.status === "approved" ? "pill-online" : "pill-waiting"}`}>
                    {d.status === "approved" ? "Approved" : "Waiting"}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </aside>
  );
}

// ---- pending invites -----------------------------------------------------------------------------

function kindWord(inv: Invite) {
  if (inv.kind === "add-device") return "Add device";
  return inv.approves_device ? (
    <>
      Join <em>· approves their computer</em>
    </>
  ) : (
    "Join"
  );
}

function InvitesTab() {
  const t = now();
  const all = PP.invites ?? [];
  const rows = (PP.invAll ? all : pendingInvites()).filter((i) =>
    matches([inviteName(i), i.handle, i.person, i.role, i.minted_by], filterText("people")),
  );
  const open = pendingInvites();
  const picked = open.filter((i) => PP.invPick.includes(i.id));
  return (
    <>
      {picked.length > 0 && (
        <div class="pp-selbar">
          {picked.length} picked
          <Lever op="invite-revoke" label={`Revoke ${picked.length}`} onClick={() => revokeInvites(picked)} />
        </div>
      )}
      <table class="table pp-table" data-list="invites">
        <thead>
          <tr>
            <th class="c-pick" aria-label="Pick" />
            <th>Name</th>
            <th>Handle or person</th>
            <th>Role</th>
            <th>Kind</th>
            <th>Minted by</th>
            <th>Minted</th>
            <th>Expires</th>
            {PP.invAll && <th>State</th>}
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {rows.map((i) => {
            const isOpen = i.state === "open" && open.includes(i);
            const owners = inviteIsOwners(i);
            return (
              <tr key={i.id} data-invite={i.id} data-state={i.state}>
                <td class="c-pick">
                  {isOpen && (
                    <input
                      type="checkbox"
                      aria-label={`Pick ${inviteName(i)}`}
                      checked={PP.invPick.includes(i.id)}
                      disabled={owners && roleRankMine() < 4}
                      onChange={(e) => {
                        PP.invPick = e.currentTarget.checked ? [...PP.invPick, i.id] : PP.invPick.filter((x) => x !== i.id);
                        redraw();
                      }}
                    />
                  )}
                </td>
                <td>
                  <span class="pp-person">
                    <Avatar name={inviteName(i) || "?"} />
                    {inviteName(i) || NONE}
                  </span>
                </td>
                <td class="mono">{i.kind === "add-device" ? i.person || i.user : i.handle || NONE}</td>
                <td>{roleWord(i.role)}</td>
                <td>{kindWord(i)}</td>
                <td>{i.minted_by || NONE}</td>
                <td>{dayWords(i.minted_at, t)}</td>
                <td>{i.state === "used" || i.state === "revoked" ? "—" : dayWords(i.expires_at, t)}</td>
                {PP.invAll && <td>{stateWord(i.state)}</td>}
                <td class="pp-acts">
                  {isOpen && (
                    <>
                      <Lever
                        op="invite-renew"
                        kind="text"
                        label="New link"
                        {...(owners ? { raise: "owner", own: "Owners renew an Owner\u2019s invite" } : {})}
                        data={{ invite: i.id }}
                        onClick={() => renewInvite(i)}
                      />
                      <Lever
                        op="invite-revoke"
                        kind="text"
                        label="Revoke"
                        {...(owners ? { raise: "owner", own: "Owners revoke an Owner\u2019s invite" } : {})}
                        data={{ invite: i.id }}
                        onClick={() => revokeInvites([i])}
                      />
                    </>
                  )}
                </td>
              </tr>
            );
          })}
          {PP.invites !== undefined && rows.length === 0 && filterText("people").trim() === "" && (
            <tr class="empty-line">
              <td colSpan={10}>
                No pending invites{" "}
                <Lever op="people-invite" kind="text" label="Invite a person" onClick={() => void openInvite()} />
              </td>
            </tr>
          )}
          <EmptyLine list="people" cols={10} />
        </tbody>
      </table>
      <div class="pp-foot" data-foot="invites">
        {open.length} open{PP.invAll ? ` · ${all.length} in all` : ""}{" "}
        <Tip text="A code and its link are shown once, when made; Orvane keeps only the hash." />
      </div>
    </>
  );
}

function roleRankMine(): number {
  const r = S.me?.roles ?? (S.me?.role ? [S.me.role] : []);
  return Math.max(0, ...r.map((x) => RANKS[x] ?? 0));
}

function stateWord(s: string): string {
  return s === "" ? "" : s[0]!.toUpperCase() + s.slice(1);
}

// ---- outside devices -------------------------------------------------------------------------------

function OutsideTab() {
  const t = now();
  const org = orgName();
  const rows = (PP.outside ?? []).filter((o) => matches([o.user_id, o.home_org, o.kid], filterText("people")));
  return (
    <>
      <table class="table pp-table" data-list="outside">
        <thead>
          <tr>
            <th>Person</th>
            <th>Admin device</th>
            <th>Role here</th>
            <th>In {org}</th>
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {rows.map((o) => {
            const fresh = Date.now() - Date.parse(o.first_seen) < 86_400_000 && dayWords(o.first_seen, t).endsWith("ago");
            return (
              <tr key={o.kid} data-outside={o.kid}>
                <td>
                  <span class="mono">{o.user_id}</span> <span class="pp-sub">{o.home_org}</span>
                </td>
                <td class="mono">{o.kid}</td>
                <td />
                <td>{fresh ? <em>first used today · new</em> : `first used ${dayWords(o.first_seen, t)}`}</td>
                <td class="pp-acts">
                  <Lever op="people-block" kind="text" label="Block here" data={{ kid: o.kid }} onClick={() => blockOutside(o)} />
                </td>
              </tr>
            );
          })}
          <EmptyLine list="people" cols={5} />
        </tbody>
      </table>
      <div class="pp-foot" data-foot="outside">
        {(PP.outside ?? []).length}
        {(PP.outside ?? []).length === 1 ? " outside device" : " outside devices"}{" "}
        <Tip text="A partner’s people use the admin devices their own org approved. Block one here and it stops here, whatever their org says." />
      </div>
    </>
  );
}

// ---- tech devices ------------------------------------------------------------------------------------

interface TechRow {
  group: "own" | "partner" | "blocked";
  kid: string;
  user: string;
  who: string;
  computer: string;
  state: string;
  last: string;
  action: "revoke" | "approvals" | "release" | "unblock" | "";
}

function techRows(): TechRow[] {
  const t = PP.tech;
  if (!t) return [];
  const blocked = new Set(t.blocked.map((b) => b.kid));
  const outsideKeys = new Set(t.outside.map((o) => `${o.kid}|${o.user_id}`));
  const lastOf = (kid: string, user: string): string => {
    const m = t.mints.filter((x) => x.kid === kid && x.user_id === user).map((x) => x.issued_at);
    return m.sort().pop() ?? "";
  };
  const own: TechRow[] = t.devices
    .filter((d) => !blocked.has(d.kid) && !outsideKeys.has(`${d.kid}|${d.user_id}`))
    .map((d) => ({
      group: "own",
      kid: d.kid,
      user: d.user_id,
      who: personName(d.user_id),
      computer: d.name || d.kid.slice(0, 8),
      state: stateWord(d.status),
      last: d.last_mint_at || lastOf(d.kid, d.user_id),
      action: d.status === "pending" ? "approvals" : d.status === "revoked" ? "release" : "revoke",
    }));
  const tags = partnerTags(t.outside.map((o) => o.user_id));
  const partner: TechRow[] = t.outside
    .filter((o) => !blocked.has(o.kid))
    .map((o) => {
      const home = t.home_orgs[o.user_id];
      return {
        group: "partner",
        kid: o.kid,
        user: o.user_id,
        who: `${home ? `${home} staff` : "Partner staff"} · ${tags[o.user_id] ?? ""}`,
        computer: o.kid.slice(0, 8),
        state: o.blocked ? "Blocked here" : "Approved at home",
        last: lastOf(o.kid, o.user_id),
        action: o.blocked ? "unblock" : "revoke",
      };
    });
  const gone: TechRow[] = t.blocked.map((b) => {
    const names = t.devices.filter((d) => d.kid === b.kid);
    return {
      group: "blocked",
      kid: b.kid,
      user: "",
      who: joinNames(names.map((d) => personName(d.user_id))) || "—",
      computer: names[0]?.name || b.kid.slice(0, 8),
      state: "Blocked",
      last: "",
      action: "unblock",
    };
  });
  return [...own, ...partner, ...gone];
}

function usersOf(kid: string): TechRow[] {
  return techRows().filter((r) => r.kid === kid && r.group !== "blocked");
}

function TechTab() {
  const org = orgName();
  const t = now();
  const rows = techRows().filter((r) => matches([r.who, r.computer, r.kid], filterText("people")));
  const groups: [TechRow["group"], string, string][] = [
    ["own", "", ""],
    ["partner", "Partner staff", "Approved in their home org; they connect here with no request. Revoke blocks one here."],
    ["blocked", "Blocked for everyone", "A lost or stolen computer: no one registers or connects from it until Unblock."],
  ];
  const peopleN = new Set(rows.filter((r) => r.group !== "blocked").map((r) => r.user)).size;
  const computers = new Set(rows.map((r) => r.kid)).size;
  const blockedN = (PP.tech?.blocked ?? []).length;
  return (
    <>
      <table class="table pp-table" data-list="tech">
        <thead>
          <tr>
            <th>Person</th>
            <th>Computer</th>
            <th>
              Key{" "}
              <Tip text="The first 8 of the computer’s key, as Approvals shows it. One computer may serve several people, each approved on their own." />
            </th>
            <th>State</th>
            <th>Last connected</th>
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {groups.map(([g, label, tip]) => {
            const these = rows.filter((r) => r.group === g);
            if (these.length === 0) return null;
            return [
              label !== "" ? (
                <tr key={`h-${g}`} class="pp-group">
                  <td colSpan={6}>
                    {label} <Tip text={tip} />
                  </td>
                </tr>
              ) : null,
              ...these.map((r) => (
                <tr key={`${g}-${r.kid}-${r.user}`} data-tech={`${r.kid}|${r.user}`}>
                  <td>
                    <span class="pp-person">
                      {r.group === "own" && <Avatar name={r.who} />}
                      {r.who}
                    </span>
                  </td>
                  <td class="mono" title={r.group === "partner" ? r.kid : ""}>
                    {r.computer}
                  </td>
                  <td class="mono">{r.kid.slice(0, 8)}</td>
                  <td>{r.state}</td>
                  <td>{r.last ? age(r.last, t) : "—"}</td>
                  <td class="pp-acts">
                    <TechAction r={r} />
                  </td>
                </tr>
              )),
            ];
          })}
          {PP.tech && rows.length === 0 && filterText("people").trim() === "" && (
            <tr class="empty-line">
              <td colSpan={6}>No tech devices</td>
            </tr>
          )}
        </tbody>
      </table>
      {PP.tchoose && <RevokeChooser kid={PP.tchoose.kid} user={PP.tchoose.user} />}
      <div class="pp-foot" data-foot="tech">
        {plural(peopleN, " person", " people")} on {plural(computers, " computer", " computers")}
        {blockedN > 0 && ` · ${blockedN}${blockedN === 1 ? " computer blocked" : " computers blocked"}`}
      </div>
    </>
  );
}

function TechAction({ r }: { r: TechRow }) {
  const label = r.computer;
  switch (r.action) {
    case "revoke":
      return (
        <Lever
          op="tech-revoke"
          kind="text"
          label="Revoke"
          data={{ kid: r.kid }}
          onClick={() => {
            PP.tchoose = { kid: r.kid, user: r.user };
            redraw();
          }}
        />
      );
    case "approvals":
      return (
        <span class="pp-sub" title="Approve or deny it in Approvals: one row with the person’s admin device">
          Approvals
        </span>
      );
    case "release":
      return (
        <Lever
          op="tech-release"
          kind="text"
          label="Release"
          title="The computer may serve this person again after a new register and approval"
          onClick={() =>
            techWrite("tech-release", `Release ${r.who} on ${label}`, "a new register and approval follow", [
              { name: "kid", value: r.kid },
              { name: "user", value: r.user },
            ])
          }
        />
      );
    case "unblock":
      return (
        <Lever
          op="tech-unblock"
          kind="text"
          label="Unblock"
          onClick={() =>
            r.user !== ""
              ? techWrite("tech-unblock", `Unblock ${r.who} on ${label}`, "their home org’s approval counts here again", [
                  { name: "kid", value: r.kid },
                  { name: "user", value: r.user },
                ])
              : techWrite("tech-unblock", `Unblock ${label}`, "each person’s own approval counts again", [{ name: "kid", value: r.kid }])
          }
        />
      );
    default:
      return null;
  }
}

function RevokeChooser({ kid, user }: { kid: string; user: string }) {
  const on = usersOf(kid);
  const row = on.find((r) => r.user === user);
  const computer = row?.computer ?? kid.slice(0, 8);
  const others = on.filter((r) => r.user !== user).map((r) => r.who);
  const name = row?.who ?? "";
  return (
    <div class="pp-chooser" role="dialog" aria-label={`Revoke on ${computer}`}>
      <h3>Revoke on {computer}</h3>
      <p class="pp-sub">
        <span class="mono">{kid.slice(0, 8)}</span> · {on.length === 1 ? "1 person uses it" : `${on.length} people use it`}
      </p>
      <button
        type="button"
        class="pp-choice"
        data-choice="person"
        title={`${possessive(name)} live connection is cut. Release lets ${computer} serve them again, after a new approval.`}
        onClick={() => {
          if (user === "") return; // no person named: tech revoke --kid alone would block it for everyone
          techWrite(
            "tech-revoke",
            `Revoke ${name} on ${computer}`,
            others.length > 0 ? `${joinNames(others)} ${others.length === 1 ? "stays" : "stay"}` : "their live connection is cut",
            [
              { name: "kid", value: kid },
              { name: "user", value: user },
            ],
          );
        }}
      >
        This person <span class="pp-sub">{name}{others.length > 0 ? ` · ${joinNames(others)} ${others.length === 1 ? "stays" : "stay"}` : ""}</span>
      </button>
      <button
        type="button"
        class="pp-choice"
        data-choice="computer"
        title="A lost or stolen computer: everyone’s live connection is cut, and no one connects from it until Unblock."
        onClick={() =>
          techWrite(
            "tech-revoke",
            `Block ${computer} for everyone`,
            on.length > 0 ? `${joinNames(on.map((r) => r.who))} ${on.length === 1 ? "is cut" : "are cut"}` : "no one connects from it",
            [{ name: "kid", value: kid }],
          )
        }
      >
        This computer, for everyone{" "}
        <span class="pp-sub">
          {computer}
          {on.length > 0 ? ` · ${joinNames(on.map((r) => r.who))}` : ""}
        </span>
      </button>
      <orvane-button
        kind="text"
        onClick={() => {
          PP.tchoose = null;
          redraw();
        }}
      >
        Cancel
      </orvane-button>
    </div>
  );
}

// ---- the invite form and the invite shown once -----------------------------------------------------

function fset(d: Dialog, patch: Partial<InviteForm>): void {
  Object.assign(d.f, patch);
  setField("_", Date.now());
}

inviteBody.draw = (d: Dialog) => {
  const f = d.f as unknown as InviteForm;
  const org = orgName();
  const roles = ["viewer", "tech", "admin", ...(roleRankMine() >= 4 ? ["owner"] : [])];
  const on = inviteOn(f);
  const work = trust.sso && on;
  const lastTip =
    "Their first computer is approved by this invite: the one they join on. A second computer still needs an Admin. You can revoke it from the alert you get when they join.";
  const switchTip =
    f.role === "owner"
      ? "Never for an Owner: another Owner approves an Owner’s computer."
      : f.role === "admin" && !trust.sso
        ? `Off for an Admin: a stolen link would make an Admin. An Admin approves their computer when they join. ${lastTip}`
        : lastTip;
  return (
    <>
      <div class="pp-field">
        <span class="pp-label">
          Role <Tip text="Only an Owner invites an Owner." />
        </span>
        <div class="toggle" role="group" aria-label="Role">
          {roles.map((r) => (
            <button key={r} type="button" data-invite-role={r} aria-pressed={f.role === r} onClick={() => fset(d, { role: r })}>
              {roleWord(r)}
            </button>
          ))}
        </div>
      </div>
      <label class="pp-field">
        <span class="pp-label">
          Name <Tip text="Optional. Locked once set." />
        </span>
        <input type="text" name="name" placeholder="from their sign-in" value={f.name} onInput={(e) => fset(d, { name: e.currentTarget.value })} />
      </label>
      {work ? (
        <label class="pp-field">
          <span class="pp-label">
            Work sign-in{" "}
            <Tip
              text={`Their Microsoft sign-in name (UPN). Only that account, at ${possessive(org)} Microsoft tenant, can use this invite.`}
            />
          </span>
          <input type="text" name="upn" placeholder="name@domain" value={f.upn} onInput={(e) => fset(d, { upn: e.currentTarget.value })} />
        </label>
      ) : (
        <div class="pp-field">
          <span class="pp-label">
            Identifier{" "}
            <Tip text="From their sign-in: their Microsoft email becomes it when they sign up. A handle you choose suits people without SSO. It can’t change." />
          </span>
          <div class="toggle" role="group" aria-label="Identifier">
            <button type="button" data-ident="signin" aria-pressed={f.ident === "signin"} onClick={() => fset(d, { ident: "signin" })}>
              From their sign-in
            </button>
            <button type="button" data-ident="handle" aria-pressed={f.ident === "handle"} onClick={() => fset(d, { ident: "handle" })}>
              A handle you choose
            </button>
          </div>
          {f.ident === "handle" && (
            <input type="text" name="handle" aria-label="Handle" value={f.handle} onInput={(e) => fset(d, { handle: e.currentTarget.value })} />
          )}
        </div>
      )}
      <label class="pp-field pp-switch" title={switchTip}>
        <input
          type="checkbox"
          name="approve"
          checked={on}
          disabled={f.role === "owner"}
          onChange={(e) => fset(d, { flips: { ...f.flips, [f.role]: e.currentTarget.checked } })}
        />
        Approve their computer when they join <Tip text={switchTip} />
      </label>
    </>
  );
};

shownBody.draw = (inv: Record<string, unknown>, renewed: boolean) => {
  const org = orgName();
  const role = str(inv["role"]);
  const handle = str(inv["ident_handle"]) || str(inv["upn"]);
  const code = str(inv["code"]);
  const link = str(inv["link"]);
  const cmd = joinCommand(link, code);
  const left = Date.parse(str(inv["expires_at"])) - Date.now();
  const addDevice = str(inv["kind"]) === "add-device";
  return (
    <div class="pp-shown" data-shown>
      <p>
        {renewed && addDevice
          ? `Add device in ${org} · ${str(inv["person"])}`
          : `${roleWord(role)} in ${org} · ${handle !== "" ? `their identifier is ${handle}` : "their identifier comes from their sign-in"}`}
      </p>
      <div class="pp-code">
        <code class="mono" data-invite-code>
          {code}
        </code>
        <Copy value={link !== "" ? link : code} what={link !== "" ? "the invite" : "the code"} />
      </div>
      <div class="pp-code">
        <code class="mono pp-cmd" data-invite-command>
          {cmd}
        </code>
        <Copy value={cmd} what="the command" />
      </div>
      <p class="pp-sub">
        Shown once · {renewed ? "old link stopped" : "give it to them yourself"}
        {Number.isFinite(left) ? ` · good for ${lifeWords(left)}` : ""}
      </p>
    </div>
  );
};

// ---- Approvals ------------------------------------------------------------------------------------------

type Seg = "owner" | "devices" | "admin" | "tech";

function ownerRows(): Approval[] {
  return (AP.rows ?? []).filter((a) => a.kind === "anchor-use");
}
function techApprovals(): Approval[] {
  return (AP.rows ?? []).filter((a) => a.kind === "tech-device" || a.kind === "tech-mint-overlimit");
}
function adminRows() {
  return (AP.adm ?? []).filter((d) => d.status === "pending");
}
function deviceRows() {
  return AP.devices ?? [];
}

export function approvalCounts(): Record<Seg, number> {
  return { owner: ownerRows().length, devices: deviceRows().length, admin: adminRows().length, tech: techApprovals().length };
}

export function ApprovalsView() {
  const c = approvalCounts();
  const total = c.owner + c.devices + c.admin + c.tech;
  const segs: [typeof AP.seg, string, number][] = [
    ["all", "All", total],
    ["owner", "Owner", c.owner],
    ["devices", "Devices", c.devices],
    ["admin", "Admin devices", c.admin],
    ["tech", "Tech", c.tech],
  ];
  const show = (s: Seg): boolean => AP.seg === "all" || AP.seg === s;
  const org = orgName();
  const t = now();
  return (
    <div class="pp-page" data-pp="approvals">
      <div class="lever-band">
        <div class="levers">
          <strong>Waiting</strong>
          <span class="pp-sub" data-waiting>
            {total} waiting
          </span>
          <div
            class="segments"
            role="tablist"
            aria-label="Approvals"
            onKeyDown={(e) =>
              tablistKey(e, segs.map(([id]) => ({ id })), AP.seg, "data-seg", (id) => {
                AP.seg = id as typeof AP.seg;
              })
            }
          >
            {segs.map(([id, label, n]) => (
              <button
                key={id}
                type="button"
                role="tab"
                class={`seg${AP.seg === id ? " on" : ""}`}
                aria-selected={AP.seg === id}
                tabIndex={AP.seg === id ? 0 : -1}
                data-seg={id}
                onClick={() => {
                  AP.seg = id;
                  redraw();
                }}
              >
                {label} <span class="count">{n}</span>
              </button>
            ))}
          </div>
        </div>
      </div>
      <div class="pp-panels">
        {AP.rows !== undefined && total === 0 && <p class="pp-empty">Nothing waiting</p>}
        {show("owner") && c.owner > 0 && (
          <Panel title="Owner approvals" tip="Only Owners sign these. Each ends after 1 h." seg="owner">
            {ownerRows().map((a) => {
              const purpose = str(a.subject["purpose"]);
              const detail = isRec(a.subject["detail"]) ? a.subject["detail"] : {};
              const n = Array.isArray(detail["envelopes"]) ? detail["envelopes"].length : 1;
              return (
                <Row
                  key={a.id}
                  id={a.id}
                  head={purpose === "registry:register" ? `Register ${org} in the Orvane registry` : purpose || "Owner approval"}
                  sub={[personName(a.requested_by), age(a.created_at, t), `${n}${n === 1 ? " statement" : " statements"}`, endsIn(a.expires_at, t)]}
                  deny={() => decide("apr-deny", `Deny ${purpose || a.id}`, "the request closes.", [{ name: "id", value: a.id }], "Deny")}
                  approve={() => void signOwner(a)}
                  approveOp="owner-approve"
                />
              );
            })}
          </Panel>
        )}
        {show("devices") && c.devices > 0 && (
          <Panel title="Devices" tip="" seg="devices">
            {deviceRows().map((d) => {
              const infra = ["gateway", "lighthouse", "fedlighthouse", "relay"].includes(d.kind);
              return (
                <Row
                  key={d.id}
                  id={d.id}
                  head={d.name}
                  sub={[age(d.created_at, t), d.zone]}
                  {...(infra
                    ? { cliOnly: true }
                    : {
                        deny: () =>
                          decide("apr-device-deny", `Deny ${d.name}`, "the request closes; its code stays used. It may ask again with a new code.", [{ name: "device", value: d.id }], "Deny"),
                        approve: () =>
                          decide("apr-device-approve", `Approve ${d.name}`, `it joins the ${d.zone || "default"} zone.`, [{ name: "device", value: d.id }], "Approve"),
                        approveOp: "apr-device-approve",
                        denyOp: "apr-device-deny",
                      })}
                />
              );
            })}
          </Panel>
        )}
        {show("admin") && c.admin > 0 && (
          <Panel title="Admin devices" tip="A request ends after 24 h." seg="admin">
            {adminRows().map((d) => {
              const mine = isRec(S.whoami) && isRec(S.whoami["user"]) && str(S.whoami["user"]["id"]) === d.user_id;
              const who = mine ? "Your new device" : `${possessive(d.person_name || d.user_id)} new device`;
              return (
                <Row
                  key={d.kid}
                  id={d.kid}
                  head={`${who} · ${d.name || d.kid.slice(0, 8)}`}
                  sub={[d.person_ident, d.tpm ? "TPM key" : "", askedWords(d.created_at, t)]}
                  approveOp="apr-admin-approve"
                  denyOp="apr-admin-deny"
                  approve={() =>
                    decide("apr-admin-approve", `Approve ${d.name || d.kid.slice(0, 8)}`, `its key signs ${possessive(d.person_name || d.user_id)} privileged writes here.`, [{ name: "kid", value: d.kid }], "Approve")
                  }
                  deny={() =>
                    decide("apr-admin-deny", `Deny ${d.name || d.kid.slice(0, 8)}`, "its key never signs a write here.", [{ name: "kid", value: d.kid }], "Deny")
                  }
                />
              );
            })}
          </Panel>
        )}
        {show("tech") && c.tech > 0 && (
          <Panel title="Tech devices" tip="To connect to client networks as a tech. A tech device ends after 14 d; a request after 24 h." seg="tech">
            {techApprovals().map((a) => {
              const who = personName(str(a.subject["user"]) || a.requested_by);
              const name = str(a.subject["name"]) || str(a.subject["kid"]).slice(0, 8) || str(a.subject["device"]);
              const over = a.kind === "tech-mint-overlimit";
              const count = typeof a.subject["count"] === "number" ? a.subject["count"] : 0;
              const head = over ? `${who} · a ${ordinal(count)} tech connection today` : `${who} · tech device ${name}`;
              const reason = str(a.subject["reason"]);
              // The org's limit: as the request recorded it, else as the org's settings give it.
              const limit = typeof a.subject["limit"] === "number" ? a.subject["limit"] : AP.limit;
              const sub = over
                ? [`over limit${limit !== null ? ` (${limit})` : ""}`, reason !== "" ? `“${reason}”` : "", age(a.created_at, t)]
                : [age(a.created_at, t)];
              return (
                <Row
                  key={a.id}
                  id={a.id}
                  head={head}
                  sub={sub}
                  approveOp="apr-tech-approve"
                  denyOp="apr-deny"
                  approve={() =>
                    approveTech(a, `Approve ${over ? `one more connection for ${who}` : name}`, over ? "one more tech connection today." : "it can connect to client networks as a tech.")
                  }
                  deny={() =>
                    decide(
                      "apr-deny",
                      `Deny ${over ? `the connection for ${who}` : name}`,
                      over ? "it can never be approved after." : "the request closes; the computer may ask again. A deny ends no live session: tech revoke cuts one.",
                      [{ name: "id", value: a.id }],
                      "Deny",
                    )
                  }
                />
              );
            })}
          </Panel>
        )}
      </div>
    </div>
  );
}

function Panel({ title, tip, seg, children }: { title: string; tip: string; seg: Seg; children: unknown }) {
  return (
    <section class="ov-panel pp-panel" data-panel={seg}>
      <header class="ov-head">
        <h2>
          {title} {tip !== "" && <Tip text={tip} />}
        </h2>
      </header>
      <ul class="pp-rows">{children as never}</ul>
    </section>
  );
}

function Row(p: {
  id: string;
  head: string;
  sub: string[];
  approve?: () => void;
  deny?: () => void;
  approveOp?: string;
  denyOp?: string;
  cliOnly?: boolean;
}) {
  return (
    <li class="pp-row" data-approval={p.id}>
      <div class="pp-row-words">
        <div class="pp-row-head">{p.head}</div>
        <div class="pp-sub">{p.sub.filter((s) => s !== "").join(" · ")}</div>
      </div>
      <div class="pp-row-acts">
        {p.cliOnly ? (
          <span class="pp-sub" title="An Admin approves it with the orvane CLI.">
            CLI only
          </span>
        ) : (
          <>
            <Lever op={p.denyOp ?? "apr-deny"} kind="outline" label="Deny" data={{ deny: p.id }} {...(p.deny ? { onClick: p.deny } : {})} />
            <Lever op={p.approveOp ?? "apr-deny"} kind="main" label="Approve" data={{ approve: p.id }} {...(p.approve ? { onClick: p.approve } : {})} />
          </>
        )}
      </div>
    </li>
  );
}

export function peopleEsc(): boolean {
  if (PP.tchoose) {
    PP.tchoose = null;
    redraw();
    return true;
  }
  if (PP.sel !== "") {
    closePerson();
    return true;
  }
  return false;
}

