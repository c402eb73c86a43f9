// The profile studio: the player's look loaded from and saved to the native side, the skin
// and cape actions, the cape grid and the studio's controls and keys. Its rules are
// studioModel.js's, its viewers studioViewers.js's and its painting controls paintTools.js's;
// texels come from skinLayout.js.

import { launcherApi } from "./api.js";
import { byId, h } from "./dom.js";
import { on } from "./hub.js";
import { bindPainting, drawFlatView, paint, pushUndo, redoStep, resetPainting, setTool, undoStep } from "./paintTools.js";
import {
  blankSkin,
  canvasTexture,
  copyTexture,
  generateSkin,
  makeCanvas,
  openImage,
  paintCapeStyle,
  randomSkin,
  readDataUrl,
  textureCanvas,
} from "./skinCanvas.js";
import { CAPE_FRONT, capeStyles, isCapeStyle } from "./skinLayout.js";
import { state, subscribe } from "./store.js";
import { loadedCapeStyle, loadVerdict, profileFields, saveData, shortcut } from "./studioModel.js";
import {
  bindViewers,
  makePendingViewer,
  pauseStudioViewer,
  refreshViewers,
  renameHomeViewer,
  resetStage,
  resetView,
  scheduleRedraw,
  setPose,
  showBack,
  showOverlay,
  showViewerOf,
  studioViewer,
  toggleRotation,
} from "./studioViewers.js";
import { errorText } from "./util.js";

const MAX_FILE_BYTES = 512 * 1024;
const PNG_PREFIX = "data:image/png;base64,";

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
  saveCounter: 0, // raised as every save begins: a load that saw one begin loads again
  loadCounter: 0,
  // A load asked for while a save ran, run when the save ends: {force, promise, settle}.
  loadAfterSave: null,
  placeholder: true,
  page: "",
  bound: false,
};

const savedSkinListeners = [];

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

const elytraBox = () => byId("cape-elytra");

