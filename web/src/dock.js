// The play dock along the bottom: server choice and its status, progress of the running
// task with its cancel button, and the play button that installs, starts and closes the game.

import { openSignIn } from "./account.js";
import { launcherApi } from "./api.js";
import { setBackgroundPaused } from "./background.js";
import { byId, h, setText } from "./dom.js";
import {
  catalogueServers,
  idleDockText,
  isDisabled,
  isLocalAddress,
  pingView,
  playButton,
  progressView,
  selectedServer,
  selectorTitle,
  serverImage,
  serverValue,
  versionFooter,
} from "./dockModel.js";
import { showUpdateDialog } from "./launcherUpdate.js";
import { refreshSnapshot, showPage } from "./shell.js";
import { isAdmin, state } from "./state.js";
import { updateSettings } from "./settings.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

let pingGeneration = 0;
let selectorKey = null;

const servers = () => catalogueServers(state.snapshot);
const currentServer = () => selectedServer(servers(), state.settings);

/** The address the game should join: the running local server's port for a local
 *  catalogue server of an administrator build, else the server's own address. */
export async function connectAddress(server) {
  if (isAdmin() && isLocalAddress(server.address)) {
    const status = await launcherApi.serverStatus().catch(() => null);
    if (status?.phase === "running" && status.port) return `127.0.0.1:${status.port}`;
  }
  return String(server.address ?? "");
}

/** Fills the selector from the catalogue; a catalogue and choice already shown is left as is. */
export function renderServerSelect() {
  const list = servers();
  const key = JSON.stringify([list, state.settings?.selected_server_id ?? "", state.settings?.selected_server ?? ""]);
  if (key === selectorKey) return;
  selectorKey = key;
  pingGeneration += 1;

  const server = selectedServer(list, state.settings);
  const select = byId("server-select");
  if (select) {
    select.replaceChildren(...list.map((s) => h("option", { value: serverValue(s) }, String(s.name ?? s.address ?? ""))));
    select.value = server ? serverValue(server) : "";
    select.title = selectorTitle(server);
  }
  const image = byId("ds-image");
  if (image) image.src = serverImage(server);
  byId("ds-copy").hidden = !server;
  const pill = byId("ds-pill");
  pill.hidden = !server;
  pill.className = "status-pill wait";
  pill.textContent = "Проверка…";
  setText("ds-meta", "");
  renderSelectorLock();
  pingSelectedServer();
}

/** Asks the chosen server whether it is up; only the latest answer for it is shown. */
export async function pingSelectedServer() {
  pingGeneration += 1;
  const generation = pingGeneration;
  const server = currentServer();
  if (!server || document.hidden) return;
  const pill = byId("ds-pill");
  if (isDisabled(server)) {
    pill.className = "status-pill";
    pill.textContent = "Отключён";
    setText("ds-meta", "");
    return;
  }
  const address = await connectAddress(server);
  const answer = await launcherApi.pingServer(address).catch(() => null);
  if (generation !== pingGeneration || currentServer()?.address !== server.address) return;
  const view = pingView(answer);
  pill.className = view.on ? "status-pill on" : "status-pill";
  pill.textContent = view.text;
  setText("ds-meta", view.meta);
}

async function chooseServer(value) {
  const server = servers().find((s) => serverValue(s) === value);
  if (!server) return;
  const saved = await updateSettings({ selected_server: String(server.address ?? ""), selected_server_id: String(server.id ?? "") });
  if (!saved) {
    // The choice was not kept: the selector shows the player's pick, the state the old
    // server, and the unchanged state would not rebuild it.
    selectorKey = null;
    renderServerSelect();
  }
  await refreshSnapshot();
}

async function copyAddress() {
  const server = currentServer();
  if (!server) return;
  const address = await connectAddress(server);
  try {
    await navigator.clipboard.writeText(address);
    showToast("Адрес скопирован", address, "ok");
  } catch {
    showToast("Адрес сервера", String(server.address ?? ""));
  }
}

/** The selector stays put while anything runs, so the chosen server cannot change under a
 *  task; without servers its tooltip says why it is empty. */
function renderSelectorLock() {
  const select = byId("server-select");
  if (select) select.disabled = state.busy || state.running || state.launching || servers().length === 0;
}

/** Shows a step report; with none, the bar rests: full when the game is ready. */
export function showProgress(event) {
  const view = progressView(event, state.snapshot?.ready === true);
  if (view.title !== null) setText("p-title", view.title);
  if (view.detail !== null) setText("p-detail", view.detail);
  setText("p-percent", view.percent);
  byId("p-bar").parentElement.classList.toggle("indeterminate", view.indeterminate);
  if (view.width !== null) byId("p-bar").style.width = view.width;
}

