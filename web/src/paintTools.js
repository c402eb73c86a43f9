// The studio's painting controls: tools, colour and palette, layer, mirror, undo and redo,
// strokes on the 3D model and on the flat unfold. The texel work itself is painting.js's; the
// studio hands in its working skin and is told of every edit through the host.

import { byId, h } from "./dom.js";
import {
  History,
  PALETTE,
  describeTexel,
  flatGeometry,
  flatTexelAt,
  paintLine,
  paintTexel,
  pickColour,
  texelFromUv,
} from "./painting.js";
import { faceTable } from "./skinLayout.js";

export const DEFAULT_COLOUR = "#2f64c2";

export const paint = {
  tool: null,
  colour: DEFAULT_COLOUR,
  layer: "base",
  flat: false,
  history: new History(),
};

let host = null; // {skin(), model(), skinCanvas(), markEdited(), viewer(), kit(), layerChanged(), pauseStudio(flag)}
let stroke = null; // {last: texel} while a stroke runs
let hover = null;

const options = () => ({
  tool: paint.tool,
  colour: paint.colour,
  layer: paint.layer,
  model: host.model(),
  mirror: Boolean(byId("editor-mirror")?.checked),
});

function markActive(container, attribute, value) {
  for (const button of byId(container)?.querySelectorAll(`[${attribute}]`) ?? []) {
    button.classList.toggle("active", button.getAttribute(attribute) === value);
  }
}

export function setTool(tool) {
  paint.tool = tool || null;
  markActive("tool-row", "data-tool", paint.tool ?? "");
  host?.layerChanged();
}

export function setColor(colour) {
  paint.colour = String(colour).toLowerCase();
  const input = byId("editor-color");
  if (input) input.value = paint.colour;
  for (const swatch of byId("palette")?.children ?? []) swatch.classList.toggle("active", swatch.title === paint.colour);
}

export function setLayer(layer) {
  paint.layer = layer === "over" ? "over" : "base";
  markActive("layer-seg", "data-layer", paint.layer);
  host?.layerChanged();
}

/** Pushes an undo snapshot of the working skin; called before every change of its texels. */
export const pushUndo = () => paint.history.push(host.skin().data);

function undo() {
  if (paint.history.undo(host.skin().data)) host.markEdited();
}

function redo() {
  if (paint.history.redo(host.skin().data)) host.markEdited();
}

export const undoStep = undo;
export const redoStep = redo;

/** The picker's work: the colour of an opaque texel, then the brush. */
function pickAt(texel) {
  const colour = pickColour(host.skin(), texel.x, texel.y);
  if (colour) setColor(colour);
  setTool("brush");
}

/** The first texel of a stroke or a single action; answers whether a stroke continues. */
function startAt(texel) {
  if (paint.tool === "picker") {
    pickAt(texel);
    return false;
  }
  pushUndo();
  paintTexel(host.skin(), texel.x, texel.y, options());
  host.markEdited();
  stroke = paint.tool === "brush" || paint.tool === "eraser" ? { last: texel } : null;
  return Boolean(stroke);
}

function continueTo(texel) {
  if (!stroke || !texel) return;
  paintLine(host.skin(), stroke.last, texel, options());
  stroke.last = texel;
  host.markEdited();
}

function endStroke() {
  stroke = null;
  const viewer = host?.viewer();
  if (viewer) viewer.controls.enabled = true;
}

// ---- the flat unfold --------------------------------------------------------------------

let geometry = flatGeometry(0, 0);

/** Draws the unfold: face backgrounds, the skin, the texel grid, the face outlines and the
 *  hovered texel's frame. */
export function drawFlatView(hovered = hover) {
  const canvas = byId("flat-canvas");
  if (!canvas || !host) return;
  const box = canvas.parentElement;
  const width = box.clientWidth;
  const height = box.clientHeight;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  geometry = flatGeometry(width, height);
  const { scale, x: ox, y: oy } = geometry;
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, width, height);
  const faces = faceTable(host.model());
  for (const f of faces) {
    ctx.fillStyle = f.layer === "base" ? "#1a2546" : "#121a33";
    ctx.fillRect(ox + f.x * scale, oy + f.y * scale, f.w * scale, f.h * scale);
  }
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(host.skinCanvas(), ox, oy, 64 * scale, 64 * scale);
  ctx.fillStyle = "rgba(255,255,255,0.06)";
  for (let i = 1; i < 64; i += 1) {
    ctx.fillRect(ox + i * scale, oy, 1, 64 * scale);
    ctx.fillRect(ox, oy + i * scale, 64 * scale, 1);
  }
  ctx.strokeStyle = "rgba(143,180,255,0.35)";
  ctx.lineWidth = 1;
  for (const f of faces) ctx.strokeRect(ox + f.x * scale + 0.5, oy + f.y * scale + 0.5, f.w * scale - 1, f.h * scale - 1);
  if (hovered) {
    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = 2;
    ctx.strokeRect(ox + hovered.x * scale + 1, oy + hovered.y * scale + 1, scale - 2, scale - 2);
  }
}

