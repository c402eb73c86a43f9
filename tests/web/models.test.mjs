// What the dock shows for each state, and the account forms' field rules, case by case.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  idleDockText,
  isLocalAddress,
  pingView,
  playButton,
  progressView,
  selectedServer,
  serverImage,
  versionFooter,
} from "../../web/src/dockModel.js";
import { nicknameChangeProblem, signInProblem } from "../../web/src/forms.js";
import { configFromForm, levelShown, logLevel, phaseChangeToast, playerCommand, readServerStatus } from "../../web/src/serverModel.js";

const north = { id: "north-1", name: "Север", address: "north.cubrel.ru", client: "java", version: "1.21.1", enabled: true, image: "", description: "Анархия" };
const local = { id: "local", name: "Мой сервер", address: "127.0.0.1:25565", client: "horizon", version: "26.3", enabled: true, image: "", description: "" };
const rust = { id: "", name: "Раст", address: "rust.cubrel.ru:25570", client: "horizon", version: "26.3", enabled: true, image: "https://cubrel.ru/rust.png", description: "" };
const closed = { ...north, id: "closed", address: "closed.cubrel.ru", enabled: false, description: "" };

test("local addresses", () => {
  const cases = [
    ["127.0.0.1", true],
    ["127.0.0.1:25565", true],
    ["127.1", true],
    ["localhost", true],
    ["localhost:25566", true],
    ["localhost.cubrel.ru", false],
    ["north.cubrel.ru", false],
    ["10.0.0.127", false],
    ["", false],
  ];
  for (const [address, local] of cases) assert.equal(isLocalAddress(address), local, address);
});

test("the selected server: id, then address, then the first not local, then the first", () => {
  const servers = [local, north, rust];
  const cases = [
    [{ selected_server_id: "north-1", selected_server: "rust.cubrel.ru:25570" }, north],
    [{ selected_server_id: "gone", selected_server: "rust.cubrel.ru:25570" }, rust],
    [{ selected_server_id: "", selected_server: "127.0.0.1:25565" }, local],
    [{ selected_server_id: "gone", selected_server: "gone.cubrel.ru" }, north],
    [{ selected_server_id: "", selected_server: "" }, north],
    [null, north],
  ];
  for (const [settings, expected] of cases) assert.equal(selectedServer(servers, settings), expected, JSON.stringify(settings));
  assert.equal(selectedServer([local], { selected_server: "x" }), local, "only local servers: the first");
  assert.equal(selectedServer([], { selected_server_id: "north-1" }), null);
  // The address must match exactly; a server without id is found by its address.
  assert.equal(selectedServer([north, rust], { selected_server: "rust.cubrel.ru" }), north);
});

test("the dock's texts and play button for each state", () => {
  const ready = { current: { minecraft: "1.21.1" }, ready: true };
  const unprepared = { current: { minecraft: "1.21.1" }, ready: false };
  const bare = { current: null, ready: false };
  // state → [title, detail], [label, sub, blocked, busy, running]
  const cases = [
    [{ snapshot: null }, ["Загрузка…", ""], ["Подождите", null, true]],
    [{ snapshot: null, busy: true }, ["Загрузка…", ""], ["Подождите", "Идёт установка", false, true]],
    [{ snapshot: bare, server: north }, ["Нужна установка", "Нажмите «Установить» — всё скачается и настроится само"], ["Установить", null, false]],
    [{ snapshot: unprepared, server: north }, ["Нужна подготовка", "Файлы игры докачаются перед запуском"], ["Установить", null, false]],
    [{ snapshot: ready, server: north }, ["Готово к игре", ""], ["Играть", null, false]],
    [{ snapshot: ready, server: null }, ["Готово к игре", ""], ["Играть", null, false]],
    [{ snapshot: ready, server: closed }, ["Сервер отключён", "Этот режим пока недоступен"], ["Отключён", null, true]],
    [{ snapshot: bare, server: { ...closed, description: "Откроется в пятницу" } }, ["Сервер отключён", "Откроется в пятницу"], ["Отключён", null, true]],
    [{ snapshot: ready, server: north, busy: true }, ["Готово к игре", ""], ["Подождите", "Идёт установка", false, true]],
    [{ snapshot: ready, server: closed, busy: true }, ["Сервер отключён", "Этот режим пока недоступен"], ["Подождите", "Идёт установка", false, true]],
    [{ snapshot: ready, server: north, running: true }, ["Вы в игре", "Приятной игры!"], ["Закрыть", "Выйти из игры", false, false, true]],
    [{ snapshot: ready, server: closed, running: true, busy: true }, ["Вы в игре", "Приятной игры!"], ["Закрыть", "Выйти из игры", false, true, true]],
    [{ snapshot: null, running: true }, ["Вы в игре", "Приятной игры!"], ["Закрыть", "Выйти из игры", false, false, true]],
  ];
  for (const [input, idle, [label, sub, blocked, busy = false, running = false]] of cases) {
    const state = { busy: false, running: false, server: null, ...input };
    const what = JSON.stringify(input);
    assert.deepEqual(idleDockText(state), idle, what);
    assert.deepEqual(playButton(state), { label, sub, blocked, busy, running }, what);
  }
});

