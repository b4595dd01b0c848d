// Writes a C++ source holding every file under a folder, for the program to serve from memory.
// Usage: node embed.mjs <folder> <out.cpp>
import { readdirSync, readFileSync, writeFileSync, statSync, renameSync } from "node:fs";
import { join, relative, sep } from "node:path";

const [root, out] = process.argv.slice(2);
if (!root || !out) {
  console.error("usage: embed.mjs <folder> <out.cpp>");
  process.exit(2);
}

function walk(dir) {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) files.push(...walk(full));
    else files.push(full);
  }
  return files;
}

const files = walk(root).sort();
let src = "// Generated from the web UI build; do not edit.\n";
src += '#include "console/frontend/assets.h"\n\n#include <algorithm>\n\nnamespace orvane::frontend {\nnamespace {\n\n';
const rows = [];
files.forEach((file, i) => {
  const bytes = readFileSync(file);
  const path = "/" + relative(root, file).split(sep).join("/");
  const hex = [];
  for (let j = 0; j < bytes.length; j++) {
    hex.push("0x" + bytes[j].toString(16).padStart(2, "0"));
  }
  const lines = [];
  for (let j = 0; j < hex.length; j += 24) lines.push("  " + hex.slice(j, j + 24).join(","));
  src += `const unsigned char kFile${i}[] = {\n${lines.join(",\n")}${hex.length ? "," : ""}\n  0};\n`;
  rows.push(`  {${JSON.stringify(path)}, std::string_view(reinterpret_cast<const char*>(kFile${i}), ${bytes.length})},`);
});
src += `\nconst Asset kAssets[] = {\n${rows.join("\n")}\n};\n\n}  // namespace\n\n`;
src += "std::span<const Asset> AllAssets() { return kAssets; }\n\n";
src += "const Asset* FindAsset(std::string_view path) {\n";
src += "  auto it = std::lower_bound(std::begin(kAssets), std::end(kAssets), path,\n";
src += "                             [](const Asset& a, std::string_view p) { return a.path < p; });\n";
src += "  return it != std::end(kAssets) && it->path == path ? &*it : nullptr;\n}\n\n";
src += "}  // namespace orvane::frontend\n";

// Paths sorted by byte order for the binary search above.
const paths = files.map((f) => "/" + relative(root, f).split(sep).join("/"));
for (let i = 1; i < paths.length; i++) {
  if (Buffer.compare(Buffer.from(paths[i - 1]), Buffer.from(paths[i])) >= 0) {
    console.error("embed: paths out of order: " + paths[i - 1] + " " + paths[i]);
    process.exit(1);
  }
}
writeFileSync(out + ".tmp", src);
renameSync(out + ".tmp", out);
