// The built page in web/dist: its file set, a markup the content-security policy accepts,
// and the size budget of the compressed page.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import zlib from "node:zlib";
import { distDir } from "./support.mjs";

const BUDGET_BYTES = 200 * 1024;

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
  const [chunk] = pick(/^assets\/chunk-[\w-]{8}\.js$/);
  const [css] = pick(/^assets\/index-[\w-]{8}\.css$/);
  assert.ok(entry && main && chunk && css, `hashed assets in ${all}`);
  assert.equal(pick(/^assets\//).length, 4, "no stale assets");
  for (const f of ["index.html", "logo.png", "logo-mark.png", "north-swords.svg", "fonts/PixelifySans-OFL.txt"]) {
    assert.ok(all.includes(f), f);
  }
  assert.match(read("fonts/PixelifySans-OFL.txt").toString(), /SIL OPEN FONT LICENSE Version 1\.1/);

  assert.ok(html.includes(`<script type="module" src="/${entry}"></script>`), "entry script");
  assert.ok(html.includes(`href="/${css}"`), "style sheet");
  assert.ok(read(entry).toString().includes(`import("./${path.basename(main)}")`), "the loader imports the main script");
  assert.ok(read(main).toString().includes(`import("./${path.basename(chunk)}")`), "the main script loads the 3D chunk on demand");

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
  const size = (re) => read(files().find((f) => re.test(f))).length;
  assert.ok(size(/^assets\/chunk-/) > 300 * 1024, "the chunk carries the 3D libraries");
  assert.ok(size(/^assets\/main-/) < 100 * 1024, "the main script leaves them out");
});
