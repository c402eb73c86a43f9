// The play dock in headless Chromium with a fake bridge: its look in every state, a play
// request from the press to its end, the game's run and exit, the server choice and ping.

import assert from "node:assert/strict";
import { test } from "node:test";
import { javaBuild, pageSuite, signedInAnswers, snapshotOf } from "./support.mjs";

const NORTH = { id: "north-1", client: "java", version: "1.21.1", enabled: true, image: "", name: "Север", address: "north.cubrel.ru", description: "Анархия" };
const CLOSED = { id: "closed", client: "horizon", version: "26.3", enabled: false, image: "", name: "Раст", address: "rust.cubrel.ru", description: "" };
const LOCAL = { id: "local", client: "horizon", version: "26.3", enabled: true, image: "", name: "Мой сервер", address: "127.0.0.1:25565", description: "На этом компьютере" };
const OFFLINE = { online: false, players: 0, max_players: 0, motd: "", version: "", ping_ms: 0, sample: [] };

/** A snapshot with the given servers, selection and flags. */
function snapshotWith({ servers = [NORTH, CLOSED], selected = "north-1", admin = false, ...flags } = {}) {
  const base = snapshotOf({ current: javaBuild, ready: true, admin });
  const chosen = servers.find((s) => s.id === selected);
  return {
    ...base,
    ...flags,
    settings: { ...base.settings, nickname: "Alex", selected_server_id: selected, selected_server: chosen?.address ?? "" },
    brand: { ...base.brand, servers },
  };
}

/** A signed-in player with an installed, ready game; overrides replace single answers. */
function signedIn(snapshot = snapshotWith(), overrides = {}) {
  return {
    ...signedInAnswers(snapshot, { id: 7, nickname: "Alex" }),
    ping_server: { ok: OFFLINE },
    start_setup: { ok: null },
    play: { ok: null },
    cancel_task: { ok: null },
    stop_game: { ok: null },
    ...overrides,
  };
}

// Each page is used once its boot has ended.
const withPage = pageSuite((session) =>
  session.waitForCalls((l) => l.some((c) => c.name === "check_source") || l.some((c) => c.name === "start_setup"), "end of boot"));

// A page looked at from its first moment, before the boot has an answer.
const withEarlyPage = pageSuite();

/** Everything the dock shows. */
const readDock = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const play = $("play");
    return {
      label: $("play-label").textContent,
      sub: $("play-sub").hidden ? null : $("play-sub").textContent,
      look: ["busy", "running", "blocked"].filter((c) => play.classList.contains(c)).join(" "),
      cancel: !$("cancel").hidden,
      title: $("p-title").textContent,
      detail: $("p-detail").textContent,
      percent: $("p-percent").textContent,
      bar: $("p-bar").parentElement.classList.contains("indeterminate") ? "open" : $("p-bar").style.width,
      select: $("server-select").disabled ? "locked" : "free",
    };
  });

/** Lets the page work through what an event started (answers of the fake settle at once). */
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
const emit = async (page, event, payload) => {
  await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  await settle(page);
};
const toasts = (page) => page.$$eval("#toasts .toast:not(.out)", (nodes) => nodes.map((n) => [n.classList[1], n.innerText]));
const ENDED = { running: false, code: null, reason: "Игра остановлена", crash_report: null };

