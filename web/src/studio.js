// The profile studio: the player's look loaded from and saved to the native side, the home
// page's idle viewer and the studio's own, the skin and cape actions and the cape grid. The
// painting controls are paintTools.js; texels come from skinLayout.js.

import { launcherApi } from "./api.js";
import { byId, h } from "./dom.js";
import {
  attachViewer,
  bindPainting,
  drawFlatView,
  paint,
  pushUndo,
  redoStep,
  resetPainting,
  setTool,
  undoStep,
} from "./paintTools.js";
import {
  blankSkin,
  canvasTexture,
  copyTexture,
  generateSkin,
  makeCanvas,
  mannequinTexture,
  openImage,
  paintCapeStyle,
  randomSkin,
  readDataUrl,
  textureCanvas,
  withElytra,
} from "./skinCanvas.js";
import { CAPE_FRONT, capeStyles, isCapeStyle } from "./skinLayout.js";
import { state } from "./state.js";
import { errorText } from "./util.js";

const MAX_FILE_BYTES = 512 * 1024;
const PNG_PREFIX = "data:image/png;base64,";
const PAGE_VIEWER = { home: "home-viewer", profile: "skin-viewer" };

// The working look being edited; its skin is a texel buffer shown through `skinCanvas`.
const work = {
  skin: canvasTexture(generateSkin("")),
  skinCanvas: null,
  cape: null, // 64×32 canvas or null
  model: "classic",
  customSkin: false,
  capeStyle: null, // a built-in key, "custom" or null
};

const studio = {
  toast: () => {},
  nickname: "",
  saved: null, // the saved Appearance {skin, cape, model, customSkin, capeStyle}
  skinChange: "keep",
  capeChanged: false,
  dirty: false,
  editCounter: 0,
  revision: 0,
  saving: false,
  loadCounter: 0,
  placeholder: true,
  page: "",
  pose: "stand",
  bound: false,
};

const viewers = new Map(); // canvas id -> viewer, or null where there is no WebGL
const viewerWaits = new Map(); // canvas id -> promise of the viewer
const savedSkinListeners = [];
let kit = null; // the promise of the lazily loaded 3D side (viewerKit.js)
let kitModule = null; // that module, once loaded
let studioRest = null;

const skinCanvas = () => (work.skinCanvas ??= makeCanvas(64, 64));

/** Puts the working texels on the working canvas. */
function showWorkingSkin() {
  textureCanvas(work.skin, skinCanvas());
}

const copyCanvas = (canvas) => (canvas ? copyTexture(canvas, canvas.width, canvas.height) : null);

function currentAppearance() {
  showWorkingSkin();
  return {
    skin: copyCanvas(skinCanvas()),
    cape: copyCanvas(work.cape),
    model: work.model,
    customSkin: work.customSkin,
    capeStyle: work.capeStyle,
  };
}

function adoptAppearance(look) {
  work.skin = canvasTexture(copyCanvas(look.skin));
  work.cape = copyCanvas(look.cape);
  work.model = look.model;
  work.customSkin = look.customSkin;
  work.capeStyle = look.capeStyle;
  showWorkingSkin();
}

function setDirty(flag) {
  studio.dirty = flag;
  if (flag) studio.editCounter += 1;
  const marker = byId("unsaved");
  if (marker) marker.hidden = !flag;
}

function tellSavedSkin() {
  for (const listener of savedSkinListeners) listener(studio.saved?.skin ?? null);
  if (paint.flat) drawFlatView();
}

// ---- the look from the native side -------------------------------------------------------

/** The look of a `get_profile` answer: pictures decoded, a missing skin generated from the
 *  nickname, a built-in cape painted from its code when its picture is not there. */
async function decodeProfile(answer) {
  const model = answer?.model === "slim" ? "slim" : "classic";
  const skin = typeof answer?.skin === "string" ? copyTexture(await openImage(answer.skin)) : generateSkin(studio.nickname, model);
  const code = typeof answer?.cape_code === "string" ? answer.cape_code : null;
  let cape = typeof answer?.cape === "string" ? copyTexture(await openImage(answer.cape), 64, 32) : null;
  if (!cape && isCapeStyle(code)) cape = paintCapeStyle(code);
  return {
    revision: Number.isSafeInteger(answer?.revision) ? answer.revision : 0,
    look: { skin, cape, model, customSkin: typeof answer?.skin === "string", capeStyle: code ?? (cape ? "custom" : null) },
  };
}

