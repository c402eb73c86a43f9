// Generated pictures: the news art, the flat 2D landscape and the textures and terrain of the
// 3D landscape. Pure: every generator fills an RGBA buffer (or returns plain numbers) texel by
// texel from fixed seeds, with no canvas gradients or scaling, so a picture is the same in
// every engine and on every start, and runs under node.

import { fnv1a32, seededRandom } from "./util.js";

/** Like seededRandom, with five decimals: the 3D scene's own sequence. */
export function sceneRandom(seed) {
  let x = seed | 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return ((x >>> 0) % 100000) / 100000;
  };
}

export const blockColors = {
  snow: "#bfd0f2",
  dirt: "#6a5a55",
  stone: "#6e7790",
  deep: "#4f5770",
  log: "#4a3628",
  leaves: "#1e4f46",
  ice: "#2f64c2",
};

/** (top, highlight, ground) */
export const newsArtPalettes = [
  ["#bfd0f2", "#dbe6ff", "#4f5770"],
  ["#9cb6e6", "#c7d6f5", "#3c4560"],
  ["#2f64c2", "#4f86ec", "#1d2a4a"],
  ["#1e4f46", "#2b6a5d", "#3a2e28"],
  ["#6e7790", "#8a93ab", "#3c4258"],
  ["#d6e2fa", "#ffffff", "#5a6380"],
];

