// The skin layout, the generators and the painting tools' texel work on plain RGBA buffers,
// for both arm models. Digests pin every texel of a generated picture; the other cases state
// what the layout and the tools promise.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";
import {
  blankSkinTexels,
  capeStyleTexels,
  capeStyles,
  convertLegacySkin,
  elytraTexels,
  faceAt,
  faceTable,
  generateSkinTexels,
  getTexel,
  hexRgb,
  newTexture,
  palettes,
  randomSeed,
  setTexel,
  shadeColor,
} from "../../web/src/skinLayout.js";
import {
  History,
  describeTexel,
  flatGeometry,
  flatTexelAt,
  lineTexels,
  mirrorTexel,
  paintLine,
  paintTexel,
  pickColour,
  texelFromUv,
} from "../../web/src/painting.js";
import { fnv1a32, seededRandom } from "../../web/src/util.js";

const digest = (tex) => createHash("sha256").update(tex.data).digest("hex").slice(0, 16);
const rgba = (hex, a = 255) => [...hexRgb(hex), a];
const MODELS = ["classic", "slim"];

test("generated skins: the same texels for a seed and model, pinned by digest", () => {
  const cases = [
    ["", "classic", "2268e154efeddd1a"],
    ["", "slim", "96d64a856ae60929"],
    ["Steve_42", "classic", "3899e19e65a82aef"],
    ["Steve_42", "slim", "3104eb1e35d974b4"],
    ["alex", "classic", "3568548e1d6c0ce4"],
    ["alex", "slim", "41d7fab32f1c0cc9"],
    ["random-v2:00000000000000000000000000000000", "classic", "268432e5a9a28536"],
    ["random-v2:00000000000000000000000000000000", "slim", "7f50c4059b9357a2"],
  ];
  for (const [seed, model, expected] of cases) assert.equal(digest(generateSkinTexels(seed, model)), expected, `${seed} ${model}`);
  // Case does not matter; an empty seed is "cubrel".
  assert.equal(digest(generateSkinTexels("STEVE_42", "slim")), digest(generateSkinTexels("steve_42", "slim")));
  assert.equal(digest(generateSkinTexels("", "classic")), digest(generateSkinTexels("Cubrel", "classic")));
});

test("a generated skin follows the order of the generator's calls", () => {
  // Five picks, then the head's top and bottom faces (64 texels each), then the head's right
  // face row by row: its row 3 is the first the hair leaves alone.
  const rng = seededRandom(fnv1a32("steve_42"));
  const draws = Array.from({ length: 5 + 128 + 25 }, () => rng());
  const tone = palettes.tones[Math.floor(draws[0] * 6)];
  const shade = shadeColor(tone, 0.96 + draws[5 + 128 + 24] * 0.08).match(/\d+/g).map(Number);
  const skin = generateSkinTexels("Steve_42");
  assert.deepEqual(getTexel(skin, 0, 11), [...shade, 255]);
  // The eyes' whites on the head's front, and nothing on the overlay boxes.
  assert.deepEqual(getTexel(skin, 9, 12), rgba("#ffffff"));
  assert.deepEqual(getTexel(skin, 14, 12), rgba("#ffffff"));
  for (const f of faceTable().filter((e) => e.layer === "over" && e.part !== "head")) {
    assert.equal(getTexel(skin, f.x, f.y)[3], 0, `${f.part} overlay ${f.face}`);
  }
});

test("slim arms are 3 texels wide and leave columns 54 and 55 empty", () => {
  const slim = faceTable("slim").filter((f) => f.part === "rarm" && f.layer === "base").map(({ face, x, y, w, h }) => [face, x, y, w, h]);
  assert.deepEqual(slim, [
    ["top", 44, 16, 3, 4],
    ["bottom", 47, 16, 3, 4],
    ["right", 40, 20, 4, 12],
    ["front", 44, 20, 3, 12],
    ["left", 47, 20, 4, 12],
    ["back", 51, 20, 3, 12],
  ]);
  for (const model of MODELS) {
    const skin = generateSkinTexels("alex", model);
    for (let y = 20; y < 32; y += 1) {
      for (const x of [54, 55]) assert.equal(getTexel(skin, x, y)[3] === 0, model === "slim", `${model} ${x},${y}`);
    }
  }
  assert.equal(faceAt(54, 25, "slim"), null);
  assert.equal(faceAt(54, 25, "classic").face, "back");
});