test("the version footer", () => {
  const snapshot = { app_version: "0.6.10", current: { minecraft: "1.21.1" } };
  assert.equal(versionFooter(snapshot, north), "v0.6.10 · Minecraft Java 1.21.1");
  assert.equal(versionFooter(snapshot, rust), "v0.6.10 · Minecraft Rust 26.3");
  assert.equal(versionFooter(snapshot, { ...north, version: "" }), "v0.6.10 · Minecraft Java 1.21.1");
  assert.equal(versionFooter({ app_version: "1.0.0", current: { minecraft: "1.20.4" } }, null), "v1.0.0 · Minecraft Java 1.20.4");
  assert.equal(versionFooter({ app_version: "1.0.0", current: null }, null), "v1.0.0 · Minecraft Java 1.21.1");
});

test("progress: open length, shares, and the resting bar", () => {
  const detail = "120 из 3400 файлов · 12.5 МБ / 300 МБ · 4.2 МБ/с";
  assert.deepEqual(progressView({ title: "Ресурсы", detail, fraction: null }, false), {
    title: "Ресурсы",
    detail,
    percent: "",
    width: null,
    indeterminate: true,
  });
  const cases = [
    [0, "0%", "0.0%"],
    [0.4567, "45%", "45.7%"],
    [0.999, "99%", "99.9%"],
    [1, "100%", "100.0%"],
    [1.2, "100%", "100.0%"],
    [-0.1, "0%", "0.0%"],
  ];
  for (const [fraction, percent, width] of cases) {
    const view = progressView({ title: "t", detail: "d", fraction }, false);
    assert.deepEqual([view.percent, view.width, view.indeterminate], [percent, width, false], String(fraction));
  }
  assert.deepEqual(progressView(null, true), { title: null, detail: null, percent: "", width: "100%", indeterminate: false });
  assert.equal(progressView(null, false).width, "0%");
});

test("server picture and ping line", () => {
  assert.equal(serverImage(rust), "https://cubrel.ru/rust.png");
  assert.equal(serverImage(north), "/north-swords.svg");
  assert.equal(serverImage(local), "/logo.png");
  assert.equal(serverImage(null), "/logo.png");
  assert.deepEqual(pingView({ online: true, players: 3, max_players: 20, ping_ms: 45 }), { on: true, text: "Онлайн", meta: "3 / 20 · 45 мс" });
  assert.deepEqual(pingView({ online: false, players: 0 }), { on: false, text: "Выключен", meta: "" });
  assert.deepEqual(pingView(null), { on: false, text: "Выключен", meta: "" });
});

test("sign-in and registration field rules", () => {
  const ok = { nickname: "Steve_42", password: "x", repeat: "" };
  const cases = [
    [{ mode: "login", ...ok }, ""],
    [{ mode: "login", ...ok, nickname: "" }, "Введите ник"],
    [{ mode: "login", ...ok, nickname: "ab" }, "Ник должен быть от 3 до 16 символов"],
    [{ mode: "login", ...ok, nickname: "a".repeat(17) }, "Ник должен быть от 3 до 16 символов"],
    [{ mode: "login", ...ok, nickname: "a".repeat(16) }, ""],
    [{ mode: "login", ...ok, nickname: "Ste-ve" }, "В нике можно только латинские буквы, цифры и _"],
    [{ mode: "login", ...ok, nickname: "Стиив" }, "В нике можно только латинские буквы, цифры и _"],
    [{ mode: "login", ...ok, password: "" }, "Введите пароль"],
    [{ mode: "login", ...ok, password: "p".repeat(73) }, "Пароль не длиннее 72 символов"],
    [{ mode: "register", ...ok, password: "1234567", repeat: "1234567" }, "Пароль должен быть не короче 8 символов"],
    [{ mode: "register", ...ok, password: "12345678", repeat: "" }, "Повторите пароль"],
    [{ mode: "register", ...ok, password: "12345678", repeat: "87654321" }, ""], // the mismatch is told apart later
    [{ mode: "register", ...ok, password: "p".repeat(72), repeat: "p".repeat(72) }, ""],
  ];
  for (const [fields, problem] of cases) assert.equal(signInProblem(fields), problem, JSON.stringify(fields));
});

test("nickname change field rules", () => {
  const ok = { nickname: "Bob_2", current: "Alex", password: "secret", confirmed: true };
  const cases = [
    [ok, ""],
    [{ ...ok, nickname: "Bo" }, "Ник: 3–16 символов, латиница, цифры и _"],
    [{ ...ok, nickname: "Bob-2" }, "Ник: 3–16 символов, латиница, цифры и _"],
    [{ ...ok, nickname: "" }, "Ник: 3–16 символов, латиница, цифры и _"],
    [{ ...ok, nickname: "Alex" }, "Это ваш текущий ник"],
    [{ ...ok, password: "" }, "Введите пароль для подтверждения"],
    [{ ...ok, password: "p".repeat(73) }, "Пароль не длиннее 72 символов"],
    [{ ...ok, confirmed: false }, "Отметьте, что понимаете: сменить ник можно только один раз"],
  ];
  for (const [fields, problem] of cases) assert.equal(nicknameChangeProblem(fields), problem, JSON.stringify(fields));
});

