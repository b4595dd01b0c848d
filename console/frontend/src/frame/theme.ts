// The theme chosen under You: Light, Dark or System, kept in the web view's local storage.
import { THEME_KEY, applyTheme } from "../theme";

export type ThemeChoice = "light" | "dark" | "system";

export function themeChoice(): ThemeChoice {
  try {
    const v = window.localStorage.getItem(THEME_KEY);
    return v === "light" || v === "dark" ? v : "system";
  } catch {
    return "system";
  }
}

// Stores the choice (a storage that refuses it leaves the theme for this session) and applies it.
export function setTheme(choice: ThemeChoice): void {
  try {
    if (choice === "system") window.localStorage.removeItem(THEME_KEY);
    else window.localStorage.setItem(THEME_KEY, choice);
  } catch {
    // the choice lasts the session
  }
  const root = document.getElementById("root");
  if (root) {
    if (choice === "system") applyTheme(root);
    else {
      root.dataset["theme"] = choice;
      document.documentElement.dataset["theme"] = choice;
      applyTheme(root);
    }
  }
}
