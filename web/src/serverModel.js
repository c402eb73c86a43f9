// What the local server panel shows and sends, worked out from the native answers. Pure: no
// DOM, no bridge, so every rule runs under node too.

export const serverPhaseLabels = {
  stopped: "Выключен",
  starting: "Запускается…",
  running: "Работает",
  stopping: "Останавливается…",
};

const PHASES = Object.keys(serverPhaseLabels);

/** A status record as the page keeps it, or null when the payload is not one: a phase of
 *  the four, player names as texts, whole numbers where numbers belong. */
export function readServerStatus(payload) {
  if (!payload || typeof payload !== "object" || !PHASES.includes(payload.phase)) return null;
  const count = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : 0);
  const texts = (list) => (Array.isArray(list) ? list.filter((item) => typeof item === "string") : []);
  return {
    phase: payload.phase,
    players: texts(payload.players),
    uptime_secs: count(payload.uptime_secs),
    port: count(payload.port),
    addresses: texts(payload.addresses),
    last_exit: Number.isSafeInteger(payload.last_exit) ? payload.last_exit : null,
    last_killed: payload.last_killed === true,
  };
}

/** A name the server's console rule accepts: ASCII letters, digits and "_", nothing else.
 *  Only such a name goes into a console command, so a name can never add words to one. */
export function isPlayerName(name) {
  return typeof name === "string" && /^[A-Za-z0-9_]+$/.test(name);
}

/** The console command of a player button ("op" or "kick"), or null for a name that fails
 *  the rule. */
export function playerCommand(action, name) {
  if ((action !== "op" && action !== "kick") || !isPlayerName(name)) return null;
  return `${action} ${name}`;
}

/** The toast a phase change deserves: [title, text, kind], or null. Only an exit code of 0
 *  says the world was saved; a run ended by a signal (the launcher's kill after a stop that
 *  did not finish in time, or a crash) may have lost it. */
export function phaseChangeToast(previous, status) {
  const before = previous?.phase;
  if (status.phase === "running" && before !== "running") {
    return ["Сервер запущен", `Адрес: ${status.addresses[0] ?? `127.0.0.1:${status.port}`}`, "ok"];
  }
  if (status.phase === "stopped" && previous && before !== "stopped") {
    const code = status.last_exit;
    if (code === 0) return ["Сервер остановлен", "Мир сохранён", "info"];
    if (code !== null) return ["Сервер упал", `Код выхода ${code} — смотрите консоль`, "error"];
    if (status.last_killed) return ["Сервер завершён принудительно", "Он не остановился вовремя — мир мог не сохраниться", "error"];
    return ["Сервер упал", "Завершён без кода выхода — мир мог не сохраниться", "error"];
  }
  return null;
}

/** The panel's head, stats and gates for a status (null when none came yet), while an
 *  archive is being made and while a start or stop the toggle sent has not answered. */
export function statusView(status, config, { archiving = false, toggling = false } = {}) {
  const phase = status?.phase ?? "stopped";
  const stopped = phase === "stopped";
  const port = status?.port || config?.port || 25565;
  return {
    phaseClass: `phase ${phase}`,
    phaseLabel: serverPhaseLabels[phase],
    toggleLabel: stopped ? "Запустить" : "Остановить",
    toggleDisabled: !status || phase === "stopping" || toggling,
    togglePrimary: stopped,
    players: `${status ? status.players.length : 0} / ${config ? config.max_players : "—"}`,
    uptime: stopped || !status ? "—" : null, // null: the caller formats the uptime
    address: status?.addresses[0] ?? `127.0.0.1:${port}`,
    lan: status?.addresses[1] ?? "нет сети",
    workspace: phase === "running" ? "Стенд работает" : serverPhaseLabels[phase],
    live: phase === "running",
    joinEnabled: phase === "running",
    archiveEnabled: Boolean(status) && stopped && !archiving,
    archiveHint: stopped
      ? "Сервер остановлен. Можно создать целый снимок мира."
      : "Остановите сервер, чтобы сохранить мир перед архивированием.",
    emptyPlayers: phase === "running" ? "Никого. Нажмите «Играть» — и зайдите сами." : "Сервер выключен",
  };
}

const GAME_MODES = ["survival", "creative", "adventure", "spectator"];
const DIFFICULTIES = ["peaceful", "easy", "normal", "hard"];
export const PORT_PROBLEM = "Порт сервера: от 1024 до 65535";

/** A number field: its default when empty or 0, else the whole number; NaN when it is not one. */
function wholeNumber(text, fallback) {
  const trimmed = String(text ?? "").trim();
  if (trimmed === "") return fallback;
  const value = Number(trimmed);
  if (!Number.isInteger(value)) return Number.NaN;
  return value === 0 ? fallback : value;
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

/**
 * The settings form read back as the `config` argument of `server_save_config`, or
 * {problem} when a number cannot reach the native side at all (its own checks then answer
 * in English). Ports from 1 to 1023 are sent: the native side refuses them in its words.
 */
export function configFromForm(fields) {
  const port = wholeNumber(fields.port, 25565);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { problem: PORT_PROBLEM };
  const players = wholeNumber(fields.max, 20);
  const view = wholeNumber(fields.view, 10);
  return {
    config: {
      port,
      motd: [...String(fields.motd ?? "")].slice(0, 120).join(""),
      max_players: Number.isInteger(players) ? clamp(players, 1, 1000) : 20,
      game_mode: String(fields.mode ?? ""),
      difficulty: String(fields.diff ?? ""),
      seed: [...String(fields.seed ?? "")].slice(0, 64).join(""),
      view_distance: Number.isInteger(view) ? clamp(view, 3, 32) : 10,
      pvp: fields.pvp === true,
      allow_flight: fields.flight === true,
      eula: fields.eula === true,
    },
  };
}

/** The form's fields for a stored configuration. */
export function formFromConfig(config) {
  return {
    port: String(config?.port ?? 25565),
    max: String(config?.max_players ?? 20),
    motd: String(config?.motd ?? ""),
    mode: GAME_MODES.includes(config?.game_mode) ? config.game_mode : String(config?.game_mode ?? "survival"),
    diff: DIFFICULTIES.includes(config?.difficulty) ? config.difficulty : String(config?.difficulty ?? "normal"),
    seed: String(config?.seed ?? ""),
    view: String(config?.view_distance ?? 10),
    pvp: config?.pvp === true,
    flight: config?.allow_flight === true,
    eula: config?.eula === true,
  };
}

/** A console line's level: "err" for the whole words error, exception or panic, else
 *  "warn" for a word that begins with warn, else "info". */
export function logLevel(line) {
  const lower = String(line).toLowerCase();
  if (/\b(?:error|exception|panic)\b/.test(lower)) return "err";
  if (/\bwarn/.test(lower)) return "warn";
  return "info";
}

/** Whether a line of a level passes the level choice ("all", "warn" or "err"). */
export function levelShown(choice, level) {
  return choice === "all" || choice === level || (choice === "warn" && level === "err");
}

/** A typed console line as sent: trimmed, without one leading "/". */
export function typedCommand(text) {
  const line = String(text ?? "").trim();
  return line.startsWith("/") ? line.slice(1) : line;
}

/** The command history's step: the entry to show and the new position for ArrowUp ("up")
 *  or ArrowDown ("down"); null when nothing changes. */
export function historyStep(history, position, direction) {
  if (direction === "up") {
    if (position + 1 >= history.length) return null;
    return { position: position + 1, text: history[position + 1] };
  }
  if (position < 0) return null;
  const next = position - 1;
  return { position: next, text: next < 0 ? "" : history[next] };
}
