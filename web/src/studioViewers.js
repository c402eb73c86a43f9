// The profile's two 3D player viewers: the home page's idle one showing the saved look and
// the studio's own showing the working look. Each is made on the first visit of its page
// (the 3D side is a chunk loaded then); the viewer of a page not shown pauses. They draw what
// the studio hands over through `bindViewers`.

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
      viewer = library.createViewer(canvas, {
        width: box.clientWidth || 320,
        height: box.clientHeight || 440,
        zoom: id === "home-viewer" ? 0.62 : STUDIO_ZOOM,
        home: id === "home-viewer",
      });
      new ResizeObserver(() => {
        if (box.clientWidth > 0 && box.clientHeight > 0) viewer.setSize(box.clientWidth, box.clientHeight);
      }).observe(box);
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

function setNameTag(viewer, force = false) {
  const loading = source.placeholder();
  const nickname = source.nickname();
  const text = loading ? nickname || "Игрок" : nickname;
  const key = `${loading}:${text}`;
  if (!force && viewer.tagKey === key) return;
  viewer.tagKey = key;
  viewer.nameTag = text && kitModule ? kitModule.nameTag(text, loading) : null;
}

/** The home viewer's name tag follows a new nickname. */
export function renameHomeViewer() {
  const home = viewers.get("home-viewer");
  if (home) setNameTag(home, true);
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
}

/** Shows the current looks on every viewer made so far. */
export function refreshViewers() {
  for (const [id, viewer] of viewers) if (viewer) refreshViewer(id, viewer);
}

function syncPaused() {
  const wanted = page && !document.hidden ? PAGE_VIEWER[page] : undefined;
  for (const [id, viewer] of viewers) {
    if (viewer) viewer.renderPaused = id !== wanted || (id === "skin-viewer" && paint.flat);
  }
}

/** The studio's viewer, or null before it is made or without WebGL. */
export const studioViewer = () => viewers.get("skin-viewer") ?? null;

/** Runs the shown page's viewer (making it when needed) and pauses the others; an empty
 *  name pauses all. */
export function showViewerOf(shown) {
  if (shown) page = shown;
  const wanted = shown ? PAGE_VIEWER[shown] : undefined;
  if (wanted && !document.hidden) requestViewer(wanted);
  if (!shown) {
    for (const viewer of viewers.values()) if (viewer) viewer.renderPaused = true;
  } else syncPaused();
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
    if (viewer && kitModule) kitModule.updateSkinTexels(viewer, source.working().texels);
  });
}

function resetCamera(viewer, turn = 0) {
  viewer.resetCameraPose();
  viewer.playerWrapper.rotation.y = turn;
}

/** Stands the studio's model in a pose ("stand", "tpose" or "explode"); a pose chosen before
 *  the model is made is taken when it is. */
export function setPose(next) {
  pose = next;
  for (const button of byId("pose-seg")?.querySelectorAll("[data-pose]") ?? []) {
    button.classList.toggle("active", button.dataset.pose === pose);
  }
  const viewer = studioViewer();
  if (viewer && kitModule && studioRest) kitModule.applyPose(viewer, studioRest, pose);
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
  }
  byId("viewer-rotate")?.classList.remove("active");
}

/** The studio viewer's overlay shows while the overlay is painted. */
export function showOverlay(visible) {
  studioViewer()?.playerObject.skin.setOuterLayerVisible(visible);
}
