// Builds the page into dist/: the markup, an entry loader and the main script, the style
// sheet, fonts and images. Script and style names carry a hash of their content. A file is
// rewritten only when its content changed (atomically), and files of older builds are
// removed, so a build that changes nothing leaves dist/ untouched for the native build.

import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import * as esbuild from "esbuild";
import { fallbackBackgroundPixels, prebuiltFlatLandscape } from "./src/art.js";

const root = path.dirname(fileURLToPath(import.meta.url));
const src = path.join(root, "src");
const dist = path.join(root, "dist");
const fontPackage = path.join(root, "node_modules", "@fontsource", "press-start-2p");

const TARGET = ["es2022", "chrome110", "safari16"];
const BUDGET_BYTES = 208 * 1024;

/** A short content hash for file names. */
function shortHash(bytes) {
  return createHash("sha256").update(bytes).digest("base64url").slice(0, 8);
}

const outputs = new Map(); // path inside dist -> bytes

async function bundleScript() {
  // The 3D viewers' libraries are a chunk of their own, loaded when a viewer is first needed,
  // so the first screen waits only for the frame's own code.
  const result = await esbuild.build({
    entryPoints: [path.join(src, "main.js")],
    bundle: true,
    splitting: true,
    minify: true,
    format: "esm",
    target: TARGET,
    legalComments: "eof",
    write: false,
    outdir: path.join(dist, "assets"),
    entryNames: "main-[hash]",
    chunkNames: "chunk-[hash]",
    logLevel: "warning",
  });
  let mainName = "";
  for (const file of result.outputFiles) {
    const name = path.relative(dist, file.path).split(path.sep).join("/");
    outputs.set(name, Buffer.from(file.contents));
    if (path.basename(name).startsWith("main-")) mainName = name;
  }
  if (!mainName) throw new Error("esbuild wrote no main script");

  // The entry loader only imports the main script, so a failure to load it stays visible.
  const loader = Buffer.from(
    `import("./${path.basename(mainName)}").catch((e)=>{console.error("Страница не загрузилась",e)});\n`,
  );
  const entryName = `assets/index-${shortHash(loader)}.js`;
  outputs.set(entryName, loader);
  return { mainName, entryName };
}

async function bundleStyle() {
  const result = await esbuild.build({
    entryPoints: [path.join(src, "style.css")],
    bundle: true,
    minify: true,
    target: TARGET,
    external: ["/fonts/*", "/*.png", "/*.svg"],
    write: false,
    outdir: "out",
    logLevel: "warning",
  });
  const css = Buffer.from(result.outputFiles[0].contents);
  const cssName = `assets/index-${shortHash(css)}.css`;
  outputs.set(cssName, css);
  return cssName;
}

// The pixel face has one weight; the style sheet serves it for the bold too, so headings keep
// its own glyphs instead of a smeared synthetic bold.
function addFonts() {
  for (const subset of ["latin", "cyrillic"]) {
    const file = path.join(fontPackage, "files", `press-start-2p-${subset}-400-normal.woff2`);
    outputs.set(`fonts/PressStart2P-${subset}.woff2`, fs.readFileSync(file));
  }
  outputs.set("fonts/PressStart2P-OFL.txt", fs.readFileSync(path.join(fontPackage, "LICENSE")));
}

function addPublic() {
  const dir = path.join(root, "public");
  for (const name of fs.readdirSync(dir)) outputs.set(name, fs.readFileSync(path.join(dir, name)));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** An opaque RGBA picture as an RGB PNG file. Its rows are stored without filters or
 *  compression: the page's files are stored compressed as a whole, and that compresses the
 *  plain texels better than deflate does. */
function encodePng({ width, height, data }) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, "latin1"), body]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, truecolour, deflate, no filtering, not interlaced
  const stride = width * 3 + 1;
  const rows = Buffer.alloc(height * stride); // each row's filter byte stays 0
  for (let i = 0; i < width * height; i += 1) {
    const at = Math.floor(i / width) * stride + 1 + (i % width) * 3;
    rows[at] = data[i * 4];
    rows[at + 1] = data[i * 4 + 1];
    rows[at + 2] = data[i * 4 + 2];
  }
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  const pixels = zlib.deflateSync(rows, { level: 0 });
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}

// The flat landscape at the window's own size is drawn here once, so the page shows it without
// generating it texel by texel at every start.
function addFlatLandscape() {
  const { width, height, file } = prebuiltFlatLandscape;
  outputs.set(file, encodePng(fallbackBackgroundPixels(width, height)));
}

function addMarkup(names) {
  let html = fs.readFileSync(path.join(src, "index.html"), "utf8");
  for (const [key, value] of Object.entries(names)) html = html.replaceAll(`{{${key}}}`, `/${value}`);
  if (/\{\{\w+\}\}/.test(html)) throw new Error("index.html: a placeholder was left unfilled");
  outputs.set("index.html", Buffer.from(html));
}

function writeIfChanged(file, bytes) {
  const target = path.join(dist, file);
  if (fs.existsSync(target) && fs.readFileSync(target).equals(bytes)) return false;
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const partial = `${target}.${process.pid}.partial`;
  fs.writeFileSync(partial, bytes);
  fs.renameSync(partial, target);
  return true;
}

function removeStale(dir = dist) {
  if (!fs.existsSync(dir)) return;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    const rel = path.relative(dist, full).split(path.sep).join("/");
    if (entry.isDirectory()) {
      removeStale(full);
      if (fs.readdirSync(full).length === 0) fs.rmdirSync(full);
    } else if (!outputs.has(rel) && !entry.name.endsWith(".partial")) {
      fs.rmSync(full);
    }
  }
}

const { mainName, entryName } = await bundleScript();
const cssName = await bundleStyle();
addFonts();
addPublic();
addFlatLandscape();
addMarkup({ css: cssName, main: mainName, entry: entryName });

let changed = 0;
for (const [file, bytes] of outputs) changed += writeIfChanged(file, bytes) ? 1 : 0;
removeStale();

let raw = 0;
let compressed = 0;
for (const bytes of outputs.values()) {
  raw += bytes.length;
  compressed += zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}
const note = compressed > BUDGET_BYTES ? `, over the ${BUDGET_BYTES}-byte budget` : "";
console.log(`page: ${outputs.size} files, ${raw} bytes, ${compressed} bytes brotli${note} (${changed} written)`);