test("the dock's look for each state of the snapshot", async () => {
  const cases = [
    [
      "ready",
      {},
      { label: "Играть", sub: null, look: "", cancel: false, title: "Готово к игре", detail: "", percent: "", bar: "100%", select: "free" },
    ],
    [
      "not installed",
      { current: null, versions: [], ready: false },
      { label: "Установить", sub: null, look: "", cancel: false, title: "Нужна установка", detail: "Нажмите «Установить» — всё скачается и настроится само", percent: "", bar: "0%", select: "free" },
    ],
    [
      "not ready",
      { ready: false },
      { label: "Установить", sub: null, look: "", cancel: false, title: "Нужна подготовка", detail: "Файлы игры докачаются перед запуском", percent: "", bar: "0%", select: "free" },
    ],
    [
      "disabled server",
      { selected: "closed" },
      { label: "Отключён", sub: null, look: "blocked", cancel: false, title: "Сервер отключён", detail: "Этот режим пока недоступен", percent: "", bar: "100%", select: "free" },
    ],
    [
      "task running",
      { busy: true },
      { label: "Подождите", sub: "Идёт установка", look: "busy", cancel: true, select: "locked" },
    ],
    [
      "game running",
      { running: true },
      { label: "Закрыть", sub: "Выйти из игры", look: "running", cancel: false, title: "Вы в игре", detail: "Приятной игры!", percent: "", bar: "100%", select: "locked" },
    ],
    [
      "game running on a disabled server",
      { running: true, selected: "closed" },
      { label: "Закрыть", sub: "Выйти из игры", look: "running", cancel: false, title: "Вы в игре", detail: "Приятной игры!", percent: "", bar: "100%", select: "locked" },
    ],
    [
      "no servers",
      { servers: [], selected: "" },
      { label: "Играть", sub: null, look: "", cancel: false, title: "Готово к игре", detail: "", percent: "", bar: "100%", select: "locked" },
    ],
  ];
  await withPage({ answers: signedIn() }, async ({ page, invoked }) => {
    for (const [name, change, expected] of cases) {
      const before = (await invoked("snapshot")).length;
      await page.evaluate((s) => window.__fake.answer("snapshot", { ok: s }), snapshotWith(change));
      await emit(page, "game-state", ENDED); // every game end asks for the snapshot again
      assert.equal((await invoked("snapshot")).length, before + 1, name);
      const shown = await readDock(page);
      const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, shown[k]]));
      assert.deepEqual(picked, expected, name);
      // A disabled server's button only looks disabled: a press must still tell why.
      assert.equal(await page.$eval("#play", (b) => b.disabled), false, name);
    }
    // Without servers the block says why the selector is empty.
    assert.equal(await page.getAttribute("#server-select", "title"), "Нет доступных серверов");
    assert.equal(await page.isHidden("#ds-copy"), true);
    assert.equal(await page.isHidden("#ds-pill"), true);
    assert.match(await page.getAttribute("#ds-image", "src"), /\/logo\.png$/);
  });
});

test("a play request: a failure shows its error; a running one shows progress and can be cancelled", async () => {
  const answers = signedIn(snapshotWith(), { play: [{ err: "Сначала введите ник" }, { hold: true }] });
  await withPage({ answers }, async ({ page, invoked }) => {
    assert.equal(await page.textContent("#app-version"), "v0.6.10 · Minecraft Java 1.21.1");
    await page.click("#play");
    await page.waitForSelector("#toasts .toast.error");
    assert.deepEqual(await toasts(page), [["error", "Не запустилось\nСначала введите ник"]]);
    assert.deepEqual((await invoked("play")).map((c) => c.args), [{ quick: { kind: "server", value: "north.cubrel.ru" } }]);
    assert.deepEqual(
      await readDock(page),
      { label: "Играть", sub: null, look: "", cancel: false, title: "Готово к игре", detail: "", percent: "", bar: "100%", select: "free" },
      "the dock is back at rest",
    );

    await page.click("#play");
    assert.deepEqual(await readDock(page), {
      label: "Подождите",
      sub: "Идёт установка",
      look: "busy",
      cancel: true,
      title: "Запуск",
      detail: "Проверяю файлы…",
      percent: "",
      bar: "open",
      select: "locked",
    });
    await page.click("#play"); // a second press while the request runs sends nothing
    assert.equal((await invoked("play")).length, 2);

    const detail = "120 из 3400 файлов · 12.5 МБ / 300 МБ · 4.2 МБ/с";
    await emit(page, "progress", { stage: "assets", title: "Ресурсы игры", detail, fraction: 0.4567 });
    const shown = await readDock(page);
    assert.deepEqual([shown.title, shown.detail, shown.percent, shown.bar], ["Ресурсы игры", detail, "45%", "45.7%"]);
    await emit(page, "progress", { stage: "java", title: "Java", detail: "Распаковка", fraction: null });
    assert.equal((await readDock(page)).bar, "open");

    await page.click("#cancel");
    assert.equal((await invoked("cancel_task")).length, 1);
    assert.equal(await page.textContent("#p-detail"), "Отменяю…");
    await page.evaluate(() => window.__fake.release("play", { ok: null }));
    await emit(page, "task-done", { kind: "play", ok: false, error: "Отменено", error_kind: "cancelled" });
    assert.deepEqual((await toasts(page)).at(-1), ["info", "Отменено\nНачатое докачается при следующем запуске"]);
    const rest = await readDock(page);
    assert.deepEqual([rest.label, rest.cancel, rest.title, rest.select], ["Играть", false, "Готово к игре", "free"]);
  });
});

