import { describe, expect, it } from "vitest";

import { isHexColour, resolveTheme } from "./theme";

describe("resolveTheme", () => {
  it.each([
    { stored: "light", dark: true, want: "light" },
    { stored: "dark", dark: false, want: "dark" },
    { stored: null, dark: true, want: "dark" },
    { stored: null, dark: false, want: "light" },
    { stored: "system", dark: true, want: "dark" },
    { stored: "DARK", dark: false, want: "light" },
  ])("$stored with system dark $dark", ({ stored, dark, want }) => {
    expect(resolveTheme(stored, dark)).toBe(want);
  });
});

describe("isHexColour", () => {
  it.each([
    ["#FBFAF7", true],
    ["#0c1513", true],
    ["#FFF", false],
    ["rgb(1, 2, 3)", false],
    ["#FBFAF7 ", false],
    ["", false],
  ])("%j", (value, want) => {
    expect(isHexColour(value)).toBe(want);
  });
});
