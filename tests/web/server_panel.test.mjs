// The local server panel in headless Chromium with a fake bridge: only in an administrator
// build, its settings form and their errors, start and stop with the EULA hint, the phase
// toasts, the console (its bound, filters and a flood of lines), players and their commands,
// files and archives, and joining the local server.

import assert from "node:assert/strict";
import { test } from "node:test";
import { generateSkinTexels } from "../../web/src/skinLayout.js";
import { javaBuild, pageSuite, signedInAnswers, snapshotOf } from "./support.mjs";

const CONFIG = { port: 25565, motd: "Cubrel — тестовый сервер", max_players: 20, game_mode: "survival", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: false };
const ACCEPTED = { ...CONFIG, eula: true };
const status = (phase, more = {}) => ({ phase, players: [], uptime_secs: 0, port: 25565, addresses: ["127.0.0.1:25565", "192.168.1.20:25565"], last_exit: null, last_killed: false, ...more });
const STOPPED = status("stopped");

function answersFor({ admin = true, ...overrides } = {}) {
  const snapshot = snapshotOf({ admin, current: javaBuild, ready: true });
  snapshot.settings = { ...snapshot.settings, nickname: "Alex" };
  return {
    ...signedInAnswers(snapshot, { id: 7, nickname: "Alex" }),
    server_config: { ok: CONFIG },
    server_status: { ok: STOPPED },
    server_save_config: { ok: ACCEPTED },
    server_start: { ok: null },
    server_stop: { ok: null },
    server_command: { ok: null },
    play: { ok: null },
    ...overrides,
  };
}

// Each page is used once its boot has ended.
const withPage = pageSuite((session) => session.waitForCalls((l) => l.some((c) => c.name === "check_source"), "end of boot"));

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
const emit = async (page, event, payload) => {
  await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  await settle(page);
};
const toasts = (page) => page.$$eval("#toasts .toast:not(.out)", (nodes) => nodes.map((n) => [n.classList[1], n.innerText]));
const dropToasts = (page) => page.evaluate(() => document.getElementById("toasts").replaceChildren());
const text = (page, id) => page.textContent(`#${id}`);
const openServerPage = async (page) => {
  await page.click('.nav [data-page="server"]');
  await page.waitForSelector("#srv-toggle:not([disabled])");
};
const tab = (page, name) => page.click(`[data-server-tab="${name}"]`);
const consoleLines = (page) => page.$$eval("#srv-console .log-line:not([hidden])", (nodes) => nodes.map((n) => [n.dataset.level, n.textContent]));

test("the panel exists only in an administrator build, as the snapshot's brand says", async () => {
  await withPage({ answers: answersFor({ admin: false }) }, async ({ page, calls }) => {
    await settle(page);
    assert.equal(await page.isHidden('.nav [data-page="server"]'), true);
    assert.equal(await page.locator("#srv-toggle").count(), 0, "no panel is made");
    await page.evaluate(() => window.__fake.emit("server-log", { line: "hello" }));
    assert.ok(!(await calls()).some((c) => String(c.name).startsWith("server_")), "no server command is sent");
  });
  await withPage({ answers: answersFor() }, async ({ page, invoked }) => {
    await openServerPage(page);
    assert.deepEqual(
      { phase: await text(page, "srv-phase"), cls: await page.getAttribute("#srv-phase", "class"), toggle: await text(page, "srv-toggle"), players: await text(page, "srv-players-count"), uptime: await text(page, "srv-uptime"), address: await text(page, "srv-address"), lan: await text(page, "srv-lan"), state: await text(page, "srv-workspace-state") },
      { phase: "Выключен", cls: "phase stopped", toggle: "Запустить", players: "0 / 20", uptime: "—", address: "127.0.0.1:25565", lan: "192.168.1.20:25565", state: "Выключен" },
    );
    assert.equal(await page.getAttribute("#nav-server-dot", "class"), "nav-dot");
    assert.equal(await page.$eval("#srv-join", (b) => b.disabled), true);
    assert.equal((await invoked("server_config")).length, 1);
    assert.ok((await invoked("server_status")).length >= 2, "showing the page refreshes the status");
  });
});

