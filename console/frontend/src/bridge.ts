// The page's one way out: the bound Bridge object. Outside the program the browser-mode shim's
// OrvaneBridge takes its place; events arrive as window events named "orvane:...".

export type BridgeMethod = (...args: unknown[]) => Promise<unknown>;
export type BridgeObject = Readonly<Record<string, BridgeMethod>>;

interface ShellRuntime {
  setBackground(colour: string): void;
  quit(): void;
}

declare global {
  interface Window {
    OrvaneBridge?: BridgeObject;
    app?: { Bridge?: BridgeObject };
    orvaneShell?: ShellRuntime;
  }
}

export class NoBridgeError extends Error {
  constructor(method: string) {
    super(`the window's bridge is not there (${method})`);
    this.name = "NoBridgeError";
  }
}

export function pickBridge(w: Pick<Window, "OrvaneBridge" | "app">): BridgeObject | null {
  return w.OrvaneBridge ?? w.app?.Bridge ?? null;
}

export async function call<T>(method: string, ...args: unknown[]): Promise<T> {
  const bridge = pickBridge(window);
  const fn = bridge?.[method];
  if (!fn) throw new NoBridgeError(method);
  return (await fn(...args)) as T;
}

// Listens to one event of the core; gives the function that stops listening.
export function onEvent<T>(name: string, handler: (payload: T) => void): () => void {
  const listener = (e: Event): void => handler((e as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

export function shellRuntime(): ShellRuntime | null {
  return window.orvaneShell ?? null;
}
