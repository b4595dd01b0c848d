// The drawings for device kinds the console's glyph set doesn't have, in the set's own style.
import { glyph } from "../../glyphs/set";

const KIND_GLYPHS: Readonly<Record<string, string>> = {
  gateway:
    '<rect x="1.5" y="9" width="13" height="4.5" rx="1"/><path d="M4.5 11.25h.01M7 11.25h.01M8 9V3.5M5.5 6 8 3.5 10.5 6"/>',
  relay: '<circle cx="3.5" cy="8" r="1.5"/><circle cx="12.5" cy="8" r="1.5"/><path d="M5 8h6M8 4v8"/>',
  lighthouse:
    '<path d="M6 14.5 6.8 6h2.4l.8 8.5zM5 14.5h6M6.5 6V4.5L8 3l1.5 1.5V6"/><path d="M2 4.5 4.5 5.2M14 4.5l-2.5.7"/>',
};

function svg(body: string): string {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" ' +
    'stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    body +
    "</svg>"
  );
}

export function deviceGlyph(name: string): string {
  const own = KIND_GLYPHS[name];
  return own !== undefined ? svg(own) : glyph(name);
}
