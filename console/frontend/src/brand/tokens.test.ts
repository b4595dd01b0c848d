// The brand's tokens as shipped in styles/tokens.css meet the contrast the design asks for,
// in both themes.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { contrast, luminance } from "./contrast";

const css = readFileSync(new URL("../../styles/tokens.css", import.meta.url), "utf8");

function block(selector: string): Record<string, string> {
  const start = css.indexOf(selector);
  if (start < 0) throw new Error(`no ${selector} in tokens.css`);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  const out: Record<string, string> = {};
  for (const m of body.matchAll(/--([a-z0-9-]+):\s*(#[0-9A-Fa-f]{6})\s*;/g)) out[m[1]!] = m[2]!;
  return out;
}

const light = block('[data-theme="light"]');
const dark = { ...light, ...block('[data-theme="dark"] {') };

describe("contrast", () => {
  it("measures the known extremes", () => {
    expect(contrast("#000000", "#FFFFFF")).toBeCloseTo(21, 5);
    expect(contrast("#777777", "#777777")).toBe(1);
    expect(() => luminance("#FFF")).toThrow(RangeError);
  });
});

describe.each([
  ["light", light],
  ["dark", dark],
])("%s theme", (_, t) => {
  const surfaces = ["surface", "surface-2", "surface-3"];
  it.each([
    ["ink", 7],
    ["ink-2", 4.5],
    ["forest", 3],
    ["loch", 3],
    ["gold", 3],
    ["red", 3],
  ] as const)("%s reads on every surface", (token, least) => {
    for (const s of surfaces) {
      expect(contrast(t[token]!, t[s]!), `${token} on ${s}`).toBeGreaterThanOrEqual(least);
    }
  });

  it("draws cream on the title bar legibly", () => {
    expect(contrast(t["cream"]!, t["titlebar"]!)).toBeGreaterThanOrEqual(7);
    expect(contrast(t["titlebar-inactive"]!, t["titlebar"]!)).toBeGreaterThanOrEqual(4.5);
  });
});
