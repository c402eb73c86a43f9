// The skin layout (body parts, their boxes and faces for either arm model), the built-in cape
// styles, and the generators of skins and capes. Everything here works on plain RGBA texel
// buffers ({width, height, data}) and never on a canvas, so a given seed paints the same
// texels in every engine and under node.

import { fnv1a32, seededRandom } from "./util.js";

/** The six body parts: base and overlay boxes as [u, v, w, h, d] for the classic model. */
export const skinParts = [
  { key: "head", label: "Голова", base: [0, 0, 8, 8, 8], over: [32, 0, 8, 8, 8] },
  { key: "body", label: "Тело", base: [16, 16, 8, 12, 4], over: [16, 32, 8, 12, 4] },
  { key: "rarm", label: "Правая рука", base: [40, 16, 4, 12, 4], over: [40, 32, 4, 12, 4] },
  { key: "larm", label: "Левая рука", base: [32, 48, 4, 12, 4], over: [48, 48, 4, 12, 4] },
  { key: "rleg", label: "Правая нога", base: [0, 16, 4, 12, 4], over: [0, 32, 4, 12, 4] },
  { key: "lleg", label: "Левая нога", base: [16, 48, 4, 12, 4], over: [0, 48, 4, 12, 4] },
];

export const FACE_ORDER = ["top", "bottom", "right", "front", "left", "back"];

/** The cape's front face on its 64×32 texture. */
export const CAPE_FRONT = { x: 1, y: 1, w: 10, h: 16 };

const isArm = (key) => key === "rarm" || key === "larm";

/** A part's box for a model: the arms are 3 texels wide on "slim". */
export function partBox(part, layer, model = "classic") {
  const [u, v, w, h, d] = layer === "over" ? part.over : part.base;
  return [u, v, model === "slim" && isArm(part.key) ? 3 : w, h, d];
}

/** The six faces of a box, in face order, as {face, x, y, w, h}. */
export function boxFaces([u, v, w, h, d]) {
  return [
    { face: "top", x: u + d, y: v, w, h: d },
    { face: "bottom", x: u + d + w, y: v, w, h: d },
    { face: "right", x: u, y: v + d, w: d, h },
    { face: "front", x: u + d, y: v + d, w, h },
    { face: "left", x: u + d + w, y: v + d, w: d, h },
    { face: "back", x: u + 2 * d + w, y: v + d, w, h },
  ];
}

const faceTables = new Map();

/** Every face of the skin for a model, in part order, base before overlay, faces in face
 *  order: {part, layer, face, x, y, w, h}. */
export function faceTable(model = "classic") {
  const key = model === "slim" ? "slim" : "classic";
  if (!faceTables.has(key)) {
    const table = [];
    for (const part of skinParts) {
      for (const layer of ["base", "over"]) {
        for (const face of boxFaces(partBox(part, layer, key))) table.push({ part: part.key, layer, ...face });
      }
    }
    faceTables.set(key, table);
  }
  return faceTables.get(key);
}

export const insideRect = (r, x, y) => x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;

/** The face holding a texel, or null when the texel is not on the skin. */
export function faceAt(x, y, model = "classic") {
  return faceTable(model).find((f) => insideRect(f, x, y)) ?? null;
}

export const palettes = {
  tones: ["#f1c7a5", "#e0ac83", "#c68a5f", "#a86d47", "#7d4e33", "#f6d8bf"],
  hair: ["#2b1b12", "#4a2c18", "#7b4a24", "#c9893b", "#e8c46a", "#1c1c1c", "#8a2e1a", "#d9d9d9", "#2f64c2"],
  eyes: ["#2f64c2", "#2f8f4e", "#5a3a22", "#1b1b1b", "#7a4fc9"],
  shirts: ["#2f64c2", "#1f4a99", "#3b7be0", "#26457f", "#c23b3b", "#2f8f4e", "#e0a030", "#5b3fa0"],
  trousers: ["#1c2740", "#2b2b36", "#3a2a1c", "#1f3b5c", "#4a4a52"],
};

const BOOTS = "#26201c";
const STRIPE = "#d4dbea";
const GLASSES = "#252e42";
const EYE_WHITE = "#ffffff";