test("random seeds carry 32 hexadecimal digits", () => {
  const seeds = new Set(Array.from({ length: 5 }, randomSeed));
  assert.equal(seeds.size, 5);
  for (const seed of seeds) assert.match(seed, /^random-v2:[0-9a-f]{32}$/);
});

test("the blank skin frames every base face and leaves the overlays empty", () => {
  for (const model of MODELS) {
    const skin = blankSkinTexels(model);
    for (const f of faceTable(model)) {
      const [edge, middle] = [getTexel(skin, f.x, f.y), getTexel(skin, f.x + 1, f.y + 1)];
      if (f.layer === "over") assert.equal(edge[3], 0);
      else {
        assert.deepEqual(edge, rgba("#8d97b0"), `${model} ${f.part} ${f.face}`);
        if (f.face === "top") assert.deepEqual(middle, rgba("#d3d9e8"));
      }
    }
  }
  assert.deepEqual(getTexel(blankSkinTexels(), 9, 9), rgba("#c4cbdc"));
  assert.deepEqual(getTexel(blankSkinTexels("slim"), 45, 21), rgba("#bdc5d8"));
});

test("built-in capes: pinned texels, glyphs in the detail colour, nothing outside the cape", () => {
  const pinned = {
    cubrel: ["d2e07371d6703fae", "5556b4f16a882476"],
    night: ["260e85b3815ea2c7", "657b659077ac7d6f"],
    frost: ["790503ff21ce3fb9", "444f453c0366c35f"],
    ember: ["70edf9c7212c07af", "def9fe7fee5f6a6e"],
    forest: ["2180df411d369ae4", "288007ead614e9b2"],
  };
  assert.deepEqual(capeStyles.map((s) => s.key), Object.keys(pinned));
  for (const style of capeStyles) {
    const cape = capeStyleTexels(style.key);
    const elytra = elytraTexels(cape);
    assert.deepEqual([digest(cape), digest(elytra)], pinned[style.key], style.key);
    for (let y = 0; y < 32; y += 1) {
      for (let x = 0; x < 64; x += 1) if (x > 21 || y > 16) assert.equal(getTexel(cape, x, y)[3], 0, `${style.key} ${x},${y}`);
    }
    const detail = rgba(style.detail);
    for (const [x, y] of [[2, 5], [3, 5], [4, 5], [2, 7], [2, 9], [4, 9], [7, 5], [9, 5], [7, 8], [8, 9]]) {
      assert.deepEqual(getTexel(cape, x, y), detail, `${style.key} glyph ${x},${y}`);
    }
    assert.notDeepEqual(getTexel(cape, 3, 7), detail, "the first glyph's hollow");
    assert.notDeepEqual(getTexel(cape, 8, 6), detail, "the second glyph's hollow");
    // One colour per row, from the top colour towards the bottom one.
    const [top, bottom] = [hexRgb(style.top), hexRgb(style.bottom)];
    assert.deepEqual(getTexel(cape, 0, 0).slice(0, 3), top.map((c, i) => Math.round(c + (bottom[i] - c) * (0.5 / 17))));
    assert.deepEqual(getTexel(cape, 21, 16), getTexel(cape, 0, 16));
    // The wings hold the front, scaled.
    assert.notEqual(elytra, cape);
    assert.deepEqual(getTexel(elytra, 22, 0), getTexel(cape, 1, 1));
    assert.deepEqual(getTexel(elytra, 45, 21), getTexel(cape, 10, 16));
  }
  // A cape that paints its wings already comes back unchanged.
  const own = capeStyleTexels("night");
  setTexel(own, 30, 10, [1, 2, 3], 10);
  assert.equal(elytraTexels(own), own);
});

test("an old-style skin gets its left leg and arm mirrored from the right ones", () => {
  const skin = newTexture();
  const marks = [
    // [source texel, target texel]: front to front, right side to left side, mirrored
    [[4, 20], [23, 52]],
    [[0, 20], [27, 52]],
    [[8, 21], [19, 53]],
    [[44, 20], [39, 52]],
    [[5, 16], [22, 48]],
    [[52, 31], [47, 63]],
  ];
  marks.forEach(([[x, y]], i) => setTexel(skin, x, y, [200, i, 7]));
  convertLegacySkin(skin);
  marks.forEach(([, [x, y]], i) => assert.deepEqual(getTexel(skin, x, y), [200, i, 7, 255], `mark ${i}`));
});

