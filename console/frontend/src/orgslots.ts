// What the session's org cache keeps of each org: the read-only lists the pages read, the
// Overview's record and read time, this org's entry of me show and its deletion record. Never a
// dialog, a pick, a form, a code shown once, or the Approvals, People, Sharing, Tags, Audit and
// Settings pages. Also the other orgs' deletion records, read after a page without holding it.
import { cacheFields, cacheSlot } from "./frame/orgcache";
import { idOf } from "./frame/orgrows";
import { hooks, peek } from "./frame/run";
import { S, redraw } from "./frame/state";
import { switchHooks } from "./frame/switcher";
import { P as DevP } from "./pages/devices/page";
import { F } from "./pages/firewall/page";
import { P as CodeP } from "./pages/joincodes/page";
import { N } from "./pages/nat/net";
import { O } from "./pages/overview/page";
import { landDeletion } from "./pages/settings/deletion";

cacheSlot({
  take: () => ({ me: S.me, loadedAt: S.loadedAt, readAt: S.readAt, dz: S.dz }),
  lay: (v) => {
    const c = v as Pick<typeof S, "me" | "loadedAt" | "readAt" | "dz">;
    S.me = c.me;
    S.loadedAt = c.loadedAt;
    S.readAt = c.readAt;
    S.dz = c.dz;
  },
});
cacheFields(O, ["overview", "plan", "offers", "owner", "grants", "org", "pins", "joins", "devs", "devsAt", "people", "names", "codes", "placements", "edge", "sites"]);
cacheFields(DevP, ["devices", "names", "forgotten", "profiles", "zones", "sites", "nat", "placements"]);
cacheFields(N, ["nat", "sites", "org", "profiles", "zones", "devices", "names"]);
cacheFields(F, ["zones", "rules", "profiles", "nat"]);
cacheFields(CodeP, ["codes", "zones", "defaultZone", "profiles"]);

// The session's other orgs' deletion records: quiet, and dropped when the org or the session
// changed meanwhile.
async function readOtherDeletions(): Promise<void> {
  if (!("org deletion" in S.reads)) return;
  const gen = S.sgnGen;
  const epoch = S.sgnEpoch;
  const here = S.me?.org ?? "";
  const orgs = Array.isArray(S.sgnMe?.["orgs"]) ? (S.sgnMe["orgs"] as Record<string, unknown>[]) : [];
  for (const o of orgs) {
    const id = idOf(o);
    if (id === "" || id === here) continue;
    const ref = typeof o["handle"] === "string" && o["handle"] !== "" ? o["handle"] : id;
    const r = await peek("org", "deletion", [{ name: "org", value: ref }]);
    if (gen !== S.sgnGen || epoch !== S.sgnEpoch || r.code === "moved") return;
    landDeletion(r);
  }
  redraw();
}
switchHooks.readOtherDeletions = readOtherDeletions;
hooks.afterPage = readOtherDeletions;
