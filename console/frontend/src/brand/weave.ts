// The brand's woven pattern as numbers: a symmetric sett of coloured threads woven in a 2/2
// twill, and the slow drift that moves it. Pure, so it is tested without a canvas.

// One stripe of the sett: a colour and how many threads of it.
export type Stripe = readonly [colour: string, threads: number];

// The brand's sett: night ground, loch and forest bands, a fine gold and cream line.
export const BRAND_SETT: readonly Stripe[] = [
  ["#0E1B30", 14],
  ["#163052", 6],
  ["#0E1B30", 2],
  ["#163052", 2],
  ["#112822", 8],
  ["#1A4636", 6],
  ["#7A5F22", 1],
  ["#112822", 4],
  ["#8A8C84", 1],
]

// Threads in order for one full repeat of a symmetric sett: the stripes, then mirrored back.
export function expandSett(stripes: readonly Stripe[]): string[] {
  const forward: string[] = [];
  for (const [colour, n] of stripes) {
    if (!Number.isInteger(n) || n < 0) throw new RangeError(`bad thread count ${n}`);
    for (let i = 0; i < n; i++) forward.push(colour);
  }
  if (stripes.length < 2) return forward;
  // The mirror half runs back from just inside the last thread to just inside the first, so
  // neither pivot thread is doubled.
  const back = forward.slice(1, -1).reverse();
  return forward.concat(back);
}

// 2/2 twill: the warp (vertical thread) lies on top for two picks, then the weft for two,
// each pick shifted by one, which draws the diagonal.
export function warpOnTop(x: number, y: number): boolean {
  return (((x + y) % 4) + 4) % 4 < 2;
}

// The colour seen at a crossing of warp thread x and weft thread y.
export function cellColour(x: number, y: number, threads: readonly string[]): string {
  const n = threads.length;
  if (n === 0) return "#000000";
  const i = ((warpOnTop(x, y) ? x : y) % n + n) % n;
  return threads[i]!;
}

// How far the cloth has drifted at time ms: one tile every periodMs, wrapping at the tile.
export function driftOffset(ms: number, periodMs: number, tile: number): number {
  if (periodMs <= 0 || tile <= 0) return 0;
  const phase = (((ms % periodMs) + periodMs) % periodMs) / periodMs;
  return phase * tile;
}
