// The brand's custom elements: orvane-button (kind main, outline or text) and orvane-cloth
// (the woven pattern, drifting slowly; still when hidden, off screen or under reduced motion).
import { sett, settPeriod } from "./draw";
import { driftOffset } from "./weave";

// One tile of drift every 48 seconds: slow enough to read as cloth, not as motion.
const DRIFT_PERIOD_MS = 48_000;
const THREAD_PX = 4;

class OrvaneButton extends HTMLElement {
  static observedAttributes = ["disabled"];

  connectedCallback(): void {
    if (!this.hasAttribute("role")) this.setAttribute("role", "button");
    this.sync();
    this.addEventListener("keydown", this.onKey);
    this.addEventListener("click", this.onClick, true);
  }

  disconnectedCallback(): void {
    this.removeEventListener("keydown", this.onKey);
    this.removeEventListener("click", this.onClick, true);
  }

  attributeChangedCallback(): void {
    this.sync();
  }

  private sync(): void {
    const off = this.hasAttribute("disabled");
    this.setAttribute("aria-disabled", off ? "true" : "false");
    if (off) this.removeAttribute("tabindex");
    else this.setAttribute("tabindex", "0");
  }

  private onKey = (e: KeyboardEvent): void => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    if (!this.hasAttribute("disabled")) this.click();
  };

  // A disabled button swallows its clicks, however they arrive.
  private onClick = (e: Event): void => {
    if (this.hasAttribute("disabled")) {
      e.stopImmediatePropagation();
      e.preventDefault();
    }
  };
}

class OrvaneCloth extends HTMLElement {
  static observedAttributes = ["w", "h"];
  private canvas: HTMLCanvasElement | null = null;
  private frame = 0;
  private onScreen = true;
  private lastOffset = -1;
  private resize: ResizeObserver | null = null;
  private seen: IntersectionObserver | null = null;
  private reduced: MediaQueryList | null = null;

  connectedCallback(): void {
    if (!this.canvas) {
      this.canvas = document.createElement("canvas");
      this.canvas.setAttribute("aria-hidden", "true");
      this.appendChild(this.canvas);
    }
    this.applySize();
    this.resize = new ResizeObserver(() => this.fit());
    this.resize.observe(this);
    this.seen = new IntersectionObserver((entries) => {
      this.onScreen = entries.some((e) => e.isIntersecting);
      this.schedule();
    });
    this.seen.observe(this);
    this.reduced = window.matchMedia("(prefers-reduced-motion: reduce)");
    this.reduced.addEventListener("change", this.schedule);
    document.addEventListener("visibilitychange", this.schedule);
    this.fit();
  }

  disconnectedCallback(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.resize?.disconnect();
    this.seen?.disconnect();
    this.reduced?.removeEventListener("change", this.schedule);
    document.removeEventListener("visibilitychange", this.schedule);
  }

  attributeChangedCallback(): void {
    this.applySize();
  }

  private applySize(): void {
    const w = Number(this.getAttribute("w"));
    const h = Number(this.getAttribute("h"));
    if (w > 0) this.style.width = `${w}px`;
    if (h > 0) this.style.height = `${h}px`;
  }

  private fit(): void {
    const c = this.canvas;
    if (!c) return;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.clientWidth * ratio));
    const h = Math.max(1, Math.round(this.clientHeight * ratio));
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
      this.lastOffset = -1;
    }
    this.draw(performance.now());
    this.schedule();
  }

  private moving(): boolean {
    return this.isConnected && this.onScreen && !document.hidden && !(this.reduced?.matches ?? false);
  }

  private schedule = (): void => {
    if (this.moving()) {
      if (!this.frame) this.frame = requestAnimationFrame(this.tick);
    } else if (this.frame) {
      cancelAnimationFrame(this.frame);
      this.frame = 0;
    }
  };

  private tick = (now: number): void => {
    this.frame = 0;
    this.draw(now);
    this.schedule();
  };

  // The drift is a function of the document's clock, so a cloth moved into a new frame goes
  // on from where the old one was. Frames that would not move a device pixel are skipped.
  private draw(now: number): void {
    const c = this.canvas;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    const px = Math.max(2, Math.round(THREAD_PX * ratio));
    const tile = settPeriod(px);
    const still = this.reduced?.matches ?? false;
    const offset = still ? 0 : driftOffset(now, DRIFT_PERIOD_MS, tile);
    if (this.lastOffset >= 0 && Math.abs(offset - this.lastOffset) < 1 && offset >= this.lastOffset) return;
    this.lastOffset = offset;
    sett(ctx, c.width, c.height, Math.round(offset), Math.round(offset / 2), px);
  }
}

if (!customElements.get("orvane-button")) customElements.define("orvane-button", OrvaneButton);
if (!customElements.get("orvane-cloth")) customElements.define("orvane-cloth", OrvaneCloth);