test("a failed configuration: the toast names the panel, which is still drawn, without controls", async () => {
  await withPage({ answers: answersFor({ server_config: { err: "Команда ещё не готова" } }) }, async ({ page, invoked }) => {
    await page.waitForSelector("#toasts .toast.error");
    assert.deepEqual(await toasts(page), [["error", "Панель сервера\nКоманда ещё не готова"]]);
    await page.click('.nav [data-page="server"]');
    assert.equal(await page.isVisible("#srv-toggle"), true);
    assert.equal(await page.$eval("#srv-toggle", (b) => b.disabled), true);
    await tab(page, "files");
    assert.equal(await page.isVisible('[data-workspace-panel="overview"]'), true, "the tabs are not bound");
    assert.equal((await invoked("server_status")).length, 0);
    assert.equal((await invoked("server_inventory")).length, 0);
  });
});

test("settings: read back with defaults, saved, refused by the native side or by the page", async () => {
  const moved = status("stopped", { port: 25570, addresses: ["127.0.0.1:25570", "192.168.1.20:25570"] });
  const answers = answersFor({ server_save_config: [{ ok: { ...ACCEPTED, port: 25570, motd: "Привет" } }, { err: "Порт сервера: от 1024 до 65535" }] });
  await withPage({ answers }, async ({ page, invoked }) => {
    await openServerPage(page);
    // What the native side reads after the save.
    await page.evaluate((answer) => window.__fake.answer("server_status", answer), { ok: moved });
    await tab(page, "settings");
    assert.equal(await text(page, "srv-config-state"), "Сохранено");
    assert.equal(await page.inputValue("#sc-motd"), "Cubrel — тестовый сервер");
    await page.fill("#sc-port", "25570");
    await page.fill("#sc-max", "0");
    await page.fill("#sc-view", "");
    await page.fill("#sc-motd", "Привет");
    await page.selectOption("#sc-mode", "creative");
    await page.check("#sc-eula");
    assert.equal(await text(page, "srv-config-state"), "Есть несохранённые правки");
    await page.click("#sc-save");
    await settle(page);
    assert.deepEqual((await invoked("server_save_config")).map((c) => c.args.config), [
      { port: 25570, motd: "Привет", max_players: 20, game_mode: "creative", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: true },
    ]);
    // The answer is what the form shows now.
    assert.deepEqual([await page.inputValue("#sc-port"), await page.inputValue("#sc-max"), await page.inputValue("#sc-mode")], ["25570", "20", "survival"]);
    assert.equal(await text(page, "srv-config-state"), "Сохранено");
    assert.deepEqual(await toasts(page), [["ok", "Настройки сервера сохранены"]]);
    // A stopped server's addresses follow the saved port at once.
    assert.deepEqual([await text(page, "srv-address"), await text(page, "srv-lan")], ["127.0.0.1:25570", "192.168.1.20:25570"]);
    await dropToasts(page);

    await page.fill("#sc-port", "80");
    await page.click("#sc-save");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Не сохранилось\nПорт сервера: от 1024 до 65535"]]);
    assert.equal(await text(page, "srv-config-state"), "Есть несохранённые правки");
    await dropToasts(page);

    // A number no native field can hold is refused here, in the player's words.
    await page.fill("#sc-port", "70000");
    await page.click("#sc-save");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Не сохранилось\nПорт сервера: от 1024 до 65535"]]);
    assert.equal((await invoked("server_save_config")).length, 2);

    await page.click("#sc-discard");
    assert.deepEqual([await page.inputValue("#sc-port"), await text(page, "srv-config-state")], ["25570", "Сохранено"]);
  });
});

test("start without the EULA: the toast, the settings tab and the box in view, nothing sent", async () => {
  await withPage({ answers: answersFor() }, async ({ page, invoked }) => {
    await openServerPage(page);
    assert.equal(await page.isVisible('[data-workspace-panel="overview"]'), true);
    await page.click("#srv-toggle");
    await page.waitForTimeout(700); // the smooth scroll
    assert.deepEqual(await toasts(page), [["error", "Нужно принять EULA\nОтметьте галочку в настройках сервера"]]);
    assert.equal(await page.isVisible('[data-workspace-panel="settings"]'), true);
    assert.equal(await page.getAttribute('[data-server-tab="settings"]', "class"), "tab active");
    const inView = await page.$eval("#sc-eula", (box) => {
      const r = box.getBoundingClientRect();
      const page = document.getElementById("page-server").getBoundingClientRect();
      return r.width > 0 && r.top >= page.top && r.bottom <= page.bottom;
    });
    assert.equal(inView, true, "the EULA box is visible");
    assert.equal((await invoked("server_save_config")).length + (await invoked("server_start")).length, 0);
  });
});

