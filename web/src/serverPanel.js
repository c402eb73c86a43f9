// The local server panel of an administrator build: phase and address, start and stop, the
// console with its command line, the players, the settings form, the server folder and the
// archives for moving the server elsewhere. The phase follows "server-state" alone; the page
// never assumes one after its own commands.

import { launcherApi } from "./api.js";
import { byId, h, setText } from "./dom.js";
import { on } from "./hub.js";
import { ServerConsole } from "./serverConsole.js";
import {
  configFromForm,
  formFromConfig,
  historyStep,
  phaseChangeToast,
  playerCommand,
  readServerStatus,
  statusView,
  typedCommand,
} from "./serverModel.js";
import { drawHeadIcon, generateSkin } from "./skinCanvas.js";
import { state, subscribe } from "./store.js";
import { playQuick } from "./tasks.js";
import { errorText, formatBytes, formatDuration } from "./util.js";

const HISTORY_MAX = 100;
const FIELDS = ["port", "max", "motd", "mode", "diff", "seed", "view", "pvp", "flight", "eula"];

const panel = {
  bound: false,
  status: null, // last ServerStatus
  config: null, // last saved ServerConfig
  // Raised at every status asked and every "server-state" heard; `drawn` is the number of
  // the status drawn last. An answer asked before it is older news: the native side may
  // have built it before the event.
  heard: 0,
  drawn: 0,
  archiving: false,
  toggling: false, // the toggle's start (with its form save) or stop has not answered yet
  // A start was sent and no "server-state" has come since: its answer may arrive before
  // the "starting" event, while the status drawn still reads stopped.
  startUnheard: false,
  history: [], // newest first
  position: -1,
  console: null,
  toast: () => {},
  statusListener: () => {},
};

const field = (name) => byId(`sc-${name}`);
const isCheck = (name) => name === "pvp" || name === "flight" || name === "eula";

/** Makes the panel's elements from the page's template, once. */
function mountMarkup() {
  if (byId("srv-toggle")) return true;
  const template = byId("server-panel-markup");
  if (!(template instanceof HTMLTemplateElement)) return false;
  template.replaceWith(template.content.cloneNode(true));
  return true;
}

/** Started by the boot in an administrator build only. A failed `server_config` leaves the
 *  panel drawn but without controls for this run, after its toast. */
export async function initServerPanel(toast, statusListener) {
  if (panel.bound || !mountMarkup()) return;
  panel.toast = toast;
  panel.statusListener = statusListener;
  try {
    fillForm(await launcherApi.serverConfig());
  } catch (error) {
    toast("Панель сервера", errorText(error), "error");
    return;
  }
  bindControls();
  panel.bound = true;
  on("server-log", onServerLog);
  on("server-state", onServerState);
  subscribe(["currentPage"], ({ currentPage }) => {
    panel.console.setShown(currentPage === "server");
    if (currentPage === "server") refreshServerStatus();
  });
  panel.console.setShown(state.currentPage === "server");
  renderServerStatus();
  await refreshServerStatus();
  setInterval(tickUptime, 1000);
}

function fillForm(config) {
  panel.config = config;
  const values = formFromConfig(config);
  for (const name of FIELDS) {
    if (isCheck(name)) field(name).checked = values[name];
    else field(name).value = values[name];
  }
  setText("srv-config-state", "Сохранено");
}

function readForm() {
  const values = {};
  for (const name of FIELDS) values[name] = isCheck(name) ? field(name).checked : field(name).value;
  return configFromForm(values);
}

/** Asks for the status and draws it; a failure is ignored. Runs when the page is shown. */
async function refreshServerStatus() {
  if (!panel.bound) return;
  // Lines drawn while the page was hidden could not scroll it.
  if (panel.console.follow) panel.console.scrollToEnd();
  await drawAskedStatus(() => true);
}

/** Asks for the status and draws an answer that `accept` takes and no newer state has
 *  overtaken; a failure is ignored. */
