// The profile's two 3D player viewers: the home page's idle one showing the saved look and
// the studio's own showing the working look. Each is made on the first visit of its page
// (the 3D side is a chunk loaded then); the viewer of a page not shown pauses. They draw what
// the studio hands over through `bindViewers`. A viewer runs a frame loop only while its
// model moves by itself (the home model's idle animation, the studio's own rotation); a still
// one draws a single frame after each change, so an idle studio costs no frames. Without a
// GPU the home model stands still: its idle animation would run through software WebGL, about
// a tenth of a core for each frame a second. The home camera is fitted to the card whenever the
// card, the look or the name tag changes, so the whole model and tag show at any window size.

import { hasGpu } from "./api.js";
import { byId } from "./dom.js";
import { attachViewer, drawFlatView, paint } from "./paintTools.js";
import { mannequinTexture, withElytra } from "./skinCanvas.js";

const PAGE_VIEWER = { home: "home-viewer", profile: "skin-viewer" };
const STUDIO_ZOOM = 0.7;
const BACK_TURN = 0.85 * Math.PI;

const viewers = new Map(); // canvas id -> viewer, or null where there is no WebGL
const viewerWaits = new Map(); // canvas id -> promise of the viewer
let kit = null; // the promise of the lazily loaded 3D side (viewerKit.js)
let kitModule = null; // that module, once loaded
let studioRest = null; // the studio model's rest positions, for the poses
let pose = "stand";
let page = "";
let allPaused = false; // the page told that nothing is shown (a hidden window)

// The studio's looks: placeholder() (the home viewer's loading look), nickname(), saved()
// (an Appearance or null), working() ({skin: canvas, texels, cape, model}), elytra().
let source = null;

/** Set once by the studio: where the looks come from. */
export function bindViewers(looks) {
  source = looks;
}

function loadKit() {
  kit ??= import("./viewerKit.js").then(
    (module) => (kitModule = module),
    () => null,
  );
  return kit;
}

function ensureViewer(id) {
  if (!viewerWaits.has(id)) viewerWaits.set(id, makeViewer(id));
  return viewerWaits.get(id);
}

async function makeViewer(id) {
  const library = await loadKit();
  const canvas = byId(id);
  let viewer = null;
  if (library && canvas) {
    try {
      const box = canvas.parentElement;
      const home = id === "home-viewer";
      viewer = library.createViewer(canvas, {
        width: box.clientWidth || 320,
        height: box.clientHeight || 440,
        zoom: home ? undefined : STUDIO_ZOOM, // the home camera stands where its fit puts it
        home,
        still: home && !hasGpu(),
      });
      new ResizeObserver(() => {
        if (box.clientWidth > 0 && box.clientHeight > 0) viewer.setSize(box.clientWidth, box.clientHeight);
        if (home) fitHome(viewer);
        requestDraw(viewer);
      }).observe(box);
      viewer.controls.addEventListener("change", () => requestDraw(viewer));
      canvas.addEventListener("webglcontextrestored", () => requestDraw(viewer));
      if (id === "skin-viewer") {
        studioRest = library.recordRest(viewer);
        attachViewer(viewer, library);
      }
    } catch {
      viewer = null; // no WebGL here: the box keeps its placeholder
    }
  }
  viewers.set(id, viewer);
  if (viewer) {
    refreshViewer(id, viewer);
    // A pose chosen before the model existed.
    if (id === "skin-viewer") setPose(pose);
  }
  syncPaused();
  return viewer;
}

// A viewer (a WebGL context and the 3D libraries, tens of megabytes) is made only once the
// boot's account check is over and no modal dialog covers the page: a signed-out player
// faces the welcome dialog, and the box shows its skeleton picture until then.
let pendingViewer = null;
let dialogWatch = null;

const mayMake = () => !source.placeholder() && !document.querySelector("dialog[open]");

function requestViewer(id) {
  if (viewerWaits.has(id)) return;
  if (!mayMake()) {
    pendingViewer = id;
    dialogWatch ??= new MutationObserver(makePendingViewer);
    dialogWatch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });
    return;
  }
  ensureViewer(id);
}

/** Makes the viewer waiting for the end of the loading look or of a dialog, when it may. */
export function makePendingViewer() {
  const id = pendingViewer;
  if (!id || !mayMake()) return;
  pendingViewer = null;
  dialogWatch?.disconnect();
  if (PAGE_VIEWER[page] === id && !document.hidden) ensureViewer(id);
}

/** Fits the home camera to the card, the model and the tag as they are now. */
function fitHome(viewer) {
  kitModule?.fitHome(viewer);
  requestDraw(viewer);
}

function setNameTag(viewer, force = false) {
  const loading = source.placeholder();
  const nickname = source.nickname();
  const text = loading ? nickname || "Игрок" : nickname;
  const key = `${loading}:${text}`;
  if (!force && viewer.tagKey === key) return;
  viewer.tagKey = key;
  const tag = text && kitModule ? kitModule.nameTag(text, loading) : null;
  viewer.nameTag = tag;
  // A tag drawn before the pixel face loaded is drawn again, at its real width, once it has.
  tag?.painted.then(() => viewer.nameTag === tag && fitHome(viewer));
}

/** The home viewer's name tag follows a new nickname. */
export function renameHomeViewer() {
  const home = viewers.get("home-viewer");
  if (!home) return;
  setNameTag(home, true);
  fitHome(home);
}

