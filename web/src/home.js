// The home page's news and the prompts that follow the update manifest. The launcher's own
// update is in launcherUpdate.js.

import { launcherApi } from "./api.js";

/** Fetches the news; a failure leaves what is shown and ends the featured box's loading look. */
export async function refreshNews() {
  // A failure is not reported: the news stay as they were.
  const answer = await launcherApi.checkUpdates().catch(() => null);
  if (!answer || typeof answer !== "object" || answer.error) endFeaturedLoading();
}

/** A featured box still loading has no news to wait for: it goes, and nothing animates. */
function endFeaturedLoading() {
  const featured = document.getElementById("featured-news");
  if (!featured?.classList.contains("loading")) return;
  featured.classList.remove("loading");
  featured.removeAttribute("aria-busy");
  featured.hidden = true;
}

export function onContentChanged() {}
