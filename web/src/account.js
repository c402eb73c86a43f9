// The account bar on the profile page and the welcome dialog of a signed-out player.

import { windowOp } from "./api.js";
import { lockEscape } from "./dialogs.js";
import { byId } from "./dom.js";
import { state } from "./state.js";

export function renderAccount() {
  const name = byId("profile-account-name");
  if (!name) return;
  name.textContent = state.account?.nickname || "Войдите в аккаунт";
  name.classList.toggle("pixel-pending", state.accountPending);
  if (state.accountPending) name.setAttribute("aria-busy", "true");
  else name.removeAttribute("aria-busy");
  for (const id of ["account-open", "profile-register"]) {
    const button = byId(id);
    if (button) button.hidden = Boolean(state.account);
  }
  const caption = byId("profile-account-caption");
  if (caption) caption.textContent = state.account?.nicknameChangedAt ? "Аккаунт Cubrel · ник уже меняли" : "Аккаунт Cubrel";
}

let welcomeBound = false;

export function openWelcome() {
  const dialog = byId("welcome");
  if (!dialog || dialog.open) return;
  if (!welcomeBound) {
    welcomeBound = true;
    lockEscape(dialog, () => !state.account);
    byId("welcome-exit")?.addEventListener("click", () => windowOp("close").catch(() => {}));
  }
  dialog.showModal();
}
