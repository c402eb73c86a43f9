// The page's only way to the native side: the bridge object that the shell injects as
// window.cubrel before this script runs. Every call answers a promise; a native failure
// rejects it with an Error of the command's own sentence, its `kind` the error's kind.

const NO_BRIDGE = "Лаунчер недоступен: страница открыта вне приложения";

function bridge() {
  const b = globalThis.window?.cubrel;
  return b && typeof b.invoke === "function" ? b : null;
}

/** Whether the page runs inside the application shell. */
export function insideShell() {
  return bridge() !== null;
}

/** "macos" on a Mac, "linux" here; empty outside the shell. */
export function platform() {
  return bridge()?.platform ?? "";
}

function settle(call) {
  try {
    return Promise.resolve(call());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** False when the shell reports that no GPU renders WebGL here (it would be Mesa's software
 *  renderer); true, or unknown outside the shell, otherwise. */
export function hasGpu() {
  return bridge()?.gpu !== false;
}

/** Sends one command with one argument object. */
export function invoke(name, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return settle(() => b.invoke(name, args));
}

/** One operation on the page's own window: "minimize", "toggle_maximize", "close", "show",
 *  "set_focus" or "start_dragging". */
export function windowOp(op) {
  const b = bridge();
  if (!b || typeof b.window !== "function") return Promise.reject(NO_BRIDGE);
  return settle(() => b.window(op));
}

/** Listens to a native event; resolves once the listener is registered, with the function
 *  that stops it. */
export function listen(event, handler) {
  const b = bridge();
  if (!b || typeof b.listen !== "function") return Promise.resolve(() => {});
  return settle(() => b.listen(event, handler)).then((stop) => (typeof stop === "function" ? stop : () => {}));
}

/** The shell's folder or file picker: the chosen path, or null when cancelled. */
export function openDialog(options) {
  const b = bridge();
  if (!b || typeof b.openDialog !== "function") return Promise.reject(NO_BRIDGE);
  return settle(() => b.openDialog(options));
}

/** One method per command the page sends. */
export const launcherApi = {
  snapshot: () => invoke("snapshot"),
  checkSource: () => invoke("check_source"),
  saveSettings: (settings) => invoke("save_settings", { settings }),
  startSetup: (forcePrepare, client) =>
    invoke("start_setup", client ? { forcePrepare: Boolean(forcePrepare), client } : { forcePrepare: Boolean(forcePrepare) }),
  play: (quick) => invoke("play", { quick: quick ?? null }),
  cancelTask: () => invoke("cancel_task"),
  stopGame: () => invoke("stop_game"),
  getProfile: () => invoke("get_profile"),
  saveProfile: (data, capePreview) => invoke("save_profile", { data, capePreview: capePreview ?? null }),
  pingServer: (address) => invoke("ping_server", { address }),
  checkUpdates: () => invoke("check_updates"),
  serverStatus: () => invoke("server_status"),
  serverConfig: () => invoke("server_config"),
  serverSaveConfig: (config) => invoke("server_save_config", { config }),
  serverStart: () => invoke("server_start"),
  serverStop: () => invoke("server_stop"),
  serverCommand: (line) => invoke("server_command", { line }),
  serverInventory: () => invoke("server_inventory"),
  serverArchives: () => invoke("server_archives"),
  serverArchive: () => invoke("server_archive"),
  openFolder: (which) => invoke("open_folder", { which }),
  openFile: (path) => invoke("open_file", { path }),
  openUrl: (url) => invoke("open_url", { url }),
  reinstall: (client) => invoke("reinstall", { client }),
  diskUsage: () => invoke("disk_usage"),
  accountRestore: () => invoke("account_restore"),
  accountAuth: (action, nickname, password) => invoke("account_auth", { action, nickname, password }),
  accountChangeNickname: (nickname, password) => invoke("account_change_nickname", { nickname, password }),
  appUpdateCheck: () => invoke("app_update_check"),
  appUpdateInstall: () => invoke("app_update_install"),
  startContentWatch: () => invoke("start_content_watch"),
};
