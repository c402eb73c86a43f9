// The home page's news and the prompts that follow the update manifest and the launcher's
// self-update channel.

import { insideShell, launcherApi } from "./api.js";
import { state } from "./state.js";

/** Asks whether a launcher update is offered; errors are ignored. */
export async function checkLauncherUpdate() {
  if (!insideShell() || state.installingUpdate) return;
  try {
    const offer = await launcherApi.appUpdateCheck();
    state.pendingUpdate = offer && typeof offer === "object" ? offer : null;
    if (state.pendingUpdate) showUpdateDialog();
  } catch {
    // silent at boot: the next content change checks again
  }
}

export function showUpdateDialog() {}

// The news, the policy notices and the content-change handler live in news.js.
export { onContentChanged, refreshNews } from "./news.js";
