// The picture generators under node: fixed seeds give fixed pictures (pinned by digests, so
// every start and every engine shows the same), and the rules they are built from.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";
import {
  fallbackBackgroundPixels,
  fallbackTilePixels,
  makeValueNoise,
  newsArtPalettes,
  newsArtPixels,
  noiseTexturePixels,
  rgb,
  sceneRandom,
  skyPixels,
  terrainHeights,
  visibleCubes,
  voxelScene,
} from "../../web/src/art.js";

const digest = (pixels) => createHash("sha256").update(pixels.data).digest("hex").slice(0, 16);
const texel = (pixels, x, y) => Array.from(pixels.data.subarray((y * pixels.width + x) * 4, (y * pixels.width + x) * 4 + 4));

test("sceneRandom is xorshift32 with five decimals; seed 0 counts as 1", () => {
  const first = sceneRandom(1);
  // 1 → 8193 → 8193 → 270369 after the three shifts.
  assert.equal(first(), 0.70369);
  const zero = sceneRandom(0);
  assert.equal(zero(), 0.70369);
  const r = sceneRandom(4242);
  for (let i = 0; i < 1000; i += 1) {
    const v = r();
    assert.ok(v >= 0 && v < 1 && Number.isInteger(Math.round(v * 100000)));
  }
});

test("pictures are pinned: the same seeds give the same texels on every start", () => {
  const cases = [
    ["news art", newsArtPixels("Открытие сезона"), "934761c85a02a9ec"],
    ["news art with !", newsArtPixels("Открытие сезона!"), "555e95fcf3d702b7"],
    ["featured art", newsArtPixels("Открытие сезона!", 160, 60), "787a8d20f17e9618"],
    ["news art, empty title", newsArtPixels(""), "a0a35feefb2d0d07"],
    ["flat landscape 295×180", fallbackBackgroundPixels(295, 180), "a61e43f0697ce212"],
    ["tile 7", fallbackTilePixels(7), "10d93600dd5a5f50"],
    ["tile 41", fallbackTilePixels(41), "119191d21b5196d6"],
    ["ground texture", noiseTexturePixels(9, 0.28), "863ef6932be5ce9f"],
    ["ice texture", noiseTexturePixels(21, 0.18), "2786a97e55ae8e14"],
    ["sky", skyPixels(), "7bd048566133fd10"],
  ];
  for (const [what, pixels, expected] of cases) assert.equal(digest(pixels), expected, what);
  assert.equal(digest(newsArtPixels("Открытие сезона")), digest(newsArtPixels("Открытие сезона")));
  const scene = createHash("sha256").update(JSON.stringify(voxelScene())).digest("hex").slice(0, 16);
  assert.equal(scene, "a3042db6656e8ade", "terrain, trees and stars");
});

test("news art: sky from #0b1530, one palette's hill line with ground below it", () => {
  for (const title of ["Открытие сезона", "Новый спавн", "Турнир", "", "x"]) {
    const pixels = newsArtPixels(title);
    assert.deepEqual([pixels.width, pixels.height], [64, 28]);
    const top = texel(pixels, 0, 0);
    // The first row samples the gradient half a row down from #0b1530.
    for (const [i, c] of rgb("#0b1530").entries()) assert.ok(Math.abs(top[i] - c) <= 4, `${title}: top row`);
    const palette = newsArtPalettes.find(([, , ground]) => rgb(ground).every((c, i) => c === texel(pixels, 10, 27)[i]));
    assert.ok(palette, `${title}: the bottom row is a palette's ground`);
    for (let x = 0; x < 64; x += 1) {
      const column = Array.from({ length: 28 }, (_, y) => texel(pixels, x, y).slice(0, 3).join());
      const line = column.findIndex((c) => c === rgb(palette[0]).join() || c === rgb(palette[1]).join());
      assert.ok(line >= Math.round(0.3 * 28) && line <= Math.round(0.8 * 28), `${title}: hill line of column ${x} at ${line}`);
      assert.ok(texel(pixels, x, 0)[3] === 255);
    }
  }
});

