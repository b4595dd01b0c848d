import { describe, expect, it } from "vitest";

import { GLYPHS, NAT_ICONS, glyph } from "./set";

describe("glyph set", () => {
  it.each(Object.keys(GLYPHS))("%s is a 16-pixel line drawing in the current colour", (name) => {
    const svg = glyph(name);
    expect(svg).toMatch(/^<svg [^>]*viewBox="0 0 16 16"/);
    expect(svg).toContain('stroke="currentColor"');
    // No colour of its own: the glyph takes the text's.
    expect(GLYPHS[name]).not.toMatch(/(fill|stroke)="(?!none)/);
    // Every coordinate stays inside the 16×16 box.
    for (const n of GLYPHS[name]!.match(/-?\d+(\.\d+)?/g) ?? []) {
      expect(Math.abs(Number(n))).toBeLessThanOrEqual(16);
    }
  });

  it("draws every NAT icon, twelve of them, each once", () => {
    expect(NAT_ICONS).toHaveLength(12);
    expect(new Set(NAT_ICONS).size).toBe(12);
    for (const name of NAT_ICONS) expect(glyph(name)).not.toBe("");
  });

  it("draws nothing for an unknown name or an inherited key", () => {
    expect(glyph("no-such-glyph")).toBe("");
    expect(glyph("constructor")).toBe("");
  });
});
