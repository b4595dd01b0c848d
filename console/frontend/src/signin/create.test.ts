import { describe, expect, it } from "vitest";

import { afterCreate, appSummary, firstRunSummary, orgFormError, passkeyNote, statementPieces, type OrgForm } from "./create";

const form = (x: Partial<OrgForm> = {}): OrgForm => ({
  name: "Thistle Supply", handle: "thistle", person: "Ann Lee", ident: "ann", api: "https://c", aud: "aud", rp: "c", ...x,
});

describe("required fields and the sign-in name", () => {
  it.each([
    ["all there", {}, ""],
    ["no org name", { name: " " }, "the org name is required"],
    ["no handle", { handle: "" }, "a handle is required"],
    ["no name", { person: "" }, "your name is required"],
    ["no ident", { ident: "" }, "how you sign in is required"],
    ["no controller", { api: "" }, "a controller is required"],
    ["no Controller ID", { aud: "" }, "a Controller ID is required"],
    ["ident of one character", { ident: "a" }, "how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores"],
    ["ident beginning with a dot", { ident: ".ann" }, "how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores"],
    ["ident with capitals", { ident: "Ann" }, "how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores"],
    ["ident of 64", { ident: "a".repeat(64) }, "how you sign in is 2-63 lowercase letters, digits, dots, dashes or underscores"],
    ["ident of 63 with . _ -", { ident: "a._-" + "b".repeat(59) }, ""],
  ])("%s", (_n, x, want) => {
    expect(orgFormError(form(x))).toBe(want);
  });
});

describe("the statement", () => {
  const texts = [
    { id: "tos", title: "Terms of Service", version: "1", sha256: "a", url: "https://orvane.net/terms" },
    { id: "dpa", title: "Data Processing Addendum", version: "1", sha256: "b", url: "http://insecure.example/dpa" },
    { id: "pp", title: "Privacy Policy", version: "1", sha256: "c", url: "https://orvane.net/privacy" },
  ];
  it("puts the org in bold and links only HTTPS titles, in order", () => {
    const s = "I accept the Terms of Service, the Data Processing Addendum and the Privacy Policy for {org name}.";
    expect(statementPieces(s, "Thistle", texts)).toEqual([
      { kind: "text", text: "I accept the " },
      { kind: "link", text: "Terms of Service", url: "https://orvane.net/terms" },
      { kind: "text", text: ", the Data Processing Addendum and the " },
      { kind: "link", text: "Privacy Policy", url: "https://orvane.net/privacy" },
      { kind: "text", text: " for " },
      { kind: "org", text: "Thistle" },
      { kind: "text", text: "." },
    ]);
  });
  it("a statement without placeholders or titles is one piece", () => {
    expect(statementPieces("I agree.", "x", [])).toEqual([{ kind: "text", text: "I agree." }]);
  });
});

it("summaries", () => {
  expect(firstRunSummary(form())).toBe("You’ll save a passkey for thistle.orvane.net.");
  expect(firstRunSummary(form({ handle: "" }))).toBe("You’ll save a passkey for your-org.orvane.net.");
  expect(appSummary(form({ name: "" }), "Acme")).toBe("A new passkey on this computer, apart from Acme’s: the new org gets its own Owner sign-in.");
  expect(passkeyNote("Thistle")).toBe(
    "If you saved this passkey in Bitwarden or another passkey manager, rename the item to “Orvane Owner · Thistle”: it is named after the site.",
  );
});

describe("after Create organization", () => {
  it.each([
    ["refused", { ok: false, code: "refused", error: "the handle is taken" }, { kind: "refused", toast: "the handle is taken", reread: false }],
    ["terms changed", { ok: false, error: "the terms changed since the form opened: read them again" }, { kind: "refused", toast: "the terms changed since the form opened: read them again", reread: true }],
    ["no words", { ok: false }, { kind: "refused", toast: "refused", reread: false }],
    ["use error", { ok: true, use_error: "locked" }, { kind: "use-error", toast: "Thistle Supply is created, but this window couldn't open its sign-in: locked. Restart the console to sign in to it." }],
    ["made with an approval", { ok: true, org_label: "Thistle Supply", register: "apv_1" }, { kind: "made", label: "Thistle Supply", approval: "apv_1", registerError: "" }],
    ["made, registration failed", { ok: true, register_error: "registry down" }, { kind: "made", label: "thistle", approval: "", registerError: "registry down" }],
  ])("%s", (_n, answer, want) => {
    expect(afterCreate(answer, form())).toEqual(want);
  });
});
