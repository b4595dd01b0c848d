// The fields of the Devices forms, drawn inside the frame's dialog.
import type { TargetedEvent } from "preact";

import { setField } from "../../frame/dialogs/dialog";
import { Tip } from "../../frame/parts";
import type { Dialog } from "../../frame/state";
import { type BatchOp, type ResultsToast, restLabel } from "./batch";
import { orgName } from "../../frame/pages";
import { possessive } from "../../words";

const val = (d: Dialog, k: string): string => String(d.f[k] ?? "");

export function renameBody(d: Dialog) {
  return (
    <div class="dv-field">
      <label for="dv-rename">
        Name <Tip text="The device’s name in lists. Its address and its names stay." />
      </label>
      <input
        id="dv-rename"
        class="mono"
        value={val(d, "name")}
        autocomplete="off"
        spellcheck={false}
        onInput={(e: TargetedEvent<HTMLInputElement>) => setField("name", e.currentTarget.value)}
      />
    </div>
  );
}

export function nameAddBody(d: Dialog, deviceName: string) {
  const zone = val(d, "zone");
  return (
    <>
      <div class="dv-field">
        <label for="dv-label">
          Name{" "}
          <Tip text={`Only ${possessive(orgName())} devices see it until you share the device.`} />
        </label>
        <div class="dv-suffixed">
          <input
            id="dv-label"
            class="mono"
            value={val(d, "label")}
            autocomplete="off"
            spellcheck={false}
            onInput={(e: TargetedEvent<HTMLInputElement>) => setField("label", e.currentTarget.value)}
          />
          {zone !== "" && <span class="mono dv-suffix">.{zone}</span>}
        </div>
      </div>
      <div class="dv-field">
        <label for="dv-points">Points to</label>
        <input id="dv-points" value={deviceName} disabled readOnly />
      </div>
    </>
  );
}

export function zoneBody(d: Dialog, tip: string, names?: readonly string[]) {
  const choices = (d.f["choices"] as string[] | undefined) ?? [];
  return (
    <>
      {names && names.length > 0 && (
        <ol class="dv-named">
          {names.map((n) => (
            <li key={n} class="mono">
              {n}
            </li>
          ))}
        </ol>
      )}
      <div class="dv-field">
        <label for="dv-zone">
          To zone <Tip text={tip} />
        </label>
        <select
          id="dv-zone"
          value={val(d, "zone")}
          onChange={(e: TargetedEvent<HTMLSelectElement>) => setField("zone", e.currentTarget.value)}
        >
          {names && <option value="">Choose a zone</option>}
          {choices.map((z) => (
            <option key={z} value={z}>
              {z}
            </option>
          ))}
        </select>
      </div>
    </>
  );
}

// A multi-row card: every row in order, numbered.
export function batchBody(d: Dialog, tip: string) {
  const rows = (d.f["rows"] as string[] | undefined) ?? [];
  return (
    <>
      <ol class="dv-batch-rows">
        {rows.map((r, i) => (
          <li key={i} class="mono">
            {r}
          </li>
        ))}
      </ol>
      {rows.length > 1 && (
        <p class="dv-batch-tip">
          <Tip text={tip} />
        </p>
      )}
    </>
  );
}

// The batch's results inside the toast: each row, then Run the rest for the rows that didn't run.
export function batchToast(b: ResultsToast & { op: BatchOp }) {
  return <BatchResults b={b} />;
}

function BatchResults({ b }: { b: ResultsToast & { op: BatchOp } }) {
  return (
    <div class="dv-results" data-batch-results>
      <ol>
        {b.rows.map((r) => (
          <li key={r.id} class={`res-${r.word === "didn’t run" ? "notrun" : r.word}`} data-result={r.word}>
            <span class="mark">{r.mark}</span>
            <span class="mono">{r.name}</span>
            <span class="word">{r.word}</span>
            {r.error !== "" && <div class="err">{r.error}</div>}
          </li>
        ))}
      </ol>
      {b.rest.length > 0 && (
        <orvane-button kind="outline" data-run-rest onClick={() => void import("./page").then((m) => m.runRest())}>
          {restLabel(b.rest.length)}
        </orvane-button>
      )}
    </div>
  );
}
