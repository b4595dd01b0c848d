import { describe, expect, it } from "vitest";

import {
  BuildSeq,
  counter,
  countsLine,
  draftProblems,
  emptyForm,
  filedWords,
  footState,
  formEmpty,
  maskedLine,
  quoteId,
  sendWords,
  sizeLine,
  statusWords,
  stepLines,
  toRows,
  toggleKind,
  visible,
} from "./model";

describe("invisible characters are written as code points", () => {
  it.each([
    ["plain text", "plain text"],
    ["a\u202Eb", "a<U+202E>b"],
    ["\u202A\u202B\u202C\u202D\u202E", "<U+202A><U+202B><U+202C><U+202D><U+202E>"],
    ["\u2066x\u2069", "<U+2066>x<U+2069>"],
    ["\u200E\u200F\u061C", "<U+200E><U+200F><U+061C>"],
    ["zero\u200Bwidth\u200C\u200D", "zero<U+200B>width<U+200C><U+200D>"],
    ["\u2060\uFEFF\u180E\u00AD", "<U+2060><U+FEFF><U+180E><U+00AD>"],
    ["tag\u{E0041}\u{E007F}", "tag<U+E0041><U+E007F>"],
    // Neighbours of the hidden ranges stay as they are.
    ["\u2029\u202F\u2065\u206A\u200A\u2061", "\u2029\u202F\u2065\u206A\u200A\u2061"],
    ["\u{DFFFF}\u{E0080}", "\u{DFFFF}\u{E0080}"],
    ["<script>alert(1)</script>", "<script>alert(1)</script>"],
    ["émoji 😀", "émoji 😀"],
  ])("%j", (text, want) => expect(visible(text)).toBe(want));

  it("a right-to-left override is seven characters in angle brackets", () => {
    expect(visible("\u202E")).toHaveLength(8);
    expect(visible("\u202E")).toBe("<U+202E>");
  });
});

describe("counters and limits", () => {
  const f = (over: Partial<ReturnType<typeof emptyForm>>) => ({ ...emptyForm(), ...over });
  it.each([
    ["title", f({ title: "" }), "0 / 120", false],
    ["title", f({ title: "x".repeat(120) }), "120 / 120", false],
    ["title", f({ title: "x".repeat(121) }), "121 / 120", true],
    // Code points, not UTF-16 units: an emoji counts once.
    ["title", f({ title: "😀".repeat(120) }), "120 / 120", false],
    ["what", f({ what: "y".repeat(4001) }), "4001 / 4000", true],
    ["expected", f({ expected: "é".repeat(2000) }), "2000 / 2000", false],
    ["steps", f({ steps: "one\n\n  \ntwo\n" }), "2 / 20", false],
    ["steps", f({ steps: Array.from({ length: 21 }, (_, i) => `s${i}`).join("\n") }), "21 / 20", true],
  ] as const)("%s %#", (field, form, text, over) => {
    expect(counter(form, field)).toEqual({ text, over });
  });

  it("steps are trimmed non-empty lines", () => {
    expect(stepLines("  open it \n\n\t\nclick  Save\r\n")).toEqual(["open it", "click  Save"]);
  });
  it.each([
    [emptyForm(), true],
    [f({ title: "  " }), true],
    [f({ frequency: "once" }), false],
    [f({ steps: "x" }), false],
  ])("nothing written %#", (form, want) => expect(formEmpty(form)).toBe(want));
});

describe("latest build wins", () => {
  it("an older build's answer is dropped", () => {
    const s = new BuildSeq();
    const a = s.begin();
    const b = s.begin();
    expect(s.current(a)).toBe(false);
    expect(s.current(b)).toBe(true);
  });
  it("an org switch or leaving the page drops the build in flight", () => {
    const s = new BuildSeq();
    const a = s.begin();
    s.drop();
    expect(s.current(a)).toBe(false);
    const b = s.begin();
    expect(s.current(b)).toBe(true);
  });
});

