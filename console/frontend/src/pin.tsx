// The PIN question of a passkey, over everything else: the authenticator asks through the core
// ("orvane:pin" with what it needs), the person types the PIN and presses Enter (Pin) or Esc
// (PinCancel). Nothing of the PIN stays in the window once it is sent.
import { call, onEvent } from "./bridge";
import { pin, readPinEvent } from "./passkey";
import { redraw } from "./frame/state";

export function installPin(): void {
  onEvent<unknown>("orvane:pin", (payload) => {
    pin.ask = readPinEvent(payload);
    redraw();
  });
}

export function pinOpen(): boolean {
  return pin.ask !== null;
}

async function send(): Promise<void> {
  const a = pin.ask;
  if (!a || a.sent || a.value === "") return;
  a.sent = true;
  const value = a.value;
  a.value = "";
  pin.ask = null;
  redraw();
  try {
    await call<boolean>("Pin", value);
  } catch {
    // the question ended meanwhile: the ceremony reports it
  }
}

async function cancel(): Promise<void> {
  pin.ask = null;
  redraw();
  try {
    await call<null>("PinCancel");
  } catch {
    // nothing was open
  }
}

// The window's keys while the question is open: Enter sends, Esc cancels, Tab stays inside.
export function pinKey(e: KeyboardEvent): boolean {
  if (!pin.ask) return false;
  const box = document.querySelector<HTMLElement>("[data-overlay=pin] .dialog");
  const t = e.target instanceof Element ? e.target : null;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    void cancel();
    return true;
  }
  if (e.key === "Enter" && !(t && t.matches("orvane-button, button"))) {
    e.preventDefault();
    e.stopPropagation();
    void send();
    return true;
  }
  if (e.key === "Tab" && box) return false;
  // Other keys belong to the field; the window's own keys wait.
  return true;
}

export function PinView() {
  const a = pin.ask;
  if (!a) return null;
  return (
    <div class="scrim" data-overlay="pin">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="pin-title" tabIndex={-1}>
        <h2 id="pin-title">PIN</h2>
        <p class="dialog-org">{a.need}</p>
        <div class="form-fields">
          <div class="field">
            <label for="pin-value">PIN</label>
            <input
              id="pin-value"
              type="password"
              autocomplete="off"
              spellcheck={false}
              data-pin
              ref={(el) => {
                if (el && document.activeElement !== el) el.focus();
              }}
              value={a.value}
              onInput={(e) => {
                a.value = (e.target as HTMLInputElement).value;
                const ok = document.querySelector<HTMLElement>("[data-overlay=pin] orvane-button[kind=main]");
                if (ok) ok.toggleAttribute("disabled", a.value === "");
              }}
            />
          </div>
        </div>
        <div class="dialog-buttons">
          <orvane-button kind="outline" onClick={() => void cancel()}>
            Cancel
          </orvane-button>
          <orvane-button kind="main" disabled={a.value === ""} onClick={() => void send()}>
            Continue
          </orvane-button>
        </div>
      </div>
    </div>
  );
}