async function drawAskedStatus(accept) {
  const asked = ++panel.heard;
  try {
    const status = readServerStatus(await launcherApi.serverStatus());
    if (status && accept(status) && asked > panel.drawn) {
      panel.drawn = asked;
      panel.status = status;
      renderServerStatus();
    }
  } catch {
    // the next event or page visit tries again
  }
}

/** "server-log": one console line (a note of lines the launcher dropped has their count). */
function onServerLog(event) {
  if (panel.bound && typeof event?.line === "string") panel.console.append(event.line, event.dropped);
}

/** "server-state": the new status, with a toast when the server came up or went down. */
function onServerState(payload) {
  const status = readServerStatus(payload);
  if (!panel.bound || !status) return;
  const previous = panel.status;
  panel.drawn = ++panel.heard;
  panel.status = status;
  panel.startUnheard = false;
  renderServerStatus();
  const toast = phaseChangeToast(previous, status);
  if (toast) panel.toast(...toast);
}

function tickUptime() {
  const status = panel.status;
  if (!status || status.phase === "stopped") return;
  status.uptime_secs += 1;
  setText("srv-uptime", formatDuration(status.uptime_secs));
}

/** Draws everything that follows the status. */
function renderServerStatus() {
  const view = statusView(panel.status, panel.config, { archiving: panel.archiving, toggling: panel.toggling || panel.startUnheard });
  const badge = byId("srv-phase");
  badge.className = view.phaseClass;
  badge.textContent = view.phaseLabel;
  const toggle = byId("srv-toggle");
  toggle.textContent = view.toggleLabel;
  toggle.disabled = view.toggleDisabled;
  toggle.classList.toggle("primary", view.togglePrimary);
  toggle.classList.toggle("danger", !view.togglePrimary);

  setText("srv-players-count", view.players);
  setText("srv-uptime", view.uptime ?? formatDuration(panel.status.uptime_secs));
  setText("srv-address", view.address);
  setText("srv-lan", view.lan);
  renderPlayers(view.emptyPlayers);

  setText("srv-workspace-state", view.workspace);
  byId("srv-workspace-light").classList.toggle("live", view.live);
  byId("srv-join").disabled = !view.joinEnabled;
  byId("srv-archive-create").disabled = !view.archiveEnabled;
  setText("srv-archive-hint", view.archiveHint);
  if (panel.status) panel.statusListener(panel.status);
}

/** One row per player; a name goes in as text, and its buttons send commands built from
 *  the checked name only. */
function renderPlayers(emptyText) {
  const names = panel.status?.players ?? [];
  const list = byId("srv-players");
  if (names.length === 0) {
    list.replaceChildren(h("p", { className: "muted" }, emptyText));
    return;
  }
  list.replaceChildren(...names.map(playerRow));
}

function playerRow(name) {
  // The head of the skin the studio generates from the same name.
  const head = h("canvas", { className: "srv-head-icon", width: 8, height: 8 });
  drawHeadIcon(head, generateSkin(name));
  const button = (label, action, title) => {
    const line = playerCommand(action, name);
    return h("button", { type: "button", className: "btn", title, disabled: line === null, onclick: () => line && sendServerCommand(line) }, label);
  };
  return h(
    "div",
    { className: "srv-player" },
    head,
    h("span", { className: "srv-player-name" }, name),
    button("OP", "op", "Дать права оператора"),
    button("Кик", "kick", "Выгнать с сервера"),
  );
}

/** Writes the command to the console and sends it. */
async function sendServerCommand(line) {
  panel.console.append(`> ${line}`);
  try {
    await launcherApi.serverCommand(line);
  } catch (error) {
    panel.toast("Команда не ушла", errorText(error), "error");
  }
}

/** Sends the form; true when the native side stored it (its answer fills the form). */
async function saveServerForm(quiet) {
  const read = readForm();
  if (read.problem) {
    panel.toast("Не сохранилось", read.problem, "error");
    return false;
  }
  try {
    fillForm(await launcherApi.serverSaveConfig(read.config));
  } catch (error) {
    panel.toast("Не сохранилось", errorText(error), "error");
    return false;
  }
  renderServerStatus();
  // A stopped server's addresses come from the saved port: the status is read again.
  await refreshServerStatus();
  if (!quiet) {
    const running = panel.status && panel.status.phase !== "stopped";
    panel.toast("Настройки сервера сохранены", running ? "Применятся при следующем запуске" : "", "ok");
  }
  return true;
}

