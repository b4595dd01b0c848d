// Light, Dark or System, kept in the web view's local storage; the shell's own background
// follows the theme's surface so a resize never flashes another colour.
import { shellRuntime } from "./bridge";

export const THEME_KEY = "orvane.console.theme";
export type Theme = "light" | "dark";

// A stored choice, or the system's preference for anything else.
export function resolveTheme(stored: string | null, systemDark: boolean): Theme {
  if (stored === "light" || stored === "dark") return stored;
  return systemDark ? "dark" : "light";
}

export function isHexColour(value: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(value);
}

function storedTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_KEY);
  } catch {
    return null; // storage refused: the system's choice for this session
  }
}

let warned = false;

export function applyTheme(root: HTMLElement): Theme {
  const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
  const theme = resolveTheme(storedTheme(), dark);
  root.dataset["theme"] = theme;
  document.documentElement.dataset["theme"] = theme;
  const surface = getComputedStyle(root).getPropertyValue("--surface").trim();
  if (isHexColour(surface)) {
    shellRuntime()?.setBackground(surface);
  } else if (!warned) {
    warned = true;
    console.warn(`theme: the surface colour ${JSON.stringify(surface)} is not #rrggbb`);
  }
  return theme;
}

export function followSystemTheme(root: HTMLElement): void {
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => applyTheme(root));
  window.addEventListener("storage", (e) => {
    if (e.key === THEME_KEY) applyTheme(root);
  });
}