test("flat landscape: quarter-resolution sizes, tiles in the sky, the hill line's bands", () => {
  for (const [w, h] of [[1, 1], [17, 33], [295, 180], [480, 270]]) {
    const pixels = fallbackBackgroundPixels(w, h);
    assert.deepEqual([pixels.width, pixels.height, pixels.data.length], [w, h, w * h * 4]);
    assert.ok(Array.from({ length: w * h }, (_, i) => pixels.data[i * 4 + 3]).every((a) => a === 255), `${w}×${h} opaque`);
  }
  // Under the shades, the brightest texel of a column is its hill line's #2f64c2.
  const pixels = fallbackBackgroundPixels(295, 180);
  const x = 10;
  const blues = Array.from({ length: 180 }, (_, y) => texel(pixels, x, y)[2]);
  const line = blues.indexOf(Math.max(...blues));
  const expected = Math.round(0.78 * 180 - 10 * Math.sin(x / 23) - 6 * Math.sin(x / 9 + 1.3) - (14 * x) / 295);
  assert.equal(line, expected);
});

test("value noise is smooth and stays within its lattice values", () => {
  const noise = makeValueNoise(1337);
  for (let i = 0; i < 200; i += 1) {
    const v = noise(i / 7.3, i / 3.1);
    assert.ok(v >= 0 && v < 1);
  }
  // On lattice points the noise is the lattice value; halfway it is the smoothed mean.
  const a = noise(3, 5);
  const b = noise(4, 5);
  assert.ok(Math.abs(noise(3.5, 5) - (a + b) / 2) < 1e-12);
  assert.ok(Math.abs(noise(3.000001, 5) - a) < 1e-6);
});

test("the voxel scene: columns filled down to their lowest neighbour, ice on low ground, trees on middle ground", () => {
  const heights = terrainHeights();
  const { solid, ice, stars } = voxelScene();
  assert.equal(stars.length, 700);
  for (const [x, y, z] of stars) assert.ok(Math.abs(Math.hypot(x, y - 10, z) - 160) < 1e-9 && y >= 10);

  const h = (x, z) => heights[(z + 38) * 76 + (x + 38)];
  const iceAt = new Set(ice.map(([x, y, z]) => `${x},${y},${z}`));
  for (let z = -38; z < 38; z += 1) {
    for (let x = -38; x < 38; x += 1) assert.equal(iceAt.has(`${x},7,${z}`), h(x, z) < 7, `ice at ${x},${z}`);
  }
  const kinds = new Set(solid.map((c) => c[3]));
  assert.deepEqual([...kinds].sort(), ["deep", "dirt", "leaves", "log", "snow", "stone"]);
  // The terrain's cubes come before the trees': each column's top by its height, the colour
  // by the depth below the top.
  const terrain = solid.slice(0, solid.findIndex((c) => c[3] === "log"));
  for (const [x, y, z, kind] of terrain) {
    const depth = h(x, z) - y;
    const expected = depth === 0 ? (h(x, z) > 17 ? "stone" : "snow") : depth <= 2 && h(x, z) <= 17 ? "dirt" : depth > 6 ? "deep" : "stone";
    assert.equal(kind, expected, `${x},${y},${z}`);
  }
  assert.equal(new Set(terrain.filter(([x, y, z]) => y === h(x, z)).map(([x, , z]) => `${x},${z}`)).size, 76 * 76);
  for (const [x, y, z] of solid.filter((c) => c[3] === "log")) {
    const ground = h(x, z);
    assert.ok(ground >= 8 && ground <= 16 && y > ground && y <= ground + 6, `log at ${x},${y},${z}`);
  }
});

test("hidden cubes are left out of the mesh, and only those", () => {
  const { solid } = voxelScene();
  const visible = visibleCubes(solid);
  assert.ok(visible.length < solid.length / 2, `${visible.length} of ${solid.length}`);
  const filled = new Set(solid.map(([x, y, z]) => `${x},${y},${z}`));
  const kept = new Set(visible.map(([x, y, z]) => `${x},${y},${z}`));
  assert.equal(kept.size, visible.length, "one cube per place");
  for (const [x, y, z] of solid) {
    const covered = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -1]].every(([dx, dy, dz]) => filled.has(`${x + dx},${y + dy},${z + dz}`));
    assert.equal(kept.has(`${x},${y},${z}`), !covered, `${x},${y},${z}`);
  }
});
