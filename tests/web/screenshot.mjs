// Takes a picture of the built page at the window's size: node screenshot.mjs out.png [page] [mode]
// Modes: "ready" (a signed-in player with an installed game), "setup" (the first setup with
// its progress in the dock), "game" (the game runs), "closed" (a disabled server is chosen), "welcome" and "register" (a signed-out
// player), "native-now" (every command answers as the native side does before its bodies exist),
// "server" (an administrator build whose local server runs with players and console lines;
// a fourth argument names the panel's tab),
// "admin" (an administrator build: the settings page's developer card), "journal" (launcher and
// game lines in the journal), "news" (a signed-in player with the news of a report), "flat" (the same without WebGL).

import { closeBrowser, javaBuild, newsReport, openPage, snapshotOf, startServer } from "./support.mjs";

const [out = "page.png", pageName = "home", mode = "ready"] = process.argv.slice(2);
const installed = mode !== "setup";
const snapshot = snapshotOf({ admin: mode === "server" || mode === "admin", current: installed ? javaBuild : null, ready: installed, links: [{ title: "Сайт", url: "https://cubrel.ru" }, { title: "Discord", url: "https://discord.gg/cubrel" }] });
snapshot.brand.servers.push({ id: "rust", client: "horizon", version: "26.3", enabled: false, image: "", name: "Раст", address: "rust.cubrel.ru", description: "Откроется позже" });
if (mode === "game") snapshot.running = true;
if (mode === "closed") snapshot.settings = { ...snapshot.settings, selected_server_id: "rust", selected_server: "rust.cubrel.ru" };
const signedOut = mode === "welcome" || mode === "register";
const answers =
  mode === "native-now"
    ? {}
    : {
        snapshot: { ok: snapshot },
        get_profile: { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } },
        app_update_check: { ok: null },
        check_updates: mode === "news" || mode === "flat" ? { ok: newsReport() } : { hold: true },
        account_restore: { ok: signedOut ? null : { id: 7, nickname: "Steve_42" } },
        save_settings: { ok: { ...snapshot.settings, nickname: "Steve_42", onboarding_done: true } },
        check_source: {
          ok: mode === "admin"
            ? { found: true, label: "Локальная сборка · 15.03.2026", path: "/home/player/game-source/horizon-macos-x64.zip", error: "", update: true }
            : { found: false, label: "", path: "", error: "", update: false },
        },
        disk_usage: { ok: { versions: 1288490188, minecraft: 734003200, game: 48234496 } },
        ping_server: { ok: { online: true, players: 14, max_players: 100, motd: "", version: "1.21.1", ping_ms: 38, sample: [] } },
        start_setup: { ok: null },
        server_config: { ok: { port: 25565, motd: "Cubrel — тестовый сервер", max_players: 20, game_mode: "survival", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: true } },
        server_status: { ok: { phase: "running", players: ["Steve_42", "Alex"], uptime_secs: 754, port: 25565, addresses: ["127.0.0.1:25565", "192.168.1.20:25565"], last_exit: null } },
        server_inventory: { ok: { directory: "/home/player/.local/share/Cubrel/server", entries: [{ name: "server.properties", kind: "file", size: 1210 }, { name: "world", kind: "folder", size: 4096 }] } },
        server_archives: { ok: [{ name: "cubrel-local-1765843200000000000.zip", size: 48234496, sha256: "" }] },
      };
const server = await startServer();
const session = await openPage(server, { answers, background3d: mode !== "flat", viewers3d: true });
const { page } = session;
await session.waitForCalls((calls) => calls.some((c) => c.name === "account_restore"), "account check");
await page.waitForTimeout(300);
if (pageName !== "home") await page.click(`.nav [data-page="${pageName}"]`);
if (mode === "setup") {
  await page.evaluate(() =>
    window.__fake.emit("progress", {
      stage: "assets",
      title: "Ресурсы игры",
      detail: "1210 из 3400 файлов · 112 МБ / 318 МБ · 8.4 МБ/с",
      fraction: 0.352,
    }),
  );
} else if (mode === "game") {
  await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null }));
} else if (mode === "server") {
  const tab = process.argv[5] ?? "overview";
  await page.evaluate(() => {
    const lines = [
      "[12:00:00] [Server thread/INFO]: Starting minecraft server version 1.21.1",
      "[12:00:02] [Server thread/WARN]: Can't keep up! Is the server overloaded?",
      "[12:00:03] [Server thread/ERROR]: Failed to load a chunk at 12, -4",
      '[12:00:04] [Server thread/INFO]: Done (4.2s)! For help, type "help"',
      "[12:00:09] [Server thread/INFO]: Steve_42 joined the game",
    ];
    for (const line of lines) window.__fake.emit("server-log", { line });
  });
  if (tab !== "overview") await page.click(`[data-server-tab="${tab}"]`);
} else if (mode === "journal") {
  await page.evaluate(() => {
    const lines = [
      ["launcher", "Проверяю установку Minecraft Java 1.21.1"],
      ["launcher", "Скачиваю 3400 файлов ресурсов (318 МБ)"],
      ["launcher", "Ошибка: https://resources.download.minecraft.net/ab/ab12: тайм-аут"],
      ["launcher", "Всё готово"],
      ["game", "[12:01:02] [main/INFO]: Setting user: Steve_42"],
      ["game", "[12:01:04] [Render thread/WARN]: Missing sound for event: minecraft:item.goat_horn.play"],
      ["game", "[12:01:09] [Render thread/INFO]: Connecting to north.cubrel.ru, 25565"],
      ["game", "[12:05:40] [Render thread/ERROR]: Failed to load texture: minecraft:textures/x.png"],
    ];
    for (const [source, line] of lines) window.__fake.emit("log", { source, line });
  });
} else if (mode === "register") {
  await page.click("#welcome-register");
  await page.fill("#account-nick", "Steve_42");
  await page.fill("#account-password", "1234567");
  await page.fill("#account-repeat", "1234567");
  await page.click("#account-submit");
}
await page.waitForTimeout(600);
if (mode === "admin") {
  // The developer card is the last one: scroll to it, without the boot's toasts over it.
  await page.evaluate(() => {
    document.querySelector(".page.active").scrollTop = 1e6;
    document.getElementById("toasts").replaceChildren();
  });
}
await page.screenshot({ path: out });
if (session.problems.length) console.error(session.problems.join("\n"));
await session.close();
await closeBrowser();
await server.close();
