// The frame every screen lives in: the snapshot, the brand, page switching and the boot
// that brings the window up.

import { insideShell, launcherApi, windowOp } from "./api.js";
import { adoptAccount, openWelcome, renderAccount } from "./account.js";
import { renderDock, renderServerSelect, runSetup } from "./dock.js";
import { h, byId, setText } from "./dom.js";
import { refreshNews } from "./home.js";
import { checkLauncherUpdate } from "./launcherUpdate.js";
import { initServerPanel, refreshServerStatus } from "./serverPanel.js";
import { restoreSession } from "./session.js";
import { scrollConsoleToEnd } from "./journal.js";
import { renderDiskUsage, renderSettings, refreshSourceStatus } from "./settings.js";
import { isAdmin, state } from "./state.js";
import { initProfileStudio, reloadProfile, setProfileLoading, syncViewersToPage } from "./studio.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

/** Asks for the whole state again; on failure a toast, and nothing changes. */
export async function refreshSnapshot() {
  let snapshot;
  try {
    snapshot = await launcherApi.snapshot();
    if (!snapshot || typeof snapshot !== "object") throw new Error("Лаунчер прислал пустое состояние");
  } catch (error) {
    showToast("Ошибка лаунчера", errorText(error), "error");
    return false;
  }
  state.snapshot = snapshot;
  state.settings = snapshot.settings ?? null;
  state.busy = snapshot.busy === true;
  state.running = snapshot.running === true;
  renderSettings();
  renderServerSelect();
  renderDock();
  return true;
}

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
  renderServerSelect();
}

/** Shows one of the five pages. */
export function showPage(page) {
  const section = byId(`page-${page}`);
  if (!section || !section.classList.contains("page")) return;
  state.currentPage = page;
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
  syncViewersToPage(page);
  if (page === "server") refreshServerStatus();
  else if (page === "settings") {
    renderDiskUsage();
    if (isAdmin()) refreshSourceStatus();
  } else if (page === "console") scrollConsoleToEnd();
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
  syncViewersToPage("home");

  await showWindow();

  if (insideShell()) {
    await checkLauncherUpdate();
    if (state.pendingUpdate) return; // the update dialog blocks everything else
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

  state.accountPending = false;
  setProfileLoading(false);
  renderAccount();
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
