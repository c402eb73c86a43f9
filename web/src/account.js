// The account: the bar on the profile page, the welcome dialog that a signed-out player
// cannot get past without signing in, the sign-in and registration dialog, sign-out and the
// one-time nickname change.

import { launcherApi, windowOp } from "./api.js";
import { dialogButtons, lockEscape } from "./dialogs.js";
import { byId, setText } from "./dom.js";
import { nicknameChangeProblem, signInProblem } from "./forms.js";
import { on } from "./hub.js";
import { updateSettings } from "./settingsSave.js";
import { set, state, subscribe } from "./store.js";
import { reloadProfile } from "./studio.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

const MODES = {
  login: {
    tab: "account-tab-login",
    title: "С возвращением",
    text: "Войдите в свой аккаунт Cubrel.",
    submit: "Войти",
    minimum: 1,
    autocomplete: "current-password",
  },
  register: {
    tab: "account-tab-register",
    title: "Создать аккаунт",
    text: "Один аккаунт для сайта, лаунчера и сервера.",
    submit: "Зарегистрироваться",
    minimum: 8,
    autocomplete: "new-password",
  },
};

let mode = "login";
let signingIn = false;
let renaming = false;
let signingOut = false;
const KEYRING_WAIT_TEXT = "Выходим: лаунчер ждёт пароль от хранилища паролей, чтобы удалить сохранённый вход. Введите его в окне системы.";

const gameBusy = () => state.running || state.launching;
const hasChangedNickname = (account) => Boolean(account?.nicknameChangedAt);

/** Draws the account bar and the buttons that depend on the account. */
function renderAccount() {
  const account = state.account;
  const name = byId("profile-account-name");
  name.textContent = account ? String(account.nickname ?? "") : "Войдите в аккаунт";
  name.classList.toggle("pixel-pending", state.accountPending);
  if (state.accountPending) name.setAttribute("aria-busy", "true");
  else name.removeAttribute("aria-busy");
  setText("profile-account-caption", hasChangedNickname(account) ? "Аккаунт Cubrel · ник уже меняли" : "Аккаунт Cubrel");

  for (const id of ["account-open", "profile-register", "welcome-login", "welcome-register"]) {
    const button = byId(id);
    if (!id.startsWith("welcome")) button.hidden = Boolean(account);
    button.disabled = state.accountPending;
  }
  byId("account-logout").hidden = !account;
  byId("account-rename").hidden = !account || hasChangedNickname(account);
}

/** The welcome dialog of a signed-out player. */
export function openWelcome() {
  const dialog = byId("welcome");
  if (!dialog.open) dialog.showModal();
}

function setMode(next) {
  mode = next === "register" ? "register" : "login";
  const look = MODES[mode];
  for (const [key, item] of Object.entries(MODES)) {
    const tab = byId(item.tab);
    tab.classList.toggle("active", key === mode);
    tab.setAttribute("aria-selected", String(key === mode));
  }
  setText("account-title", look.title);
  setText("account-description", look.text);
  setText("account-submit", look.submit);
  const password = byId("account-password");
  password.minLength = look.minimum;
  password.autocomplete = look.autocomplete;
  byId("account-repeat-row").hidden = mode !== "register";
  byId("account-repeat").required = mode === "register";
  setText("account-message", "");
}

const savedNickname = () => String(state.settings?.nickname ?? "");

/** The focus goes to the first empty field the mode shows (the nickname when none is). */
function focusFirstEmpty() {
  const fields = ["account-nick", "account-password", ...(mode === "register" ? ["account-repeat"] : [])].map(byId);
  (fields.find((field) => field.value === "") ?? fields[0]).focus();
}

/** Switches the open dialog's tab. The last player's nickname is offered for signing in
 *  only: a new account takes a new name, and one typed in by the player stays. */
function switchTab(next) {
  const nick = byId("account-nick");
  if (next === "register" && nick.value === savedNickname()) nick.value = "";
  else if (next === "login" && nick.value === "") nick.value = savedNickname();
  setMode(next);
  focusFirstEmpty();
}

/** Opens the sign-in dialog in "login" or "register" mode; not before the account check. */
export function openSignIn(next) {
  if (state.accountPending) return;
  const welcome = byId("welcome");
  if (welcome.open) welcome.close();
  setMode(next);
  byId("account-nick").value = mode === "login" ? savedNickname() : "";
  const dialog = byId("account-dialog");
  if (!dialog.open) dialog.showModal();
  focusFirstEmpty();
}

function setDialogEnabled(dialogId, enabled) {
  for (const button of dialogButtons(byId(dialogId))) button.disabled = !enabled;
}

function clearPasswords() {
  byId("account-password").value = "";
  byId("account-repeat").value = "";
}

/** After a sign-in, a registration or a restored session: the nickname goes into the
 *  settings and the profile is loaded for the account. */
export async function adoptAccount(account) {
  set({ account });
  await updateSettings({ nickname: String(account.nickname ?? ""), onboarding_done: true });
}

function reloadProfileForAccount() {
  reloadProfile(true).catch((error) => showToast("Профиль не загрузился", errorText(error), "error"));
}

