// Restoring the saved sign-in at boot. While the account service cannot be reached the
// player decides: try again, or close the launcher. The saved session is kept either way.

import { launcherApi, windowOp } from "./api.js";
import { dismiss, lockEscape, showOnDemand } from "./dialogs.js";
import { h } from "./dom.js";
import { errorText } from "./util.js";

/** Sends `account_restore` until it answers: the account record, or null without one. */
export async function restoreSession() {
  for (;;) {
    try {
      const account = await launcherApi.accountRestore();
      return account && typeof account === "object" ? account : null;
    } catch (error) {
      await askToRetry(errorText(error));
    }
  }
}

/** Resolves when the player presses "Повторить". */
function askToRetry(message) {
  return new Promise((resolve) => {
    const retry = h("button", { type: "button", className: "btn primary", autofocus: true }, "Повторить");
    const quit = h("button", { type: "button", className: "btn ghost" }, "Закрыть лаунчер");
    const dialog = h(
      "dialog",
      { className: "account-dialog news-dialog session-dialog", "aria-label": "Восстановление входа" },
      h("h2", { className: "pixel" }, "Восстанавливаем вход"),
      h("p", {}, `Не удалось подключиться: ${message}. Сохранённая сессия не удалена.`),
      h("div", { className: "dialog-actions" }, quit, retry),
    );
    lockEscape(dialog);
    retry.addEventListener("click", () => {
      dismiss(dialog);
      resolve();
    });
    quit.addEventListener("click", () => {
      windowOp("close").catch(() => {});
    });
    showOnDemand(dialog);
    retry.focus();
  });
}
