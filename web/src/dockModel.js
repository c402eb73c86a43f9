// What the play dock shows, worked out from the page's state. Pure: no DOM, no bridge, so
// every state of the dock can be checked under node.

/** A server on this computer: "127.x…", or "localhost" alone or with a port. */
export function isLocalAddress(address) {
  const text = String(address ?? "");
  return text.startsWith("127.") || text === "localhost" || text.startsWith("localhost:");
}

/** The selector's value of a server: its id, or its address when it has none. */
export function serverValue(server) {
  return server?.id ? String(server.id) : String(server?.address ?? "");
}

/** The catalogue servers of a snapshot, in catalogue order. */
export function catalogueServers(snapshot) {
  const servers = snapshot?.brand?.servers;
  return Array.isArray(servers) ? servers.filter((s) => s && typeof s === "object") : [];
}

/** The chosen server: by id, then by address, then the first one not on this computer,
 *  then the first one; null without servers. */
export function selectedServer(servers, settings) {
  const id = settings?.selected_server_id;
  if (id) {
    const byId = servers.find((s) => s.id === id);
    if (byId) return byId;
  }
  const address = settings?.selected_server;
  const byAddress = servers.find((s) => s.address === address);
  if (byAddress) return byAddress;
  return servers.find((s) => !isLocalAddress(s.address)) ?? servers[0] ?? null;
}

export const isDisabled = (server) => server?.enabled === false;

/** The dock's resting title and detail, when no task runs. */
export function idleDockText({ snapshot, running, server }) {
  if (running) return ["Вы в игре", "Приятной игры!"];
  if (!snapshot) return ["Загрузка…", ""];
  if (isDisabled(server)) return ["Сервер отключён", server.description || "Этот режим пока недоступен"];
  if (!snapshot.current) return ["Нужна установка", "Нажмите «Установить» — всё скачается и настроится само"];
  if (!snapshot.ready) return ["Нужна подготовка", "Файлы игры докачаются перед запуском"];
  return ["Готово к игре", ""];
}

/**
 * The play button: label, subtitle (null when hidden) and look. A disabled server's button
 * only looks disabled (`blocked`): a press still tells the player why nothing starts. Before
 * the first snapshot nothing is known of the game or the servers: the button waits, blocked.
 */
export function playButton({ snapshot, running, busy, server }) {
  const off = isDisabled(server);
  const look = { blocked: off && !running && !busy, busy, running };
  if (running) return { ...look, label: "Закрыть", sub: "Выйти из игры" };
  if (busy) return { ...look, label: "Подождите", sub: "Идёт установка" };
  if (!snapshot) return { ...look, blocked: true, label: "Подождите", sub: null };
  if (off) return { ...look, label: "Отключён", sub: null };
  if (!snapshot?.current || !snapshot.ready) return { ...look, label: "Установить", sub: null };
  return { ...look, label: "Играть", sub: null };
}

/** The sidebar footer: launcher version, then the client and version of the chosen server. */
export function versionFooter(snapshot, server) {
  const client = server?.client === "horizon" ? "Minecraft Rust" : "Minecraft Java";
  const version = server?.version || snapshot?.current?.minecraft || "1.21.1";
  return `v${snapshot?.app_version ?? ""} · ${client} ${version}`;
}

/** The progress bar for a step report, or for none (then full when the game is ready). */
export function progressView(event, ready) {
  if (!event) return { title: null, detail: null, percent: "", width: ready ? "100%" : "0%", indeterminate: false };
  const title = String(event.title ?? "");
  const detail = String(event.detail ?? "");
  const fraction = event.fraction;
  if (fraction === null || fraction === undefined || !Number.isFinite(Number(fraction))) {
    return { title, detail, percent: "", width: null, indeterminate: true };
  }
  const share = Math.min(1, Math.max(0, Number(fraction)));
  return { title, detail, percent: `${Math.floor(share * 100)}%`, width: `${(share * 100).toFixed(1)}%`, indeterminate: false };
}

/** The selector's tooltip. */
export function selectorTitle(server) {
  return server ? `${server.description ?? ""} · ${server.address ?? ""}` : "Нет доступных серверов";
}

/** The picture beside the selector. */
export function serverImage(server) {
  if (server?.image) return String(server.image);
  return server && !isLocalAddress(server.address) ? "/north-swords.svg" : "/logo.png";
}

/** The text under the selector for a ping answer. */
export function pingView(answer) {
  if (answer?.online === true) {
    return { on: true, text: "Онлайн", meta: `${answer.players ?? 0} / ${answer.max_players ?? 0} · ${answer.ping_ms ?? 0} мс` };
  }
  return { on: false, text: "Выключен", meta: "" };
}