test("start saves the form quietly first; a refused save or start is a toast", async () => {
  const answers = answersFor({
    server_config: { ok: ACCEPTED },
    server_save_config: [{ err: "Порт сервера: от 1024 до 65535" }, { ok: ACCEPTED }],
    server_start: [{ ok: null }, { err: "Порт 25565 уже занят другой программой" }],
  });
  await withPage({ answers }, async ({ page, invoked }) => {
    await openServerPage(page);
    await page.click("#srv-toggle");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Не сохранилось\nПорт сервера: от 1024 до 65535"]]);
    assert.equal((await invoked("server_start")).length, 0);
    await dropToasts(page);

    await page.click("#srv-toggle");
    await settle(page);
    assert.equal((await invoked("server_start")).length, 1);
    assert.deepEqual(await toasts(page), [], "a quiet save has no toast");
    assert.deepEqual(await consoleLines(page), [["info", "— Запуск сервера —\n"]]);
    assert.equal(await text(page, "srv-phase"), "Выключен", "the phase waits for the event");

    // The run's state came (and found it stopped): the toggle is free again.
    await emit(page, "server-state", STOPPED);
    await page.click("#srv-toggle");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Сервер\nПорт 25565 уже занят другой программой"]]);
  });
});

test("phases from the events: started, joined, stopped normally and crashed", async () => {
  await withPage({ answers: answersFor({ server_config: { ok: ACCEPTED }, play: [{ err: "Сначала войдите в аккаунт" }, { ok: null }] }) }, async ({ page, invoked }) => {
    await openServerPage(page);
    await emit(page, "server-state", status("starting", { port: 25570, addresses: ["127.0.0.1:25570"] }));
    assert.deepEqual([await text(page, "srv-phase"), await text(page, "srv-toggle"), await page.getAttribute("#nav-server-dot", "class")], ["Запускается…", "Остановить", "nav-dot work"]);
    assert.equal(await text(page, "srv-lan"), "нет сети");
    assert.deepEqual(await toasts(page), []);

    await emit(page, "server-state", status("running", { port: 25570, addresses: ["127.0.0.1:25570"], uptime_secs: 3 }));
    assert.deepEqual(await toasts(page), [["ok", "Сервер запущен\nАдрес: 127.0.0.1:25570"]]);
    assert.deepEqual([await text(page, "srv-workspace-state"), await page.getAttribute("#srv-workspace-light", "class"), await page.getAttribute("#nav-server-dot", "class")], ["Стенд работает", "srv-light live", "nav-dot on"]);
    assert.equal(await page.$eval("#srv-archive-create", (b) => b.disabled), true);
    assert.equal(await text(page, "srv-archive-hint"), "Остановите сервер, чтобы сохранить мир перед архивированием.");
    await dropToasts(page);

    await page.click("#srv-join");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Подключение к стенду\nСначала войдите в аккаунт"]]);
    await page.click("#srv-join");
    await settle(page);
    assert.deepEqual((await invoked("play")).map((c) => c.args.quick), [{ kind: "server", value: "127.0.0.1:25570" }, { kind: "server", value: "127.0.0.1:25570" }]);
    assert.equal(await text(page, "p-title"), "Запуск", "the dock follows the launch");
    await dropToasts(page);

    await page.click("#srv-toggle");
    await settle(page);
    assert.equal((await invoked("server_stop")).length, 1);
    await emit(page, "server-state", status("stopping"));
    assert.equal(await page.$eval("#srv-toggle", (b) => b.disabled), true);
    await emit(page, "server-state", status("stopped", { last_exit: 0 }));
    assert.deepEqual(await toasts(page), [["info", "Сервер остановлен\nМир сохранён"]]);
    await dropToasts(page);
    // Killed after a stop that did not end it in time: the world may be lost.
    await emit(page, "server-state", status("stopping"));
    await emit(page, "server-state", status("stopped", { last_killed: true }));
    assert.deepEqual(await toasts(page), [["error", "Сервер завершён принудительно\nОн не остановился вовремя — мир мог не сохраниться"]]);
    await dropToasts(page);

    await emit(page, "server-state", status("stopped"));
    assert.deepEqual(await toasts(page), [], "no toast without a change");
    await emit(page, "server-state", status("running"));
    await dropToasts(page);
    await emit(page, "server-state", status("stopped", { last_exit: 1 }));
    assert.deepEqual(await toasts(page), [["error", "Сервер упал\nКод выхода 1 — смотрите консоль"]]);
    assert.deepEqual([await text(page, "srv-toggle"), await text(page, "srv-uptime")], ["Запустить", "—"]);
  });
});