/** Starts or stops the server; a second press while the first has not answered sends
 *  nothing (the button is disabled meanwhile), nor one after a start until a state has come. */
async function toggleServer() {
  const status = panel.status;
  if (!status || panel.toggling) return;
  panel.toggling = true;
  renderServerStatus();
  try {
    if (status.phase === "stopped") {
      if (!field("eula").checked) {
        panel.toast("Нужно принять EULA", "Отметьте галочку в настройках сервера", "error");
        // The box lives on the settings tab: show it before scrolling to it.
        showServerTab("settings");
        field("eula").scrollIntoView({ behavior: "smooth", block: "center" });
        field("eula").focus({ preventScroll: true });
        return;
      }
      if (!(await saveServerForm(true))) return;
      panel.console.append("— Запуск сервера —");
      panel.startUnheard = true;
      await launcherApi.serverStart();
    } else {
      await launcherApi.serverStop();
      // A stop sends no state of its own: a server still loading prints its stopping line
      // only once it has loaded, and until then the badge would still say it is starting.
      // Only "stopping" is taken, so the run's end still meets the phase before it and
      // gets its toast.
      await drawAskedStatus((answer) => answer.phase === "stopping");
    }
  } catch (error) {
    panel.startUnheard = false; // a refused start sends no state
    panel.toast("Сервер", errorText(error), "error");
  } finally {
    panel.toggling = false;
    renderServerStatus();
  }
}

/** Shows one tab; the files and archives tabs load their lists. */
function showServerTab(name) {
  for (const button of document.querySelectorAll("[data-server-tab]")) {
    const active = button.dataset.serverTab === name;
    button.classList.toggle("active", active);
    button.setAttribute("aria-selected", String(active));
  }
  for (const node of document.querySelectorAll("[data-workspace-panel]")) node.hidden = node.dataset.workspacePanel !== name;
  if (name === "files") loadServerFiles();
  else if (name === "archives") loadServerArchives();
  else if (name === "console" && panel.console.follow) panel.console.scrollToEnd();
}

function listRow(badge, name, size) {
  return h("div", { className: "srv-row" }, badge ? h("span", { className: "srv-badge" }, badge) : null, h("span", { className: "srv-row-name" }, name), h("span", { className: "muted" }, size));
}

async function loadServerFiles() {
  let inventory;
  try {
    inventory = await launcherApi.serverInventory();
  } catch (error) {
    panel.toast("Файлы стенда", errorText(error), "error");
    return;
  }
  const directory = typeof inventory?.directory === "string" && inventory.directory ? inventory.directory : "";
  setText("srv-files-path", directory || "Папка сервера будет создана при первом запуске");
  const entries = Array.isArray(inventory?.entries) ? inventory.entries.filter((e) => e && typeof e === "object") : [];
  byId("srv-file-list").replaceChildren(
    ...(entries.length === 0
      ? [h("p", { className: "muted" }, "Файлов пока нет. Настройте стенд и запустите его первый раз.")]
      : entries.map((e) => {
          const folder = e.kind === "folder";
          return listRow(folder ? "DIR" : "FILE", String(e.name ?? ""), folder ? "Папка" : formatBytes(Number(e.size) || 0));
        })),
  );
}

async function loadServerArchives() {
  let archives;
  try {
    archives = await launcherApi.serverArchives();
  } catch (error) {
    panel.toast("Архивы стенда", errorText(error), "error");
    return;
  }
  const list = Array.isArray(archives) ? archives.filter((a) => a && typeof a === "object") : [];
  byId("srv-archive-list").replaceChildren(
    ...(list.length === 0
      ? [h("p", { className: "muted" }, "Архивов пока нет. Первый снимок появится после создания.")]
      : list.map((a) => listRow(null, String(a.name ?? ""), formatBytes(Number(a.size) || 0)))),
  );
}

