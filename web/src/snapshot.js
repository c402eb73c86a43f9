// The snapshot refresh: the only writer of the page's snapshot. Its settings become the
// page's settings copy, and busy and running follow it, unless the page has heard newer
// news by the time it answers (see snapshotModel.js).

import { launcherApi } from "./api.js";
import { settingsSaves } from "./settingsSave.js";
import { snapshotTake } from "./snapshotModel.js";
import { set, state } from "./store.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

let asked = 0; // snapshots asked for
let taken = 0; // the number of the last one taken

/** Asks for the whole state again; answers whether it came. On failure a toast (none when
 *  quiet), and nothing changes. */
export async function refreshSnapshot({ quiet = false } = {}) {
  asked += 1;
  const mark = { snapshot: asked, ...settingsSaves() };
  let snapshot;
  try {
    snapshot = await launcherApi.snapshot();
    if (!snapshot || typeof snapshot !== "object") throw new Error("Лаунчер прислал пустое состояние");
  } catch (error) {
    if (!quiet) showToast("Ошибка лаунчера", errorText(error), "error");
    return false;
  }
  const take = snapshotTake(mark, { taken, saves: settingsSaves().saves });
  if (take === "none") return true;
  taken = mark.snapshot;
  const flags = { busy: snapshot.busy === true, running: snapshot.running === true };
  if (take === "all") set({ snapshot, settings: snapshot.settings ?? null, ...flags });
  else set({ snapshot: { ...snapshot, settings: state.settings }, ...flags });
  return true;
}