test("server console levels: whole words for errors, a word beginning with warn for warnings", () => {
  const cases = [
    ["[Server thread/ERROR]: boom", "err"],
    ["Caused by: java.io.IOException: Exception", "err"],
    ["thread panicked at: panic", "err"],
    ["no errors, no exceptions", "info"],
    ["NullPointerException at x", "info"],
    ["[Server thread/WARN]: slow", "warn"],
    ["Warning: warnings ahead", "warn"],
    ["forewarned", "info"],
    ["", "info"],
  ];
  for (const [line, level] of cases) assert.equal(logLevel(line), level, line);
  assert.deepEqual(["all", "warn", "err"].map((choice) => ["info", "warn", "err"].filter((level) => levelShown(choice, level))), [
    ["info", "warn", "err"],
    ["warn", "err"],
    ["err"],
  ]);
});

test("server settings read back: defaults for empty or 0, clamps, and ports no field can hold", () => {
  const form = { port: "25570", max: "20", motd: "Привет", mode: "creative", diff: "hard", seed: " 42 ", view: "12", pvp: true, flight: false, eula: true };
  const cases = [
    [{}, { port: 25570, max_players: 20, view_distance: 12 }],
    [{ port: "", max: "0", view: "" }, { port: 25565, max_players: 20, view_distance: 10 }],
    [{ port: "0", max: "5000", view: "2" }, { port: 25565, max_players: 1000, view_distance: 3 }],
    [{ port: "80", max: "-3", view: "99" }, { port: 80, max_players: 1, view_distance: 32 }],
  ];
  for (const [change, expected] of cases) {
    const { config } = configFromForm({ ...form, ...change });
    assert.deepEqual({ port: config.port, max_players: config.max_players, view_distance: config.view_distance }, expected, JSON.stringify(change));
  }
  assert.equal(configFromForm({ ...form, motd: "я".repeat(130) }).config.motd.length, 120);
  assert.equal(configFromForm(form).config.seed, " 42 ", "the native side trims");
  for (const port of ["65536", "-1", "1.5", "abc"]) assert.deepEqual(configFromForm({ ...form, port }), { problem: "Порт сервера: от 1024 до 65535" }, port);
});

test("server phase toasts and player commands", () => {
  const s = (phase, last_exit = null, last_killed = false) => ({ phase, players: [], uptime_secs: 0, port: 25565, addresses: ["127.0.0.1:25565"], last_exit, last_killed });
  const lost = "мир мог не сохраниться";
  const cases = [
    [null, s("running"), ["Сервер запущен", "Адрес: 127.0.0.1:25565", "ok"]],
    [s("starting"), s("running"), ["Сервер запущен", "Адрес: 127.0.0.1:25565", "ok"]],
    [s("running"), s("running"), null],
    [null, s("stopped", 1), null],
    [s("stopped"), s("stopped", 1), null],
    [s("stopping"), s("stopped", 0), ["Сервер остановлен", "Мир сохранён", "info"]],
    [s("running"), s("stopped", 0), ["Сервер остановлен", "Мир сохранён", "info"]],
    [s("running"), s("stopped", 137), ["Сервер упал", "Код выхода 137 — смотрите консоль", "error"]],
    [s("stopping"), s("stopped", 2), ["Сервер упал", "Код выхода 2 — смотрите консоль", "error"]],
    // No exit code: killed after a stop that did not end it in time, or ended by a signal.
    [s("stopping"), s("stopped", null, true), ["Сервер завершён принудительно", `Он не остановился вовремя — ${lost}`, "error"]],
    [s("running"), s("stopped"), ["Сервер упал", `Завершён без кода выхода — ${lost}`, "error"]],
    [s("stopping"), s("stopped"), ["Сервер упал", `Завершён без кода выхода — ${lost}`, "error"]],
  ];
  for (const [before, after, toast] of cases) assert.deepEqual(phaseChangeToast(before, after), toast, `${before?.phase} → ${after.phase}`);

  assert.equal(playerCommand("op", "Steve_1"), "op Steve_1");
  assert.equal(playerCommand("kick", "Steve_1"), "kick Steve_1");
  for (const name of ["", "@a", "Steve stop", "Steve\nstop", "<b>x</b>", "Стив", null]) assert.equal(playerCommand("op", name), null, String(name));
  assert.equal(playerCommand("ban", "Steve"), null);
  assert.deepEqual(readServerStatus({ phase: "running", players: ["A", 3, null], uptime_secs: -1, port: "x", addresses: "no", last_exit: 1.5, last_killed: "yes" }), {
    phase: "running", players: ["A"], uptime_secs: 0, port: 0, addresses: [], last_exit: null, last_killed: false,
  });
  assert.equal(readServerStatus({ phase: "unknown" }), null);
});
