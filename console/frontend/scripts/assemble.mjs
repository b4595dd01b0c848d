// Puts the page's static files beside the bundles: the document, the stylesheets, and the
// three font faces with their licences. Usage: node assemble.mjs <dist>
import { copyFileSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";

const dist = process.argv[2];
if (!dist) {
  console.error("usage: assemble.mjs <dist>");
  process.exit(2);
}

mkdirSync(join(dist, "styles"), { recursive: true });
mkdirSync(join(dist, "fonts"), { recursive: true });

for (const name of readdirSync("public")) copyFileSync(join("public", name), join(dist, name));
for (const name of readdirSync("styles")) copyFileSync(join("styles", name), join(dist, "styles", name));

// Only the subsets and weights the console draws with: the files fonts.css names.
const fonts = {
  "@fontsource-variable/archivo": [
    "archivo-latin-standard-normal.woff2",
    "archivo-latin-ext-standard-normal.woff2",
  ],
  "@fontsource/ibm-plex-mono": [
    "ibm-plex-mono-latin-400-normal.woff2",
    "ibm-plex-mono-latin-500-normal.woff2",
    "ibm-plex-mono-latin-600-normal.woff2",
    "ibm-plex-mono-latin-ext-400-normal.woff2",
  ],
  "@fontsource/cardo": ["cardo-latin-400-normal.woff2", "cardo-latin-700-normal.woff2"],
};
const licences = {
  "@fontsource-variable/archivo": "LICENSE-Archivo.txt",
  "@fontsource/ibm-plex-mono": "LICENSE-IBMPlexMono.txt",
  "@fontsource/cardo": "LICENSE-Cardo.txt",
};
for (const [pkg, files] of Object.entries(fonts)) {
  const dir = join("node_modules", pkg);
  for (const f of files) copyFileSync(join(dir, "files", f), join(dist, "fonts", f));
  copyFileSync(join(dir, "LICENSE"), join(dist, "fonts", licences[pkg]));
}
