// The console's glyph set: 16-pixel line icons drawn in the current colour, and the names of
// the NAT resource icons. Each entry is the inside of a 16×16 drawing with a 1.5 px line.
export const GLYPHS: Readonly<Record<string, string>> = {
  overview: '<rect x="2" y="2" width="5" height="5" rx="1"/><rect x="9" y="2" width="5" height="5" rx="1"/><rect x="2" y="9" width="5" height="5" rx="1"/><rect x="9" y="9" width="5" height="5" rx="1"/>',
  devices: '<rect x="2" y="3" width="12" height="8" rx="1"/><path d="M5.5 13.5h5M8 11v2.5"/>',
  nat: '<path d="M2 8h12M10.5 4.5 14 8l-3.5 3.5"/><circle cx="4" cy="8" r="1.5"/>',
  sites: '<path d="M2.5 13.5v-6L8 3l5.5 4.5v6z"/><path d="M6.5 13.5v-3.5h3v3.5"/>',
  firewall: '<path d="M8 2 13.5 4v4c0 3-2.5 5-5.5 6-3-1-5.5-3-5.5-6V4z"/>',
  name: '<path d="M2.5 8.5 8.5 2.5h5v5l-6 6z"/><circle cx="10.75" cy="5.25" r="1"/>',
  tag: '<path d="M2.5 8.5 8.5 2.5h5v5l-6 6z"/><circle cx="10.75" cy="5.25" r="1"/>',
  "control-plane": '<rect x="2.5" y="2.5" width="11" height="4" rx="1"/><rect x="2.5" y="9.5" width="11" height="4" rx="1"/><path d="M5 4.5h.01M5 11.5h.01"/>',
  people: '<circle cx="6" cy="5.5" r="2.5"/><path d="M1.5 13.5c.5-2.5 2.3-3.5 4.5-3.5s4 1 4.5 3.5"/><path d="M10.5 3.2a2.5 2.5 0 0 1 0 4.6M12 10.2c1.3.5 2.2 1.6 2.5 3.3"/>',
  approvals: '<rect x="2.5" y="2.5" width="11" height="11" rx="2"/><path d="m5.5 8 1.8 1.8 3.2-3.6"/>',
  "join-codes": '<rect x="2.5" y="4.5" width="11" height="7" rx="1"/><path d="M5 8h.01M8 8h.01M11 8h.01"/>',
  sharing: '<circle cx="4.5" cy="8" r="1.8"/><circle cx="11.5" cy="4" r="1.8"/><circle cx="11.5" cy="12" r="1.8"/><path d="m6.1 7.1 3.8-2.2M6.1 8.9l3.8 2.2"/>',
  audit: '<path d="M4 2.5h6l2.5 2.5v8.5H4z"/><path d="M6 7h4.5M6 9.5h4.5M6 12h2.5"/>',
  settings: '<circle cx="8" cy="8" r="2"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"/>',
  me: '<circle cx="8" cy="5.5" r="2.8"/><path d="M2.5 14c.6-3 2.8-4.3 5.5-4.3s4.9 1.3 5.5 4.3"/>',
  bug: '<rect x="4.5" y="5" width="7" height="8.5" rx="3.5"/><path d="M6 5a2 2 0 0 1 4 0M8 8v5.5M1.5 9h3M11.5 9h3M2.5 5.5l2 1.5M13.5 5.5l-2 1.5M2.5 13l2-1.5M13.5 13l-2-1.5"/>',
  search: '<circle cx="7" cy="7" r="4.5"/><path d="m10.5 10.5 3.5 3.5"/>',
  filter: '<path d="M2 3h12l-4.5 5.5V13l-3 1.5v-6z"/>',
  refresh: '<path d="M13.5 8A5.5 5.5 0 1 1 11.9 4.1"/><path d="M13.5 2.5v3h-3"/>',
  info: '<circle cx="8" cy="8" r="6"/><path d="M8 7.2v4M8 4.8h.01"/>',
  copy: '<rect x="5.5" y="5.5" width="8" height="8" rx="1"/><path d="M10.5 5.5v-2a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2"/>',
  check: '<path d="m3 8.5 3.2 3L13 4.5"/>',
  cross: '<path d="m4 4 8 8M12 4l-8 8"/>',
  close: '<path d="m4.5 4.5 7 7M11.5 4.5l-7 7"/>',
  "chevron-down": '<path d="m4 6 4 4 4-4"/>',
  "chevron-right": '<path d="m6 4 4 4-4 4"/>',
  "arrow-right": '<path d="M2.5 8h11M9.5 4l4 4-4 4"/>',
  plus: '<path d="M8 3v10M3 8h10"/>',
  terminal: '<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="m4.5 6 2 2-2 2M8.5 10.5h3"/>',
  key: '<circle cx="5" cy="8" r="2.8"/><path d="M7.8 8h6.2M12 8v2.5M14 8v1.8"/>',
  passkey: '<circle cx="6.5" cy="5" r="2.5"/><path d="M1.5 13.5c.4-2.6 2.3-4 5-4 1 0 1.9.2 2.6.6"/><circle cx="12" cy="10" r="1.6"/><path d="M12 11.6v2.9M12 13h1.3"/>',
  warning: '<path d="M8 2.2 14.5 13.5h-13z"/><path d="M8 6.5v3.2M8 11.7h.01"/>',
  dot: '<circle cx="8" cy="8" r="2.5"/>',
  clock: '<circle cx="8" cy="8" r="5.5"/><path d="M8 5v3.2l2.2 1.4"/>',
  lock: '<rect x="3" y="7" width="10" height="7" rx="1.2"/><path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/>',
  globe: '<circle cx="8" cy="8" r="6"/><path d="M2 8h12M8 2c1.8 1.7 2.6 3.7 2.6 6S9.8 12.3 8 14M8 2C6.2 3.7 5.4 5.7 5.4 8s.8 4.3 2.6 6"/>',
  server: '<rect x="2.5" y="2.5" width="11" height="4.5" rx="1"/><rect x="2.5" y="9" width="11" height="4.5" rx="1"/><path d="M5 4.75h.01M5 11.25h.01"/>',
  database: '<ellipse cx="8" cy="4" rx="5" ry="1.8"/><path d="M3 4v8c0 1 2.2 1.8 5 1.8s5-.8 5-1.8V4M3 8c0 1 2.2 1.8 5 1.8S13 9 13 8"/>',
  web: '<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="M1.5 5.5h13M4 4h.01M6 4h.01"/>',
  printer: '<path d="M4.5 6V2.5h7V6"/><rect x="2" y="6" width="12" height="5.5" rx="1"/><path d="M4.5 9.5h7v4h-7z"/>',
  camera: '<rect x="1.5" y="4.5" width="9.5" height="7" rx="1"/><path d="m11 7 3.5-2v6L11 9"/>',
  storage: '<rect x="2" y="3.5" width="12" height="9" rx="1.2"/><path d="M2 9h12M11 11h.01"/>',
  desktop: '<rect x="1.5" y="2.5" width="13" height="8.5" rx="1"/><path d="M6 13.5h4M8 11v2.5"/>',
  router: '<rect x="1.5" y="9" width="13" height="4.5" rx="1"/><path d="M4.5 11.25h.01M7 11.25h.01M11.5 9V6M9 4a3.5 3.5 0 0 1 5 0"/>',
  phone: '<rect x="4.5" y="1.5" width="7" height="13" rx="1.5"/><path d="M7.2 12.5h1.6"/>',
  ssh: '<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="m4.5 6 2 2-2 2M8.5 10.5h3"/>',
  scale: '<path d="M8 2.5v11M4.5 13.5h7M3 4.5h10"/><path d="m3 4.5-1.5 4a1.5 1.5 0 0 0 3 0zM13 4.5l-1.5 4a1.5 1.5 0 0 0 3 0z"/>',
  sensor: '<circle cx="8" cy="9" r="1.5"/><path d="M5.2 11.8a4 4 0 0 1 0-5.6M10.8 6.2a4 4 0 0 1 0 5.6M3.1 13.9a7 7 0 0 1 0-9.8M12.9 4.1a7 7 0 0 1 0 9.8"/>',
};

// The NAT resource icons, by name; each is a glyph of the set.
export const NAT_ICONS: readonly string[] = [
  "server",
  "database",
  "web",
  "printer",
  "camera",
  "storage",
  "desktop",
  "router",
  "phone",
  "ssh",
  "scale",
  "sensor",
];

// The whole drawing for a glyph, or an empty string for a name the set doesn't have.
export function glyph(name: string): string {
  const body = Object.hasOwn(GLYPHS, name) ? GLYPHS[name] : undefined;
  if (body === undefined) return "";
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" fill="none" ' +
    'stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    body +
    "</svg>"
  );
}
