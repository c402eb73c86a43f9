// Page-wide input rules and the page's handlers of the native events, set up once when the
// script loads.

import { bindAccount } from "./account.js";
import { launcherApi, platform } from "./api.js";
import { installDialogGuards, keepAboveDialogs } from "./dialogs.js";
import { bindDock, pingSelectedServer } from "./dock.js";
import { byId } from "./dom.js";
import { on, onTopics } from "./hub.js";
import { bindJournal } from "./journal.js";
import { bindLauncherUpdate, checkLauncherUpdate } from "./launcherUpdate.js";
import { refreshNews } from "./news.js";
import { bindSettings } from "./settings.js";
import { bindFrame, showPage } from "./shell.js";
import { drawHeadIcon } from "./skinCanvas.js";
import { set } from "./store.js";
import { onSavedSkin } from "./studio.js";
import { onGameState, onProgress, onTaskDone } from "./tasks.js";
import { bindTitleBar } from "./titlebar.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

const PING_EVERY_MS = 15000;
const TEXT_INPUT_TYPES = new Set(["text", "password", "search", "email", "url", "tel", "number", ""]);

function isMac() {
  const shell = platform();
  if (shell) return shell === "macos";
  return /Mac/.test(navigator.platform ?? "") || /Macintosh/.test(navigator.userAgent ?? "");
}

function isTextField(target) {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea")) return true;
  const input = target.closest("input");
  return Boolean(input && TEXT_INPUT_TYPES.has(input.getAttribute("type") ?? ""));
}

function allowsContextMenu(target) {
  return isTextField(target) || (target instanceof Element && Boolean(target.closest(".console, .source-status")));
}

/** The tasks' events and the settled content topics; the screens register their own events
 *  (the journal "log", the studio "profile-updated", the server panel, started only in an
 *  administrator build, "server-log" and "server-state"). */
function bindEvents() {
  on("progress", onProgress);
  on("task-done", onTaskDone);
  on("game-state", onGameState);
  // The launcher-update check waits for the news refresh, so the two never run side by side.
  onTopics(async (topics) => {
    if (topics.has("news") || topics.has("policy")) await refreshNews(true);
    if (topics.has("app")) await checkLauncherUpdate(true);
  });
}

export function bindPage() {
  if (isMac()) document.documentElement.classList.add("mac");
  set({ hidden: document.hidden });
  installDialogGuards();
  bindTitleBar();
  // The window's own controls and the toasts (a toast's action too) work above any dialog.
  keepAboveDialogs([byId("titlebar"), byId("toasts")]);
  bindFrame();
  bindAccount();
  bindDock();
  bindSettings();
  bindJournal();
  bindLauncherUpdate();
  bindEvents();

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

  // Select all belongs to text fields; elsewhere it would select the whole interface. The
  // key's place counts, so it holds in a Russian layout too.
  document.addEventListener("keydown", (event) => {
    const selectAll = (event.ctrlKey || event.metaKey) && !event.altKey && (event.code === "KeyA" || String(event.key).toLowerCase() === "a");
    if (selectAll && !isTextField(event.target)) event.preventDefault();
  });

  document.addEventListener("contextmenu", (event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  });

  // Files dropped on the window must never replace the page.
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => event.preventDefault());

  document.addEventListener("visibilitychange", () => set({ hidden: document.hidden }));

  // The account bar's avatar: the saved skin's face and hat layer.
  onSavedSkin((skin) => drawHeadIcon(byId("profile-account-avatar"), skin));
  setInterval(pingSelectedServer, PING_EVERY_MS);
}