/** Shows the flat unfold in place of the 3D model, or the model again. */
export function setFlatView(flat) {
  paint.flat = Boolean(flat);
  markActive("view-seg", "data-view", paint.flat ? "flat" : "3d");
  byId("flat-canvas").hidden = !paint.flat;
  byId("flat-where").hidden = !paint.flat;
  byId("skin-viewer").classList.toggle("hidden-view", paint.flat);
  byId("stage-bar").hidden = paint.flat;
  host.pauseStudio(paint.flat);
  if (paint.flat) drawFlatView();
}

function flatTexel(event) {
  const rect = event.currentTarget.getBoundingClientRect();
  return flatTexelAt(event.clientX - rect.left, event.clientY - rect.top, geometry, host.model());
}

function bindFlat() {
  const canvas = byId("flat-canvas");
  canvas.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !paint.tool) return;
    const texel = flatTexel(event);
    if (!texel) return;
    if (paint.tool !== "picker") canvas.setPointerCapture?.(event.pointerId);
    startAt(texel);
  });
  canvas.addEventListener("pointermove", (event) => {
    const texel = flatTexel(event);
    byId("flat-where").textContent = texel ? describeTexel(texel.x, texel.y, host.model()) : "Наведите на развёртку";
    canvas.style.cursor = texel && paint.tool ? "crosshair" : "default";
    if (stroke) continueTo(texel);
    else {
      hover = texel;
      drawFlatView(texel);
    }
  });
  canvas.addEventListener("pointerleave", () => {
    hover = null;
    if (!stroke) drawFlatView(null);
  });
  for (const name of ["pointerup", "pointercancel"]) canvas.addEventListener(name, endStroke);
  new ResizeObserver(() => {
    if (paint.flat) drawFlatView();
  }).observe(canvas.parentElement);
}

// ---- the 3D model -----------------------------------------------------------------------

/** Painting on the studio viewer: the box listens in its capture phase, so the orbit
 *  controls learn of a press only after a hit has switched them off. */
export function attachViewer(viewer, kit) {
  const box = viewer.canvas.parentElement;
  const pick = (event) => {
    const hit = kit.pickTexel(viewer, event.clientX, event.clientY, paint.layer);
    return hit ? texelFromUv(hit.u, hit.v, hit.corners) : null;
  };
  box.addEventListener(
    "pointerdown",
    (event) => {
      if (event.target !== viewer.canvas || event.button !== 0 || !paint.tool || paint.flat) return;
      const texel = pick(event);
      if (!texel) return;
      viewer.controls.enabled = false; // back on when the pointer is let go
      startAt(texel);
    },
    { capture: true },
  );
  viewer.canvas.addEventListener("pointermove", (event) => {
    if (event.buttons === 0 && !stroke) {
      viewer.canvas.style.cursor = paint.tool && pick(event) ? "crosshair" : "grab";
    }
  });
  window.addEventListener("pointermove", (event) => {
    if (stroke && !paint.flat) continueTo(pick(event));
  });
  for (const name of ["pointerup", "pointercancel"]) window.addEventListener(name, endStroke);
}

// ---- controls ---------------------------------------------------------------------------

/** Binds the painting controls once; `studioHost` gives the working skin and hears edits. */
export function bindPainting(studioHost) {
  host = studioHost;
  byId("palette")?.replaceChildren(
    ...PALETTE.map((colour) => {
      const swatch = h("button", { type: "button", className: "swatch", title: colour, "aria-label": colour });
      swatch.style.background = colour;
      return swatch;
    }),
  );
  byId("palette")?.addEventListener("click", (event) => {
    const swatch = event.target.closest?.(".swatch");
    if (!swatch) return;
    setColor(swatch.title);
    if (paint.tool !== "brush" && paint.tool !== "fill") setTool("brush");
  });
  byId("tool-row")?.addEventListener("click", (event) => {
    const button = event.target.closest?.("[data-tool]");
    if (button) setTool(paint.tool === button.dataset.tool ? null : button.dataset.tool);
  });
  byId("editor-color")?.addEventListener("input", (event) => setColor(event.target.value));
  byId("layer-seg")?.addEventListener("click", (event) => {
    const button = event.target.closest?.("[data-layer]");
    if (button) setLayer(button.dataset.layer);
  });
  byId("view-seg")?.addEventListener("click", (event) => {
    const button = event.target.closest?.("[data-view]");
    if (button) setFlatView(button.dataset.view === "flat");
  });
  byId("editor-undo")?.addEventListener("click", undo);
  byId("editor-redo")?.addEventListener("click", redo);
  bindFlat();
  setColor(DEFAULT_COLOUR);
}

/** Back to the start: no tool, base layer, the first colour, no mirror, the 3D view. */
export function resetPainting() {
  endStroke();
  setTool(null);
  setLayer("base");
  setColor(DEFAULT_COLOUR);
  const mirror = byId("editor-mirror");
  if (mirror) mirror.checked = false;
  if (paint.flat) setFlatView(false);
}
