// The painting tools' texel work on a 64×64 RGBA buffer: one texel by tool, mirroring,
// stroke lines, the undo history, texel descriptions and the flat unfold's geometry. Every
// lookup takes the arm model, since slim arms are 3 texels wide.

import { faceAt, faceTable, fillRect, getTexel, hexRgb, insideRect, rgbHex, setTexel, skinParts } from "./skinLayout.js";

export const ERASED_BASE = "#b9c1d4";
export const HISTORY_LIMIT = 80;

export const PALETTE = [
  "#000000", "#3b3b3b", "#7a7a7a", "#ffffff", "#2f64c2", "#4f86ec", "#8fb4ff", "#173468",
  "#f1c7a5", "#c68a5f", "#7d4e33", "#2b1b12", "#c23b3b", "#e0a030", "#f5d74a", "#2f8f4e",
];

const MIRROR_PART = { rarm: "larm", larm: "rarm", rleg: "lleg", lleg: "rleg" };
const MIRROR_FACE = { left: "right", right: "left" };

/** The texel mirrored across the body, or null off the skin. */
export function mirrorTexel(x, y, model = "classic") {
  const f = faceAt(x, y, model);
  if (!f) return null;
  const part = MIRROR_PART[f.part] ?? f.part;
  const face = MIRROR_FACE[f.face] ?? f.face;
  const g = faceTable(model).find((e) => e.part === part && e.layer === f.layer && e.face === face);
  return { x: g.x + (g.w - 1 - (x - f.x)), y: g.y + (y - f.y) };
}

function applyTool(tex, x, y, { tool, colour, layer, model }) {
  if (tool === "eraser") {
    if (layer === "over") setTexel(tex, x, y, [0, 0, 0], 0);
    else setTexel(tex, x, y, hexRgb(ERASED_BASE));
  } else if (tool === "fill") {
    const f = faceAt(x, y, model);
    if (f) fillRect(tex, f.x, f.y, f.w, f.h, hexRgb(colour));
  } else if (tool === "brush") {
    setTexel(tex, x, y, hexRgb(colour));
  }
}

/** Paints one texel with the tool ({tool, colour, layer, model, mirror}), and its mirrored
 *  texel too when mirroring is on. */
export function paintTexel(tex, x, y, options) {
  applyTool(tex, x, y, options);
  if (!options.mirror) return;
  const m = mirrorTexel(x, y, options.model);
  if (m && (m.x !== x || m.y !== y)) applyTool(tex, m.x, m.y, options);
}

/** The texels a stroke paints from one texel to the next: the Bresenham line, both ends,
 *  when both lie on one face; only the end otherwise. */
export function lineTexels(from, to, model = "classic") {
  if (!from) return [to];
  const f = faceAt(from.x, from.y, model);
  if (!f || !insideRect(f, to.x, to.y)) return [to];
  const out = [];
  let { x, y } = from;
  const dx = Math.abs(to.x - x);
  const dy = -Math.abs(to.y - y);
  const sx = x < to.x ? 1 : -1;
  const sy = y < to.y ? 1 : -1;
  let error = dx + dy;
  for (;;) {
    out.push({ x, y });
    if (x === to.x && y === to.y) return out;
    const e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y += sy;
    }
  }
}

export function paintLine(tex, from, to, options) {
  for (const t of lineTexels(from, to, options.model)) paintTexel(tex, t.x, t.y, options);
}

/** The colour under a texel as "#rrggbb", or null where it is fully transparent. */
export function pickColour(tex, x, y) {
  const [r, g, b, a] = getTexel(tex, x, y);
  return a === 0 ? null : rgbHex(r, g, b);
}

const FACE_WORDS = { top: "верх", bottom: "низ", right: "бок", front: "перед", left: "бок", back: "спина" };

/** "<part>, <face>", with " (верхний слой)" on the overlay; empty off the skin. */
export function describeTexel(x, y, model = "classic") {
  const f = faceAt(x, y, model);
  if (!f) return "";
  const label = skinParts.find((p) => p.key === f.part).label;
  return `${label}, ${FACE_WORDS[f.face]}${f.layer === "over" ? " (верхний слой)" : ""}`;
}

/** Undo and redo stacks of texel snapshots, at most `limit` undo steps. */
export class History {
  constructor(limit = HISTORY_LIMIT) {
    this.limit = limit;
    this.undoStack = [];
    this.redoStack = [];
  }

  push(data) {
    this.undoStack.push(data.slice());
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }

  /** Replaces `data` in place by the previous snapshot; false when there is none. */
  undo(data) {
    return this.#step(this.undoStack, this.redoStack, data);
  }

  redo(data) {
    return this.#step(this.redoStack, this.undoStack, data);
  }

  clear() {
    this.undoStack = [];
    this.redoStack = [];
  }

  #step(from, to, data) {
    const snapshot = from.pop();
    if (!snapshot) return false;
    to.push(data.slice());
    data.set(snapshot);
    return true;
  }
}

/** The unfold's texel size and top-left corner for a canvas of W × H. */
export function flatGeometry(width, height) {
  const scale = Math.max(2, Math.floor(Math.min((width - 40) / 64, (height - 110) / 64)));
  return { scale, x: Math.floor((width - 64 * scale) / 2), y: Math.floor((height - 64 * scale) / 2) + 8 };
}

/** The texel under a point of the unfold (relative to the canvas), or null off the skin. */
export function flatTexelAt(px, py, geometry, model = "classic") {
  const x = Math.floor((px - geometry.x) / geometry.scale);
  const y = Math.floor((py - geometry.y) / geometry.scale);
  if (x < 0 || y < 0 || x > 63 || y > 63 || !faceAt(x, y, model)) return null;
  return { x, y };
}

/** The texel of a hit on the model from its texture coordinates, kept inside the texel range
 *  of the hit triangle (whose corners' coordinates are given), so a hit on an edge never
 *  lands on the neighbouring face. */
export function texelFromUv(u, v, corners) {
  const xs = corners.map((c) => c.u * 64);
  const ys = corners.map((c) => (1 - c.v) * 64);
  const clamp = (value, list) => {
    const lo = Math.round(Math.min(...list));
    const hi = Math.round(Math.max(...list)) - 1;
    return Math.min(Math.max(value, lo), Math.max(lo, hi));
  };
  return { x: clamp(Math.floor(u * 64), xs), y: clamp(Math.floor((1 - v) * 64), ys) };
}