test("the game's run: the button closes it, and an exit with a code is reported", async () => {
  await withPage({ answers: signedIn(snapshotWith(), { open_file: [{ ok: null }, { err: "Файл не найден" }] }) }, async ({ page, invoked }) => {
    await page.click("#play");
    await page.evaluate((s) => window.__fake.answer("snapshot", { ok: s }), snapshotWith({ running: true }));
    await emit(page, "game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null });
    await emit(page, "task-done", { kind: "play", ok: true, error: "", error_kind: "" });
    const shown = await readDock(page);
    assert.deepEqual([shown.label, shown.sub, shown.look, shown.cancel, shown.title], ["Закрыть", "Выйти из игры", "running", false, "Вы в игре"]);
    assert.deepEqual(await toasts(page), [], "a started game needs no toast");
    assert.equal(await page.$eval("#bg", (n) => n.classList.contains("paused")), true, "the background rests while playing");

    await page.click("#play");
    assert.equal((await invoked("stop_game")).length, 1);
    assert.equal((await invoked("play")).length, 1, "the running game's button only closes it");

    await page.evaluate((s) => window.__fake.answer("snapshot", { ok: s }), snapshotWith());
    await emit(page, "game-state", { running: false, code: 1, reason: "Игра завершилась с ошибкой", crash_report: "/data/game/crash-reports/crash-1.txt" });
    assert.deepEqual(await toasts(page), [["error", "Игра завершилась с ошибкой\nКод выхода 1\nЖурнал\nОтчёт о сбое"]]);
    await page.click("#toasts .toast:not(.out) >> text=Отчёт о сбое");
    assert.deepEqual((await invoked("open_file")).map((c) => c.args), [{ path: "/data/game/crash-reports/crash-1.txt" }]);
    assert.equal((await readDock(page)).label, "Играть");

    await emit(page, "game-state", { running: false, code: 101, reason: "Игра аварийно завершилась", crash_report: "/x.txt" });
    await page.click("#toasts .toast:not(.out) >> text=Отчёт о сбое");
    await page.waitForSelector("#toasts .toast.error >> text=Не открыть");
    assert.ok((await toasts(page)).some(([, t]) => t === "Не открыть\nФайл не найден"));

    await page.evaluate(() => document.querySelectorAll("#toasts .toast").forEach((n) => n.remove()));
    await emit(page, "game-state", { running: false, code: 0, reason: "Игра закрыта", crash_report: null });
    await emit(page, "game-state", { running: false, code: null, reason: "Игра остановлена", crash_report: null });
    assert.deepEqual(await toasts(page), [], "a clean exit or a stop shows nothing");
  });
});

test("the end of a setup: done, failed with the journal at hand", async () => {
  await withPage({ answers: signedIn() }, async ({ page }) => {
    await emit(page, "progress", { stage: "minecraft", title: "Minecraft", detail: "Клиент", fraction: 0 });
    assert.equal((await readDock(page)).cancel, true, "a progress event alone shows the task");
    await emit(page, "task-done", { kind: "setup", ok: true, error: "", error_kind: "" });
    assert.deepEqual(await toasts(page), [["ok", "Всё готово\nИгра установлена — можно играть"]]);
    assert.equal((await readDock(page)).cancel, false);

    await emit(page, "task-done", { kind: "setup", ok: false, error: "/data/game: Нет места на устройстве", error_kind: "io" });
    assert.deepEqual((await toasts(page)).at(-1), ["error", "Установка не удалась\n/data/game: Нет места на устройстве\nЖурнал"]);
    await page.click("#toasts .toast.error >> text=Журнал");
    assert.equal(await page.$eval("#page-console", (n) => n.classList.contains("active")), true);

    await emit(page, "task-done", { kind: "play", ok: false, error: "Обновите лаунчер перед запуском игры", error_kind: "refused" });
    assert.deepEqual((await toasts(page)).at(-1), ["error", "Игра не запустилась\nОбновите лаунчер перед запуском игры\nЖурнал"]);

    // The kind decides, never the sentence: a failure that happens to read "Отменено" is a
    // failure, and a cancel is a cancel whatever its sentence says.
    await emit(page, "task-done", { kind: "setup", ok: false, error: "Отменено", error_kind: "network" });
    assert.deepEqual((await toasts(page)).at(-1), ["error", "Установка не удалась\nОтменено\nЖурнал"]);
    await emit(page, "task-done", { kind: "setup", ok: false, error: "Загрузка прервана", error_kind: "cancelled" });
    assert.deepEqual((await toasts(page)).at(-1), ["info", "Отменено\nНачатое докачается при следующем запуске"]);
  });
});

test("before the first snapshot the dock offers nothing it cannot know to be right", async () => {
  const waiting = { label: "Подождите", sub: null, look: "blocked", cancel: false, title: "Загрузка…", detail: "", select: "locked" };
  // A slow snapshot (the catalogue still on its way) with the game installed.
  await withEarlyPage({ answers: signedIn(snapshotWith(), { snapshot: { hold: true } }) }, async ({ page, invoked }) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "snapshot"));
    assert.deepEqual(await readDock(page), { ...waiting, percent: "", bar: "0%" });
    await page.click("#play", { force: true });
    await settle(page);
    assert.deepEqual([(await invoked("play")).length, (await invoked("start_setup")).length], [0, 0]);
    await page.evaluate((s) => window.__fake.release("snapshot", { ok: s }), snapshotWith());
    await page.waitForFunction(() => document.getElementById("play-label").textContent === "Играть");
    assert.equal(await page.getAttribute("#play", "aria-disabled"), null);
  });
  // A failed snapshot: the boot goes on and signs the player in, the dock still knows nothing.
  await withEarlyPage({ answers: signedIn(snapshotWith(), { snapshot: [{ err: "Нет связи" }, { ok: snapshotWith() }] }) }, async ({ page, invoked }) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "account_restore"));
    await page.waitForFunction(() => !document.getElementById("profile-account-name").classList.contains("pixel-pending"));
    const shown = await readDock(page);
    assert.deepEqual([shown.label, shown.look, shown.title], [waiting.label, waiting.look, waiting.title]);
    await page.click("#play", { force: true });
    await settle(page);
    assert.equal((await invoked("play")).length, 0);
    await emit(page, "game-state", ENDED); // the next refresh brings the snapshot
    assert.equal((await readDock(page)).label, "Играть");
  });
});

