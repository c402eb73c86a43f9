// Texel buffers to canvases and back, pictures opened from data URLs, the head icon and the
// loading mannequin. The texels themselves are made in skinLayout.js.

import {
  blankSkinTexels,
  boxFaces,
  capeStyleTexels,
  convertLegacySkin,
  elytraTexels,
  generateSkinTexels,
  partBox,
  randomSeed,
  skinParts,
} from "./skinLayout.js";

export function makeCanvas(width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

const context = (canvas) => canvas.getContext("2d", { willReadFrequently: true });

/** A canvas showing a texel buffer. */
export function textureCanvas(tex, canvas = makeCanvas(tex.width, tex.height)) {
  context(canvas).putImageData(new ImageData(new Uint8ClampedArray(tex.data), tex.width, tex.height), 0, 0);
  return canvas;
}

/** The texels of a canvas. */
export function canvasTexture(canvas) {
  const image = context(canvas).getImageData(0, 0, canvas.width, canvas.height);
  return { width: canvas.width, height: canvas.height, data: image.data };
}

// The boot asks for the same generated skin several times (the working look, the loaded
// profile, its reload); it is generated texel by texel once. Each answer is a canvas of its own.
const GENERATED_KEPT = 8;
const generated = new Map(); // "model seed" -> texels, oldest first

function generatedTexels(seedText, model) {
  const key = `${model} ${String(seedText ?? "").toLowerCase()}`;
  let tex = generated.get(key);
  if (!tex) {
    tex = generateSkinTexels(seedText, model);
    if (generated.size >= GENERATED_KEPT) generated.delete(generated.keys().next().value);
    generated.set(key, tex);
  }
  return tex;
}

export const generateSkin = (seedText, model = "classic") => textureCanvas(generatedTexels(seedText, model));
export const randomSkin = (model) => generateSkin(randomSeed(), model);
export const blankSkin = (model) => textureCanvas(blankSkinTexels(model));
export const paintCapeStyle = (key) => textureCanvas(capeStyleTexels(key));

/** The cape as elytra: the same canvas when it already paints the wings, else a copy. */
export function withElytra(cape) {
  const tex = canvasTexture(cape);
  const out = elytraTexels(tex);
  return out === tex ? cape : textureCanvas(out);
}

/** The texels of a picture on a new width × height texture, top-left aligned, without
 *  smoothing; a 32-high skin becomes a 64×64 one. */
export function copyTexture(image, width = 64, height = 64) {
  const canvas = makeCanvas(width, height);
  const ctx = context(canvas);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(image, 0, 0);
  if (width === 64 && height === 64 && image.height === 32) {
    return textureCanvas(convertLegacySkin(canvasTexture(canvas)), canvas);
  }
  return canvas;
}

/** Clears the canvas and draws the skin's face and hat layer over all of it. */
export function drawHeadIcon(canvas, skin) {
  const ctx = canvas?.getContext?.("2d");
  if (!ctx) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (!skin) return;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(skin, 8, 8, 8, 8, 0, 0, canvas.width, canvas.height);
  ctx.drawImage(skin, 40, 8, 8, 8, 0, 0, canvas.width, canvas.height);
}

/** A loaded picture; pages may open only data URLs and their own files. */
export function openImage(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Не удалось открыть картинку"));
    image.src = url;
  });
}

/** A file's bytes as a data URL (the page's policy allows no blob: pictures). */
export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Не удалось открыть картинку"));
    reader.readAsDataURL(file);
  });
}

const MANNEQUIN_FILL = { head: "#1b2c4a", body: "#1b2c4a", rarm: "#17263f", larm: "#17263f", rleg: "#142137", lleg: "#142137" };
let mannequin = null;

/** The loading look's texture (the skin layout at 4× scale), made once. */
export function mannequinTexture() {
  if (mannequin) return mannequin;
  mannequin = makeCanvas(256, 256);
  const ctx = mannequin.getContext("2d");
  for (const part of skinParts) {
    for (const f of boxFaces(partBox(part, "base"))) {
      const [x, y, w, h] = [f.x * 4, f.y * 4, f.w * 4, f.h * 4];
      ctx.fillStyle = MANNEQUIN_FILL[part.key];
      ctx.fillRect(x, y, w, h);
      const glow = ctx.createLinearGradient(x, 0, x + w, 0);
      glow.addColorStop(0, "#5577b000");
      glow.addColorStop(0.5, "#5577b044");
      glow.addColorStop(1, "#5577b000");
      ctx.fillStyle = glow;
      ctx.fillRect(x, y, w, h);
      ctx.fillStyle = "#ffffff12";
      ctx.fillRect(x, y, w, 1);
      ctx.fillRect(x, y, 1, h);
      ctx.fillStyle = "#00000066";
      ctx.fillRect(x, y + h - 1, w, 1);
      ctx.fillRect(x + w - 1, y, 1, h);
    }
  }
  return mannequin;
}