function refreshViewer(id, viewer) {
  const box = viewer.canvas.parentElement;
  const home = id === "home-viewer";
  const loading = home && source.placeholder();
  const look = home ? source.saved() : source.working();
  const model = look?.model === "slim" ? "slim" : "default";
  try {
    viewer.loadSkin(loading ? mannequinTexture() : look.skin, { model });
  } catch {
    box.classList.remove("viewer-ready");
    return;
  }
  const skin = viewer.playerObject.skin;
  if (home) {
    skin.setOuterLayerVisible(!loading);
    setNameTag(viewer);
    box.classList.toggle("viewer-placeholder", loading);
    box.classList.toggle("viewer-ready", !loading);
    box.dataset.appearance = loading ? "loading" : "saved";
  } else {
    skin.setOuterLayerVisible(paint.layer === "over");
    box.classList.add("viewer-ready");
    box.dataset.appearance = "saved";
  }
  const elytra = !home && Boolean(look.cape) && source.elytra();
  const cape = loading ? null : elytra ? withElytra(look.cape) : look?.cape;
  if (cape) viewer.loadCape(cape, { backEquipment: elytra ? "elytra" : "cape" });
  else viewer.loadCape(null);
  if (home) fitHome(viewer);
  requestDraw(viewer);
}

/** Shows the current looks on every viewer made so far. */
export function refreshViewers() {
  for (const [id, viewer] of viewers) if (viewer) refreshViewer(id, viewer);
}

const shownViewerId = () => (page && !allPaused && !document.hidden ? PAGE_VIEWER[page] : undefined);

/** Whether the viewer's canvas is on screen: its page shown, and for the studio's the 3D view. */
function onScreen(viewer) {
  const id = shownViewerId();
  return Boolean(id) && viewers.get(id) === viewer && !(id === "skin-viewer" && paint.flat);
}

// A viewer on screen runs its frame loop while something moves by itself; otherwise it stays
// paused and draws on request.
const moving = (viewer) => (viewer.animation !== null && !viewer.animation.paused) || viewer.autoRotate;

function syncPaused() {
  for (const viewer of viewers.values()) {
    if (!viewer) continue;
    viewer.renderPaused = !(onScreen(viewer) && moving(viewer));
    requestDraw(viewer);
  }
}

/** Draws the viewer's next frame once, however many changes come before it; nothing for a
 *  viewer off screen (it draws when shown) or one whose frame loop runs anyway. */
function requestDraw(viewer) {
  if (viewer.drawPending) return;
  viewer.drawPending = true;
  requestAnimationFrame(() => {
    if (onScreen(viewer) && viewer.renderPaused && !viewer.disposed) {
      viewer.controls.update();
      viewer.render();
    }
    viewer.drawPending = false;
  });
}

/** The studio's viewer, or null before it is made or without WebGL. */
export const studioViewer = () => viewers.get("skin-viewer") ?? null;

/** Runs the shown page's viewer (making it when needed) and pauses the others; an empty
 *  name pauses all. */
export function showViewerOf(shown) {
  if (shown) page = shown;
  allPaused = !shown;
  const wanted = shown ? PAGE_VIEWER[shown] : undefined;
  if (wanted && !document.hidden) requestViewer(wanted);
  // The home camera stands where its card puts it, whatever was turned meanwhile.
  const home = viewers.get("home-viewer");
  if (home && wanted === "home-viewer") fitHome(home);
  syncPaused();
}

/** Pauses the studio's viewer while the flat unfold is shown. */
export const pauseStudioViewer = () => syncPaused();

// One redraw per display frame at most, however many texels changed.
let redrawPending = false;

/** The working texels changed: the unfold and the studio's model show them next frame. */
export function scheduleRedraw() {
  if (redrawPending) return;
  redrawPending = true;
  requestAnimationFrame(() => {
    redrawPending = false;
    if (paint.flat) drawFlatView();
    const viewer = studioViewer();
    if (viewer && kitModule) {
      kitModule.updateSkinTexels(viewer, source.working().texels);
      requestDraw(viewer);
    }
  });
}

function resetCamera(viewer, turn = 0) {
  viewer.resetCameraPose();
  viewer.playerWrapper.rotation.y = turn;
  requestDraw(viewer);
}

/** Stands the studio's model in a pose ("stand", "tpose" or "explode"); a pose chosen before
 *  the model is made is taken when it is. */
export function setPose(next) {
  pose = next;
  for (const button of byId("pose-seg")?.querySelectorAll("[data-pose]") ?? []) {
    button.classList.toggle("active", button.dataset.pose === pose);
  }
  const viewer = studioViewer();
  if (viewer && kitModule && studioRest) {
    kitModule.applyPose(viewer, studioRest, pose);
    syncPaused(); // a pose stops any animation
  }
}

/** Turns the studio's model to show its back (for a cape). */
export function showBack() {
  const viewer = studioViewer();
  if (viewer) resetCamera(viewer, BACK_TURN);
}

/** "Вращать само": the studio's model turns by itself, or stops. */
export function toggleRotation() {
  const viewer = studioViewer();
  if (!viewer) return;
  viewer.autoRotate = !viewer.autoRotate;
  byId("viewer-rotate")?.classList.toggle("active", viewer.autoRotate);
  syncPaused();
}

/** "Вернуть камеру". */
export function resetView() {
  const viewer = studioViewer();
  if (viewer) resetCamera(viewer);
}

/** The studio's stage as it first was: standing, not turning, the first zoom and camera. */
export function resetStage() {
  setPose("stand");
  const viewer = studioViewer();
  if (viewer) {
    viewer.autoRotate = false;
    viewer.zoom = STUDIO_ZOOM;
    resetCamera(viewer);
    syncPaused();
  }
  byId("viewer-rotate")?.classList.remove("active");
}

/** The studio viewer's overlay shows while the overlay is painted. */
export function showOverlay(visible) {
  const viewer = studioViewer();
  if (!viewer) return;
  viewer.playerObject.skin.setOuterLayerVisible(visible);
  requestDraw(viewer);
}
