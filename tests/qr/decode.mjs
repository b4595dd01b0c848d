// Encodes texts with the console's QR function (through orvane-qr-dump) and reads them back
// with an independent decoder: short, numeric, alphanumeric, UTF-8 and 1,000-byte texts.
import { spawnSync } from "node:child_process";
import jsQR from "jsqr";

const dump = process.argv[2];
const texts = [
  "orvane://invite?h=control.example&c=ABCD1234EFGH",
  "0123456789012345678901234567890",
  "HTTPS://EXAMPLE.COM/JOIN 42",
  "Zürich café ✓",
  "x".repeat(1000),
  Array.from({ length: 1000 }, (_, i) => String.fromCharCode(33 + (i * 7) % 90)).join(""),
];

const out = spawnSync(dump, { input: texts.map((t) => JSON.stringify(t)).join("\n") + "\n" });
if (out.status !== 0) {
  console.error("orvane-qr-dump failed", out.stderr.toString());
  process.exit(1);
}
const lines = out.stdout.toString().trim().split("\n");
let passed = 0;
let failed = 0;
texts.forEach((text, i) => {
  const rows = JSON.parse(lines[i]);
  const n = rows.length;
  const quiet = 4;
  const scale = 4;
  const size = (n + 2 * quiet) * scale;
  const data = new Uint8ClampedArray(size * size * 4).fill(255);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (rows[y][x] !== "1") continue;
      for (let dy = 0; dy < scale; dy++) {
        for (let dx = 0; dx < scale; dx++) {
          const px = ((y + quiet) * scale + dy) * size + (x + quiet) * scale + dx;
          data[px * 4] = data[px * 4 + 1] = data[px * 4 + 2] = 0;
        }
      }
    }
  }
  const got = jsQR(data, size, size);
  const decoded = got ? new TextDecoder().decode(new Uint8Array(got.binaryData)) : null;
  if (decoded === text) {
    passed++;
  } else {
    failed++;
    console.error(`text ${i} (${text.length} chars): decoded ${JSON.stringify(decoded?.slice(0, 40))}`);
  }
});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
