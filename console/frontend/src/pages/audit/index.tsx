// The Audit page: today's audit trail, filtered by person and command, and a check that the
// trail's chain is intact. Read on entry, by the lever and by its filters; never on a timer.
import { addOps, below, opRole, registerPage } from "../../frame/pages";
import { Lever, LeverBand, Tip } from "../../frame/parts";
import { runReads } from "../../frame/run";
import { loadPage } from "../../frame/shell";
import { S, redraw } from "../../frame/state";
import { hhmmss } from "../../frame/timing";
import { P } from "../devices/page";
import {
  type AuditRow,
  type Person,
  auditTime,
  commandWords,
  nounsOf,
  queryFlags,
  targetWords,
  toPeople,
  toRows,
  whoWords,
} from "./model";

addOps({ "audit-verify": ["audit", "verify", "Verify the chain"] });

interface AuditState {
  rows: AuditRow[];
  people: Person[];
  peopleRead: boolean;
  verified: string; // when the last verify passed, by this computer's clock
  actor: string; // a person's id, "" for anyone
  noun: string; // "" for any command
}
export const A: AuditState = { rows: [], people: [], peopleRead: false, verified: "", actor: "", noun: "" };

function reset(): void {
  A.rows = [];
  A.people = [];
  A.peopleRead = false;
  A.verified = "";
  A.actor = "";
  A.noun = "";
}

function mayRead(): boolean {
  return !below(opRole("audit-query"));
}
function mayVerify(): boolean {
  return !below(opRole("audit-verify"));
}

async function verify(): Promise<void> {
  if (!mayVerify()) {
    A.verified = "";
    return;
  }
  const [v] = await runReads([{ noun: "audit", verb: "verify" }]);
  if (!v || v.code === "moved") return;
  A.verified = v.ok ? new Date().toISOString() : "";
  redraw();
}

async function load(): Promise<void> {
  if (!mayRead()) return;
  const [q] = await runReads([{ noun: "audit", verb: "query", flags: queryFlags(A.actor, A.noun, new Date()) }]);
  if (!q || q.code === "moved") return;
  if (!q.ok) {
    // The last rows stay; the strip says what went wrong.
    A.verified = "";
    redraw();
    return;
  }
  A.rows = toRows(q.result);
  A.verified = "";
  if (!A.peopleRead) {
    const [p] = await runReads([{ noun: "people", verb: "list" }], ["people list"]);
    if (p && p.ok) {
      A.people = toPeople(p.result);
      A.peopleRead = true;
    }
  }
  await verify();
}

function setFilter(which: "actor" | "noun", value: string): void {
  A[which] = value;
  redraw();
  void loadPage("audit", "lever");
}

function AuditView() {
  const now = new Date();
  const nouns = nounsOf(S.roles);
  // Devices by name when the Devices page has read them this session.
  const devices: Record<string, string> = {};
  for (const d of P.devices ?? []) if (d.name) devices[d.id] = d.name;
  return (
    <div class="page-body audit" data-audit>
      <LeverBand>
        <Lever op="audit-verify" disabled={S.unreachable} onClick={() => void verify()}>
          Verify the chain
        </Lever>
      </LeverBand>
      <div class="audit-scroll">
        <div class="audit-filters">
          <select aria-label="Person" data-audit-actor value={A.actor} onChange={(e) => setFilter("actor", e.currentTarget.value)}>
            <option value="">Anyone</option>
            {A.people.map((p) => (
              <option value={p.id} key={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <select aria-label="Command" data-audit-noun value={A.noun} onChange={(e) => setFilter("noun", e.currentTarget.value)}>
            <option value="">Any command</option>
            {nouns.map((n) => (
              <option value={n} key={n}>
                {n}
              </option>
            ))}
          </select>
          <span class="audit-span">Today</span>
        </div>
        <table class="list audit-list" data-audit-rows>
          <thead>
            <tr>
              <th>Time</th>
              <th>Who</th>
              <th>Command</th>
              <th>Target</th>
            </tr>
          </thead>
          <tbody>
            {A.rows.map((r, i) => (
              <tr key={`${r.ts}-${i}`} data-audit-row>
                <td class="mono">{auditTime(r.ts, now)}</td>
                <td>{whoWords(r.actor, A.people)}</td>
                <td class="mono">{commandWords(r.verb, S.roles)}</td>
                <td>{targetWords(r.subject, A.people, devices)}</td>
              </tr>
            ))}
            {A.rows.length === 0 && (
              <tr class="empty-line">
                <td colSpan={4}>Nothing recorded today{A.actor !== "" || A.noun !== "" ? " for these filters" : ""}.</td>
              </tr>
            )}
          </tbody>
        </table>
        <div class="audit-foot" data-audit-foot>
          {A.verified !== "" && (
            <span data-chain-verified>
              Chain verified {hhmmss(A.verified)}{" "}
              <Tip text="Each entry is chained to the one before, so a change to the record would show." />
            </span>
          )}
        </div>
      </div>
    </div>
  );
}

registerPage({
  id: "audit",
  reset,
  load,
  view: () => AuditView(),
  title: "Audit",
  read: "audit query",
});

