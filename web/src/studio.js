// The player's look: loading it from the native side and the 3D viewers (skinview3d on
// three.js). The studio's editing tools build on this.

import { launcherApi } from "./api.js";
import { errorText } from "./util.js";

const viewers = new Map(); // canvas id -> SkinViewer, or null where WebGL is unavailable
const savedSkinListeners = [];
let toast = () => {};
let nicknameSeed = "";
let savedSkinCanvas = null;

/** Started once by the boot: loads the profile; a failure is a toast, never a stop. */
export async function initProfileStudio(showToast, nickname) {
  toast = showToast;
  nicknameSeed = nickname ?? "";
  try {
    await launcherApi.getProfile();
  } catch (error) {
    toast("Профиль не загрузился", errorText(error), "error");
  }
}

/** Loads the profile again; failures go to the caller. */
export async function reloadProfile() {
  await launcherApi.getProfile();
  return true;
}

export function onProfileUpdated() {}

export function setNicknameSeed(nickname) {
  nicknameSeed = nickname ?? "";
}

/** Ends the home viewer's loading look. */
export function setProfileLoading(loading) {
  const box = document.getElementById("home-viewer-box");
  box?.classList.toggle("viewer-placeholder", loading || !savedSkinCanvas);
  box?.classList.toggle("viewer-loading", loading);
}

/** Registers a listener for the saved skin (a 64×64 canvas, or null) and calls it at once. */
export function onSavedSkin(listener) {
  savedSkinListeners.push(listener);
  listener(savedSkinCanvas);
}

export function savedSkin() {
  return savedSkinCanvas;
}

// skinview3d and three.js load on first use, after the first screen.
let viewerLibrary = null;
function loadViewerLibrary() {
  viewerLibrary ??= import("skinview3d").catch(() => null);
  return viewerLibrary;
}

async function ensureViewer(id) {
  if (viewers.has(id)) return viewers.get(id);
  const library = await loadViewerLibrary();
  if (viewers.has(id)) return viewers.get(id); // made while the library loaded
  const canvas = document.getElementById(id);
  if (!canvas) return null;
  let viewer = null;
  try {
    const box = canvas.parentElement;
    viewer = new library.SkinViewer({
      canvas,
      width: box?.clientWidth || 320,
      height: box?.clientHeight || 440,
      zoom: id === "home-viewer" ? 0.62 : 0.7,
      fov: 45,
      renderPaused: true,
    });
  } catch {
    viewer = null; // no WebGL here (or no library): the box keeps its placeholder
  }
  viewers.set(id, viewer);
  return viewer;
}

const PAGE_VIEWER = { home: "home-viewer", profile: "skin-viewer" };
let shownPage;

function pauseViewersBut(wanted) {
  for (const [id, viewer] of viewers) {
    // Until a skin is loaded there is nothing to draw.
    if (viewer) viewer.renderPaused = id !== wanted || !savedSkinCanvas;
  }
}

/** Runs the shown page's viewer and pauses the others; an empty page pauses all. A viewer
 *  (a WebGL context and the 3D libraries) is made once there is a skin for it to show. */
export function syncViewersToPage(page) {
  shownPage = page;
  const wanted = page ? PAGE_VIEWER[page] : undefined;
  pauseViewersBut(wanted);
  if (wanted && savedSkinCanvas && !viewers.has(wanted)) {
    ensureViewer(wanted).then(() => {
      if (shownPage === page) pauseViewersBut(wanted);
    });
  }
}
