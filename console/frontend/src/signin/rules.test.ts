import { describe, expect, it } from "vitest";

import {
  afterMeShow,
  afterSignIn,
  badge,
  canContinue,
  continueStep,
  firstScreen,
  freshSetup,
  readEntry,
  readResult,
  readStart,
  afterRemove,
  fieldsAsPairs,
  meEntry,
  meExpires,
  meKid,
  savedTag,
  secondLine,
  shownName,
  typeApi,
  typeAud,
  typeRp,
  fetchingLine,
  type SavedProfile,
} from "./rules";
import { hostOf } from "../words";
import { HOSTED_API, HOSTED_AUD } from "./settings";

describe("setup form", () => {
  it("starts on the hosted controller", () => {
    const f = freshSetup();
    expect([f.api, f.aud, f.rp]).toEqual([HOSTED_API, HOSTED_AUD, hostOf(HOSTED_API)]);
  });

  it("typing an address fills the Controller ID and passkey site until they are typed by hand", () => {
    let f = typeApi(freshSetup(), "https://ctl.example:8443");
    expect([f.aud, f.rp]).toEqual(["", "ctl.example"]);
    f = typeApi(f, HOSTED_API);
    expect(f.aud).toBe(HOSTED_AUD);
    f = typeAud(f, "mine");
    f = typeApi(f, "https://other.example");
    expect([f.aud, f.rp]).toEqual(["mine", "other.example"]);
    f = typeRp(f, "site.example");
    f = typeApi(f, "https://third.example");
    expect([f.aud, f.rp]).toEqual(["mine", "site.example"]);
  });

  it.each([
    ["setup", { org: "" }, false, false],
    ["setup", { org: "acme" }, false, true],
    ["setup", { org: "acme" }, true, false],
    ["setup", { org: "  " }, false, false],
    ["invite", { link: "orvane://invite?x" }, false, true],
    ["invite", { link: "", org: "" }, false, false],
    ["add", { org: "acme" }, false, true],
  ] as const)("Continue on %s with %o busy=%s → %s", (mode, fields, busy, want) => {
    expect(canContinue({ ...freshSetup(), ...fields }, mode, busy)).toBe(want);
  });

  it.each([
    ["a link reads the link", "setup", { link: "orvane://invite?c=1", org: "acme" }, { kind: "join" }],
    ["a link on Add a controller is ignored", "add", { link: "orvane://invite?c=1", org: "acme" }, { kind: "make" }],
    ["no Controller ID opens More settings", "setup", { org: "acme", aud: "" }, { kind: "more" }],
    ["otherwise a profile", "setup", { org: " acme ", aud: "a" }, { kind: "make" }],
  ] as const)("%s", (_n, mode, fields, want) => {
    expect(continueStep({ ...freshSetup(), ...fields }, mode).kind).toBe(want.kind);
  });

  it("makes the profile from the trimmed fields; someone else gets another", () => {
    const f = { ...typeApi(freshSetup(), " https://c.example "), org: " acme ", aud: "aud1" };
    expect(continueStep(f, "setup")).toEqual({ kind: "make", profile: { api: "https://c.example", org: "acme", aud: "aud1", rp_id: "c.example" } });
    const s = continueStep(f, "another");
    expect(s.kind === "make" && s.profile.another).toBe(true);
  });
});