async function createArchive() {
  if (panel.status?.phase !== "stopped" || panel.archiving) return;
  panel.archiving = true;
  renderServerStatus();
  const button = byId("srv-archive-create");
  button.textContent = "Создаём архив…";
  try {
    const archive = await launcherApi.serverArchive();
    setText("srv-archive-hash", `SHA256: ${archive?.sha256 ?? ""}`);
    loadServerArchives();
    panel.toast("Архив стенда готов", `${archive?.name ?? ""} · ${formatBytes(Number(archive?.size) || 0)}`, "ok");
  } catch (error) {
    panel.toast("Архив не создан", errorText(error), "error");
  } finally {
    panel.archiving = false;
    button.textContent = "Создать архив";
    renderServerStatus();
  }
}

async function copyAddress(node) {
  const address = node.textContent ?? "";
  if (!address.includes(":")) return;
  try {
    await navigator.clipboard.writeText(address);
    panel.toast("Адрес скопирован", address, "ok");
  } catch {
    panel.toast("Адрес сервера", address);
  }
}

function joinServer() {
  const status = panel.status;
  if (status?.phase !== "running") return;
  playQuick({ kind: "server", value: `127.0.0.1:${status.port}` }, "Подключение к стенду");
}

function submitCommand(event) {
  event.preventDefault();
  const input = byId("srv-cmd");
  const typed = input.value.trim();
  if (!typed) return;
  panel.history = [typed, ...panel.history].slice(0, HISTORY_MAX);
  panel.position = -1;
  input.value = "";
  sendServerCommand(typedCommand(typed));
}

function browseHistory(event) {
  const direction = event.key === "ArrowUp" ? "up" : event.key === "ArrowDown" ? "down" : null;
  if (!direction) return;
  const step = historyStep(panel.history, panel.position, direction);
  if (!step) return;
  event.preventDefault();
  panel.position = step.position;
  event.target.value = step.text;
}

function bindControls() {
  const consoleBox = byId("srv-console");
  panel.console = new ServerConsole(consoleBox, (shown) => setText("srv-log-count", String(shown)));
  const applyFilter = () => panel.console.setFilter(byId("srv-log-level").value, byId("srv-log-search").value);
  byId("srv-log-search").addEventListener("input", applyFilter);
  byId("srv-log-level").addEventListener("change", applyFilter);
  byId("srv-log-tail").addEventListener("click", (event) => {
    panel.console.follow = !panel.console.follow;
    event.currentTarget.textContent = panel.console.follow ? "Прокрутка: вкл" : "Прокрутка: выкл";
    if (panel.console.follow) panel.console.scrollToEnd();
  });
  byId("srv-log-clear").addEventListener("click", () => panel.console.clear());

  byId("srv-toggle").addEventListener("click", () => toggleServer());
  byId("srv-join").addEventListener("click", () => joinServer());
  byId("srv-archive-create").addEventListener("click", () => createArchive());
  byId("srv-files-refresh").addEventListener("click", () => loadServerFiles());
  for (const id of ["srv-address", "srv-lan"]) byId(id).addEventListener("click", (event) => copyAddress(event.currentTarget));
  byId("sc-save").addEventListener("click", () => saveServerForm(false));
  byId("sc-discard").addEventListener("click", () => fillForm(panel.config));
  for (const name of FIELDS) field(name).addEventListener("input", () => setText("srv-config-state", "Есть несохранённые правки"));

  byId("srv-cmd-form").addEventListener("submit", submitCommand);
  byId("srv-cmd").addEventListener("keydown", browseHistory);
  byId("page-server").addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const tab = target?.closest("[data-server-tab], [data-server-goto]");
    if (tab) showServerTab(tab.dataset.serverTab ?? tab.dataset.serverGoto);
    const quick = target?.closest("[data-cmd]");
    if (quick) sendServerCommand(quick.dataset.cmd);
  });
}