function applyLoaded({ revision, look }) {
  studio.revision = revision;
  studio.skinChange = "keep";
  studio.capeChanged = false;
  adoptAppearance(look);
  paint.history.clear();
  studio.saved = currentAppearance();
  renderModelSwitch();
  renderCapeGrid();
  setDirty(false);
  tellSavedSkin();
  refreshViewers();
}

/** Started once by the boot: loads the profile (a failure is a toast and the generated
 *  skin stays), binds the controls and shows the look. */
export async function initProfileStudio(showToast, nickname) {
  studio.toast = showToast;
  studio.nickname = nickname ?? "";
  work.skin = canvasTexture(generateSkin(studio.nickname, work.model));
  showWorkingSkin();
  try {
    const loaded = await decodeProfile(await launcherApi.getProfile());
    studio.revision = loaded.revision;
    adoptAppearance(loaded.look);
  } catch (error) {
    studio.toast("Профиль не загрузился", errorText(error), "error");
  }
  bindStudio();
  renderModelSwitch();
  renderCapeGrid();
  setDirty(false);
  studio.saved = currentAppearance();
  tellSavedSkin();
  refreshViewers();
}

/** Loads the profile again. True when it was applied or there was nothing to apply, false
 *  when local edits were kept instead; a failed load rejects. */
export async function reloadProfile(force = false) {
  if (studio.saving) return true;
  const load = ++studio.loadCounter;
  const edits = studio.editCounter;
  const answer = await launcherApi.getProfile();
  const stale = () => load !== studio.loadCounter || studio.saving || (!force && (answer?.revision ?? 0) === studio.revision);
  const kept = () => edits !== studio.editCounter || (!force && studio.dirty);
  if (stale()) return true;
  if (kept()) return false;
  const loaded = await decodeProfile(answer);
  if (stale()) return true;
  if (kept()) return false;
  applyLoaded(loaded);
  return true;
}

/** "profile-updated": applied at once when nothing is unsaved, else offered. */
export function onProfileUpdated() {
  const failed = () => studio.toast("Профиль", "Не удалось загрузить изменения внешности", "error");
  reloadProfile(false).then((applied) => {
    if (applied) return;
    studio.toast("Профиль обновлён", "Ваш рисунок не сохранён. Можно сохранить его или заменить изменениями из аккаунта.", "info", [
      ["Загрузить изменения", () => reloadProfile(true).catch(failed)],
    ]);
  }, failed);
}

export function setNicknameSeed(nickname) {
  studio.nickname = nickname ?? "";
  const home = viewers.get("home-viewer");
  if (home) setNameTag(home, true);
  if (work.customSkin || studio.dirty) return;
  work.skin = canvasTexture(generateSkin(studio.nickname, work.model));
  showWorkingSkin();
  studio.saved = currentAppearance();
  tellSavedSkin();
  refreshViewers();
}

/** The boot ends the home viewer's loading look with false. */
export function setProfileLoading(loading) {
  studio.placeholder = Boolean(loading);
  byId("home-viewer-box")?.classList.toggle("viewer-loading", studio.placeholder);
  refreshViewers();
  // After the boot's step that opens the welcome dialog for a signed-out player.
  setTimeout(makePendingViewer, 0);
}

/** Registers a listener for the saved skin (a 64×64 canvas) and calls it at once. */
export function onSavedSkin(listener) {
  savedSkinListeners.push(listener);
  listener(studio.saved?.skin ?? null);
}

export const savedSkin = () => studio.saved?.skin ?? null;

// ---- viewers ----------------------------------------------------------------------------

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
        zoom: id === "home-viewer" ? 0.62 : 0.7,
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
  if (viewer) refreshViewer(id, viewer);
  syncPaused();
  return viewer;
}

// A viewer (a WebGL context and the 3D libraries, tens of megabytes) is made only once the
// boot's account check is over and no modal dialog covers the page: a signed-out player
// faces the welcome dialog, and the box shows its skeleton picture until then.
let pendingViewer = null;
let dialogWatch = null;

function requestViewer(id) {
  if (viewerWaits.has(id)) return;
  if (studio.placeholder || document.querySelector("dialog[open]")) {
    pendingViewer = id;
    dialogWatch ??= new MutationObserver(makePendingViewer);
    dialogWatch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });
    return;
  }
  ensureViewer(id);
}

function makePendingViewer() {
  const id = pendingViewer;
  if (!id || studio.placeholder || document.querySelector("dialog[open]")) return;
  pendingViewer = null;
  dialogWatch?.disconnect();
  if (PAGE_VIEWER[studio.page] === id && !document.hidden) ensureViewer(id);
}