/** "#rrggbb" as [r, g, b]. */
export function rgb(hex) {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** An RGBA picture: width, height and its texels, rows from the top. */
export function makePixels(width, height) {
  return { width, height, data: new Uint8ClampedArray(width * height * 4) };
}

/** Paints one texel with a colour of alpha `a` over what is there (opaque result). */
function blend(pixels, x, y, [r, g, b], a = 1) {
  if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return;
  const i = (y * pixels.width + x) * 4;
  const d = pixels.data;
  d[i] = Math.round(r * a + d[i] * (1 - a));
  d[i + 1] = Math.round(g * a + d[i + 1] * (1 - a));
  d[i + 2] = Math.round(b * a + d[i + 2] * (1 - a));
  d[i + 3] = 255;
}

function fillRect(pixels, x, y, w, h, colour, a = 1) {
  for (let py = y; py < y + h; py += 1) for (let px = x; px < x + w; px += 1) blend(pixels, px, py, colour, a);
}

/** Colour at t in [0, 1] of a gradient through [stop, colour] pairs (stops ascending). */
function gradientAt(stops, t) {
  if (t <= stops[0][0]) return stops[0][1];
  for (let i = 1; i < stops.length; i += 1) {
    const [s1, c1] = stops[i];
    if (t <= s1) {
      const [s0, c0] = stops[i - 1];
      const f = (t - s0) / (s1 - s0);
      return c0.map((v, k) => v + (c1[k] - v) * f);
    }
  }
  return stops[stops.length - 1][1];
}

/** Where a texel's centre lies along a length: rows and columns sample the gradient there. */
const centre = (i, n) => (i + 0.5) / n;

/** The news picture for a text: a sky and a pixel hill line in one of six palettes. */
export function newsArtPixels(seedText, width = 64, height = 28) {
  const r = seededRandom(fnv1a32(seedText));
  const [top, highlight, ground] = newsArtPalettes[Math.floor(r() * 6)].map(rgb);
  const pixels = makePixels(width, height);
  const sky = [[0, rgb("#0b1530")], [1, rgb(r() < 0.5 ? "#2f64c2" : "#6fa3d8")]];
  for (let y = 0; y < height; y += 1) {
    const colour = gradientAt(sky, centre(y, height)).map(Math.round);
    for (let x = 0; x < width; x += 1) blend(pixels, x, y, colour);
  }
  let u = height * (0.45 + 0.2 * r());
  for (let x = 0; x < width; x += 1) {
    u += (r() - 0.5) * 2.2;
    u = Math.min(Math.max(u, 0.3 * height), 0.8 * height);
    const y = Math.round(u);
    blend(pixels, x, y, r() < 0.3 ? highlight : top);
    for (let py = y + 1; py < height; py += 1) blend(pixels, x, py, ground);
    if (r() < 0.08) blend(pixels, x, y + 2 + Math.floor(r() * 4), [0, 0, 0], 0.15);
  }
  return pixels;
}

const TILE_COLOURS = ["#0b1224", "#0d152a", "#0f1830", "#111b36", "#0a1020"].map(rgb);

/** One 16×16 ground tile of the flat landscape. */
export function fallbackTilePixels(seed) {
  const r = seededRandom(seed);
  const tile = makePixels(16, 16);
  for (let y = 0; y < 16; y += 1) for (let x = 0; x < 16; x += 1) blend(tile, x, y, TILE_COLOURS[Math.floor(r() * 5)]);
  for (let i = 0; i < 5; i += 1) {
    const x = Math.floor(r() * 14);
    const y = Math.floor(r() * 15);
    fillRect(tile, x, y, 2 + Math.floor(r() * 3), 1, rgb("#070c18"));
  }
  for (let i = 0; i < 4; i += 1) {
    const x = Math.floor(r() * 16);
    const y = Math.floor(r() * 16);
    blend(tile, x, y, rgb("#172347"));
  }
  return tile;
}

/** The flat landscape at a quarter of the window's default size (1180 × 720), drawn when the
 *  page is built and served as a file of the page. */
export const prebuiltFlatLandscape = { width: 295, height: 180, file: "flat-landscape.png" };

/** The flat landscape at a canvas resolution of width × height (a quarter of the screen). */
export function fallbackBackgroundPixels(width, height) {
  const W = width;
  const H = height;
  const pixels = makePixels(W, H);
  const tiles = [7, 13, 29, 41].map(fallbackTilePixels);
  const r = seededRandom(99);
  for (let cy = 0; cy < H; cy += 16) {
    for (let cx = 0; cx < W; cx += 16) {
      const tile = tiles[Math.floor(r() * 4)];
      // Opaque tiles are copied row by row: a texel at a time would be a quarter of a million
      // calls at start-up, enough to make the engine compile them at its optimizing tiers.
      const w = Math.min(16, W - cx);
      for (let y = 0; y < 16 && cy + y < H; y += 1) {
        pixels.data.set(tile.data.subarray(y * 64, y * 64 + w * 4), ((cy + y) * W + cx) * 4);
      }
    }
  }
  const hill = (x) => Math.round(0.78 * H - 10 * Math.sin(x / 23) - 6 * Math.sin(x / 9 + 1.3) - (14 * x) / W);
  const speck = rgb("#1a3270");
  const ground = rgb("#0f1f44");
  const bands = [
    [1, rgb("#2f64c2")],
    [2, rgb("#1d4290")],
    [6, rgb("#142c5e")],
  ];
  for (let x = 0; x < W; x += 1) {
    let y = hill(x);
    for (const [count, colour] of bands) {
      for (let k = 0; k < count; k += 1, y += 1) blend(pixels, x, y, colour);
    }
    for (; y < H; y += 1) blend(pixels, x, y, r() < 0.08 ? speck : ground);
  }
  for (let x = Math.floor(0.45 * W); x < W - 4; x += 9 + Math.floor(r() * 14)) {
    const y = hill(x);
    fillRect(pixels, x, y - 6, 1, 6, rgb("#16244a"));
    fillRect(pixels, x - 2, y - 10, 5, 4, rgb("#24479a"));
    fillRect(pixels, x - 1, y - 12, 3, 2, rgb("#24479a"));
    blend(pixels, x - 1, y - 11, rgb("#3a6ad0"));
  }
  const shade = [6, 10, 20];
  const across = [[0, 0.75], [0.55, 0.35], [1, 0.1]];
  for (let x = 0; x < W; x += 1) {
    const a = gradientAt(across.map(([s, v]) => [s, [v]]), centre(x, W))[0];
    for (let y = 0; y < H; y += 1) blend(pixels, x, y, shade, a);
  }
  const half = H / 2;
  for (let y = 0; y < Math.ceil(half); y += 1) {
    const a = 0.55 * (1 - (y + 0.5) / half);
    if (a <= 0) continue;
    for (let x = 0; x < W; x += 1) blend(pixels, x, y, shade, a);
  }
  return pixels;
}

/** A 16×16 grey noise texture: 1 − strength + r·strength per texel. */
export function noiseTexturePixels(seed, strength) {
  const r = sceneRandom(seed);
  const pixels = makePixels(16, 16);
  for (let y = 0; y < 16; y += 1) {
    for (let x = 0; x < 16; x += 1) {
      const v = Math.round(255 * (1 - strength + r() * strength));
      blend(pixels, x, y, [v, v, v]);
    }
  }
  return pixels;
}

/** The 2×256 sky of the 3D landscape, rows from the top. */
export function skyPixels() {
  const stops = [[0, rgb("#03060f")], [0.55, rgb("#0b1838")], [1, rgb("#1d3f86")]];
  const pixels = makePixels(2, 256);
  for (let y = 0; y < 256; y += 1) {
    const colour = gradientAt(stops, centre(y, 256)).map(Math.round);
    blend(pixels, 0, y, colour);
    blend(pixels, 1, y, colour);
  }
  return pixels;
}

/** Smooth value noise over a 512-value lattice. */
export function makeValueNoise(seed) {
  const r = sceneRandom(seed);
  const values = Array.from({ length: 512 }, () => r());
  const at = (x, z) => values[(Math.imul(x, 73856093) ^ Math.imul(z, 19349663)) & 511];
  const smooth = (s) => s * s * (3 - 2 * s);
  return (x, z) => {
    const x0 = Math.floor(x);
    const z0 = Math.floor(z);
    const sx = smooth(x - x0);
    const sz = smooth(z - z0);
    const top = at(x0, z0) + (at(x0 + 1, z0) - at(x0, z0)) * sx;
    const bottom = at(x0, z0 + 1) + (at(x0 + 1, z0 + 1) - at(x0, z0 + 1)) * sx;
    return top + (bottom - top) * sz;
  };
}

const GRID = 76;
const HALF = 38;
const WATER = 7;

/** Column heights of the 76×76 terrain, row by row (index z·76 + x). */
export function terrainHeights() {
  const noise = makeValueNoise(1337);
  const heights = new Int32Array(GRID * GRID);
  for (let z = 0; z < GRID; z += 1) {
    for (let x = 0; x < GRID; x += 1) {
      const q = 0.65 * noise(x / 22, z / 22) + 0.25 * noise(x / 9, z / 9) + 0.1 * noise(x / 4, z / 4);
      const d = Math.hypot(x - HALF, z - HALF) / HALF;
      heights[z * GRID + x] = Math.floor(3 + 15 * q + 14 * Math.max(0, d - 0.55));
    }
  }
  return heights;
}

function columnColour(h, depth) {
  if (depth === 0) return h > 17 ? "stone" : "snow";
  if ((depth === 1 || depth === 2) && h <= 17) return "dirt";
  if (depth > 6) return "deep";
  return "stone";
}

/**
 * The voxel landscape as plain data: solid cubes [x, y, z, kind], ice cubes [x, y, z] and
 * star positions [x, y, z], in scene coordinates (column (x, z) at (x − 38, z − 38)).
 */
export function voxelScene() {
  const heights = terrainHeights();
  const height = (x, z) => (x < 0 || z < 0 || x >= GRID || z >= GRID ? 0 : heights[z * GRID + x]);
  const solid = [];
  const ice = [];
  for (let z = 0; z < GRID; z += 1) {
    for (let x = 0; x < GRID; x += 1) {
      const h = height(x, z);
      const m = Math.min(h, height(x - 1, z), height(x + 1, z), height(x, z - 1), height(x, z + 1), WATER);
      for (let y = Math.max(0, m - 1); y <= h; y += 1) solid.push([x - HALF, y, z - HALF, columnColour(h, h - y)]);
      if (h < WATER) ice.push([x - HALF, WATER, z - HALF]);
    }
  }

  const r = sceneRandom(77);
  for (let i = 0; i < 70; i += 1) {
    const x = Math.floor(r() * GRID);
    const z = Math.floor(r() * GRID);
    const h = height(x, z);
    if (h < 8 || h > 16) continue;
    const trunk = 4 + Math.floor(r() * 3);
    for (let y = h + 1; y <= h + trunk; y += 1) solid.push([x - HALF, y, z - HALF, "log"]);
    for (let k = 0; k <= 3; k += 1) {
      const radius = k === 0 ? 0 : k === 1 ? 1 : 2;
      const reach = radius + (k === 3 ? 1 : 0);
      const y = h + trunk - k + 1;
      for (let dx = -reach; dx <= reach; dx += 1) {
        for (let dz = -reach; dz <= reach; dz += 1) {
          if (Math.abs(dx) + Math.abs(dz) > reach) continue;
          if (k > 0 && dx === 0 && dz === 0) continue;
          solid.push([x + dx - HALF, y, z + dz - HALF, k === 0 ? "snow" : "leaves"]);
        }
      }
    }
  }

  const s = sceneRandom(4242);
  const stars = [];
  for (let i = 0; i < 700; i += 1) {
    const a = s() * 2 * Math.PI;
    const p = s() * 0.42 * Math.PI;
    stars.push([160 * Math.sin(p) * Math.cos(a), 160 * Math.cos(p) + 10, 160 * Math.sin(p) * Math.sin(a)]);
  }
  return { solid, ice, stars };
}

/** The cubes that can be seen: a cube with solid cubes on its four sides and on top is
 *  hidden (the camera circles above every cube, so no face that looks down is ever seen),
 *  and leaving it out draws the same picture with far fewer triangles. */
export function visibleCubes(solid) {
  const key = (x, y, z) => `${x},${y},${z}`;
  const filled = new Set(solid.map(([x, y, z]) => key(x, y, z)));
  const sides = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -1]];
  const seen = new Set();
  const visible = [];
  // A later cube at the same place (a crown over a crown) is what shows there.
  for (let i = solid.length - 1; i >= 0; i -= 1) {
    const [x, y, z] = solid[i];
    const here = key(x, y, z);
    if (seen.has(here)) continue;
    seen.add(here);
    if (sides.every(([dx, dy, dz]) => filled.has(key(x + dx, y + dy, z + dz)))) continue;
    visible.push(solid[i]);
  }
  return visible.reverse();
}
