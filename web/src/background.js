// The background behind every page: the 3D voxel landscape, or the flat 2D landscape when no
// WebGL renderer can be made or no GPU would draw it. It pauses while the window is hidden or the game runs, so the
// launcher costs nothing then. three.js loads after the first screen has been drawn.

import { hasGpu } from "./api.js";
import {
  blockColors,
  fallbackBackgroundPixels,
  newsArtPixels,
  noiseTexturePixels,
  prebuiltFlatLandscape,
  skyPixels,
  visibleCubes,
  voxelScene,
} from "./art.js";
import { subscribe } from "./store.js";

const RESIZE_SETTLE_MS = 120;

let paused = false;
let background = null; // the page's one background, once made
let starting = null;

/** Paints an RGBA picture onto a canvas of its size, texel for texel. */
export function paintPixels(canvas, pixels) {
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return false;
  ctx.imageSmoothingEnabled = false;
  ctx.putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0);
  return true;
}

// One canvas paints every news picture: a canvas made per picture keeps its drawing buffer
// until the script engine's next full collection, and news come again with every change.
let newsCanvas = null;

/** The news picture for a text as a PNG data URL ("" when no canvas can draw it). */
export function drawNewsArt(seedText, width = 64, height = 28) {
  newsCanvas ??= document.createElement("canvas");
  return paintPixels(newsCanvas, newsArtPixels(seedText, width, height)) ? newsCanvas.toDataURL("image/png") : "";
}

// The flat landscape at a quarter of the window's size is the element's background picture,
// scaled up pixelated. Drawn into the canvas itself it would make the canvas a layer of its own
// at the full window size (about 10 MiB in WebKit); a background picture is painted with the
// page and costs its own texels only.
function drawFallbackBackground(canvas) {
  const box = canvas.getBoundingClientRect();
  const width = Math.max(1, Math.ceil((box.width || window.innerWidth) / 4));
  const height = Math.max(1, Math.ceil((box.height || window.innerHeight) / 4));
  if (width === prebuiltFlatLandscape.width && height === prebuiltFlatLandscape.height) {
    canvas.style.backgroundImage = `url(/${prebuiltFlatLandscape.file})`;
    return;
  }
  const picture = document.createElement("canvas");
  if (!paintPixels(picture, fallbackBackgroundPixels(width, height))) return;
  canvas.style.backgroundImage = `url(${picture.toDataURL("image/png")})`;
}

/** The flat landscape: drawn once, again after the window has stopped resizing; it never
 *  animates, so pausing changes nothing. */
export function createFallbackBackground(canvas) {
  canvas.classList.add("pixelated");
  drawFallbackBackground(canvas);
  let timer = 0;
  const onResize = () => {
    clearTimeout(timer);
    timer = setTimeout(() => drawFallbackBackground(canvas), RESIZE_SETTLE_MS);
  };
  window.addEventListener("resize", onResize);
  return {
    kind: "flat",
    setPaused() {},
    dispose() {
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    },
  };
}

async function createBackground(canvas) {
  // Without a GPU the 3D landscape would be drawn in software: flat costs nothing.
  if (!hasGpu()) return createFallbackBackground(canvas);
  let made = null;
  try {
    const { createVoxelBackground } = await import("./voxel.js");
    made = createVoxelBackground(canvas, { blockColors, noiseTexturePixels, skyPixels, visibleCubes, voxelScene });
    if (made) made.kind = "voxel";
  } catch {
    made = null; // the chunk did not load: the flat landscape still shows
  }
  return made ?? createFallbackBackground(canvas);
}

// The first screen comes first: the 3D chunk is asked for once the page has been drawn.
function afterFirstScreen() {
  return new Promise((resolve) => {
    const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    if (!document.hidden) {
      frames();
      return;
    }
    const onShown = () => {
      if (document.hidden) return;
      document.removeEventListener("visibilitychange", onShown);
      frames();
    };
    document.addEventListener("visibilitychange", onShown);
  });
}

/** Starts the page's background once; answers it when made. It pauses while the window is
 *  hidden or the game runs. */
export function startBackground() {
  if (!starting) subscribe(["hidden", "running"], ({ hidden, running }) => setBackgroundPaused(hidden || running));
  starting ??= afterFirstScreen().then(async () => {
    const canvas = document.getElementById("bg");
    if (!canvas) return null;
    background = await createBackground(canvas);
    background.setPaused(paused);
    canvas.dataset.kind = background.kind;
    return background;
  });
  return starting;
}

function setBackgroundPaused(flag) {
  paused = Boolean(flag);
  document.getElementById("bg")?.classList.toggle("paused", paused);
  background?.setPaused(paused);
}
