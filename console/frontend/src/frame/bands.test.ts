import { describe, expect, it } from "vitest";

import { addBand, frameHooks } from "./view";

describe("the bands under the title bar", () => {
  it("keep their order top to bottom whatever order their owners load in", () => {
    // The sign-in screens load with the first screen; the pages (deletion, connection) after it.
    addBand("approval", () => "approval");
    expect(frameHooks.bands.map((b) => b())).toEqual(["approval"]);
    addBand("connect", () => "connect");
    addBand("deletion", () => "deletion");
    expect(frameHooks.bands.map((b) => b())).toEqual(["deletion", "connect", "approval"]);
  });
});
