// Saving the page's settings copy: the patch's keys over the copy, sent whole; the stored
// answer becomes the copy. Saves run one at a time; patches asked for while one runs go
// together in the next, which starts from the copy the previous one stored.

import { launcherApi } from "./api.js";
import { oneAtATime } from "./hub.js";
import { set, state } from "./store.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

let pending = {};
// The copy the last save stored while more saves were asked: the next one starts from it.
// It is not set as the page's copy yet: the controls keep what the player is still
// changing, and the last answer draws them all.
let carried = null;
// Saves asked for, and those whose answer has come: a snapshot asked meanwhile may hold the
// settings from before one of them.
let asked = 0;
let answered = 0;

const save = oneAtATime(async () => {
  const patch = pending;
  pending = {};
  const base = carried ?? state.settings;
  carried = null;
  if (!base) return false;
  let stored = null;
  try {
    stored = await launcherApi.saveSettings({ ...base, ...patch });
  } catch (error) {
    showToast("Настройка не сохранилась", errorText(error), "error");
  }
  if (save.asked()) {
    carried = stored ?? base;
  } else {
    // A refused save draws the controls again from the unchanged copy.
    set({ settings: stored ?? base });
  }
  return stored !== null;
});

/** Saves the copy with the patch's keys replaced. Answers whether the save that carried the
 *  patch was stored: a refused save keeps the old copy. */
export function updateSettings(patch) {
  if (!state.settings) return Promise.resolve(false);
  Object.assign(pending, patch);
  asked += 1;
  const saved = save(true);
  const done = () => {
    answered += 1;
  };
  saved.then(done, done);
  return saved;
}

/** The settings saves asked for so far, and whether one is still under way. */
export const settingsSaves = () => ({ saves: asked, saving: answered < asked });
