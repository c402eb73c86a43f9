// The play dock along the bottom: server choice, progress of the running task, play button.

import { launcherApi } from "./api.js";
import { setBackgroundPaused } from "./background.js";
import { showUpdateDialog } from "./home.js";
import { refreshSnapshot } from "./shell.js";
import { state } from "./state.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

export function renderDock() {
  setBackgroundPaused(document.hidden || state.running);
}

export function renderServerSelect() {}

export function showProgress() {}

export function pingSelectedServer() {}

/** Starts the installation (or its repair with forcePrepare) for an optional client. */
export async function runSetup(forcePrepare, client) {
  if (state.pendingUpdate) {
    showUpdateDialog();
    return;
  }
  if (state.busy) return;
  state.busy = true;
  renderDock();
  showProgress({ stage: "start", title: "Подготовка", detail: "Проверяю установку…", fraction: null });
  try {
    await launcherApi.startSetup(forcePrepare, client);
  } catch (error) {
    state.launching = false;
    state.busy = false;
    renderDock();
    showToast("Не запустилось", errorText(error), "error");
  }
}

export function onTaskDone(event) {
  state.busy = false;
  if (event?.kind === "play") state.launching = false;
  refreshSnapshot();
}

export function onGameState(event) {
  state.running = Boolean(event?.running);
  state.launching = false;
  renderDock();
  if (!state.running) refreshSnapshot();
}