describe("saved sign-ins", () => {
  const p = (x: Partial<SavedProfile>): SavedProfile => ({
    file: "acme.json", org: "acme", api: HOSTED_API, host: "control.orvane.net", aud: "a", signed_in: false,
    current: false, used: "", name: "", ...x,
  });
  const me = { name: "Acme Live", fullHandle: "acme.orvane.net" };

  it.each([
    ["in use: the current me show", p({ current: true, name: "Old" }), me, "Acme Live", "acme.orvane.net · control.orvane.net"],
    ["remembered name and where", p({ name: "Acme", where: "acme.orvane.net" }), me, "Acme", "acme.orvane.net · control.orvane.net"],
    ["nothing remembered", p({}), null, "acme", "acme · control.orvane.net"],
    ["where without a name", p({ where: "acme.orvane.net" }), null, "acme.orvane.net", "acme.orvane.net · control.orvane.net"],
  ])("%s", (_n, prof, m, name, line) => {
    expect(shownName(prof, m)).toBe(name);
    expect(secondLine(prof, m)).toBe(line);
  });

  it("badges cycle four colours and tags mark the last used and own controllers", () => {
    expect([0, 1, 2, 3, 4].map((i) => badge("acme", i).colour)).toEqual(["forest", "loch", "gold", "plum", "forest"]);
    expect(badge("  émile", 0).letter).toBe("É");
    expect(savedTag(p({ api: "https://mine.example" }), 0)).toBe("Last used");
    expect(savedTag(p({ api: "https://mine.example" }), 1)).toBe("Own controller");
    expect(savedTag(p({}), 1)).toBe("");
  });
});

describe("first screen", () => {
  it.each([
    ["no profile", { no_profile: true, error: "no profile on this computer yet: set it up first" }, false, { kind: "setup", toast: "", create: false }],
    ["no profile with a hand-off", { no_profile: true, error: "no profile" }, true, { kind: "setup", toast: "", create: true }],
    ["no profile and another error keeps the hand-off closed", { no_profile: true, error: "control unreachable" }, true, { kind: "setup", toast: "control unreachable", create: false }],
    ["not signed in", { org: "acme", error: "control unreachable" }, true, { kind: "signin", toast: "control unreachable" }],
    ["signed in with an error", { org: "acme", signed_in: true, error: "boom" }, false, { kind: "console-error", toast: "boom" }],
    ["signed in", { org: "acme", signed_in: true }, false, { kind: "loading" }],
  ])("%s", (_n, start, handoff, want) => {
    expect(firstScreen(readStart(start), handoff)).toEqual(want);
  });

  it("reads the development authenticator's notice", () => {
    expect(readStart({ dev_authenticator: "Passkeys come from the development authenticator" }).devAuthenticator).toBe(
      "Passkeys come from the development authenticator",
    );
    expect(readStart({ dev_authenticator: true }).devAuthenticator).not.toBe("");
    expect(readStart({}).devAuthenticator).toBe("");
    expect(readStart(null).error).not.toBe("");
  });
});

describe("after a sign-in", () => {
  const e = (x: object) => readEntry({ command: "orvane login", exit: 0, ...x });
  it.each([
    ["not in org", e({ code: "not_in_org" }), false, "", { kind: "not-in-org" }],
    ["revoked", e({ code: "device_revoked", error: "x" }), false, "", { kind: "revoked", state: "revoked" }],
    ["refused re-reads the issuer", e({ code: "refused", error: "an Owner never links SSO" }), true, "", { kind: "refused", toast: "an Owner never links SSO", rereadIssuer: true }],
    ["unreachable", e({ code: "unreachable", error: "control unreachable" }), false, "", { kind: "refused", toast: "control unreachable", rereadIssuer: false }],
    ["no words", e({ code: "error" }), false, "", { kind: "refused", toast: "error", rereadIssuer: false }],
    ["passkey alone, issuer now known: SSO next", e({ ok: true }), false, "https://idp", { kind: "again-with-sso" }],
    ["passkey with --sso already", e({ ok: true, command: "orvane login --sso" }), false, "https://idp", { kind: "signed-in" }],
    ["asked with SSO", e({ ok: true }), true, "https://idp", { kind: "signed-in" }],
    ["no issuer", e({ ok: true }), false, "", { kind: "signed-in" }],
    ["expired device never goes on to SSO", e({ ok: true, admin_device: "expired" }), false, "https://idp", { kind: "revoked", state: "expired" }],
    ["revoked device", e({ ok: true, admin_device: "revoked" }), false, "", { kind: "revoked", state: "revoked" }],
    ["pending device signs in", e({ ok: true, admin_device: "pending" }), false, "", { kind: "signed-in" }],
  ])("%s", (_n, entry, sso, issuer, want) => {
    expect(afterSignIn(entry, sso, issuer)).toEqual(want);
  });
});