describe("preview lines", () => {
  it.each([
    [null, "none"],
    [{}, "none"],
    [{ jwt: 0 }, "none"],
    [{ url_token: 1, ip: 2, bearer: 3 }, "bearer 3 · ip 2 · url_token 1"],
  ])("counts %j", (m, want) => expect(countsLine(m)).toBe(want));
  it.each([
    [{ host: 2, ip: 1, user: 0 }, [], "host 2 · ip 1"],
    [{ host: 2, ip: 1 }, ["host"], "host shown · ip 1"],
    [{ host: 0, ip: 0 }, ["host", "ip"], "host shown · ip shown"],
  ])("masked %j %j", (m, un, want) => expect(maskedLine(m, un)).toBe(want));
  it.each([
    [3277, 43648, true, "3.2 of 42 KiB"],
    [43648, 43648, true, "42.6 of 42 KiB"],
    [100, 43648, false, "—"],
  ])("size %s", (b, budget, have, want) => expect(sizeLine(b, budget, have)).toBe(want));
  it("the draft's problems, one a line", () => {
    expect(draftProblems("the draft: title is empty; what happened is empty")).toEqual(["title is empty", "what happened is empty"]);
    expect(draftProblems("the report couldn't be built")).toEqual(["the report couldn't be built"]);
  });
  it("send words lose the card's own lead", () => {
    expect(sendWords("Send bug report: Save fails, 3 KiB, to Orvane")).toBe("Save fails, 3 KiB, to Orvane");
  });
});

describe("show keeps the kinds' order", () => {
  it.each([
    [[], "host", ["host"]],
    [["host"], "ip", ["host", "ip"]],
    [["ip"], "host", ["host", "ip"]],
    [["mac", "host"], "org", ["host", "org", "mac"]],
    [["host", "ip"], "host", ["ip"]],
  ])("%j + %s", (un, kind, want) => expect(toggleKind(un, kind)).toEqual(want));
});

describe("the foot by the send state", () => {
  it.each([
    [true, { send: true }, "sent"],
    [false, { send: true }, "on"],
    [false, { send: false, code: "not_enabled" }, "not_enabled"],
    [false, { send: false, code: "not_listed" }, "later"],
    [false, null, "later"],
  ] as const)("%s %j", (sent, st, want) => expect(footState(sent, st)).toBe(want));
});

describe("Bug reports rows", () => {
  it("removed rows and rows without an id are not listed", () => {
    const rows = toRows([
      { id: "bug_1", title: "a", status: "queued", created_at: "2026-12-15T10:00:00Z" },
      { id: "bug_2", title: "b", status: "removed" },
      { title: "no id", status: "queued" },
      "junk",
    ]);
    expect(rows.map((r) => r.id)).toEqual(["bug_1"]);
  });
  it.each([
    [{ status: "queued" }, "queued"],
    [{ status: "filed", dup_of: "bug_9" }, "folded into bug_9"],
    [{ status: "triaged", dup_of: "bug_9" }, "folded into bug_9"],
    [{ status: "fixed", fixed_in: "0.3.1" }, "fixed in 0.3.1"],
    [{ status: "fixed_beta", fixed_in: "0.3.1" }, "fixed in 0.3.1 (beta)"],
    [{ status: "fixed_beta" }, "fixed (beta)"],
    [{ status: "withdrawn" }, "withdrawn"],
    [{ status: "held_for_review" }, "held_for_review"],
  ])("status %j", (r, want) => expect(statusWords(r as { status: string })).toBe(want));
  it("filed is a local date and time", () => {
    expect(filedWords("2026-12-15T10:04:00Z")).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    expect(filedWords("not a time")).toBe("not a time");
  });
  it.each([
    ["bug_0a1b", "bug_0a1b"],
    ["it's", "'it''s'"],
    ["a b", "'a b'"],
  ])("id %s", (id, want) => expect(quoteId(id)).toBe(want));
});
