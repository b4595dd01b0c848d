import { beforeEach, describe, expect, it } from "vitest";

import { addOps, below, flyOpen, gate, loadOnce, myRole, orgName, orgNameFull, fullHandle, registerPage } from "./pages";
import { S } from "./state";

describe("org names", () => {
  it("uses the display name, else the handle, else the org sent", () => {
    expect(orgName(null, "acme")).toBe("acme");
    expect(orgName({ handle: "acme" }, "org_1")).toBe("acme");
    expect(orgName({ handle: "acme", display_name: "Acme Ltd" }, "org_1")).toBe("Acme Ltd");
  });

  it("names the org in full inside a card, with the registered handle's domain", () => {
    expect(orgNameFull({ handle: "acme", display_name: "Acme Ltd" }, "x")).toBe("Acme Ltd (acme)");
    expect(orgNameFull({ handle: "acme", display_name: "Acme Ltd", registry_state: "registered" }, "x")).toBe(
      "Acme Ltd (acme.orvane.net)",
    );
    expect(orgNameFull({ handle: "acme" }, "x")).toBe("acme");
    expect(fullHandle({ handle: "acme", registry_state: "pending" })).toBe("acme");
  });
});

describe("roles and the role gate", () => {
  beforeEach(() => {
    S.roles = { "device suspend": "admin", "device list": "viewer", "session end": "", "role bind": "owner" };
    S.reads = { "device list": true };
    addOps({ suspend: ["device", "suspend", "Suspend"], "bind-role": ["role", "bind", "Give role"], list: ["device", "list", "List"] });
  });

  it("takes the highest of me's roles; unknown while me is absent or needs a step-up", () => {
    expect(myRole({ roles: ["viewer", "admin", "tech"] })).toBe("admin");
    expect(myRole({ role: "owner" })).toBe("owner");
    expect(myRole(null)).toBe("");
    expect(myRole({ roles: ["owner"], need: "step_up" })).toBe("");
    expect(below("admin", "")).toBe(false);
  });

  const facts = (over: Partial<{ deleting: boolean; devWait: boolean; mine: string }>) => ({
    deleting: false,
    devWait: false,
    reads: S.reads,
    mine: "admin",
    ...over,
  });

  it("checks the deletion first, then the held writes, then the role", () => {
    expect(gate("suspend", "Suspend", facts({ deleting: true, devWait: true, mine: "viewer" }))).toBe(
      "The org is being deleted",
    );
    expect(gate("suspend", "Suspend", facts({ devWait: true, mine: "viewer" }))).toBe(
      "Writes wait for an Admin to approve this computer",
    );
    expect(gate("suspend", "Suspend", facts({ mine: "viewer" }))).toBe("Admins suspend");
    expect(gate("suspend", "Suspend", facts({ mine: "admin" }))).toBe("");
  });

  it("leaves End session, Owner approvals and reads open where their rule says", () => {
    expect(gate("session-end", "End session", facts({ deleting: true }))).toBe("");
    expect(gate("owner-approve", "Sign", facts({ deleting: true, mine: "owner" }))).toBe("");
    expect(gate("session-end", "End session", facts({ devWait: true }))).toBe("");
    expect(gate("list", "List", facts({ devWait: true }))).toBe("");
  });

  it("raises the role by a page's rule and takes the page's own title", () => {
    expect(gate("bind-role", "Give role", facts({ mine: "admin" }))).toBe("Owners give role");
    expect(gate("suspend", "Suspend", facts({ mine: "admin" }), "owner")).toBe("Owners suspend");
    expect(gate("suspend", "Remove", facts({ mine: "admin" }), "owner", "Owners remove Owners")).toBe(
      "Owners remove Owners",
    );
    expect(gate("suspend", "Suspend", facts({ mine: "" }))).toBe("");
  });
});

describe("a page's fly-out as the frame sees it", () => {
  it("follows the page shown: its own fly-out, or none for a page that has no fly-out", () => {
    let open = false;
    registerPage({ id: "test-fly", reset: () => {}, fly: () => open });
    registerPage({ id: "test-plain", reset: () => {} });
    const cases: [page: string, open: boolean, want: boolean][] = [
      ["test-fly", false, false],
      ["test-fly", true, true],
      // Another page's open fly-out isn't the shown page's.
      ["test-plain", true, false],
      ["no-such-page", true, false],
    ];
    for (const [page, isOpen, want] of cases) {
      S.page = page;
      open = isOpen;
      expect(flyOpen(), `${page} with the fly-out ${isOpen ? "open" : "closed"}`).toBe(want);
    }
  });
});

describe("a part loaded on the first ask", () => {
  it("runs the load once, however many ask, before or after it lands", async () => {
    let runs = 0;
    let land: () => void = () => {};
    const ask = loadOnce(() => {
      runs++;
      return new Promise<void>((r) => (land = r));
    }, "the pages");
    expect(runs).toBe(0);
    const first = ask();
    const second = ask();
    expect(runs).toBe(1);
    land();
    expect(await first).toBe("");
    expect(await second).toBe("");
    expect(await ask()).toBe("");
    expect(runs).toBe(1);
  });

  it.each([
    [new Error("404 chunks/all.js"), "the pages didn't load: 404 chunks/all.js"],
    ["refused", "the pages didn't load: refused"],
  ])("answers why it failed (%s), every time, without running it again", async (why, words) => {
    let runs = 0;
    const ask = loadOnce(() => {
      runs++;
      return Promise.reject(why);
    }, "the pages");
    expect(await ask()).toBe(words);
    expect(await ask()).toBe(words);
    expect(runs).toBe(1);
  });
});
