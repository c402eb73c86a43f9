// The frame every screen lives in: the brand, page switching and the boot that brings the
// window up.

import { insideShell, launcherApi, windowOp } from "./api.js";
import { adoptAccount, openWelcome } from "./account.js";
import { h, byId, setText } from "./dom.js";
import { checkLauncherUpdate, noPendingUpdate } from "./launcherUpdate.js";
import { refreshNews } from "./news.js";
import { initServerPanel } from "./serverPanel.js";
import { restoreSession } from "./session.js";
import { refreshSnapshot } from "./snapshot.js";
import { isAdmin, set, state, subscribe } from "./store.js";
import { initProfileStudio, reloadProfile, setProfileLoading } from "./studio.js";
import { runSetup } from "./tasks.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

/** Names, links and administrator parts from the catalogue of the snapshot. */
export function applyBrand() {
  const brand = state.snapshot?.brand ?? {};
  if (typeof brand.name === "string") {
    setText("brand-name", brand.name);
    setText("about-name", brand.name);
    document.title = brand.name;
  }
  setText("about-version", `v${state.snapshot?.app_version ?? ""}`);
  const links = Array.isArray(brand.links) ? brand.links : [];
  byId("brand-links")?.replaceChildren(
    ...links.map((link) => h("button", { type: "button", className: "btn", "data-url": String(link?.url ?? "") }, String(link?.title ?? ""))),
  );
  for (const node of document.querySelectorAll(".admin-only")) node.hidden = brand.admin !== true;
}

/** Shows one of the five pages; the modules of the page shown refresh what it shows. */
export function showPage(page) {
  const section = byId(`page-${page}`);
  if (section?.classList.contains("page")) set({ currentPage: page });
}

/** Marks the shown page's navigation button and section active. */
function drawPage({ currentPage: page }) {
  const section = byId(`page-${page}`);
  for (const button of document.querySelectorAll(".nav [data-page]")) {
    const active = button.dataset.page === page;
    button.classList.toggle("active", active);
    if (active) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  for (const node of document.querySelectorAll("#content > .page")) {
    const entering = node === section && !node.classList.contains("active");
    node.classList.toggle("active", node === section);
    node.classList.toggle("entering", entering);
  }
}

/** Set once when the script loads, before the modules of the pages subscribe: the frame
 *  shows a page before its modules draw on it. */
export function bindFrame() {
  subscribe(["currentPage"], drawPage);
}

/** The sidebar's server dot follows the local server's phase. */
export function setNavServerDot(status) {
  const dot = byId("nav-server-dot");
  if (!dot) return;
  const phase = status?.phase;
  dot.className = phase === "running" ? "nav-dot on" : phase === "stopped" ? "nav-dot" : "nav-dot work";
}

async function showWindow() {
  await windowOp("show").catch(() => {});
  await windowOp("set_focus").catch(() => {});
}

/** Brings the launcher up, step by step; each failure ends in its toast and the boot goes on. */
export async function boot() {
  await refreshSnapshot();
  if (state.snapshot) applyBrand();

  await initProfileStudio(showToast, state.settings?.nickname ?? "");

  if (isAdmin()) initServerPanel(showToast, setNavServerDot);

  await showWindow();

  if (insideShell()) {
    await checkLauncherUpdate();
    await noPendingUpdate(); // the update dialog blocks everything else while the update is offered
  }

  refreshNews(false);

  const account = await restoreSession();
  if (account) {
    await adoptAccount(account);
    try {
      await reloadProfile(true);
    } catch (error) {
      showToast("Профиль не загрузился", errorText(error), "error");
    }
  }

  set({ accountPending: false });
  setProfileLoading(false);
  if (!state.account) openWelcome();

  if (state.snapshot && !state.busy && !state.running) {
    if (!state.snapshot.current || !state.snapshot.ready) {
      runSetup(false);
    } else {
      const source = await launcherApi.checkSource().catch(() => null);
      if (source?.found && source.update) {
        showToast("Вышло обновление игры", String(source.label ?? ""), "ok", [["Обновить", () => runSetup(false)]]);
      }
    }
  }
}
