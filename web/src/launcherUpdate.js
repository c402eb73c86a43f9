// The launcher's own update: the check (at boot, on the content topic "app" and by hand
// from the about card), and the blocking dialog that installs the update. While an update is
// pending the launcher is unusable: the dialog is open whenever nothing runs. An update that
// goes away (the endpoint withdraws it, or the launcher does once its package proved
// malformed) closes the dialog, and the launcher goes on as it is.

import { insideShell, launcherApi, windowOp } from "./api.js";
import { dismiss, lockEscape, showOnDemand } from "./dialogs.js";
import { byId, h } from "./dom.js";
import { oneAtATime } from "./hub.js";
import { set, state, subscribe } from "./store.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

let dialog = null;

function closeDialog() {
  if (!dialog) return;
  dismiss(dialog);
  dialog = null;
}

/** One check: {failed, error} when `app_update_check` failed. */
async function checkRound() {
  if (state.installingUpdate) return { failed: false };
  let offer;
  try {
    offer = await launcherApi.appUpdateCheck();
  } catch (error) {
    return { failed: true, error };
  }
  if (!offer || typeof offer !== "object") {
    closeDialog();
    set({ pendingUpdate: null });
  } else {
    if (offer.version !== state.pendingUpdate?.version) closeDialog();
    set({ pendingUpdate: offer }); // its subscription opens the dialog
  }
  return { failed: false };
}

const check = oneAtATime(checkRound);

/** Asks whether a launcher update is offered, one check at a time; with again, a check
 *  asked for during one runs once more after it. A failure is passed on only with rethrow. */
export async function checkLauncherUpdate(again = false, rethrow = false) {
  if (!insideShell()) return;
  const outcome = await check(again);
  if (rethrow && outcome.failed) throw outcome.error;
}

/** Resolves once no launcher update is pending: at once, or when the pending one goes. */
export function noPendingUpdate() {
  if (!state.pendingUpdate) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = subscribe(["pendingUpdate"], () => {
      if (state.pendingUpdate) return;
      stop();
      resolve();
    });
  });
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
function showUpdateDialog() {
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
  set({ installingUpdate: true });
  install.disabled = true;
  quit.disabled = true;
  install.textContent = "Обновляем…";
  status.textContent = "Загружаем и проверяем подпись. Лаунчер перезапустится после установки.";
  let failure;
  try {
    await launcherApi.appUpdateInstall(); // on success the process is replaced
  } catch (error) {
    failure = error;
    status.textContent = `Не удалось обновить: ${errorText(error)}`;
  } finally {
    set({ installingUpdate: false });
    install.disabled = false;
    quit.disabled = false;
    install.textContent = "Повторить обновление";
  }
  if (failure === undefined) return;
  // A package no install can take withdraws its release: the next check finds no update,
  // which closes the dialog; the reason stays in view a while.
  await checkLauncherUpdate(true);
  if (!state.pendingUpdate)
    showToast("Обновление не установилось", `${errorText(failure)}. Лаунчер работает в текущей версии.`, "error");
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

/** Set once when the script loads: the manual check, and the dialog that follows the state. */
export function bindLauncherUpdate() {
  document.addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("#check-launcher-update") : null;
    if (button) manualCheck(button);
  });
  subscribe(["pendingUpdate", "busy", "running", "launching", "installingUpdate"], showUpdateDialog);
}
