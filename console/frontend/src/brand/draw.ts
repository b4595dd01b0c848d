// The brand's drawings: the mark, the hero lock-up, the small icon and the woven pattern.
import { BRAND_SETT, cellColour, expandSett } from "./weave";

const THREADS = expandSett(BRAND_SETT);

// The mark: an O with one thread woven through it, over the ring on the left and under it on
// the right.
export function mark(size = 40, colour = "currentColor"): string {
  return (
    `<svg class="mark" xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 40 40" aria-hidden="true" fill="none" stroke="${colour}" stroke-width="3.2">` +
    `<path d="M6.05 21.12 A14 14 0 1 1 7.71 26.70"/>` +
    `<path d="M1.5 24 H30.2"/>` +
    `<path d="M36.6 24 H38.5"/>` +
    `</svg>`
  );
}

// The mark with the wordmark beside it.
export function hero(colour = "#EBE8DE"): string {
  return (
    `<span class="wordmark" style="color:${colour}">${mark(40, colour)}<span>Orvane</span></span>`
  );
}

// The 16-pixel mark for tight places (the crest, the strip).
export function smallIcon(colour = "currentColor"): string {
  return mark(16, colour);
}

// A tile of the pattern: one full repeat of the sett in both directions, each thread px wide.
export function settTile(px: number): HTMLCanvasElement {
  const n = THREADS.length;
  const tile = document.createElement("canvas");
  tile.width = n * px;
  tile.height = n * px;
  const ctx = tile.getContext("2d");
  if (!ctx) return tile;
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      ctx.fillStyle = cellColour(x, y, THREADS);
      ctx.fillRect(x * px, y * px, px, px);
    }
  }
  // A faint shade on every crossing gives the threads their weave.
  ctx.fillStyle = "rgba(0,0,0,0.10)";
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if ((x + y) % 2 === 0) ctx.fillRect(x * px, y * px + px - 1, px, 1);
    }
  }
  return tile;
}

const tiles = new Map<number, HTMLCanvasElement>();

// Draws the woven pattern over the whole canvas, moved by (dx, dy) device pixels.
export function sett(ctx: CanvasRenderingContext2D, width: number, height: number, dx: number,
  dy: number, px = 4): void {
  let tile = tiles.get(px);
  if (!tile) {
    tile = settTile(px);
    tiles.set(px, tile);
  }
  const pattern = ctx.createPattern(tile, "repeat");
  if (!pattern) return;
  ctx.save();
  ctx.translate(-tile.width + dx, -tile.height + dy);
  ctx.fillStyle = pattern;
  ctx.fillRect(0, 0, width + tile.width * 2, height + tile.height * 2);
  ctx.restore();
}

export function settPeriod(px: number): number {
  return THREADS.length * px;
}