test("a stop while the server loads shows it stopping; a status that finds it stopped leaves the end's toast to its event", async () => {
  await withPage({ answers: answersFor({ server_config: { ok: ACCEPTED } }) }, async ({ page }) => {
    const statusAnswer = (phase) => page.evaluate((s) => window.__fake.answer("server_status", { ok: s }), status(phase));
    await openServerPage(page);
    await emit(page, "server-state", status("starting"));
    await statusAnswer("stopping");
    await page.click("#srv-toggle");
    await page.waitForFunction(() => document.getElementById("srv-phase").textContent === "Останавливается…");
    assert.equal(await page.$eval("#srv-toggle", (b) => b.disabled), true, "no second stop");
    await emit(page, "server-state", status("stopped", { last_exit: 0 }));
    assert.deepEqual(await toasts(page), [["info", "Сервер остановлен\nМир сохранён"]]);
    await dropToasts(page);

    // The server ended before the status was read: its event still tells how.
    await emit(page, "server-state", status("running"));
    await dropToasts(page);
    await statusAnswer("stopped");
    await page.click("#srv-toggle");
    await page.waitForFunction(() => !document.getElementById("srv-toggle").disabled);
    assert.equal(await text(page, "srv-phase"), "Работает");
    await emit(page, "server-state", status("stopped", { last_exit: 0 }));
    assert.deepEqual(await toasts(page), [["info", "Сервер остановлен\nМир сохранён"]]);
  });
});

test("a pending start disables the toggle; a status asked before a newer event is not drawn", async () => {
  const answers = answersFor({ server_config: { ok: ACCEPTED }, server_start: { hold: true } });
  await withPage({ answers }, async ({ page, invoked, waitForCalls }) => {
    const toggle = () => page.$eval("#srv-toggle", (b) => [b.textContent, b.disabled]);
    await openServerPage(page);
    await page.click("#srv-toggle");
    await waitForCalls((l) => l.some((c) => c.name === "server_start"), "the start");
    assert.deepEqual(await toggle(), ["Запустить", true]);
    await page.$eval("#srv-toggle", (b) => b.click());
    await emit(page, "server-state", status("starting"));
    assert.deepEqual(await toggle(), ["Остановить", true], "still pending");

    // The page shown again asks for the status; the server comes up before it answers.
    await page.evaluate(() => window.__fake.answer("server_status", { hold: true }));
    const asked = (await invoked("server_status")).length;
    await page.click('.nav [data-page="home"]');
    await page.click('.nav [data-page="server"]');
    await waitForCalls((l) => l.filter((c) => c.name === "server_status").length === asked + 1, "the status");
    await emit(page, "server-state", status("running"));
    await page.evaluate((answer) => window.__fake.release("server_status", { ok: answer }), status("starting"));
    await settle(page);
    assert.deepEqual([await text(page, "srv-phase"), await page.$eval("#srv-join", (b) => b.disabled)], ["Работает", false]);

    await page.evaluate(() => window.__fake.release("server_start", { ok: null }));
    await page.waitForFunction(() => !document.getElementById("srv-toggle").disabled);
    assert.deepEqual(await toggle(), ["Остановить", false]);
    assert.equal((await invoked("server_start")).length, 1, "one start for two presses");
    // A status asked after the last event is drawn.
    await page.evaluate((answer) => window.__fake.answer("server_status", { ok: answer }), status("running", { players: ["Steve"] }));
    await page.click('.nav [data-page="home"]');
    await page.click('.nav [data-page="server"]');
    await page.waitForFunction(() => document.getElementById("srv-players-count").textContent.startsWith("1 /"));
  });
});

// The answer of server_start and the "starting" event travel by different paths: the
// answer may come first, while the last status drawn still reads stopped.
test("a start answered before its first event keeps the toggle disabled until a state comes", async () => {
  await withPage({ answers: answersFor({ server_config: { ok: ACCEPTED } }) }, async ({ page, invoked, waitForCalls }) => {
    const toggle = () => page.$eval("#srv-toggle", (b) => [b.textContent, b.disabled]);
    await openServerPage(page);
    await page.click("#srv-toggle");
    await waitForCalls((l) => l.some((c) => c.name === "server_start"), "the start");
    await settle(page);
    assert.deepEqual(await toggle(), ["Запустить", true], "the answer alone frees nothing");
    await page.$eval("#srv-toggle", (b) => b.click());
    // A status asked now is no news of the start either.
    await page.click('.nav [data-page="home"]');
    await page.click('.nav [data-page="server"]');
    await settle(page);
    assert.deepEqual(await toggle(), ["Запустить", true]);
    assert.equal((await invoked("server_start")).length, 1, "one start");

    await emit(page, "server-state", status("starting"));
    assert.deepEqual(await toggle(), ["Остановить", false]);
  });
});

