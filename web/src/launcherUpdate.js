// The launcher's own update: the check (at boot, on the content topic "app" and by hand
// from the about card), and the blocking dialog that installs the update. While an update is
// pending the launcher is unusable: starting a setup or the game only reopens the dialog.

import { insideShell, launcherApi, listen, windowOp } from "./api.js";
import { dismiss, lockEscape, showOnDemand } from "./dialogs.js";
import { byId, h } from "./dom.js";
import { state } from "./state.js";
import { errorText } from "./util.js";

const TOPIC_DELAY_MS = 120;

const check = { running: false, again: false };
let dialog = null;
let topicTimer = null;

function closeDialog() {
  if (!dialog) return;
  dismiss(dialog);
  dialog = null;
}

/** Asks whether a launcher update is offered. A failure is passed on only with rethrow. */
export async function checkLauncherUpdate(again = false, rethrow = false) {
  if (!insideShell()) return;
  if (check.running) {
    if (again) check.again = true;
    return;
  }
  if (state.installingUpdate) return;
  check.running = true;
  try {
    const offer = await launcherApi.appUpdateCheck();
    if (!offer || typeof offer !== "object") {
      state.pendingUpdate = null;
      closeDialog();
    } else {
      if (offer.version !== state.pendingUpdate?.version) closeDialog();
      state.pendingUpdate = offer;
      showUpdateDialog();
    }
  } catch (error) {
    if (rethrow) throw error;
  } finally {
    check.running = false;
    if (check.again) {
      check.again = false;
      checkLauncherUpdate();
    }
  }
}

/** "Обновление 0.7.0 · 01.12.2026": the date when the offer carries one. */
export function updateHeading(offer) {
  const heading = `Обновление ${String(offer?.version ?? "")}`;
  const at = offer?.publishedAt;
  if (typeof at !== "number" || !Number.isFinite(at)) return heading;
  const date = new Date(at * 1000).toLocaleDateString("ru-RU", { timeZone: "Asia/Vladivostok" });
  return `${heading} · ${date}`;
}

/** Opens the blocking update dialog when an update is pending and nothing else runs. */
export function showUpdateDialog() {
  const offer = state.pendingUpdate;
  if (!offer || state.busy || state.running || state.launching || state.installingUpdate || dialog) return;
  const notes = String(offer.notes ?? "").trim();
  const status = h("p", { className: "update-status", role: "status" });
  const install = h("button", { type: "button", className: "btn primary", autofocus: true }, "Обновить");
  const quit = h("button", { type: "button", className: "btn ghost" }, "Закрыть лаунчер");
  const made = h(
    "dialog",
    { className: "account-dialog news-dialog launcher-update-dialog", "aria-label": "Обновление лаунчера" },
    h("h2", { className: "pixel" }, updateHeading(offer)),
    h("p", {}, "Обновите лаунчер"),
    h("div", { className: "update-notes", hidden: notes === "" }, notes),
    status,
    h("div", { className: "dialog-actions" }, quit, install),
  );
  lockEscape(made);
  quit.addEventListener("click", () => {
    if (!state.installingUpdate) windowOp("close").catch(() => {});
  });
  install.addEventListener("click", () => installUpdate(install, quit, status));
  made.addEventListener("close", () => {
    if (dialog === made) dialog = null;
  });
  dialog = made;
  showOnDemand(made);
  install.focus();
}

async function installUpdate(install, quit, status) {
  if (state.installingUpdate) return;
  if (state.busy || state.running || state.launching) {
    status.textContent = "Дождитесь завершения игры и текущих задач.";
    return;
  }
  state.installingUpdate = true;
  install.disabled = true;
  quit.disabled = true;
  install.textContent = "Обновляем…";
  status.textContent = "Загружаем и проверяем подпись. Лаунчер перезапустится после установки.";
  try {
    await launcherApi.appUpdateInstall(); // on success the process is replaced
  } catch (error) {
    status.textContent = `Не удалось обновить: ${errorText(error)}`;
  } finally {
    state.installingUpdate = false;
    install.disabled = false;
    quit.disabled = false;
    install.textContent = "Повторить обновление";
  }
}

/** The about card's button: a check whose outcome is written in its status line. */
async function manualCheck(button) {
  const status = byId("launcher-update-check-status");
  const say = (text) => {
    if (status) status.textContent = text;
  };
  button.disabled = true;
  say("Проверяем обновление…");
  try {
    await checkLauncherUpdate(true, true);
    say(state.pendingUpdate ? `Доступна версия ${String(state.pendingUpdate.version ?? "")}` : "Установлена последняя версия лаунчера.");
  } catch (error) {
    say(`Не удалось проверить: ${errorText(error)}`);
  } finally {
    button.disabled = false;
  }
}

/** Content topics: "app" means a new launcher release; topics within 120 ms count once. */
function onTopics(topics) {
  if (!Array.isArray(topics) || !topics.includes("app") || topicTimer) return;
  topicTimer = setTimeout(() => {
    topicTimer = null;
    checkLauncherUpdate(true);
  }, TOPIC_DELAY_MS);
}

/** Set once when the script loads: the manual check and the "app" topic. */
export function bindLauncherUpdate() {
  document.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("#check-launcher-update") : null;
    if (button) manualCheck(button);
  });
}

/** Listens to "content-changed" for the topic "app"; resolves once it listens. */
export function listenForLauncherReleases() {
  return listen("content-changed", (topics) => onTopics(topics));
}