describe("after the start's me show", () => {
  const me = (dev: string, roles: string[]) =>
    readResult({ ok: true, result: { orgs: [{ org: "org_1", handle: "acme", roles, admin_device: dev }] } });
  it.each([
    ["session ended", readResult({ code: "session_expired" }), { kind: "session-ended", code: "session_expired" }],
    ["device revoked code", readResult({ code: "device_revoked" }), { kind: "revoked", state: "revoked" }],
    ["other refusal", readResult({ code: "unreachable" }), { kind: "signin" }],
    ["approved", me("approved", ["admin"]), { kind: "console", waiting: false }],
    ["pending", me("pending", ["admin"]), { kind: "console", waiting: true }],
    ["expired", me("expired", ["viewer"]), { kind: "revoked", state: "expired" }],
    ["none for a Tech", me("none", ["tech"]), { kind: "revoked", state: "none" }],
    ["none for a Viewer", me("none", ["viewer"]), { kind: "console", waiting: false }],
  ])("%s", (_n, r, want) => {
    expect(afterMeShow(r, "acme")).toEqual(want);
  });
});

it.each([
  [0, "Fetching Acme"],
  [1, "Fetching Acme and 1 other org"],
  [3, "Fetching Acme and 3 other orgs"],
])("fetching with %d others", (n, want) => {
  expect(fetchingLine("Acme", n)).toBe(want);
});

describe("me show as control writes it", () => {
  it("reads a role, a name and the admin device given once for the org in use", () => {
    const result = {
      org: "org_demo",
      orgs: [
        { org: "org_demo", handle: "demo", name: "Demo Org", role: "owner" },
        { org: "org_b", handle: "b", display_name: "B", roles: ["viewer"], admin_device: "pending" },
      ],
      admin_device: { kid: "kid123456789", status: "approved" },
      session: { expires_at: "2026-12-16T02:00:00Z" },
    };
    expect(afterMeShow(readResult({ ok: true, result }), "demo")).toEqual({ kind: "console", waiting: false });
    expect(afterMeShow(readResult({ ok: true, result }), "b")).toEqual({ kind: "console", waiting: true });
    expect(meKid(result)).toBe("kid123456789");
    expect(meExpires(result)).toBe("2026-12-16T02:00:00Z");
    expect(meEntry(result, "org_demo")?.display_name).toBe("Demo Org");
  });
});

describe("removing a saved sign-in", () => {
  const rows = savedProfilesOf(["a.json", "b.json", "c.json"]);
  it.each([
    ["removed", "", ["a.json", "c.json"], true, { title: "Removed Bee", text: "this computer", ok: true }],
    ["refused", "this sign-in is in use: switch to another first", ["a.json", "b.json", "c.json"], false, "this sign-in is in use: switch to another first"],
    ["an answer that isn't text", null, ["a.json", "b.json", "c.json"], false, "the answer to removing it couldn't be read"],
  ])("%s", (_n, answer, files, removed, toast) => {
    const out = afterRemove(rows, "b.json", "Bee", answer);
    expect(out.list.map((p) => p.file)).toEqual(files);
    expect(out.removed).toBe(removed);
    expect(out.toast).toEqual(toast);
  });
});

function savedProfilesOf(files: string[]) {
  return files.map((file) => ({ file, org: file, api: "", host: "", aud: "", signed_in: false, current: false, used: "", name: "" }));
}

it("approval prompts read with their fields as pairs", () => {
  const p = { id: "apr_1", statements: [{ what: "name", fields: [{ key: "handle", value: "thistle" }, ["ca_sha", "ab"]] }, { what: "x" }] };
  expect(fieldsAsPairs(p)).toEqual({ id: "apr_1", statements: [{ what: "name", fields: [["handle", "thistle"], ["ca_sha", "ab"]] }, { what: "x" }] });
  expect(fieldsAsPairs({ id: "apr_2", error: "gone" })).toEqual({ id: "apr_2", error: "gone" });
  expect(fieldsAsPairs(null)).toBeNull();
});