test("the uptime counts up once a second between events", async () => {
  await withPage({ answers: answersFor({ server_status: { ok: status("running", { uptime_secs: 58 }) } }), clock: true }, async ({ page }) => {
    await page.clock.pauseAt(10_000);
    await openServerPage(page);
    assert.equal(await text(page, "srv-uptime"), "58 с");
    await page.clock.runFor(2_000);
    assert.equal(await text(page, "srv-uptime"), "1 мин 0 с");
  });
});

test("console: levels, the level and search filters, the bound of 3000 lines, clearing", async () => {
  await withPage({ answers: answersFor() }, async ({ page }) => {
    await openServerPage(page);
    await tab(page, "console");
    const lines = [
      "[12:00:01] [Server thread/INFO]: Done (3.2s)! For help, type \"help\"",
      "[12:00:02] [Server thread/WARN]: Can't keep up!",
      "[12:00:03] [Server thread/ERROR]: Failed to load chunk",
      "java.lang.IllegalStateException: broken",
      "Exception in thread \"main\"",
      "thread 'main' panicked: not a panic word, panic is",
      "no errors here, nor exceptions",
      "<img src=x id=\"injected\"> &amp; \"q\"\r joined the game",
    ];
    await page.evaluate((all) => all.forEach((line) => window.__fake.emit("server-log", { line })), lines);
    await settle(page);
    const levels = (await consoleLines(page)).map(([level]) => level);
    assert.deepEqual(levels, ["info", "warn", "err", "info", "err", "err", "info", "info"]);
    assert.equal(await page.locator("#injected").count(), 0, "a line is text");
    assert.equal((await consoleLines(page)).at(-1)[1], `${lines.at(-1)}\n`, "as it came");
    assert.equal(await text(page, "srv-log-count"), "8");

    await page.selectOption("#srv-log-level", "warn");
    assert.deepEqual((await consoleLines(page)).map(([l]) => l), ["warn", "err", "err", "err"], "warnings include errors");
    await page.selectOption("#srv-log-level", "err");
    assert.equal(await text(page, "srv-log-count"), "3");
    await page.fill("#srv-log-search", "FAILED");
    assert.deepEqual(await consoleLines(page), [["err", "[12:00:03] [Server thread/ERROR]: Failed to load chunk\n"]]);
    // New lines meet the filter that is set.
    await emit(page, "server-log", { line: "ERROR: failed again" });
    await emit(page, "server-log", { line: "failed quietly" });
    assert.equal(await text(page, "srv-log-count"), "2");
    await page.fill("#srv-log-search", "");
    await page.selectOption("#srv-log-level", "all");
    assert.equal(await text(page, "srv-log-count"), "10");

    await page.evaluate(() => {
      for (let i = 0; i < 3500; i += 1) window.__fake.emit("server-log", { line: `line ${i}` });
    });
    await settle(page);
    // Lines beyond the bound before a frame are never drawn: one line says how many went.
    const kept = await page.$$eval("#srv-console .log-line", (n) => [n.length, n[0].textContent, n[1].textContent, n.at(-1).textContent]);
    assert.deepEqual(kept, [3000, "[Cubrel] Консоль не успевала: пропущено строк: 501\n", "line 501\n", "line 3499\n"]);
    assert.equal(await text(page, "srv-log-count"), "3000");
    const atEnd = await page.$eval("#srv-console", (box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2);
    assert.equal(atEnd, true, "follow mode shows the end");

    await page.click("#srv-log-tail");
    assert.equal(await text(page, "srv-log-tail"), "Прокрутка: выкл");
    await page.click("#srv-log-clear");
    assert.deepEqual([await page.locator("#srv-console .log-line").count(), await text(page, "srv-log-count")], [0, "0"]);
  });
});

test("a flood of console lines is drawn once per frame, only while its page shows, and kept within its bounds", async () => {
  await withPage({ answers: answersFor() }, async ({ page }) => {
    await openServerPage(page);
    await tab(page, "console");
    // A second's worth of lines at 20,000 a second, arriving in one go.
    const seen = await page.evaluate(() => {
      const box = document.getElementById("srv-console");
      const changes = [];
      new MutationObserver((records) => changes.push(records.length)).observe(box, { childList: true });
      const make = document.createElement.bind(document);
      window.madeByScript = 0;
      document.createElement = (...args) => ((window.madeByScript += 1), make(...args));
      for (let i = 0; i < 20000; i += 1) window.__fake.emit("server-log", { line: i % 7 === 3 ? `[WARN] slow ${i}` : `[INFO] tick ${i}` });
      const before = box.children.length;
      return new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve({ before, after: box.children.length, first: box.firstChild.textContent, last: box.lastChild.textContent, changes }), 0))),
      );
    });
    assert.equal(seen.before, 0, "nothing is drawn before the frame");
    assert.deepEqual([seen.after, seen.first, seen.last], [3000, "[Cubrel] Консоль не успевала: пропущено строк: 17001\n", "[INFO] tick 19999\n"]);
    assert.ok(seen.changes.length <= 2, `one batch, not one change per line: ${seen.changes}`);
    // Made by the parser, not one element each by script (see dom.js).
    assert.ok((await page.evaluate(() => window.madeByScript)) < 10, "elements made by script");
    assert.equal(await text(page, "srv-log-count"), "3000");

    // Long lines: each is cut, and the kept text stays within its total.
    await page.click("#srv-log-clear");
    const long = await page.evaluate(() => {
      for (let i = 0; i < 600; i += 1) window.__fake.emit("server-log", { line: `${i} ${"x".repeat(9000)}` });
      return new Promise((resolve) =>
        requestAnimationFrame(() => setTimeout(() => {
          const nodes = [...document.querySelectorAll("#srv-console .log-line")];
          resolve({ count: nodes.length, first: nodes[0].textContent, length: nodes.at(-1).textContent.length, total: nodes.reduce((n, node) => n + node.textContent.length, 0) });
        }, 0)),
      );
    });
    assert.equal(long.length, 4096 + 2, "cut to 4096 characters, an ellipsis and the line break");
    assert.match(long.first, /^\[Cubrel\] Консоль не успевала: пропущено строк: \d+\n$/);
    assert.equal(Number(/(\d+)\n$/.exec(long.first)[1]) + long.count - 1, 600, "the note counts the lines that went");
    assert.ok(long.total <= (1 << 20) + long.count * 2, `total ${long.total}`);
    assert.ok(long.count > 200 && long.count < 600, `lines kept: ${long.count}`);

    // With the page "Сервер" not shown, lines are only kept; shown again, it draws them at once.
    await page.click("#srv-log-clear");
    await page.click('.nav [data-page="home"]');
    await page.evaluate(() => {
      for (let i = 0; i < 5000; i += 1) window.__fake.emit("server-log", { line: `away ${i}` });
    });
    await settle(page);
    assert.equal(await page.locator("#srv-console .log-line").count(), 0, "nothing drawn while away");
    await page.click('.nav [data-page="server"]');
    const back = await page.$$eval("#srv-console .log-line", (n) => [n.length, n[0].textContent, n[1].textContent, n.at(-1).textContent]);
    assert.deepEqual(back, [3000, "[Cubrel] Консоль не успевала: пропущено строк: 2001\n", "away 2001\n", "away 4999\n"]);
    assert.equal(await text(page, "srv-log-count"), "3000");
  });
});

