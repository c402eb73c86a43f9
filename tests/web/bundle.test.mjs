// The built page in web/dist: its file set, a markup the content-security policy accepts,
// and the size budget of the compressed page.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import zlib from "node:zlib";
import { distDir } from "./support.mjs";

const BUDGET_BYTES = 208 * 1024;

function files(dir = distDir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? files(full) : [path.relative(distDir, full).split(path.sep).join("/")];
  });
}

const read = (file) => fs.readFileSync(path.join(distDir, file));
const html = read("index.html").toString("utf8");

test("the page's files carry hashed names and the markup names exactly them", () => {
  const all = files();
  const pick = (re) => all.filter((f) => re.test(f));
  const [entry] = pick(/^assets\/index-[\w-]{8}\.js$/);
  const [main] = pick(/^assets\/main-[\w-]{8}\.js$/);
  const [css] = pick(/^assets\/index-[\w-]{8}\.css$/);
  const chunks = pick(/^assets\/chunk-[\w-]{8}\.js$/);
  assert.ok(entry && main && chunks.length > 0 && css, `hashed assets in ${all}`);
  for (const f of ["index.html", "logo.png", "logo-mark.png", "north-swords.svg", "fonts/PressStart2P-OFL.txt"]) {
    assert.ok(all.includes(f), f);
  }
  assert.match(read("fonts/PressStart2P-OFL.txt").toString(), /SIL OPEN FONT LICENSE Version 1\.1/);

  assert.ok(html.includes(`<script type="module" src="/${entry}"></script>`), "entry script");
  assert.ok(html.includes(`href="/${css}"`), "style sheet");
  assert.ok(read(entry).toString().includes(`import("./${path.basename(main)}")`), "the loader imports the main script");

  // Every chunk is reached from the main script, and the 3D libraries only on demand: the
  // scripts that the first screen waits for (the main script and what it imports statically)
  // carry no three.js.
  const imports = (file) => {
    const text = read(file).toString();
    const names = (re) => [...text.matchAll(re)].map((m) => `assets/${m[1]}`);
    return { lazy: names(/import\("\.\/(chunk-[\w-]{8}\.js)"\)/g), eager: names(/(?:from|import)\s*"\.\/(chunk-[\w-]{8}\.js)"/g) };
  };
  const firstScreen = new Set([main]);
  for (const file of firstScreen) for (const next of imports(file).eager) firstScreen.add(next);
  const reached = new Set(firstScreen);
  for (const file of reached) {
    const { lazy, eager } = imports(file);
    for (const next of [...lazy, ...eager]) reached.add(next);
  }
  assert.deepEqual([...reached].filter((f) => f !== main).sort(), chunks.sort(), "no stale assets");
  assert.equal(pick(/^assets\//).length, chunks.length + 3, "no stale assets");
  for (const file of firstScreen) assert.doesNotMatch(read(file).toString(), /WebGLRenderer/, `${file} waits for three.js`);
  assert.ok(chunks.some((f) => /WebGLRenderer/.test(read(f).toString())), "three.js is in a chunk");

  // Every file the style sheet and the markup point to is there.
  const referenced = [...`${html}${read(css)}`.matchAll(/(?:url\(["']?|(?:src|href)=")\/([^"')]+)/g)].map((m) => m[1]);
  assert.ok(referenced.length >= 6, `references: ${referenced}`);
  for (const ref of referenced) assert.ok(all.includes(ref), `missing ${ref}`);
});

test("the markup has no inline script, style or handler", () => {
  for (const [, attrs, body] of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    assert.match(attrs, /\bsrc="/, "a script without src");
    assert.equal(body.trim(), "", "script content");
  }
  assert.doesNotMatch(html, /<style\b/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.doesNotMatch(html, /javascript:/i);
  assert.match(html, /<html lang="ru">/);
});

test("the crossed-swords icon is a 64x64 picture", () => {
  const svg = read("north-swords.svg").toString();
  assert.match(svg, /<svg [^>]*width="64" height="64" viewBox="0 0 64 64"/);
  const png = read("logo.png");
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  assert.ok(read("logo-mark.png").equals(png), "logo-mark.png is the same image");
});

test("the whole page stays within its compressed budget", () => {
  let total = 0;
  for (const file of files()) {
    total += zlib.brotliCompressSync(read(file), { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  assert.ok(total <= BUDGET_BYTES, `${total} bytes brotli, budget ${BUDGET_BYTES}`);
  // three.js and skinview3d are bundled, not left out by accident, in a chunk of their own so
  // the first screen does not wait for them.
  const size = (re) => Math.max(...files().filter((f) => re.test(f)).map((f) => read(f).length));
  assert.ok(size(/^assets\/chunk-/) > 300 * 1024, "a chunk carries the 3D libraries");
  assert.ok(size(/^assets\/main-/) < 128 * 1024, "the main script leaves them out");
});