/** The built-in capes: the cape codes a save sends, with their labels and colours. */
export const capeStyles = [
  { key: "cubrel", label: "Cubrel", top: "#2f64c2", bottom: "#173468", detail: "#e8f0ff" },
  { key: "night", label: "Ночь", top: "#141a2e", bottom: "#05070f", detail: "#6e9eff" },
  { key: "frost", label: "Иней", top: "#9cc4ff", bottom: "#4a7fd6", detail: "#ffffff" },
  { key: "ember", label: "Пламя", top: "#d9541e", bottom: "#6b1d08", detail: "#ffd38a" },
  { key: "forest", label: "Лес", top: "#2f7d4a", bottom: "#123d22", detail: "#c8f5d6" },
];

export const isCapeStyle = (key) => capeStyles.some((s) => s.key === key);

const GLYPHS = [
  ["111", "100", "100", "100", "111"],
  ["101", "101", "101", "101", "111"],
];

// ---- texel buffers ---------------------------------------------------------------------

export function newTexture(width = 64, height = 64) {
  return { width, height, data: new Uint8ClampedArray(width * height * 4) };
}

export function cloneTexture(tex) {
  return { width: tex.width, height: tex.height, data: tex.data.slice() };
}

/** "#rrggbb" as [r, g, b]. */
export function hexRgb(hex) {
  const n = Number.parseInt(String(hex).slice(1, 7), 16) || 0;
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const rgbHex = (r, g, b) => `#${[r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("")}`;

const clampByte = (v) => Math.min(255, Math.max(0, Math.round(v)));

function shadeRgb(hex, factor) {
  return hexRgb(hex).map((c) => clampByte(c * factor));
}

/** Each channel of the colour times the factor, rounded and clamped, as "rgb(r,g,b)". */
export function shadeColor(hex, factor) {
  return `rgb(${shadeRgb(hex, factor).join(",")})`;
}

export function getTexel(tex, x, y) {
  const i = (y * tex.width + x) * 4;
  return [tex.data[i], tex.data[i + 1], tex.data[i + 2], tex.data[i + 3]];
}

export function setTexel(tex, x, y, [r, g, b], a = 255) {
  if (x < 0 || y < 0 || x >= tex.width || y >= tex.height) return;
  const i = (y * tex.width + x) * 4;
  tex.data[i] = r;
  tex.data[i + 1] = g;
  tex.data[i + 2] = b;
  tex.data[i + 3] = a;
}

/** Draws one texel over what is there (source-over with straight alpha). */
export function blendTexel(tex, x, y, [r, g, b], a) {
  if (a <= 0) return;
  const [dr, dg, db, da] = getTexel(tex, x, y);
  const sa = a / 255;
  const under = (da / 255) * (1 - sa);
  const out = sa + under;
  const mix = (s, d) => clampByte((s * sa + d * under) / out);
  setTexel(tex, x, y, [mix(r, dr), mix(g, dg), mix(b, db)], clampByte(out * 255));
}

export function fillRect(tex, x, y, w, h, rgb, a = 255) {
  for (let yy = y; yy < y + h; yy += 1) for (let xx = x; xx < x + w; xx += 1) setTexel(tex, xx, yy, rgb, a);
}

/** Draws the source rectangle scaled into the target rectangle, nearest texel, over what is
 *  there; a negative target width mirrors left to right. */
export function drawScaled(src, [sx, sy, sw, sh], dst, [dx, dy, dw, dh]) {
  const mirror = dw < 0;
  const w = Math.abs(dw);
  for (let y = 0; y < dh; y += 1) {
    const fy = sy + Math.floor(((y + 0.5) * sh) / dh);
    for (let x = 0; x < w; x += 1) {
      const fx = sx + Math.floor(((x + 0.5) * sw) / w);
      const [r, g, b, a] = getTexel(src, fx, fy);
      blendTexel(dst, mirror ? dx - 1 - x : dx + x, dy + y, [r, g, b], a);
    }
  }
}

// ---- generated skins -------------------------------------------------------------------

const partByKey = (key) => skinParts.find((p) => p.key === key);
const facesOf = (key, model) => boxFaces(partBox(partByKey(key), "base", model));
const faceOf = (key, face, model) => facesOf(key, model).find((f) => f.face === face);

/** The skin generated from a seed text: the same texels for the same seed (in any case) and
 *  model. The order of the generator's calls is part of the result. */
export function generateSkinTexels(seedText = "", model = "classic") {
  const seed = String(seedText ?? "").toLowerCase();
  const rng = seededRandom(fnv1a32(seed || "cubrel"));
  const pick = (list) => list[Math.floor(rng() * list.length)];
  const tex = newTexture();
  const noise = (x, y, w, h, hex) => {
    const [r, g, b] = hexRgb(hex);
    for (let yy = y; yy < y + h; yy += 1) {
      for (let xx = x; xx < x + w; xx += 1) {
        const f = 0.96 + rng() * 0.08;
        setTexel(tex, xx, yy, [clampByte(r * f), clampByte(g * f), clampByte(b * f)]);
      }
    }
  };
  const boxNoise = (key, hex) => {
    for (const f of facesOf(key, model)) noise(f.x, f.y, f.w, f.h, hex);
  };
  // Rectangles relative to a face's top-left texel.
  const onFace = (key, face) => {
    const f = faceOf(key, face, model);
    return {
      noise: (x, y, w, h, hex) => noise(f.x + x, f.y + y, w, h, hex),
      fill: (x, y, w, h, hex) => fillRect(tex, f.x + x, f.y + y, w, h, hexRgb(hex)),
      fillRgb: (x, y, w, h, rgb) => fillRect(tex, f.x + x, f.y + y, w, h, rgb),
      face: f,
    };
  };

  const tone = pick(palettes.tones);
  const hair = pick(palettes.hair);
  const eye = pick(palettes.eyes);
  const shirt = pick(palettes.shirts);
  const trousers = pick(palettes.trousers);

  boxNoise("head", tone);
  const top = onFace("head", "top");
  top.noise(0, 0, top.face.w, top.face.h, hair);
  for (const [face, rows] of [["front", 2], ["left", 3], ["right", 3], ["back", 6]]) {
    const f = onFace("head", face);
    f.noise(0, 0, f.face.w, rows, hair);
  }

  const head = onFace("head", "front");
  head.fill(1, 4, 1, 1, EYE_WHITE);
  head.fill(6, 4, 1, 1, EYE_WHITE);
  head.fill(2, 4, 1, 1, eye);
  head.fill(5, 4, 1, 1, eye);
  head.fillRgb(3, 5, 2, 1, shadeRgb(tone, 0.82));
  head.fillRgb(3, 6, 2, 1, shadeRgb(tone, 0.6));

  boxNoise("body", shirt);
  const chest = onFace("body", "front");
  chest.noise(0, 10, 8, 2, trousers);
  chest.noise(3, 0, 2, 2, tone);
  chest.fillRgb(1, 5, 6, 1, shadeRgb(shirt, 1.35));

  for (const arm of ["rarm", "larm"]) {
    boxNoise(arm, tone);
    for (const f of facesOf(arm, model)) if (f.h === 12) noise(f.x, f.y, f.w, 5, shirt);
    const f = faceOf(arm, "top", model);
    noise(f.x, f.y, f.w, f.h, shirt);
  }

  for (const leg of ["rleg", "lleg"]) {
    boxNoise(leg, trousers);
    for (const f of facesOf(leg, model)) if (f.h === 12) noise(f.x, f.y + 10, f.w, 2, BOOTS);
    const f = faceOf(leg, "bottom", model);
    noise(f.x, f.y, f.w, f.h, BOOTS);
  }

  const pattern = Math.floor(rng() * 6);
  const accent = pick(palettes.shirts);
  const PATTERNS = [
    [[0, 3, 8, 2, accent], [0, 7, 8, 1, accent]],
    [[0, 0, 2, 10, accent], [6, 0, 2, 10, accent], [3, 3, 2, 7, trousers]],
    [[1, 0, 1, 9, trousers], [6, 0, 1, 9, trousers], [0, 6, 8, 4, trousers]],
    [[0, 2, 8, 1, accent], [3, 2, 2, 8, accent]],
    [[3, 0, 1, 10, STRIPE], [1, 6, 2, 2, accent], [5, 6, 2, 2, accent]],
    [2, 5, 8].flatMap((y) => [1, 4].map((x) => [x, y, 2, 1, accent])),
  ];
  for (const face of ["front", "back"]) {
    const f = onFace("body", face);
    for (const [x, y, w, h, hex] of PATTERNS[pattern]) f.fill(x, y, w, h, hex);
  }

  const hairStyle = Math.floor(rng() * 4);
  const HAIR = [
    [[0, 0, 3, 3]],
    [[5, 0, 3, 3], [3, 0, 2, 2]],
    [[0, 0, 8, 2], [0, 2, 1, 2]],
    [[0, 0, 8, 1], [3, 1, 2, 2]],
  ];
  for (const [x, y, w, h] of HAIR[hairStyle]) head.fill(x, y, w, h, hair);

  if (rng() > 0.7) {
    head.fill(1, 3, 3, 1, GLASSES);
    head.fill(4, 3, 3, 1, GLASSES);
  }
  return tex;
}

/** A fresh seed for a random skin: "random-v2:" and 32 hexadecimal digits from the
 *  system's cryptographic source. */
export function randomSeed() {
  const words = globalThis.crypto.getRandomValues(new Uint32Array(4));
  return `random-v2:${[...words].map((w) => w.toString(16).padStart(8, "0")).join("")}`;
}

const BLANK_COLOURS = { head: "#c4cbdc", body: "#b3bcd1", rarm: "#bdc5d8", larm: "#bdc5d8", rleg: "#a9b2c8", lleg: "#a9b2c8" };

/** The neutral mannequin to paint on: framed faces, overlays transparent. */
export function blankSkinTexels(model = "classic") {
  const tex = newTexture();
  for (const part of skinParts) {
    for (const f of boxFaces(partBox(part, "base", model))) {
      fillRect(tex, f.x, f.y, f.w, f.h, hexRgb("#8d97b0"));
      const inner = f.face === "top" || f.face === "bottom" ? "#d3d9e8" : BLANK_COLOURS[part.key];
      fillRect(tex, f.x + 1, f.y + 1, f.w - 2, f.h - 2, hexRgb(inner));
    }
  }
  return tex;
}

// ---- capes -----------------------------------------------------------------------------

/** A built-in cape on a transparent 64×32 texture, painted texel by texel: the gradient is
 *  one colour per row (taken at the row's middle), so every engine gets the same texels. */
export function capeStyleTexels(key) {
  const style = capeStyles.find((s) => s.key === key) ?? capeStyles[0];
  const tex = newTexture(64, 32);
  const top = hexRgb(style.top);
  const bottom = hexRgb(style.bottom);
  for (let y = 0; y < 17; y += 1) {
    const t = (y + 0.5) / 17;
    fillRect(tex, 0, y, 22, 1, top.map((c, i) => clampByte(c + (bottom[i] - c) * t)));
  }
  const detail = hexRgb(style.detail);
  fillRect(tex, 1, 1, 10, 1, detail);
  fillRect(tex, 1, 16, 10, 1, detail);
  GLYPHS.forEach((glyph, g) => {
    glyph.forEach((row, y) => {
      [...row].forEach((bit, x) => {
        if (bit === "1") setTexel(tex, (g === 0 ? 2 : 7) + x, 5 + y, detail);
      });
    });
  });
  for (let x = 2; x < 10; x += 1) blendTexel(tex, x, 12, detail, clampByte(0.35 * 255));
  return tex;
}

/** The elytra form of a cape: unchanged when the elytra area already holds something, else
 *  a copy with the cape's front scaled into the wings. */
export function elytraTexels(cape) {
  for (let y = 0; y < 22; y += 1) {
    for (let x = 22; x < 46; x += 1) if (getTexel(cape, x, y)[3] !== 0) return cape;
  }
  const out = cloneTexture(cape);
  const front = [CAPE_FRONT.x, CAPE_FRONT.y, CAPE_FRONT.w, CAPE_FRONT.h];
  drawScaled(cape, front, out, [22, 0, 24, 22]);
  drawScaled(cape, front, out, [24, 2, 10, 20]);
  drawScaled(cape, front, out, [36, 2, 10, 20]);
  return out;
}

const SWAP_SIDE = { right: "left", left: "right" };

/** An old-style skin (its picture 32 texels high, drawn at the top of a 64×64 texture) gets
 *  its left leg and left arm from the right ones, each face mirrored left to right. */
export function convertLegacySkin(tex) {
  for (const [from, to] of [["rleg", "lleg"], ["rarm", "larm"]]) {
    const source = boxFaces(partBox(partByKey(from), "base"));
    const target = boxFaces(partBox(partByKey(to), "base"));
    for (const f of source) {
      const t = target.find((g) => g.face === (SWAP_SIDE[f.face] ?? f.face));
      fillRect(tex, t.x, t.y, t.w, t.h, [0, 0, 0], 0);
      drawScaled(tex, [f.x, f.y, f.w, f.h], tex, [t.x + t.w, t.y, -t.w, t.h]);
    }
  }
  return tex;
}
