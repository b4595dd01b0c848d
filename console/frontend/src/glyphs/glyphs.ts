// Exposes the glyph set to the page as OrvaneGlyphs (name → drawing) and OrvaneNatIcons.
import { GLYPHS, NAT_ICONS, glyph } from "./set";

declare global {
  interface Window {
    OrvaneGlyphs: Readonly<Record<string, string>>;
    OrvaneNatIcons: readonly string[];
  }
}

const drawings: Record<string, string> = {};
for (const name of Object.keys(GLYPHS)) drawings[name] = glyph(name);
window.OrvaneGlyphs = Object.freeze(drawings);
window.OrvaneNatIcons = Object.freeze([...NAT_ICONS]);