test("a failing start of the setup returns the dock to rest with its error", async () => {
  const snapshot = snapshotWith({ current: null, versions: [], ready: false });
  await withPage({ answers: signedIn(snapshot, { start_setup: { err: "Задача уже выполняется" } }) }, async ({ page, invoked }) => {
    await page.waitForSelector("#toasts .toast.error");
    assert.deepEqual((await invoked("start_setup")).map((c) => c.args), [{ forcePrepare: false }]);
    assert.deepEqual(await toasts(page), [["error", "Не запустилось\nЗадача уже выполняется"]]);
    const rest = await readDock(page);
    assert.deepEqual([rest.label, rest.cancel, rest.title], ["Установить", false, "Нужна установка"]);
    // The button then installs through the launch, which completes the installation.
    await page.click("#play");
    assert.equal((await invoked("play")).length, 1);
  });
});

test("a disabled server's button says why nothing starts; without an account it asks to sign in", async () => {
  const closed = { ...CLOSED, description: "Откроется в пятницу" };
  await withPage({ answers: signedIn(snapshotWith({ servers: [NORTH, closed], selected: "closed" })) }, async ({ page, invoked }) => {
    assert.equal(await page.textContent("#p-detail"), "Откроется в пятницу");
    assert.equal(await page.textContent("#ds-pill"), "Отключён");
    assert.equal(await page.getAttribute("#play", "aria-disabled"), "true");
    assert.equal(await page.textContent("#app-version"), "v0.6.10 · Minecraft Rust 26.3");
    await page.click("#play", { force: true }); // it only looks disabled
    assert.deepEqual(await toasts(page), [["info", "Сервер отключён\nОткроется в пятницу"]]);
    assert.equal((await invoked("play")).length, 0);
    assert.ok(!(await invoked("ping_server")).some((c) => c.args.address === "rust.cubrel.ru"), "a disabled server is not pinged");
  });

  await withPage({ answers: signedIn(snapshotWith(), { account_restore: { ok: null } }) }, async ({ page, invoked }) => {
    await page.waitForSelector("#welcome[open]");
    await page.evaluate(() => document.getElementById("play").click());
    assert.equal(await page.$eval("#account-dialog", (d) => d.open), true);
    assert.equal(await page.$eval("#welcome", (d) => d.open), false);
    assert.equal(await page.textContent("#account-title"), "С возвращением");
    assert.equal((await invoked("play")).length, 0);
  });
});