test("texel descriptions and face lookups follow the arm model", () => {
  const cases = [
    [9, 9, "classic", "Голова, перед"],
    [41, 9, "slim", "Голова, перед (верхний слой)"],
    [20, 17, "classic", "Тело, верх"],
    [47, 25, "classic", "Правая рука, перед"],
    [47, 25, "slim", "Правая рука, бок"],
    [55, 25, "classic", "Правая рука, спина"],
    [55, 25, "slim", ""],
    [50, 52, "slim", "Левая рука, бок (верхний слой)"],
    [4, 52, "classic", "Левая нога, перед (верхний слой)"],
    [0, 0, "classic", ""],
  ];
  for (const [x, y, model, text] of cases) assert.equal(describeTexel(x, y, model), text, `${x},${y} ${model}`);
});

test("mirrored texels", () => {
  const cases = [
    // [x, y, model, mirrored]
    [8, 8, "classic", { x: 15, y: 8 }],
    [12, 10, "slim", { x: 11, y: 10 }],
    [44, 20, "classic", { x: 39, y: 52 }],
    [44, 20, "slim", { x: 38, y: 52 }],
    [46, 25, "slim", { x: 36, y: 57 }],
    [40, 20, "classic", { x: 43, y: 52 }],
    [40, 20, "slim", { x: 42, y: 52 }],
    [54, 20, "classic", { x: 45, y: 52 }],
    [54, 20, "slim", null],
    [44, 36, "classic", { x: 55, y: 52 }],
    [44, 36, "slim", { x: 54, y: 52 }],
    [4, 20, "slim", { x: 23, y: 52 }],
    [20, 20, "classic", { x: 27, y: 20 }],
    [0, 0, "classic", null],
  ];
  for (const [x, y, model, expected] of cases) assert.deepEqual(mirrorTexel(x, y, model), expected, `${x},${y} ${model}`);
  // Mirroring is its own inverse wherever it exists.
  for (const model of MODELS) {
    for (const f of faceTable(model)) {
      const m = mirrorTexel(f.x, f.y, model);
      assert.deepEqual(mirrorTexel(m.x, m.y, model), { x: f.x, y: f.y }, `${model} ${f.part} ${f.face}`);
    }
  }
});

const RED = "#c23b3b";
const painted = (tex) => {
  const out = [];
  for (let y = 0; y < 64; y += 1) for (let x = 0; x < 64; x += 1) if (getTexel(tex, x, y)[3] !== 0) out.push(`${x},${y}`);
  return out;
};

test("the tools on one texel, with and without the mirror", () => {
  const cases = [
    // [tool, layer, model, mirror, x, y, texels painted]
    ["brush", "base", "classic", false, 9, 9, ["9,9"]],
    ["brush", "base", "classic", true, 9, 9, ["9,9", "14,9"]],
    ["brush", "base", "slim", true, 44, 20, ["38,52", "44,20"]],
    ["brush", "base", "classic", true, 44, 20, ["44,20", "39,52"]],
    ["brush", "base", "slim", true, 54, 20, ["54,20"]],
    ["fill", "base", "classic", false, 0, 0, []],
    ["eraser", "over", "classic", false, 9, 9, []],
  ];
  for (const [tool, layer, model, mirror, x, y, texels] of cases) {
    const skin = newTexture();
    paintTexel(skin, x, y, { tool, layer, model, mirror, colour: RED });
    assert.deepEqual(painted(skin).sort(), texels.sort(), `${tool} ${model} ${mirror} ${x},${y}`);
  }
  const skin = newTexture();
  paintTexel(skin, 9, 9, { tool: "eraser", layer: "base", model: "classic", colour: RED });
  assert.deepEqual(getTexel(skin, 9, 9), rgba("#b9c1d4"));
  paintTexel(skin, 9, 9, { tool: "eraser", layer: "over", model: "classic", colour: RED });
  assert.deepEqual(getTexel(skin, 9, 9), [0, 0, 0, 0]);
  assert.equal(pickColour(skin, 9, 9), null);
  setTexel(skin, 9, 9, [0xab, 0xcd, 0x0e]);
  assert.equal(pickColour(skin, 9, 9), "#abcd0e");
});

