// Puts the page's static files beside the bundles: the document, the stylesheets, and the
// three font faces with their licences. Usage: node assemble.mjs <dist> [<console's metafile>]
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";

import { firstPart } from "./chunks.mjs";

const [dist, metafile] = process.argv.slice(2);
if (!dist) {
  console.error("usage: assemble.mjs <dist> [<console's metafile>]");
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

// The document loads its stylesheets as one file: each <link> is a request the window answers
// before the first paint. The files are joined in the document's order (the cascade stays as it
// was) into styles/all.css, beside them, so their relative font addresses still hold; the
// document's run of links becomes one link, and the faces the first screen draws with are asked
// for at once instead of after the styles are applied.
const page = readFileSync(join(dist, "index.html"), "utf8");
const link = /<link rel="stylesheet" href="styles\/([a-z0-9-]+\.css)">\n/g;
const sheets = [...page.matchAll(link)].map((m) => m[1]);
if (sheets.length > 0) {
  const joined = sheets.map((name) => `/* ${name} */\n${readFileSync(join("styles", name), "utf8")}`).join("\n");
  writeFileSync(join(dist, "styles", "all.css"), joined);
  const preload = [
    "archivo-latin-standard-normal.woff2",
    "ibm-plex-mono-latin-400-normal.woff2",
  ]
    .map((f) => `<link rel="preload" href="fonts/${f}" as="font" type="font/woff2" crossorigin>\n`)
    .join("");
  // console.js names its chunks only once it has been read, one round after another; named here,
  // they are asked for with the document.
  const modules = metafile
    ? firstPart(JSON.parse(readFileSync(metafile, "utf8")), dist)
        .map((k) => relative(resolve(dist), resolve(k)).split(sep).join("/"))
        .filter((f) => f !== "console.js")
        .map((f) => `<link rel="modulepreload" href="${f}">\n`)
        .join("")
    : "";
  let first = true;
  const out = page.replace(link, () => {
    if (!first) return "";
    first = false;
    return `${preload}<link rel="stylesheet" href="styles/all.css">\n${modules}`;
  });
  writeFileSync(join(dist, "index.html"), out);
}