test("choosing a server saves it and pings it; its status and picture follow", async () => {
  const shiny = { ...NORTH, id: "", name: '<img src=x id="injected">Запад', address: "west.cubrel.ru", image: "https://cubrel.ru/west.png" };
  const servers = [NORTH, shiny];
  const answers = signedIn(snapshotWith({ servers }), {
    ping_server: { ok: { ...OFFLINE, online: true, players: 3, max_players: 20, ping_ms: 45 } },
  });
  await withPage({ answers }, async ({ page, invoked }) => {
    await page.waitForSelector("#ds-pill.on");
    assert.equal(await page.textContent("#ds-pill"), "Онлайн");
    assert.equal(await page.textContent("#ds-meta"), "3 / 20 · 45 мс");
    assert.equal(await page.getAttribute("#server-select", "title"), "Анархия · north.cubrel.ru");
    assert.match(await page.getAttribute("#ds-image", "src"), /\/north-swords\.svg$/);
    assert.deepEqual(
      await page.$$eval("#server-select option", (o) => o.map((n) => [n.value, n.textContent])),
      [["north-1", "Север"], ["west.cubrel.ru", '<img src=x id="injected">Запад']],
    );
    assert.equal(await page.locator("#injected").count(), 0);

    const chosen = snapshotWith({ servers });
    chosen.settings = { ...chosen.settings, selected_server_id: "", selected_server: "west.cubrel.ru" };
    await page.evaluate((s) => {
      window.__fake.answer("snapshot", { ok: s });
      window.__fake.answer("save_settings", { ok: s.settings });
      window.__fake.answer("ping_server", { ok: { online: false } });
    }, chosen);
    await page.selectOption("#server-select", "west.cubrel.ru");
    await page.waitForSelector("#ds-pill:not(.on):not(.wait)");
    const saved = (await invoked("save_settings")).at(-1).args.settings;
    assert.deepEqual([saved.selected_server, saved.selected_server_id, saved.nickname], ["west.cubrel.ru", "", "Alex"]);
    assert.equal((await invoked("ping_server")).at(-1).args.address, "west.cubrel.ru");
    assert.equal(await page.textContent("#ds-pill"), "Выключен");
    assert.equal(await page.textContent("#ds-meta"), "");
    assert.equal(await page.getAttribute("#ds-image", "src"), "https://cubrel.ru/west.png");

    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.click("#ds-copy");
    await page.waitForSelector("#toasts .toast.ok");
    assert.deepEqual((await toasts(page)).at(-1), ["ok", "Адрес скопирован\nwest.cubrel.ru"]);
  });
});

