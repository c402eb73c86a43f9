// The launcher's tasks as the page drives them: the setup (installation or its repair), the
// game's launch and its end. The state they set is drawn by the dock; the step reports of
// a running task are kept as `progress`.

import { openSignIn } from "./account.js";
import { launcherApi } from "./api.js";
import { refreshSnapshot } from "./snapshot.js";
import { set, state } from "./store.js";
import { showToast } from "./toast.js";
import { errorText } from "./util.js";

const showJournal = () => set({ currentPage: "console" });

// While a launcher update is pending nothing starts: its dialog is open whenever nothing
// runs, so the request only leaves it there.
const updatePending = () => Boolean(state.pendingUpdate);

/** Starts the installation (or its repair with forcePrepare) for an optional client. */
export async function runSetup(forcePrepare, client) {
  if (updatePending() || state.busy) return;
  set({ busy: true, progress: { stage: "start", title: "Подготовка", detail: "Проверяю установку…", fraction: null } });
  try {
    await launcherApi.startSetup(forcePrepare, client);
  } catch (error) {
    failedStart(error);
  }
}

function failedStart(error, title = "Не запустилось") {
  set({ launching: false, busy: false });
  showToast(title, errorText(error), "error");
}

/** Starts the game (joining quick when given), or closes it while it runs. */
export async function launchGame(quick) {
  if (state.running) {
    launcherApi.stopGame().catch(() => {});
    return;
  }
  if (updatePending() || state.busy || state.accountPending) return;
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
  set({ busy: true, launching: true, progress: { stage: "start", title: "Запуск", detail: "Проверяю файлы…", fraction: null } });
  try {
    await launcherApi.play(quick);
  } catch (error) {
    failedStart(error, failTitle);
  }
}

/** "progress": a task runs, and this is its step. */
export function onProgress(event) {
  set(state.busy ? { progress: event ?? null } : { busy: true, progress: event ?? null });
}

/** "task-done": the task is over; the snapshot is asked for again. */
export function onTaskDone(event) {
  set(event?.kind === "play" ? { busy: false, launching: false } : { busy: false });
  refreshSnapshot();
  if (event?.ok) {
    if (event.kind === "setup") showToast("Всё готово", "Игра установлена — можно играть", "ok");
    return;
  }
  // The kind decides: the sentence is only shown.
  if (event?.error_kind === "cancelled") {
    showToast("Отменено", "Начатое докачается при следующем запуске");
    return;
  }
  const title = event?.kind === "play" ? "Игра не запустилась" : "Установка не удалась";
  showToast(title, errorText(event?.error ?? ""), "error", [["Журнал", showJournal]]);
}

/** "game-state": the game started or ended; an end with a code is reported. */
export function onGameState(event) {
  set({ running: event?.running === true, launching: false });
  if (state.running) return;
  refreshSnapshot();
  const code = event?.code;
  if (code === 0 || code === null || code === undefined) return;
  const actions = [["Журнал", showJournal]];
  if (event.crash_report) {
    const path = String(event.crash_report);
    actions.push(["Отчёт о сбое", () => launcherApi.openFile(path).catch((error) => showToast("Не открыть", errorText(error), "error"))]);
  }
  showToast(String(event.reason ?? ""), `Код выхода ${code}`, "error", actions);
}