test("fill paints the whole face of the model's layout and nothing of the next face", () => {
  const cases = [
    // [model, x, y, mirror, painted count, a texel that must stay empty]
    ["classic", 45, 25, false, 48, [48, 20]],
    ["slim", 45, 25, false, 36, [47, 20]],
    ["slim", 45, 25, true, 72, [39, 52]],
    ["classic", 45, 41, false, 48, [48, 36]],
    ["slim", 50, 25, false, 48, [51, 20]],
  ];
  for (const [model, x, y, mirror, count, [ex, ey]] of cases) {
    const skin = newTexture();
    paintTexel(skin, x, y, { tool: "fill", layer: "base", model, mirror, colour: RED });
    assert.equal(painted(skin).length, count, `${model} ${x},${y}`);
    assert.equal(getTexel(skin, ex, ey)[3], 0, `${model}: ${ex},${ey} stays empty`);
  }
});

test("stroke lines stay on one face", () => {
  const key = (list) => list.map((t) => `${t.x},${t.y}`).join(" ");
  const cases = [
    [null, { x: 9, y: 9 }, "classic", "9,9"],
    [{ x: 8, y: 8 }, { x: 11, y: 10 }, "classic", "8,8 9,9 10,9 11,10"],
    [{ x: 11, y: 10 }, { x: 8, y: 8 }, "classic", "11,10 10,9 9,9 8,8"],
    [{ x: 9, y: 9 }, { x: 9, y: 12 }, "slim", "9,9 9,10 9,11 9,12"],
    [{ x: 15, y: 9 }, { x: 16, y: 9 }, "classic", "16,9"],
    [{ x: 44, y: 20 }, { x: 47, y: 20 }, "classic", "44,20 45,20 46,20 47,20"],
    [{ x: 44, y: 20 }, { x: 47, y: 20 }, "slim", "47,20"],
    [{ x: 54, y: 20 }, { x: 53, y: 20 }, "slim", "53,20"],
  ];
  for (const [from, to, model, expected] of cases) assert.equal(key(lineTexels(from, to, model)), expected, `${JSON.stringify(from)} ${model}`);
  const skin = newTexture();
  paintLine(skin, { x: 44, y: 20 }, { x: 46, y: 22 }, { tool: "brush", layer: "base", model: "slim", mirror: true, colour: RED });
  assert.deepEqual(painted(skin).sort(), ["44,20", "45,21", "46,22", "38,52", "37,53", "36,54"].sort());
});

test("history: 80 steps back, and a new step drops the redo stack", () => {
  const data = new Uint8ClampedArray(4);
  const history = new History();
  for (let i = 1; i <= 81; i += 1) {
    history.push(data);
    data[0] = i;
  }
  let undone = 0;
  while (history.undo(data)) undone += 1;
  assert.equal(undone, 80);
  assert.equal(data[0], 1, "the oldest snapshot was dropped");
  assert.ok(history.redo(data));
  assert.equal(data[0], 2);
  history.push(data);
  data[0] = 99;
  assert.equal(history.redo(data), false);
  assert.ok(history.undo(data));
  assert.equal(data[0], 2);
  history.clear();
  assert.equal(history.undo(data), false);
});

test("the unfold's geometry and the texel under a point", () => {
  assert.deepEqual(flatGeometry(600, 500), { scale: 6, x: 108, y: 66 });
  assert.deepEqual(flatGeometry(100, 100), { scale: 2, x: -14, y: -6 });
  const g = flatGeometry(600, 500);
  const cases = [
    [108 + 9 * 6 + 1, 66 + 9 * 6 + 5, "classic", { x: 9, y: 9 }],
    [107, 66 + 9 * 6, "classic", null],
    [108 + 55 * 6, 66 + 25 * 6, "classic", { x: 55, y: 25 }],
    [108 + 55 * 6, 66 + 25 * 6, "slim", null],
    [108 + 64 * 6, 66, "classic", null],
  ];
  for (const [px, py, model, expected] of cases) assert.deepEqual(flatTexelAt(px, py, g, model), expected, `${px},${py} ${model}`);
});

test("a hit on the model stays inside its triangle's texels", () => {
  // The head's front spans u 8..16, v 8..16 (v flipped); a hit on its right edge is x 15.
  const corners = [{ u: 8 / 64, v: 1 - 8 / 64 }, { u: 16 / 64, v: 1 - 8 / 64 }, { u: 16 / 64, v: 1 - 16 / 64 }];
  assert.deepEqual(texelFromUv(16 / 64, 1 - 12.5 / 64, corners), { x: 15, y: 12 });
  assert.deepEqual(texelFromUv(8 / 64, 1 - 8 / 64, corners), { x: 8, y: 8 });
  assert.deepEqual(texelFromUv(10.2 / 64, 1 - 16 / 64, corners), { x: 10, y: 15 });
});