test("every hole in the console has its note, counting the lines of the launcher's notes it replaced", async () => {
  await withPage({ answers: answersFor() }, async ({ page }) => {
    await openServerPage(page);
    await tab(page, "console");
    // Calls of the launcher, several within one frame: numbered lines, and one event in 400
    // the launcher's note of 250 lines it could not send.
    const flood = (from, events) => page.evaluate(([start, count]) => {
      let n = start;
      for (let i = 1; i <= count; i += 1) {
        if (i % 400 === 7) {
          window.__fake.emit("server-log", { line: "[Cubrel] Консоль не успевала: пропущено строк: 250", dropped: 250 });
          n += 250;
        } else {
          window.__fake.emit("server-log", { line: `n ${n++}` });
        }
      }
      return n;
    }, [from, events]);
    // Between two numbered lines drawn, the notes count exactly the lines missing; answers the
    // lines before the first one that the notes before it count, and the last number.
    const holes = async () => {
      const texts = await page.$$eval("#srv-console .log-line", (nodes) => nodes.map((n) => n.textContent));
      let last = null;
      let told = 0;
      let before = null;
      for (const text of texts) {
        const line = /^n (\d+)\n$/.exec(text);
        if (!line) {
          const note = /^\[Cubrel\] Консоль не успевала: пропущено строк: (\d+)\n$/.exec(text);
          assert.ok(note, text);
          told += Number(note[1]);
          continue;
        }
        const number = Number(line[1]);
        if (last === null) before = told;
        else assert.equal(told, number - last - 1, `the notes between ${last} and ${number}`);
        last = number;
        told = 0;
      }
      return { before, first: texts.find((t) => t.startsWith("n ")), last };
    };
    const next = await flood(0, 9000);
    await settle(page);
    const first = await holes();
    assert.equal(first.before, Number(first.first.slice(2)), "the lines before the first one drawn");
    assert.equal(first.last, next - 1);
    // Drawn lines scroll away by the bound; those not drawn are told of.
    const more = await flood(next, 2000);
    await settle(page);
    assert.equal((await holes()).last, more - 1);
    const end = await flood(more, 5000);
    await settle(page);
    assert.equal((await holes()).last, end - 1);
    assert.equal(await page.locator("#srv-console .log-line").count(), 3000);
  });
});

