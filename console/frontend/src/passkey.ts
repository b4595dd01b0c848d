// Which authenticator answers passkey prompts (as Start names it), the window's words for it,
// and the PIN question an authenticator asks through the window ("orvane:pin").

import { isRecord } from "./signin/rules";

export const authenticator = { who: "", creating: "" };

// Start (and a switch, which answers as Start does) names the authenticator.
export function readAuthenticator(start: unknown): void {
  if (!isRecord(start)) return;
  const who = start["authenticator"];
  const creating = start["creating"];
  if (typeof who === "string") authenticator.who = who;
  if (typeof creating === "string") authenticator.creating = creating;
}

// The passkey card's hint.
export function confirmHint(): string {
  return `Confirm with ${authenticator.who || "your passkey"}`;
}

// The sign-up and join screens' line while a passkey is made.
export function creatingLine(): string {
  return authenticator.creating || "Creating your passkey: your security key asks for its PIN or a touch.";
}

// The sign-in step's second line.
export function stepSub(): string {
  return authenticator.who === "this computer's passkey"
    ? "This computer's passkey, unlocked by its PIN."
    : "Fingerprint, face, PIN or security key.";
}

// The open PIN question: what is needed, and what has been typed.
export interface PinAsk {
  need: string;
  value: string;
  sent: boolean;
}

export const pin: { ask: PinAsk | null } = { ask: null };

// An "orvane:pin" payload: {need} opens (or replaces) the question, anything else closes it.
export function readPinEvent(payload: unknown): PinAsk | null {
  if (isRecord(payload) && typeof payload["need"] === "string" && payload["need"] !== "") {
    return { need: payload["need"], value: "", sent: false };
  }
  return null;
}
