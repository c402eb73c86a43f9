// The settings page: every control drawn from the page's settings copy and saved at once,
// the disk usage, repair and reinstall of a client, and the developer card of an
// administrator build with the build source and the native pickers.

import { launcherApi, openDialog } from "./api.js";
import { showOnDemand } from "./dialogs.js";
import { h, byId, setText } from "./dom.js";
import {
  CUSTOM,
  HEIGHT_RANGE,
  WIDTH_RANGE,
  rangeFill,
  renderDistance,
  renderDistanceLabel,
  resolutionChoice,
  resolutionSize,
  sizeField,
  sourceStatusView,
  usageBoxes,
} from "./settingsModel.js";
import { updateSettings } from "./settingsSave.js";
import { refreshSnapshot } from "./snapshot.js";
import { isAdmin, state, subscribe } from "./store.js";
import { runSetup } from "./tasks.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

const REINSTALL_QUESTION = "Удалить установленную игру и поставить заново? Миры, скин и настройки останутся.";

// "Свой…" was picked and no size typed yet: the fields stay open although the stored size
// still matches an option.
let customChosen = false;
// The player picked a client in "Файлы игры"; until then it follows the chosen server.
let clientChosen = false;
// The fields the player is changing: typed into or dragged, and not yet committed by their
// change event. A redraw from the copy (a save's or a snapshot's answer) leaves them be.
const editing = new Set();
const EDITABLE = ["set-width", "set-height", "set-rd", "set-jobs", "set-local", "set-mcdir", "set-args"];

function setValue(id, value) {
  const node = byId(id);
  if (node && !editing.has(id)) node.value = String(value);
}

function setChecked(id, checked) {
  const node = byId(id);
  if (node) node.checked = Boolean(checked);
}

/** The label and fill of a range control for a value; the control itself is set to the
 *  value only when `place` says so: while it is dragged it keeps the player's position. */
function drawRange(id, labelId, value, label, place) {
  const input = byId(id);
  if (!input || (place && editing.has(id))) return;
  if (place) input.value = String(value);
  input.style.setProperty("--fill", rangeFill(value, Number(input.min), Number(input.max)));
  setText(labelId, label);
}

/** 1 is shown and stored as 2, but a control standing at 1 stays there, so that the next
 *  step down (an arrow key) reaches 0. */
function drawRenderDistance(value, place) {
  const input = byId("set-rd");
  const shown = renderDistance(value);
  const stands = input && renderDistance(input.value) === shown;
  drawRange("set-rd", "rd-value", shown, renderDistanceLabel(value), place && !stands);
}

function drawJobs(value, place) {
  drawRange("set-jobs", "jobs-value", value, String(value), place);
}

/** The client of the chosen server, as the snapshot's catalogue has it. */
function selectedClient() {
  const settings = state.settings;
  const servers = state.snapshot?.brand?.servers ?? [];
  const server = servers.find((s) => s?.id === settings?.selected_server_id);
  return server?.client === "horizon" ? "horizon" : "java";
}

/** Draws every control from the settings copy. */
function renderSettings() {
  const s = state.settings;
  const nick = byId("set-nickname");
  if (nick) {
    nick.value = String(state.account?.nickname ?? "");
    nick.readOnly = true;
    nick.disabled = true;
  }
  if (!s) return;
  const choice = customChosen ? CUSTOM : resolutionChoice(s.width, s.height);
  setValue("set-resolution", choice);
  const custom = byId("custom-res");
  if (custom) custom.hidden = choice !== CUSTOM;
  // WebKit writes a number field's value in the page's language as it is set, which loads
  // ICU's number formats (about 1 MiB): the size fields are filled only while they show.
  if (choice === CUSTOM) {
    setValue("set-width", s.width);
    setValue("set-height", s.height);
  }
  setChecked("set-fullscreen", s.fullscreen);
  drawRenderDistance(s.render_distance, true);
  setChecked("set-hide", s.hide_on_launch);
  drawJobs(s.download_jobs, true);
  for (const button of document.querySelectorAll("#set-source [data-mode]")) {
    const active = button.dataset.mode === s.source_mode;
    button.classList.toggle("active", active);
    button.setAttribute("aria-pressed", String(active));
  }
  const localField = byId("local-source-field");
  if (localField) localField.hidden = s.source_mode !== "local";
  setValue("set-local", s.local_source);
  setValue("set-mcdir", s.minecraft_dir);
  setValue("set-args", s.extra_args);
  if (!clientChosen) setValue("files-client", selectedClient());
}

/** The three size boxes of the game's files; a failure leaves the box as it was. */
async function renderDiskUsage() {
  let usage;
  try {
    usage = await launcherApi.diskUsage();
  } catch {
    return;
  }
  byId("usage")?.replaceChildren(
    ...usageBoxes(usage).map(({ label, size }) =>
      h("div", { className: "usage-box" }, h("b", { className: "pixel" }, size), h("span", { className: "muted" }, label)),
    ),
  );
}

// Raised at every status check: an answer is drawn only while its check is the last asked.
let sourceCheck = 0;

/** Asks where the next Horizon build comes from and shows it; answers check_source's answer,
 *  or null when it failed. */
async function refreshSourceStatus() {
  const asked = ++sourceCheck;
  const line = byId("source-status");
  if (line) {
    line.className = "source-status";
    line.textContent = "Ищу сборку…";
  }
  let answer = null;
  let view;
  try {
    answer = await launcherApi.checkSource();
    view = sourceStatusView(answer);
  } catch (error) {
    view = { className: "bad", title: errorText(error), path: "" };
  }
  if (line && asked === sourceCheck) {
    line.className = `source-status ${view.className}`;
    line.replaceChildren(view.title, ...(view.path ? [h("br"), view.path] : []));
  }
  return answer;
}

