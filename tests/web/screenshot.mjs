// Takes a picture of the built page at the window's size: node screenshot.mjs out.png [page] [mode]
// Modes: "ready" (a signed-in player with an installed game), "setup" (the first setup with
// its progress in the dock), "game" (the game runs), "closed" (a disabled server is chosen), "welcome" and "register" (a signed-out
// player), "native-now" (every command answers as the native side does before its bodies exist),
// "news" (a signed-in player with the news of a report), "flat" (the same without WebGL).

import { closeBrowser, javaBuild, newsReport, openPage, snapshotOf, startServer } from "./support.mjs";

const [out = "page.png", pageName = "home", mode = "ready"] = process.argv.slice(2);
const installed = mode !== "setup";
const snapshot = snapshotOf({ current: installed ? javaBuild : null, ready: installed, links: [{ title: "Сайт", url: "https://cubrel.ru" }, { title: "Discord", url: "https://discord.gg/cubrel" }] });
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
        check_source: { ok: { found: false, label: "", path: "", error: "", update: false } },
        ping_server: { ok: { online: true, players: 14, max_players: 100, motd: "", version: "1.21.1", ping_ms: 38, sample: [] } },
        start_setup: { ok: null },
      };
const server = await startServer();
const session = await openPage(server, { answers, background3d: mode !== "flat" });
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
} else if (mode === "register") {
  await page.click("#welcome-register");
  await page.fill("#account-nick", "Steve_42");
  await page.fill("#account-password", "1234567");
  await page.fill("#account-repeat", "1234567");
  await page.click("#account-submit");
}
await page.waitForTimeout(600);
await page.screenshot({ path: out });
if (session.problems.length) console.error(session.problems.join("\n"));
await session.close();
await closeBrowser();
await server.close();
