// The play dock along the bottom: server choice and its status, progress of the running
// task with its cancel button, and the play button that installs, starts and closes the game.

import { launcherApi } from "./api.js";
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
import { refreshSnapshot } from "./snapshot.js";
import { updateSettings } from "./settingsSave.js";
import { isAdmin, state, subscribe } from "./store.js";
import { launchGame } from "./tasks.js";
import { showToast } from "./toast.js";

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
function renderServerSelect() {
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
function showProgress(event) {
  const view = progressView(event, state.snapshot?.ready === true);
  if (view.title !== null) setText("p-title", view.title);
  if (view.detail !== null) setText("p-detail", view.detail);
  setText("p-percent", view.percent);
  byId("p-bar").parentElement.classList.toggle("indeterminate", view.indeterminate);
  if (view.width !== null) byId("p-bar").style.width = view.width;
}

/** Draws the whole dock from the state. */
function renderDock() {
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
  play.classList.toggle("long-label", look.label.length > 7);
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
}

async function pressPlay() {
  // Until the first snapshot it is not known whether the game is installed, nor where to play.
  if (!state.snapshot && !state.running && !state.busy) return;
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

/** Binds the dock's controls once, when the script loads. */
export function bindDock() {
  byId("server-select").addEventListener("change", (event) => chooseServer(event.target.value));
  byId("ds-copy").addEventListener("click", () => copyAddress());
  byId("play").addEventListener("click", () => pressPlay());
  byId("cancel").addEventListener("click", () => {
    launcherApi.cancelTask().catch(() => {});
    setText("p-detail", "Отменяю…");
  });
  subscribe(["snapshot", "settings"], renderServerSelect);
  subscribe(["snapshot", "settings", "busy", "running", "launching"], renderDock);
  // A step report shows while its task runs; the dock at rest draws its own bar.
  subscribe(["progress"], () => {
    if (state.busy) showProgress(state.progress);
  });
  renderDock();
}
