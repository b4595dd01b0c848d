import { beforeEach, describe, expect, it } from "vitest";

import { goPage, toggleCli } from "./shell";
import { S, freshState } from "./state";

describe("moving between pages", () => {
  beforeEach(() => {
    Object.assign(S, freshState());
    S.sgn = null;
    S.page = "devices";
    S.pick = ["d1", "d2"];
    S.pickAt = "d2";
  });

  // Each route from Devices with two rows picked, and the pick once it is done.
  it.each([
    ["to the CLI view and back by its toggle", () => [toggleCli(), toggleCli()], ["d1", "d2"]],
    ["to the CLI view and back by the page", () => [goPage("cli"), goPage("devices")], ["d1", "d2"]],
    ["to the CLI view only", () => [goPage("cli")], ["d1", "d2"]],
    ["to another page", () => [goPage("nat")], []],
    ["to the CLI view, then on to another page", () => [goPage("cli"), goPage("nat")], []],
    ["to another page and back", () => [goPage("nat"), goPage("devices")], []],
  ])("%s", (_route, go, want) => {
    go();
    expect(S.pick).toEqual(want);
  });

  it("returns from the CLI view to the page behind it", () => {
    goPage("cli");
    expect(S.prev).toBe("devices");
    toggleCli();
    expect(S.page).toBe("devices");
  });
});