async function submitSignIn() {
  const nickname = byId("account-nick").value.trim();
  const password = byId("account-password").value;
  const repeat = byId("account-repeat").value;
  const problem = signInProblem({ mode, nickname, password, repeat });
  if (problem) {
    setText("account-message", problem);
    return;
  }
  if (gameBusy()) {
    setText("account-message", "Дождитесь завершения установки или игры.");
    return;
  }
  if (mode === "register" && password !== repeat) {
    setText("account-message", "Пароли не совпадают");
    return;
  }
  signingIn = true;
  setDialogEnabled("account-dialog", false);
  setText("account-message", "Подключаемся…");
  try {
    const account = await launcherApi.accountAuth(mode, nickname, password);
    if (!account || typeof account !== "object") throw new Error("Некорректный аккаунт");
    await adoptAccount(account);
    reloadProfileForAccount();
    setText("account-message", "");
    byId("account-dialog").close();
    showToast("Аккаунт Cubrel", `Вы вошли как ${account.nickname ?? ""}`, "ok");
  } catch (error) {
    setText("account-message", errorText(error));
  } finally {
    signingIn = false;
    clearPasswords();
    setDialogEnabled("account-dialog", true);
  }
}

async function signOut() {
  if (gameBusy()) {
    showToast("Сначала завершите игру", "Аккаунт нельзя менять во время запуска или игры.");
    return;
  }
  const button = byId("account-logout");
  button.disabled = true;
  signingOut = true;
  try {
    const outcome = await launcherApi.accountAuth("logout", "", "");
    set({ account: null });
    reloadProfileForAccount();
    if (typeof outcome?.savedKept === "string") showToast("Сохранённый вход не удалён", outcome.savedKept, "error");
    else showToast("Вы вышли из аккаунта", "Войдите в аккаунт, чтобы продолжить игру.");
    openWelcome();
  } catch (error) {
    showToast("Не удалось выйти", errorText(error), "error");
  } finally {
    signingOut = false;
    button.disabled = false;
    renderAccount(); // the caption of the keyring's wait goes
  }
}

/** "account-keyring": the sign-out waits for the keyring's password, which the system asks for. */
function keyringWait() {
  if (signingOut) setText("profile-account-caption", KEYRING_WAIT_TEXT);
}

function openRename() {
  if (gameBusy()) {
    showToast("Сначала завершите игру", "Ник нельзя менять во время запуска или игры.");
    return;
  }
  byId("nick-new").value = "";
  byId("nick-confirm").checked = false;
  setText("nick-message", "");
  const dialog = byId("nick-dialog");
  if (!dialog.open) dialog.showModal();
  byId("nick-new").focus();
}

async function submitRename() {
  if (gameBusy()) {
    setText("nick-message", "Дождитесь завершения игры.");
    return;
  }
  const nickname = byId("nick-new").value.trim();
  const password = byId("nick-password").value;
  const problem = nicknameChangeProblem({
    nickname,
    current: state.account?.nickname,
    password,
    confirmed: byId("nick-confirm").checked,
  });
  if (problem) {
    setText("nick-message", problem);
    return;
  }
  renaming = true;
  setDialogEnabled("nick-dialog", false);
  setText("nick-message", "Меняем ник…");
  try {
    const account = await launcherApi.accountChangeNickname(nickname, password);
    if (!account || typeof account !== "object") throw new Error("Некорректный аккаунт");
    set({ account });
    const now = String(account.nickname ?? nickname);
    await updateSettings({ nickname: now });
    setText("nick-message", "");
    byId("nick-dialog").close();
    showToast("Ник изменён", `Теперь вы ${now}. Сменить ник ещё раз нельзя.`, "ok");
  } catch (error) {
    setText("nick-message", errorText(error));
  } finally {
    renaming = false;
    byId("nick-password").value = "";
    setDialogEnabled("nick-dialog", true);
  }
}

/** Binds the account bar and the three dialogs once, when the script loads. */
export function bindAccount() {
  const welcome = byId("welcome");
  lockEscape(welcome, () => !state.account);
  byId("welcome-login").addEventListener("click", () => openSignIn("login"));
  byId("welcome-register").addEventListener("click", () => openSignIn("register"));
  byId("welcome-exit").addEventListener("click", () => windowOp("close").catch(() => {}));

  const dialog = byId("account-dialog");
  lockEscape(dialog, () => signingIn);
  // The close event comes a moment later; "×" tidies up at once, Escape through the event.
  const afterSignIn = () => {
    clearPasswords();
    if (!state.account) openWelcome();
  };
  dialog.addEventListener("close", afterSignIn);
  byId("account-close").addEventListener("click", () => {
    dialog.close();
    afterSignIn();
  });
  byId("account-tab-login").addEventListener("click", () => switchTab("login"));
  byId("account-tab-register").addEventListener("click", () => switchTab("register"));
  byId("account-form").addEventListener("submit", (event) => {
    event.preventDefault(); // the form must not close its dialog by itself
    if (!signingIn) submitSignIn();
  });

  byId("account-open").addEventListener("click", () => openSignIn("login"));
  byId("profile-register").addEventListener("click", () => openSignIn("register"));
  byId("account-logout").addEventListener("click", () => signOut());
  byId("account-rename").addEventListener("click", () => openRename());

  const nick = byId("nick-dialog");
  lockEscape(nick, () => renaming);
  byId("nick-close").addEventListener("click", () => nick.close());
  byId("nick-form").addEventListener("submit", (event) => {
    event.preventDefault();
    if (!renaming) submitRename();
  });
  nick.addEventListener("close", () => {
    byId("nick-password").value = "";
  });
  subscribe(["account", "accountPending"], renderAccount);
  on("account-keyring", keyringWait);
}