test("a choice whose save fails leaves the selector on the server still chosen", async () => {
  const west = { ...NORTH, id: "west", name: "Запад", address: "west.cubrel.ru" };
  const answers = signedIn(snapshotWith({ servers: [NORTH, west] }), { save_settings: { err: "Диск переполнен" } });
  await withPage({ answers }, async ({ page, invoked }) => {
    await page.selectOption("#server-select", "west");
    await page.waitForSelector("#toasts .toast.error");
    await settle(page);
    assert.deepEqual((await toasts(page)).at(-1), ["error", "Настройка не сохранилась\nДиск переполнен"]);
    assert.equal((await invoked("save_settings")).at(-1).args.settings.selected_server_id, "west");
    assert.equal(await page.inputValue("#server-select"), "north-1");
    assert.equal(await page.getAttribute("#server-select", "title"), "Анархия · north.cubrel.ru");
    assert.ok((await invoked("ping_server")).every((c) => c.args.address === "north.cubrel.ru"));
  });
});

test("no ping while the window is hidden; the next tick after it shows again pings", async () => {
  await withPage({ answers: signedIn(), clock: true }, async ({ page, invoked }) => {
    await page.clock.pauseAt(60_000);
    const pings = async () => (await invoked("ping_server")).length;
    const start = await pings();
    await page.evaluate(() => Object.defineProperty(document, "hidden", { configurable: true, get: () => true }));
    await page.clock.runFor(31_000);
    assert.equal(await pings(), start);
    await page.evaluate(() => Object.defineProperty(document, "hidden", { configurable: true, get: () => false }));
    await page.clock.runFor(15_000);
    assert.equal(await pings(), start + 1);
  });
});

test("a local catalogue server joins the running local server's port in an administrator build", async () => {
  const snapshot = snapshotWith({ servers: [LOCAL, NORTH], selected: "local", admin: true });
  const running = { phase: "running", port: 25600, players: [] };
  await withPage({ answers: signedIn(snapshot, { server_status: { ok: running } }) }, async ({ page, invoked }) => {
    assert.match(await page.getAttribute("#ds-image", "src"), /\/logo\.png$/);
    await page.click("#play");
    assert.deepEqual((await invoked("play")).map((c) => c.args.quick), [{ kind: "server", value: "127.0.0.1:25600" }]);
    assert.ok((await invoked("ping_server")).every((c) => c.args.address === "127.0.0.1:25600"));
    // The copy button gives the address the game joins.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.click("#ds-copy");
    await page.waitForSelector("#toasts .toast.ok");
    assert.deepEqual((await toasts(page)).filter(([kind]) => kind === "ok"), [["ok", "Адрес скопирован\n127.0.0.1:25600"]]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "127.0.0.1:25600");
  });
  await withPage({ answers: signedIn(snapshot, { server_status: { ok: { phase: "stopped", port: 25600, players: [] } } }) }, async ({ page, invoked }) => {
    await page.click("#play");
    assert.deepEqual((await invoked("play")).map((c) => c.args.quick), [{ kind: "server", value: "127.0.0.1:25565" }]);
  });
});
