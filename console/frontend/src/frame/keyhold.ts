// A piece that holds the keyboard while it is open (a picker's list): it sees every key before
// the window's own handling, and a key it takes goes nowhere else.
let holder: ((e: KeyboardEvent) => boolean) | null = null;

export function holdKeys(fn: ((e: KeyboardEvent) => boolean) | null): void {
  holder = fn;
}

export function heldKey(e: KeyboardEvent): boolean {
  return holder !== null && holder(e);
}