function adoptAppearance(look) {
  work.skin = canvasTexture(copyCanvas(look.skin));
  work.cape = copyCanvas(look.cape);
  work.model = look.model;
  work.customSkin = look.customSkin;
  work.capeStyle = look.capeStyle;
  // Elytra are drawn from a cape: a look without one cannot wear them.
  const elytra = elytraBox();
  if (elytra && !work.cape) elytra.checked = false;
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

bindViewers({
  placeholder: () => studio.placeholder,
  nickname: () => studio.nickname,
  saved: () => studio.saved,
  working: () => {
    showWorkingSkin();
    return { skin: skinCanvas(), texels: work.skin.data, cape: work.cape, model: work.model };
  },
  elytra: () => Boolean(elytraBox()?.checked),
});

// ---- the look from the native side -------------------------------------------------------

/** The look of a `get_profile` answer: pictures decoded, a missing skin generated from the
 *  nickname, a built-in cape painted from its code when its picture is not there. */
async function decodeProfile(answer) {
  const fields = profileFields(answer);
  const skin = fields.skin ? copyTexture(await openImage(fields.skin)) : generateSkin(studio.nickname, fields.model);
  let cape = fields.cape ? copyTexture(await openImage(fields.cape), 64, 32) : null;
  if (!cape && isCapeStyle(fields.code)) cape = paintCapeStyle(fields.code);
  return {
    revision: fields.revision,
    look: { skin, cape, model: fields.model, customSkin: fields.skin !== null, capeStyle: loadedCapeStyle(fields.code, Boolean(cape)) },
  };
}

function showLoadedLook() {
  paint.history.clear();
  studio.saved = currentAppearance();
  renderModelSwitch();
  renderCapeGrid();
  setDirty(false);
  tellSavedSkin();
  refreshViewers();
}

function applyLoaded({ revision, look }) {
  studio.revision = revision;
  studio.skinChange = "keep";
  studio.capeChanged = false;
  adoptAppearance(look);
  showLoadedLook();
}

/** Started once by the boot: loads the profile (a failure is a toast and the generated
 *  skin stays), binds the controls and shows the look on the viewer of the page shown. */
export async function initProfileStudio(showToast, nickname) {
  on("profile-updated", onProfileUpdated);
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
  showLoadedLook();
  showPage(state.hidden ? "" : state.currentPage);
}

const counters = () => ({ load: studio.loadCounter, saves: studio.saveCounter, edits: studio.editCounter });
const now = () => ({ ...counters(), saving: studio.saving, dirty: studio.dirty, revision: studio.revision });

/** Loads the profile again. True when it was applied or there was nothing to apply, false
 *  when local edits were kept instead; a failed load rejects. */
export async function reloadProfile(force = false) {
  if (studio.saving) return loadAfterSave(force);
  studio.loadCounter += 1;
  const began = counters();
  const answer = await launcherApi.getProfile();
  const revision = profileFields(answer).revision;
  let verdict = loadVerdict(began, now(), revision, force);
  if (verdict === "apply") {
    const loaded = await decodeProfile(answer);
    verdict = loadVerdict(began, now(), revision, force);
    if (verdict === "apply") {
      applyLoaded(loaded);
      return true;
    }
  }
  if (verdict === "again") return reloadProfile(force);
  return verdict === "stale";
}

/** The answer of one load run when the running save ends; loads asked for meanwhile share
 *  it, forced when any of them was. */
function loadAfterSave(force) {
  if (studio.loadAfterSave) {
    studio.loadAfterSave.force ||= force;
    return studio.loadAfterSave.promise;
  }
  let settle;
  const promise = new Promise((resolve, reject) => {
    settle = (load) => load.then(resolve, reject);
  });
  studio.loadAfterSave = { force, promise, settle };
  return promise;
}

/** Runs the load asked for during the save that just ended. */
function runLoadAfterSave() {
  const waiting = studio.loadAfterSave;
  studio.loadAfterSave = null;
  if (waiting) waiting.settle(reloadProfile(waiting.force));
}

/** "profile-updated": applied at once when nothing is unsaved, else offered. */
function onProfileUpdated() {
  const failed = () => studio.toast("Профиль", "Не удалось загрузить изменения внешности", "error");
  reloadProfile(false).then((applied) => {
    if (applied) return;
    studio.toast("Профиль обновлён", "Ваш рисунок не сохранён. Можно сохранить его или заменить изменениями из аккаунта.", "info", [
      ["Загрузить изменения", () => reloadProfile(true).catch(failed)],
    ]);
  }, failed);
}

/** The nickname of the settings copy seeds the generated skin and the home name tag. */
function setNicknameSeed(nickname) {
  studio.nickname = nickname ?? "";
  renameHomeViewer();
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

/** Painting and skin actions changed the working texels. */
function markEdited() {
  studio.skinChange = "custom";
  setDirty(true);
  scheduleRedraw();
}

/** The page shown (empty while the window is hidden): its viewer runs, the others pause.
 *  Leaving the profile page discards its unsaved edits. */
function showPage(page) {
  if (page && page !== "profile" && studio.page === "profile") leaveStudio();
  if (page) studio.page = page;
  if (studio.page === "profile" && capeGridStale) renderCapeGrid();
  showViewerOf(page);
}

function leaveStudio() {
  revertAppearance();
  resetPainting();
  const elytra = elytraBox();
  if (elytra) elytra.checked = false;
  resetStage();
  refreshViewers();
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

export async function saveStudio() {
  if (studio.saving || !studio.dirty) return;
  const edits = studio.editCounter;
  const look = currentAppearance();
  look.customSkin = studio.skinChange === "custom" || (studio.skinChange === "keep" && work.customSkin);
  const data = saveData(
    {
      revision: studio.revision,
      model: work.model,
      skinChange: studio.skinChange,
      capeChanged: studio.capeChanged,
      capeStyle: work.capeStyle,
      hasCape: Boolean(work.cape),
    },
    { skin: () => pngBase64(skinCanvas()), cape: () => pngBase64(work.cape) },
  );
  const button = byId("editor-save");
  studio.saving = true;
  studio.saveCounter += 1;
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
    runLoadAfterSave();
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
  const elytra = elytraBox();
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

// The grid paints every built-in cape texel by texel, into a canvas each: it is drawn while the
// profile page shows, and when the page comes, not at every boot.
let capeGridStale = true;

function renderCapeGrid() {
  const elytra = elytraBox();
  if (elytra) elytra.disabled = !work.cape;
  capeGridStale = studio.page !== "profile";
  const grid = byId("cape-grid");
  if (!grid || capeGridStale) return;
  const items = [capeButton("Нет", null, !work.cape, () => setCape(null, null))];
  for (const style of capeStyles) {
    const active = Boolean(work.cape) && work.capeStyle === style.key;
    items.push(capeButton(style.label, active ? work.cape : paintCapeStyle(style.key), active, () => setCape(paintCapeStyle(style.key), style.key)));
  }
  if (work.cape && work.capeStyle === "custom") items.push(capeButton("Свой плащ", work.cape, true, () => {}));
  grid.replaceChildren(...items);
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

const SHORTCUT_ACTIONS = {
  undo: undoStep,
  redo: redoStep,
  save: saveStudio,
  brush: () => setTool("brush"),
  eraser: () => setTool("eraser"),
  picker: () => setTool("picker"),
  fill: () => setTool("fill"),
  "no-tool": () => setTool(null),
};

function onKey(event) {
  if (state.currentPage !== "profile") return;
  const target = event.target;
  if (target instanceof Element && target.closest("input:not([type=checkbox]):not([type=color]), textarea, select, [contenteditable]")) return;
  if (document.querySelector("dialog[open]")) return;
  const action = shortcut(event);
  if (!action) return;
  if (event.ctrlKey || event.metaKey) event.preventDefault(); // Ctrl+S must not save the page
  SHORTCUT_ACTIONS[action]();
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
    layerChanged: () => showOverlay(paint.layer === "over"),
    pauseStudio: pauseStudioViewer,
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
  elytraBox()?.addEventListener("change", (event) => {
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
  onClick("viewer-rotate", toggleRotation);
  onClick("viewer-reset", resetView);
  const input = byId("file-input");
  input?.addEventListener("change", () => settlePick(input.files?.[0]));
  input?.addEventListener("cancel", () => settlePick(null));
  document.addEventListener("keydown", onKey);
  subscribe(["currentPage", "hidden"], ({ currentPage, hidden }) => showPage(hidden ? "" : currentPage));
  subscribe(["settings"], ({ settings }) => {
    const nickname = String(settings?.nickname ?? "");
    if (nickname !== studio.nickname) setNicknameSeed(nickname);
  });
}