/** Draws the whole dock from the state; called after every change. */
export function renderDock() {
  const server = currentServer();
  if (state.snapshot) {
    const footer = byId("app-version");
    footer.textContent = versionFooter(state.snapshot, server);
    footer.title = footer.textContent; // the sidebar may cut it short
  }
  renderSelectorLock();

  const look = playButton({ snapshot: state.snapshot, running: state.running, busy: state.busy, server });
  const play = byId("play");
  play.classList.toggle("busy", look.busy);
  play.classList.toggle("running", look.running);
  play.classList.toggle("blocked", look.blocked);
  if (look.blocked) play.setAttribute("aria-disabled", "true");
  else play.removeAttribute("aria-disabled");
  setText("play-label", look.label);
  const sub = byId("play-sub");
  sub.hidden = look.sub === null;
  sub.textContent = look.sub ?? "";
  byId("cancel").hidden = !state.busy;

  if (!state.busy) {
    const [title, detail] = idleDockText({ snapshot: state.snapshot, running: state.running, server });
    setText("p-title", title);
    setText("p-detail", detail);
    showProgress(null);
  }
  setBackgroundPaused(document.hidden || state.running);
  if (state.pendingUpdate && !state.busy && !state.running && !state.launching) showUpdateDialog();
}

/** Starts the installation (or its repair with forcePrepare) for an optional client. */
export async function runSetup(forcePrepare, client) {
  if (state.pendingUpdate) {
    showUpdateDialog();
    return;
  }
  if (state.busy) return;
  state.busy = true;
  renderDock();
  showProgress({ stage: "start", title: "Подготовка", detail: "Проверяю установку…", fraction: null });
  try {
    await launcherApi.startSetup(forcePrepare, client);
  } catch (error) {
    failedStart(error);
  }
}

function failedStart(error, title = "Не запустилось") {
  state.launching = false;
  state.busy = false;
  renderDock();
  showToast(title, errorText(error), "error");
}

/** Starts the game (joining quick when given), or closes it while it runs. */
export async function launchGame(quick) {
  if (state.running) {
    launcherApi.stopGame().catch(() => {});
    return;
  }
  if (state.pendingUpdate) {
    showUpdateDialog();
    return;
  }
  if (state.busy || state.accountPending) return;
  if (!state.account) {
    openSignIn("login");
    return;
  }
  await playQuick(quick);
}

/** Sends `play` with the dock showing the launch; the launch then follows its events. A
 *  refused start is a toast under `failTitle`. Nothing is sent while a task runs. */
export async function playQuick(quick, failTitle = "Не запустилось") {
  if (state.busy) return;
  state.busy = true;
  renderDock();
  showProgress({ stage: "start", title: "Запуск", detail: "Проверяю файлы…", fraction: null });
  state.launching = true;
  try {
    await launcherApi.play(quick);
  } catch (error) {
    failedStart(error, failTitle);
  }
}

async function pressPlay() {
  const server = currentServer();
  if (isDisabled(server) && !state.running && !state.busy) {
    showToast("Сервер отключён", String(server.description || "Этот режим пока недоступен"));
    return;
  }
  if (!server || state.running) {
    await launchGame(null);
    return;
  }
  await launchGame({ kind: "server", value: await connectAddress(server) });
}

export function onTaskDone(event) {
  state.busy = false;
  if (event?.kind === "play") state.launching = false;
  // A failed refresh keeps the old snapshot, but the dock must still leave its task look.
  refreshSnapshot().then((ok) => ok || renderDock());
  if (event?.ok) {
    if (event.kind === "setup") showToast("Всё готово", "Игра установлена — можно играть", "ok");
    return;
  }
  const error = errorText(event?.error ?? "");
  if (error === "Отменено") {
    showToast("Отменено", "Начатое докачается при следующем запуске");
    return;
  }
  const title = event?.kind === "play" ? "Игра не запустилась" : "Установка не удалась";
  showToast(title, error, "error", [["Журнал", () => showPage("console")]]);
}

export function onGameState(event) {
  state.running = event?.running === true;
  state.launching = false;
  renderDock();
  if (state.running) return;
  refreshSnapshot();
  const code = event?.code;
  if (code === 0 || code === null || code === undefined) return;
  const actions = [["Журнал", () => showPage("console")]];
  if (event.crash_report) {
    const path = String(event.crash_report);
    actions.push(["Отчёт о сбое", () => launcherApi.openFile(path).catch((error) => showToast("Не открыть", errorText(error), "error"))]);
  }
  showToast(String(event.reason ?? ""), `Код выхода ${code}`, "error", actions);
}

/** Binds the dock's controls once, when the script loads. */
export function bindDock() {
  byId("server-select").addEventListener("change", (event) => chooseServer(event.target.value));
  byId("ds-copy").addEventListener("click", () => copyAddress());
  byId("play").addEventListener("click", () => pressPlay());
  byId("cancel").addEventListener("click", () => {
    launcherApi.cancelTask().catch(() => {});
    setText("p-detail", "Отменяю…");
  });
  renderDock();
}