/** The 8×8 face texels (the hat layer is empty on a generated skin) of the skin generated
 *  from a name. */
function generatedFace(name) {
  const skin = generateSkinTexels(name);
  const face = [];
  for (let y = 8; y < 16; y += 1) face.push(...skin.data.slice((y * 64 + 8) * 4, (y * 64 + 16) * 4));
  return face;
}

test("players: names stay text; OP and Кик send commands built from checked names only", async () => {
  const players = ["Steve_1", '<img src=x id="injected">', "Alex stop", "@a"];
  await withPage({ answers: answersFor({ server_status: { ok: status("running", { players }) }, server_command: [{ ok: null }, { ok: null }, { err: "Сервер не запущен" }] }) }, async ({ page, invoked }) => {
    await openServerPage(page);
    await tab(page, "players");
    const rows = await page.$$eval(".srv-player", (nodes) =>
      nodes.map((n) => [n.querySelector(".srv-player-name").textContent, ...[...n.querySelectorAll("button")].map((b) => `${b.textContent}${b.disabled ? " off" : ""}`)]),
    );
    assert.deepEqual(rows, [
      ["Steve_1", "OP", "Кик"],
      ['<img src=x id="injected">', "OP off", "Кик off"],
      ["Alex stop", "OP off", "Кик off"],
      ["@a", "OP off", "Кик off"],
    ]);
    assert.equal(await page.locator("#injected").count(), 0);
    // Each head is the face of the skin the studio generates from the name.
    const heads = await page.$$eval(".srv-head-icon", (nodes) => nodes.map((c) => Array.from(c.getContext("2d").getImageData(0, 0, 8, 8).data)));
    players.forEach((name, i) => assert.deepEqual(heads[i], generatedFace(name), name));
    assert.equal(await text(page, "srv-players-count"), "4 / 20");
    assert.equal(await page.getAttribute(".srv-player button", "title"), "Дать права оператора");

    await page.click('.srv-player:first-child button:has-text("OP")');
    await page.click('.srv-player:first-child button:has-text("Кик")');
    await page.click('.srv-player:nth-child(2) button:has-text("OP")', { force: true });
    await settle(page);
    assert.deepEqual((await invoked("server_command")).map((c) => c.args), [{ line: "op Steve_1" }, { line: "kick Steve_1" }]);

    await emit(page, "server-state", status("running"));
    assert.equal(await text(page, "srv-players"), "Никого. Нажмите «Играть» — и зайдите сами.");
    await emit(page, "server-state", status("stopped"));
    assert.equal(await text(page, "srv-players"), "Сервер выключен");
  });
});

test("the command line: a leading slash is dropped, history with the arrows, quick commands", async () => {
  await withPage({ answers: answersFor({ server_command: [{ ok: null }, { ok: null }, { err: "Сервер не запущен" }] }) }, async ({ page, invoked }) => {
    await openServerPage(page);
    await tab(page, "console");
    await page.fill("#srv-cmd", "  /say привет ");
    await page.press("#srv-cmd", "Enter");
    await page.fill("#srv-cmd", "list");
    await page.press("#srv-cmd", "Enter");
    await page.fill("#srv-cmd", "   ");
    await page.press("#srv-cmd", "Enter");
    assert.equal(await page.inputValue("#srv-cmd"), "   ", "a blank line is not sent");
    await page.fill("#srv-cmd", "");
    await page.press("#srv-cmd", "ArrowUp");
    assert.equal(await page.inputValue("#srv-cmd"), "list");
    await page.press("#srv-cmd", "ArrowUp");
    assert.equal(await page.inputValue("#srv-cmd"), "/say привет");
    await page.press("#srv-cmd", "ArrowUp");
    assert.equal(await page.inputValue("#srv-cmd"), "/say привет", "no older entry");
    await page.press("#srv-cmd", "ArrowDown");
    await page.press("#srv-cmd", "ArrowDown");
    assert.equal(await page.inputValue("#srv-cmd"), "");

    await page.click('[data-cmd="time set day"]');
    await settle(page);
    assert.deepEqual((await invoked("server_command")).map((c) => c.args.line), ["say привет", "list", "time set day"]);
    assert.deepEqual((await consoleLines(page)).map(([, t]) => t), ["> say привет\n", "> list\n", "> time set day\n"]);
    assert.deepEqual(await toasts(page), [["error", "Команда не ушла\nСервер не запущен"]]);
  });
});

