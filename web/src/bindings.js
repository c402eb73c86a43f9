// Page-wide input rules and the native events, set up once when the script loads.

import { bindAccount } from "./account.js";
import { launcherApi, listen, platform, windowOp } from "./api.js";
import { setBackgroundPaused } from "./background.js";
import { installDialogGuards } from "./dialogs.js";
import { bindDock, onGameState, onTaskDone, pingSelectedServer, renderDock, showProgress } from "./dock.js";
import { byId } from "./dom.js";
import { drawHeadIcon } from "./skinCanvas.js";
import { onContentChanged } from "./home.js";
import { bindLauncherUpdate, listenForLauncherReleases } from "./launcherUpdate.js";
import { onServerLog, onServerState } from "./serverPanel.js";
import { appendLogLine, bindJournal } from "./journal.js";
import { bindSettings } from "./settings.js";
import { showPage } from "./shell.js";
import { isAdmin, state } from "./state.js";
import { onProfileUpdated, onSavedSkin, syncViewersToPage } from "./studio.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

const PING_EVERY_MS = 15000;
const TEXT_INPUT_TYPES = new Set(["text", "password", "search", "email", "url", "tel", "number", ""]);

function isMac() {
  const shell = platform();
  if (shell) return shell === "macos";
  return /Mac/.test(navigator.platform ?? "") || /Macintosh/.test(navigator.userAgent ?? "");
}

function allowsContextMenu(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea, .console, .source-status")) return true;
  const input = target.closest("input");
  return Boolean(input && TEXT_INPUT_TYPES.has(input.getAttribute("type") ?? ""));
}

function bindTitleBar() {
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest("[data-drag-region]") || event.target.closest("button, input, select, a")) return;
    // The second press of a double click maximizes; the drag that the first one started
    // may keep the browser from seeing a dblclick at all.
    windowOp(event.detail === 2 ? "toggle_maximize" : "start_dragging").catch(() => {});
  });
  byId("win-min")?.addEventListener("click", () => windowOp("minimize").catch(() => {}));
  byId("win-max")?.addEventListener("click", () => windowOp("toggle_maximize").catch(() => {}));
  byId("win-close")?.addEventListener("click", () => windowOp("close").catch(() => {}));
}

export function bindPage() {
  if (isMac()) document.documentElement.classList.add("mac");
  installDialogGuards();
  bindTitleBar();
  bindAccount();
  bindDock();
  bindSettings();
  bindJournal();
  bindLauncherUpdate();

  document.addEventListener("click", (event) => {
    if (!(event.target instanceof Element)) return;
    const nav = event.target.closest(".nav [data-page]");
    if (nav) {
      showPage(nav.dataset.page);
      return;
    }
    const folder = event.target.closest("[data-open]");
    if (folder) {
      launcherApi.openFolder(folder.dataset.open).catch((error) => showToast("Не открыть папку", errorText(error), "error"));
      return;
    }
    const link = event.target.closest("[data-url]");
    if (link) {
      event.preventDefault();
      launcherApi.openUrl(link.dataset.url).catch((error) => showToast("Не открыть ссылку", errorText(error), "error"));
    }
  });

  document.addEventListener("contextmenu", (event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  });

  // Files dropped on the window must never replace the page.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());

  document.addEventListener("visibilitychange", () => {
    setBackgroundPaused(document.hidden || state.running);
    syncViewersToPage(document.hidden ? "" : state.currentPage);
  });

  // The account bar's avatar: the saved skin's face and hat layer.
  onSavedSkin((skin) => drawHeadIcon(byId("profile-account-avatar"), skin));
  setInterval(pingSelectedServer, PING_EVERY_MS);
}

/** Registers the native events; "content-changed" last, and only once it listens is the
 *  content watch started, so no change is announced before the page can hear it. */
export async function listenToEvents() {
  await listen("progress", (event) => {
    state.busy = true;
    showProgress(event);
    if (byId("cancel")?.hidden) renderDock();
  });
  await listen("log", (event) => appendLogLine(event));
  await listen("task-done", (event) => onTaskDone(event));
  await listen("game-state", (event) => onGameState(event));
  await listen("profile-updated", () => onProfileUpdated());
  await listen("server-log", (event) => {
    if (isAdmin()) onServerLog(event);
  });
  await listen("server-state", (event) => {
    if (isAdmin()) onServerState(event);
  });
  await listenForLauncherReleases();
  await listen("content-changed", (topics) => onContentChanged(topics));
  await launcherApi.startContentWatch().catch(() => {});
}
