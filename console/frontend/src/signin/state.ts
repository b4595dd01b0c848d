// The sign-in screens' own fields beside the window state S (whose `sgn` says which whole-window
// screen shows). Reset by a profile change; kept across redraws.
import type { OrgForm, Legal } from "./create";
import type { Handoff, Track } from "./handoff";
import type { JoinCard } from "./join";
import { type SavedProfile, type SetupForm, type SetupMode, freshSetup } from "./rules";
import type { DevWait } from "./wait";

export interface OrgNew {
  from: "first" | "app";
  f: OrgForm;
  more: boolean;
  legal: Legal | null; // null while the statement is being read
  agreed: boolean;
  busy: boolean;
  made: boolean; // the org exists: Create is never offered again for it
  track: Track | "";
}

export interface SignState {
  phase: "" | "passkey" | "sso" | "browser";
  busy: boolean;
  r1: { list: SavedProfile[]; open: boolean; waiting: boolean };
  // The r1-setup screen's own screen: setup, invite, add, another, or the create form.
  mode: SetupMode | "create";
  addFrom: "signin" | "app";
  form: SetupForm;
  more: boolean;
  notInOrg: boolean;
  link: string;
  card: JoinCard | null;
  name: string;
  jnWait: { org: string; role: string; hash: string } | null;
  jnWhy: { org: string; why: string };
  orgNew: OrgNew | null;
  handoff: Handoff | null;
  devAuth: string;
  loading: { me: boolean; expires: string; sso: string; name: string; others: number };
  wait: DevWait | null;
  // Where the keyboard goes after the next draw (a CSS selector), once.
  focus: string;
}

export function freshSign(): SignState {
  return {
    phase: "",
    busy: false,
    r1: { list: [], open: false, waiting: false },
    mode: "setup",
    addFrom: "signin",
    form: freshSetup(),
    more: false,
    notInOrg: false,
    link: "",
    card: null,
    name: "",
    jnWait: null,
    jnWhy: { org: "", why: "" },
    orgNew: null,
    handoff: null,
    devAuth: "",
    loading: { me: false, expires: "", sso: "", name: "", others: 0 },
    wait: null,
    focus: "",
  };
}

export const G: SignState = freshSign();
