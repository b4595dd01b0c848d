import { beforeEach, describe, expect, it } from "vitest";

import { authenticator, confirmHint, creatingLine, readAuthenticator, readPinEvent, stepSub } from "./passkey";

describe("the authenticator's words", () => {
  beforeEach(() => {
    authenticator.who = "";
    authenticator.creating = "";
  });

  it.each([
    {
      name: "this computer's passkey",
      start: {
        authenticator: "this computer's passkey",
        creating: "Creating your passkey: this computer's passkey asks for its PIN.",
      },
      hint: "Confirm with this computer's passkey",
      creating: "Creating your passkey: this computer's passkey asks for its PIN.",
      sub: "This computer's passkey, unlocked by its PIN.",
    },
    {
      name: "a security key",
      start: {
        authenticator: "your security key",
        creating: "Creating your passkey: your security key asks for its PIN or a touch.",
      },
      hint: "Confirm with your security key",
      creating: "Creating your passkey: your security key asks for its PIN or a touch.",
      sub: "Fingerprint, face, PIN or security key.",
    },
    {
      name: "an older core that names none",
      start: { org: "acme" },
      hint: "Confirm with your passkey",
      creating: "Creating your passkey: your security key asks for its PIN or a touch.",
      sub: "Fingerprint, face, PIN or security key.",
    },
  ])("$name", ({ start, hint, creating, sub }) => {
    readAuthenticator(start);
    expect(confirmHint()).toBe(hint);
    expect(creatingLine()).toBe(creating);
    expect(stepSub()).toBe(sub);
  });

  it("keeps what it knew when an answer isn't a record", () => {
    readAuthenticator({ authenticator: "this computer's passkey" });
    readAuthenticator("not a record");
    readAuthenticator({ authenticator: 7 });
    expect(authenticator.who).toBe("this computer's passkey");
  });
});

describe("the PIN question", () => {
  it.each([
    { name: "a question", payload: { need: "Enter this computer's passkey PIN" }, want: "Enter this computer's passkey PIN" },
    { name: "the question ran out", payload: null, want: null },
    { name: "no words", payload: { need: "" }, want: null },
    { name: "not a record", payload: "Enter PIN", want: null },
    { name: "words of another kind", payload: { need: 4 }, want: null },
  ])("$name", ({ payload, want }) => {
    const ask = readPinEvent(payload);
    if (want === null) {
      expect(ask).toBeNull();
    } else {
      expect(ask).toEqual({ need: want, value: "", sent: false });
    }
  });
});