function setNameTag(viewer, force = false) {
  const loading = studio.placeholder;
  const text = loading ? studio.nickname || "Игрок" : studio.nickname;
  const key = `${loading}:${text}`;
  if (!force && viewer.tagKey === key) return;
  viewer.tagKey = key;
  viewer.nameTag = text && kitModule ? kitModule.nameTag(text, loading) : null;
}

function refreshViewer(id, viewer) {
  const box = viewer.canvas.parentElement;
  const home = id === "home-viewer";
  const loading = home && studio.placeholder;
  const look = home ? studio.saved : null;
  const model = (home ? look?.model : work.model) === "slim" ? "slim" : "default";
  try {
    if (!home) showWorkingSkin();
    viewer.loadSkin(loading ? mannequinTexture() : home ? look.skin : skinCanvas(), { model });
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
  const elytra = Boolean(work.cape && byId("cape-elytra")?.checked);
  const cape = loading ? null : home ? look?.cape : elytra ? withElytra(work.cape) : work.cape;
  if (cape) viewer.loadCape(cape, { backEquipment: !home && elytra ? "elytra" : "cape" });
  else viewer.loadCape(null);
}

/** Shows the current looks on every viewer made so far. */
function refreshViewers() {
  for (const [id, viewer] of viewers) if (viewer) refreshViewer(id, viewer);
}

function syncPaused() {
  const wanted = studio.page && !document.hidden ? PAGE_VIEWER[studio.page] : undefined;
  for (const [id, viewer] of viewers) {
    if (viewer) viewer.renderPaused = id !== wanted || (id === "skin-viewer" && paint.flat);
  }
}

const studioViewer = () => viewers.get("skin-viewer") ?? null;

// One redraw per display frame at most, however many texels changed.
let redrawPending = false;
function scheduleRedraw() {
  if (redrawPending) return;
  redrawPending = true;
  requestAnimationFrame(() => {
    redrawPending = false;
    if (paint.flat) {
      showWorkingSkin();
      drawFlatView();
    }
    const viewer = studioViewer();
    if (viewer && kitModule) kitModule.updateSkinTexels(viewer, work.skin.data);
  });
}

/** Painting and skin actions changed the working texels. */
function markEdited() {
  studio.skinChange = "custom";
  setDirty(true);
  scheduleRedraw();
}

/** Shows a page's viewer and pauses the others; an empty name pauses all. Leaving the
 *  profile page discards its unsaved edits. */
export function syncViewersToPage(page) {
  if (page && page !== "profile" && studio.page === "profile") leaveStudio();
  if (page) studio.page = page;
  const wanted = page ? PAGE_VIEWER[page] : undefined;
  if (wanted && !document.hidden) requestViewer(wanted);
  if (!page) {
    for (const viewer of viewers.values()) if (viewer) viewer.renderPaused = true;
  } else syncPaused();
}

function leaveStudio() {
  revertAppearance();
  resetPainting();
  const elytra = byId("cape-elytra");
  if (elytra) elytra.checked = false;
  setPose("stand");
  const viewer = studioViewer();
  if (viewer) {
    viewer.autoRotate = false;
    viewer.zoom = 0.7;
    resetCamera(viewer);
  }
  byId("viewer-rotate")?.classList.remove("active");
  refreshViewers();
}

function resetCamera(viewer, turn = 0) {
  viewer.resetCameraPose();
  viewer.playerWrapper.rotation.y = turn;
}

function setPose(pose) {
  studio.pose = pose;
  for (const button of byId("pose-seg")?.querySelectorAll("[data-pose]") ?? []) {
    button.classList.toggle("active", button.dataset.pose === pose);
  }
  const viewer = studioViewer();
  if (viewer && kitModule && studioRest) kitModule.applyPose(viewer, studioRest, pose);
}

function showBack() {
  const viewer = studioViewer();
  if (viewer) resetCamera(viewer, 0.85 * Math.PI);
}

// ---- revert and save --------------------------------------------------------------------

export function revertAppearance() {
  if (studio.saved) adoptAppearance(studio.saved);
  studio.skinChange = "keep";
  studio.capeChanged = false;
  paint.history.clear();
  studio.editCounter += 1;
  setDirty(false);
  renderModelSwitch();
  renderCapeGrid();
  if (paint.flat) drawFlatView();
  refreshViewers();
}

const pngBase64 = (canvas) => canvas.toDataURL("image/png").slice(PNG_PREFIX.length);

/** What a save sends: revision, model, then the skin and the cape as they changed. */
function saveData() {
  const data = { revision: studio.revision, model: work.model };
  if (studio.skinChange === "custom") data.skin = pngBase64(skinCanvas());
  else if (studio.skinChange === "reset") data.skin = null;
  if (studio.capeChanged) {
    data.cape = work.capeStyle === "custom" && work.cape ? pngBase64(work.cape) : null;
    data.capeCode = isCapeStyle(work.capeStyle) ? work.capeStyle : null;
  }
  return data;
}

export async function saveStudio() {
  if (studio.saving || !studio.dirty) return;
  const edits = studio.editCounter;
  const look = currentAppearance();
  look.customSkin = studio.skinChange === "custom" || (studio.skinChange === "keep" && work.customSkin);
  const data = saveData();
  const button = byId("editor-save");
  studio.saving = true;
  button.disabled = true;
  button.textContent = "Сохраняем…";
  try {
    const revision = await launcherApi.saveProfile(data, work.cape ? work.cape.toDataURL("image/png") : null);
    studio.revision = Number.isSafeInteger(revision) ? revision : studio.revision;
    studio.saved = look;
    if (!studio.dirty) revertAppearance();
    tellSavedSkin();
    refreshViewers();
    if (edits === studio.editCounter) {
      work.customSkin = look.customSkin;
      studio.skinChange = "keep";
      studio.capeChanged = false;
      setDirty(false);
    }
    studio.toast("Внешность сохранена", "Скин, плащ и модель рук сохранены вместе", "ok");
  } catch (error) {
    studio.toast("Не удалось сохранить", errorText(error), "error");
  } finally {
    studio.saving = false;
    button.disabled = false;
    button.textContent = "Сохранить изменения";
  }
}

// ---- skin and cape actions --------------------------------------------------------------

/** A whole new skin through the history. */
function replaceSkin(canvas) {
  pushUndo();
  work.skin.data.set(canvasTexture(canvas).data);
  markEdited();
}

/** The hidden file input, cleared and opened: the chosen PNG as a picture, or null. */
let pickResolve = null;
function pickPng() {
  const input = byId("file-input");
  pickResolve?.(null);
  return new Promise((resolve) => {
    pickResolve = resolve;
    input.value = "";
    input.click();
  }).then(async (file) => {
    if (!file) return null;
    if (file.size > MAX_FILE_BYTES) {
      studio.toast("Файл слишком большой", "Скин — маленькая картинка PNG", "error");
      return null;
    }
    try {
      return await openImage(await readDataUrl(file));
    } catch (error) {
      studio.toast("Не картинка", errorText(error), "error");
      return null;
    }
  });
}

function settlePick(file) {
  const resolve = pickResolve;
  pickResolve = null;
  resolve?.(file ?? null);
}

async function uploadSkin() {
  const image = await pickPng();
  if (!image) return;
  const { width, height } = image;
  if (width !== 64 || (height !== 64 && height !== 32)) {
    studio.toast("Не тот размер", `Скин — 64×64 или 64×32, а этот ${width}×${height}`, "error");
    return;
  }
  replaceSkin(copyTexture(image));
}

async function uploadCape() {
  const image = await pickPng();
  if (!image) return;
  const { width, height } = image;
  if (!((width === 64 && height === 32) || (width === 22 && height === 17))) {
    studio.toast("Не тот размер", `Плащ — 64×32, а этот ${width}×${height}`, "error");
    return;
  }
  setCape(copyTexture(image, 64, 32), "custom");
}

function clearSkin() {
  work.customSkin = false;
  replaceSkin(generateSkin(studio.nickname, work.model));
  studio.skinChange = "reset";
  setDirty(true);
}

function setModel(model) {
  work.model = model === "slim" ? "slim" : "classic";
  renderModelSwitch();
  refreshViewers();
  if (paint.flat) drawFlatView();
  setDirty(true);
}

function renderModelSwitch() {
  for (const button of byId("model-seg")?.querySelectorAll("[data-model]") ?? []) {
    button.classList.toggle("active", button.dataset.model === work.model);
  }
}

/** Chooses a cape (a canvas or null) with its style. */
function setCape(cape, style) {
  work.cape = cape;
  work.capeStyle = style;
  studio.capeChanged = true;
  const elytra = byId("cape-elytra");
  if (!cape && elytra) elytra.checked = false;
  refreshViewers();
  renderCapeGrid();
  setDirty(true);
  if (cape) showBack();
}

function capeButton(label, cape, active, choose) {
  const preview = makeCanvas(CAPE_FRONT.w, CAPE_FRONT.h);
  if (cape) {
    const ctx = preview.getContext("2d");
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(cape, CAPE_FRONT.x, CAPE_FRONT.y, CAPE_FRONT.w, CAPE_FRONT.h, 0, 0, CAPE_FRONT.w, CAPE_FRONT.h);
  }
  const button = h("button", { type: "button", className: active ? "cape-item active" : "cape-item", title: label }, preview, h("span", {}, label));
  button.addEventListener("click", choose);
  return button;
}

export function renderCapeGrid() {
  const grid = byId("cape-grid");
  if (!grid) return;
  const items = [capeButton("Нет", null, !work.cape, () => setCape(null, null))];
  for (const style of capeStyles) {
    const active = Boolean(work.cape) && work.capeStyle === style.key;
    items.push(capeButton(style.label, active ? work.cape : paintCapeStyle(style.key), active, () => setCape(paintCapeStyle(style.key), style.key)));
  }
  if (work.cape && work.capeStyle === "custom") items.push(capeButton("Свой плащ", work.cape, true, () => {}));
  grid.replaceChildren(...items);
  const elytra = byId("cape-elytra");
  if (elytra) elytra.disabled = !work.cape;
}

// ---- bindings ---------------------------------------------------------------------------

function onClick(id, run) {
  byId(id)?.addEventListener("click", run);
}

function segment(id, attribute, run) {
  byId(id)?.addEventListener("click", (event) => {
    const button = event.target.closest?.(`[${attribute}]`);
    if (button) run(button.getAttribute(attribute));
  });
}

const TOOL_KEYS = { b: "brush", e: "eraser", i: "picker", f: "fill" };

function onKey(event) {
  if (state.currentPage !== "profile") return;
  const target = event.target;
  if (target instanceof Element && target.closest("input:not([type=checkbox]):not([type=color]), textarea, select, [contenteditable]")) return;
  if (document.querySelector("dialog[open]")) return;
  const key = event.key.toLowerCase();
  if (event.ctrlKey || event.metaKey) {
    const action = { z: undoStep, y: redoStep, s: saveStudio }[key];
    if (action) {
      event.preventDefault();
      action();
    }
  } else if (TOOL_KEYS[key] && !event.altKey) setTool(TOOL_KEYS[key]);
  else if (key === "escape") setTool(null);
}

function bindStudio() {
  if (studio.bound) return;
  studio.bound = true;
  bindPainting({
    skin: () => work.skin,
    model: () => work.model,
    skinCanvas: () => {
      showWorkingSkin();
      return skinCanvas();
    },
    markEdited,
    viewer: studioViewer,
    layerChanged: () => studioViewer()?.playerObject.skin.setOuterLayerVisible(paint.layer === "over"),
    pauseStudio: () => syncPaused(),
  });
  onClick("skin-blank", () => {
    replaceSkin(blankSkin(work.model));
    studio.toast("Чистый лист", "Выберите цвет и красьте прямо по модели");
  });
  onClick("skin-random", () => replaceSkin(randomSkin(work.model)));
  onClick("skin-upload", uploadSkin);
  onClick("skin-clear", clearSkin);
  segment("model-seg", "data-model", setModel);
  onClick("cape-upload", uploadCape);
  byId("cape-elytra")?.addEventListener("change", (event) => {
    if (!work.cape) {
      event.target.checked = false;
      studio.toast("Сначала выберите плащ", "Элитры рисуются из текстуры плаща");
      return;
    }
    refreshViewers();
    showBack();
  });
  onClick("editor-revert", revertAppearance);
  onClick("editor-save", saveStudio);
  segment("pose-seg", "data-pose", setPose);
  onClick("viewer-rotate", () => {
    const viewer = studioViewer();
    if (!viewer) return;
    viewer.autoRotate = !viewer.autoRotate;
    byId("viewer-rotate").classList.toggle("active", viewer.autoRotate);
  });
  onClick("viewer-reset", () => {
    const viewer = studioViewer();
    if (viewer) resetCamera(viewer);
  });
  const input = byId("file-input");
  input?.addEventListener("change", () => settlePick(input.files?.[0]));
  input?.addEventListener("cancel", () => settlePick(null));
  document.addEventListener("keydown", onKey);
}