test("files and archives: lists, an archive made only while stopped, failures", async () => {
  const entries = [
    { name: "server.properties", kind: "file", size: 1536 },
    { name: "<b>world</b>", kind: "folder", size: 4096 },
  ];
  const answers = answersFor({
    server_inventory: [{ ok: { directory: "/data/server", entries } }, { ok: { directory: "/data/server", entries: [] } }, { err: "Отказано в доступе" }],
    server_archives: [{ ok: [] }, { ok: [{ name: "cubrel-local-2.zip", size: 3 * 1024 * 1024, sha256: "" }] }],
    server_archive: [{ hold: true }, { err: "Папка сервера пока не создана" }],
  });
  await withPage({ answers }, async ({ page, invoked }) => {
    await openServerPage(page);
    await tab(page, "files");
    await settle(page);
    assert.equal(await text(page, "srv-files-path"), "/data/server");
    assert.deepEqual(await page.$$eval("#srv-file-list .srv-row", (n) => n.map((r) => r.innerText.replace(/\s+/g, " "))), ["FILE server.properties 1.5 КБ", "DIR <b>world</b> Папка"]);
    await page.click("#srv-files-refresh");
    await settle(page);
    assert.equal(await text(page, "srv-file-list"), "Файлов пока нет. Настройте стенд и запустите его первый раз.");
    await page.click("#srv-files-refresh");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Файлы стенда\nОтказано в доступе"]]);
    await dropToasts(page);

    await tab(page, "archives");
    await settle(page);
    assert.equal(await text(page, "srv-archive-list"), "Архивов пока нет. Первый снимок появится после создания.");
    assert.equal(await text(page, "srv-archive-hint"), "Сервер остановлен. Можно создать целый снимок мира.");
    await page.click("#srv-archive-create");
    assert.deepEqual([await text(page, "srv-archive-create"), await page.$eval("#srv-archive-create", (b) => b.disabled)], ["Создаём архив…", true]);
    await page.evaluate(() => window.__fake.release("server_archive", { ok: { name: "cubrel-local-2.zip", size: 3 * 1024 * 1024, sha256: "ab12" } }));
    await settle(page);
    assert.equal(await text(page, "srv-archive-hash"), "SHA256: ab12");
    assert.deepEqual(await toasts(page), [["ok", "Архив стенда готов\ncubrel-local-2.zip · 3.0 МБ"]]);
    assert.deepEqual(await page.$$eval("#srv-archive-list .srv-row", (n) => n.map((r) => r.innerText.replace(/\s+/g, " "))), ["cubrel-local-2.zip 3.0 МБ"]);
    assert.deepEqual([await text(page, "srv-archive-create"), await page.$eval("#srv-archive-create", (b) => b.disabled)], ["Создать архив", false]);
    await dropToasts(page);

    await page.click("#srv-archive-create");
    await settle(page);
    assert.deepEqual(await toasts(page), [["error", "Архив не создан\nПапка сервера пока не создана"]]);
    assert.equal((await invoked("server_archive")).length, 2);
  });
});

test("addresses copy on click; folder buttons open the server's folders", async () => {
  await withPage({ answers: answersFor({ open_folder: { ok: null } }) }, async ({ page, invoked }) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await openServerPage(page);
    await page.click("#srv-lan");
    await settle(page);
    assert.deepEqual(await toasts(page), [["ok", "Адрес скопирован\n192.168.1.20:25565"]]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "192.168.1.20:25565");
    await tab(page, "files");
    await page.click('[data-open="server_native_mods"]');
    await tab(page, "archives");
    await page.click('[data-open="server_exports"]');
    await settle(page);
    assert.deepEqual((await invoked("open_folder")).map((c) => c.args.which), ["server_native_mods", "server_exports"]);
  });
});
