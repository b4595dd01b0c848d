import { describe, expect, it } from "vitest";

import { hostOf, possessive, providerWord, timeLeft } from "./words";

describe("a name in the possessive", () => {
  it.each([
    ["Acme", "Acme\u2019s"],
    ["Cirrus", "Cirrus\u2019"],
    ["Thistles", "Thistles\u2019"],
    ["demo", "demo\u2019s"],
    ["Ops Hub", "Ops Hub\u2019s"],
    ["Ann", "Ann\u2019s"],
    ["James", "James\u2019"],
    // A name written in capitals ends in s all the same.
    ["ACME LABS", "ACME LABS\u2019"],
    ["JAMES", "JAMES\u2019"],
    ["", "\u2019s"],
  ])("%s → %s", (name, want) => expect(possessive(name)).toBe(want));
});

describe("providers and hosts", () => {
  it.each([
    ["https://login.microsoftonline.com/4b1c/v2.0", "Microsoft"],
    ["https://login.microsoftonline.com", "Microsoft"],
    ["https://LOGIN.MICROSOFTONLINE.COM/x", "Microsoft"],
    ["https://sts.windows.net/4b1c/", "Microsoft"],
    ["https://accounts.google.com", "Google"],
    ["https://www.googleapis.com/oauth2/v1", "Google"],
    ["http://127.0.0.1:38021/oidc", "127.0.0.1"],
    ["https://idp.example.com/realms/x", "idp.example.com"],
    ["https://sso.example.org/realms/a", "sso.example.org"],
    // A look-alike host is only its host.
    ["https://login.microsoftonline.com.evil.example/", "login.microsoftonline.com.evil.example"],
    ["", ""],
    ["  ", ""],
  ])("%s → %s", (issuer, want) => expect(providerWord(issuer)).toBe(want));

  it("says the caller's word when there is no issuer, never for a known one", () => {
    expect(providerWord("", "your organization")).toBe("your organization");
    expect(providerWord("https://accounts.google.com", "your organization")).toBe("Google");
    expect(providerWord("https://idp.example.com/x", "your organization")).toBe("idp.example.com");
  });

  it.each([
    ["https://c.example:8443/x", "c.example"],
    ["c.example", "c.example"],
    ["http://[::1]:9/", "::1"],
    [" https://c.example/ ", "c.example"],
  ])("host of %s", (api, want) => expect(hostOf(api)).toBe(want));
});

describe("a session's time left", () => {
  const now = Date.parse("2026-01-01T00:00:00Z");
  it.each([
    [8 * 3_600_000 + 59 * 60_000, "8 h"],
    [8 * 3_600_000 + 30 * 60_000, "8 h"],
    [3_600_000, "1 h"],
    [59 * 60_000 + 59_000, "59 m"],
    [42 * 60_000 + 10_000, "42 m"],
    [30_000, "0 m"],
    [-5, "0 m"],
  ])("%d ms → %s", (ms, want) => expect(timeLeft(new Date(now + ms).toISOString(), now)).toBe(want));

  it("gives nothing for a time it can't read", () => {
    expect(timeLeft("", now)).toBe("");
    expect(timeLeft("soon", now)).toBe("");
  });
});
