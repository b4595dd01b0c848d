// Fields a form is drawn with: the single-field form's text box with its label and ⓘ.
import { Tip } from "../parts";
import type { Dialog } from "../state";
import { setField } from "./dialog";

export function ValueField({ d, label, tip, placeholder = "" }: { d: Dialog; label: string; tip?: string; placeholder?: string }) {
  return (
    <div class="field">
      <label for="dlg-value">
        {label} {tip && <Tip text={tip} />}
      </label>
      <input
        id="dlg-value"
        type="text"
        autocomplete="off"
        spellcheck={false}
        placeholder={placeholder}
        value={d.value ?? ""}
        onInput={(e) => setField("value", e.currentTarget.value)}
      />
    </div>
  );
}
