import { afterEach, describe, expect, it, vi } from "vitest";

import { auditTime, commandWords, nounsOf, queryFlags, targetWords, todayStartUTC, toPeople, toRows, whoWords } from "./model";

afterEach(() => {
  vi.unstubAllEnvs();
});

describe("today's start is local midnight, sent as UTC", () => {
  it.each([
    ["UTC", "2026-12-15T00:00:00Z", "2026-12-15T00:00:00Z"],
    ["UTC", "2026-12-15T23:59:59Z", "2026-12-15T00:00:00Z"],
    ["America/New_York", "2026-12-15T15:00:00Z", "2026-12-15T05:00:00Z"],
    // Still the evening of the 14th in New York.
    ["America/New_York", "2026-12-15T03:00:00Z", "2026-12-14T05:00:00Z"],
    ["Asia/Tokyo", "2026-12-15T20:00:00Z", "2026-12-15T15:00:00Z"],
    ["Asia/Kolkata", "2026-12-15T20:00:00Z", "2026-12-15T18:30:00Z"],
    ["Pacific/Auckland", "2026-12-15T12:00:00Z", "2026-12-15T11:00:00Z"],
    // The day summer time starts: midnight was still an hour ahead of UTC.
    ["Europe/Berlin", "2026-03-29T12:00:00Z", "2026-03-28T23:00:00Z"],
    ["America/Los_Angeles", "2026-11-01T20:00:00Z", "2026-11-01T07:00:00Z"],
  ])("%s at %s starts the day at %s", (tz, now, want) => {
    vi.stubEnv("TZ", tz);
    expect(todayStartUTC(new Date(now))).toBe(want);
  });
});

describe("the query's flags", () => {
  it.each([
    ["", "", [{ name: "since", value: "2026-12-15T00:00:00Z" }]],
    ["usr_rhea", "", [{ name: "actor", value: "user:usr_rhea" }, { name: "since", value: "2026-12-15T00:00:00Z" }]],
    ["", "device", [{ name: "verb", value: "device" }, { name: "since", value: "2026-12-15T00:00:00Z" }]],
    [
      "usr_omar",
      "tech",
      [
        { name: "actor", value: "user:usr_omar" },
        { name: "verb", value: "tech" },
        { name: "since", value: "2026-12-15T00:00:00Z" },
      ],
    ],
  ])("actor %j, noun %j", (actor, noun, want) => {
    vi.stubEnv("TZ", "UTC");
    expect(queryFlags(actor, noun, new Date("2026-12-15T10:00:00Z"))).toEqual(want);
  });
});

describe("times, people and commands in the table", () => {
  const people = toPeople([
    { id: "usr_rhea", name: "Rhea Quint" },
    { id: "usr_dana", name: "Dana Demo" },
    { name: "no id" },
    "junk",
  ]);
  const table = { "device suspend": "admin", "tech approve": "admin", "audit query": "admin", "me show": "" };

  it("people come sorted by name, rows without an id dropped", () => {
    expect(people.map((p) => p.id)).toEqual(["usr_dana", "usr_rhea"]);
  });

  it.each([
    ["2026-12-15T09:05:07", "09:05:07"],
    ["2026-12-15T00:00:00", "00:00:00"],
    ["2026-12-14T23:59:59", "Yesterday"],
    ["2026-12-14T00:00:00", "Yesterday"],
    ["2026-12-13T23:59:59", "2026-12-13"],
    ["", "\u2014"],
    ["not a time", "\u2014"],
  ])("%s reads %s", (ts, want) => {
    vi.stubEnv("TZ", "Europe/Paris");
    expect(auditTime(ts, new Date("2026-12-15T18:00:00"))).toBe(want);
  });

  it.each([
    ["user:usr_rhea", "Rhea Quint"],
    ["user:usr_gone", "user usr_gone"],
    ["system:edge", "system edge"],
    ["odd", "odd"],
  ])("who of %s is %s", (actor, want) => expect(whoWords(actor, people)).toBe(want));

  it.each([
    ["device.suspend", "orvane device suspend"],
    ["tech.approve", "orvane tech approve"],
    ["device.explode", "device.explode"],
    ["edge.converge", "edge.converge"],
    ["device", "device"],
    [".suspend", ".suspend"],
  ])("the event %s reads %s", (ev, want) => expect(commandWords(ev, table)).toBe(want));

  it.each([
    ["usr_dana", "Dana Demo"],
    ["dev_gw1", "gateway-1"],
    ["ssh", "ssh"],
    ["", ""],
  ])("the target %s reads %s", (subject, want) => expect(targetWords(subject, people, { dev_gw1: "gateway-1" })).toBe(want));

  it("every noun of the verb table once, sorted", () => {
    expect(nounsOf(table)).toEqual(["audit", "device", "me", "tech"]);
    expect(nounsOf(null)).toEqual([]);
  });

  it("rows keep their fields; anything else is dropped", () => {
    expect(toRows([{ ts: "t", actor: "user:a", verb: "x.y", subject: "s", seq: 3 }, 4, null])).toEqual([
      { ts: "t", actor: "user:a", verb: "x.y", subject: "s" },
    ]);
    expect(toRows({ rows: [] })).toEqual([]);
  });
});
