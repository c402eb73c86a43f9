// The settings page and the journal.

import { launcherApi } from "./api.js";
import { byId } from "./dom.js";
import { state } from "./state.js";
import { setNicknameSeed } from "./studio.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

export function renderSettings() {}

/** Saves the settings copy with the patch's keys replaced; the stored answer becomes the copy.
 *  Answers whether it was saved: a refused save keeps the old copy. */
export async function updateSettings(patch) {
  if (!state.settings) return false;
  let saved = true;
  try {
    state.settings = await launcherApi.saveSettings({ ...state.settings, ...patch });
  } catch (error) {
    saved = false;
    showToast("Настройка не сохранилась", errorText(error), "error");
  }
  renderSettings();
  if ("nickname" in patch) setNicknameSeed(state.settings?.nickname ?? "");
  return saved;
}

export function renderDiskUsage() {}

export function refreshSourceStatus() {}

export function appendLogLine() {}

/** Shows the end of the journal. */
export function scrollConsoleToEnd() {
  const consoleBox = byId("console");
  if (consoleBox) consoleBox.scrollTop = consoleBox.scrollHeight;
}
