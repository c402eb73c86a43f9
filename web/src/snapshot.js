// The snapshot refresh: the only writer of the page's snapshot. Its settings become the
// page's settings copy, and busy and running follow it.

import { launcherApi } from "./api.js";
import { set } from "./store.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

/** Asks for the whole state again; answers whether it came. On failure a toast (none when
 *  quiet), and nothing changes. */
export async function refreshSnapshot({ quiet = false } = {}) {
  let snapshot;
  try {
    snapshot = await launcherApi.snapshot();
    if (!snapshot || typeof snapshot !== "object") throw new Error("Лаунчер прислал пустое состояние");
  } catch (error) {
    if (!quiet) showToast("Ошибка лаунчера", errorText(error), "error");
    return false;
  }
  set({ snapshot, settings: snapshot.settings ?? null, busy: snapshot.busy === true, running: snapshot.running === true });
  return true;
}