async function checkBuild() {
  const answer = await refreshSourceStatus();
  if (!answer?.found) return;
  if (answer.update) {
    showToast("Есть новая сборка", String(answer.label ?? ""), "ok", [["Установить", () => runSetup(false)]]);
  } else {
    showToast("Обновлений нет", "Стоит последняя сборка");
  }
}

/** A modal question of the page with OK and Cancel; resolves true on OK. */
function confirmDialog(text) {
  return new Promise((resolve) => {
    let answer = false;
    const ok = h("button", { type: "button", className: "btn primary" }, "ОК");
    const cancel = h("button", { type: "button", className: "btn ghost" }, "Отмена");
    const dialog = h(
      "dialog",
      { className: "account-dialog confirm-dialog", "aria-label": "Подтверждение" },
      h("p", { className: "confirm-text" }, text),
      h("div", { className: "dialog-actions" }, cancel, ok),
    );
    ok.addEventListener("click", () => {
      answer = true;
      dialog.close();
    });
    cancel.addEventListener("click", () => dialog.close());
    dialog.addEventListener("close", () => resolve(answer), { once: true });
    showOnDemand(dialog);
    cancel.focus();
  });
}

function chosenClient() {
  return byId("files-client")?.value === "horizon" ? "horizon" : "java";
}

async function reinstallClient() {
  const client = chosenClient();
  if (!(await confirmDialog(REINSTALL_QUESTION))) return;
  try {
    await launcherApi.reinstall(client);
  } catch (error) {
    showToast("Не получилось", errorText(error), "error");
    return;
  }
  showToast("Игра удалена", "Ставлю заново…");
  await refreshSnapshot();
  runSetup(false, client);
}

async function pick(options, key) {
  let path;
  try {
    path = await openDialog(options);
  } catch (error) {
    showToast("Окно выбора не открылось", errorText(error), "error");
    return false;
  }
  if (typeof path !== "string" || !path) return false;
  await updateSettings({ [key]: path });
  return true;
}

async function saveSource(patch) {
  await updateSettings(patch);
  await refreshSourceStatus();
}

function onSizeChoice(choice) {
  if (choice === CUSTOM) {
    customChosen = true;
    renderSettings();
    return;
  }
  customChosen = false;
  updateSettings(resolutionSize(choice));
}

function onSizeTyped() {
  customChosen = false;
  updateSettings({
    width: sizeField(byId("set-width").value, 1280, WIDTH_RANGE),
    height: sizeField(byId("set-height").value, 720, HEIGHT_RANGE),
  });
}

/** Binds the settings page's controls once, when the script loads. */
export function bindSettings() {
  const on = (id, event, fn) => byId(id)?.addEventListener(event, fn);
  for (const id of EDITABLE) {
    on(id, "input", () => editing.add(id));
    on(id, "change", () => editing.delete(id));
    // Left without a change: it shows the copy again, which may have moved meanwhile.
    on(id, "blur", () => {
      if (editing.delete(id)) renderSettings();
    });
  }
  on("set-resolution", "change", (e) => onSizeChoice(e.target.value));
  on("set-width", "change", onSizeTyped);
  on("set-height", "change", onSizeTyped);
  on("set-fullscreen", "change", (e) => updateSettings({ fullscreen: e.target.checked }));
  on("set-rd", "input", (e) => drawRenderDistance(e.target.value, false));
  on("set-rd", "change", (e) => updateSettings({ render_distance: renderDistance(e.target.value) }));
  on("set-hide", "change", (e) => updateSettings({ hide_on_launch: e.target.checked }));
  on("set-jobs", "input", (e) => drawJobs(e.target.value, false));
  on("set-jobs", "change", (e) => updateSettings({ download_jobs: Number(e.target.value) }));
  for (const button of document.querySelectorAll("#set-source [data-mode]")) {
    button.addEventListener("click", () => saveSource({ source_mode: button.dataset.mode }));
  }
  on("set-local", "change", (e) => saveSource({ local_source: e.target.value }));
  on("set-mcdir", "change", (e) => updateSettings({ minecraft_dir: e.target.value }));
  on("set-args", "change", (e) => updateSettings({ extra_args: e.target.value }));
  on("pick-folder", "click", async () => {
    if (await pick({ directory: true, title: "Папка со сборкой игры" }, "local_source")) await refreshSourceStatus();
  });
  on("pick-zip", "click", async () => {
    const options = { directory: false, title: "Архив сборки", filters: [{ name: "Архив", extensions: ["zip"] }] };
    if (await pick(options, "local_source")) await refreshSourceStatus();
  });
  on("pick-mcdir", "click", () => pick({ directory: true, title: "Папка Minecraft (.minecraft)" }, "minecraft_dir"));
  on("check-update", "click", () => checkBuild());
  on("files-client", "change", () => {
    clientChosen = true;
  });
  on("repair", "click", () => runSetup(true, chosenClient()));
  on("reinstall", "click", () => reinstallClient());
  // The nickname field shows the signed-in account's name.
  subscribe(["settings", "account"], renderSettings);
  subscribe(["currentPage"], ({ currentPage }) => {
    if (currentPage !== "settings") return;
    renderDiskUsage();
    if (isAdmin()) refreshSourceStatus();
  });
  renderSettings();
}
