// The settings page and the journal in headless Chromium with a fake bridge: every control
// saves its setting with the whole copy and is drawn again from the stored answer (clamps
// included), a refused save redraws from the unchanged copy, the disk usage, repair and
// reinstall, the developer card with its pickers and build-source status; the journal's
// levels, bound, filter, follow rule, copy and clear. The pure rules case by case.

import assert from "node:assert/strict";
import { test } from "node:test";
import { WIDTH_RANGE, logLevel, rangeFill, renderDistanceLabel, resolutionChoice, sizeField, sourceStatusView, usageBoxes } from "../../web/src/settingsModel.js";
import { snapshotTake } from "../../web/src/snapshotModel.js";
import { javaBuild, pageSuite, signedInAnswers, snapshotOf } from "./support.mjs";

const ACCOUNT = { id: 7, nickname: "Alex" };
const RUST = { id: "rust", client: "horizon", version: "26.3", enabled: true, image: "", name: "Раст", address: "rust.cubrel.ru", description: "" };

function snapshotFor({ admin = false, selected = "north-1" } = {}) {
  const snapshot = snapshotOf({ current: javaBuild, ready: true, admin });
  snapshot.brand.servers.push(RUST);
  snapshot.settings = { ...snapshot.settings, nickname: "Alex", onboarding_done: true, selected_server_id: selected };
  return snapshot;
}

const serverPanelAnswers = {
  server_config: { ok: { port: 25565, motd: "", max_players: 20, game_mode: "survival", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: false } },
  server_status: { ok: { phase: "stopped", players: [], uptime_secs: 0, port: 25565, addresses: ["127.0.0.1:25565"], last_exit: null } },
};

function answersFor({ admin = false, selected, ...overrides } = {}) {
  const snapshot = snapshotFor({ admin, selected });
  return {
    ...signedInAnswers(snapshot, ACCOUNT),
    disk_usage: { ok: { versions: 1610612736, minecraft: 512, game: 0 } },
    start_setup: { ok: null },
    reinstall: { ok: null },
    // The administrator build's server panel starts at boot.
    ...(admin ? serverPanelAnswers : {}),
    ...overrides,
  };
}

// Each page is used once its boot has ended (the account's nickname saved, the game checked).
const withBootedPage = pageSuite((session) =>
  session.waitForCalls((l) => l.some((c) => c.name === "check_source"), "end of boot"));
const withPage = (answers, body) => withBootedPage({ answers }, body);

/** From now on save_settings answers as the native side does: the record clamped. */
function clampLikeNative(page) {
  return page.evaluate(() => {
    const original = window.cubrel.invoke.bind(window.cubrel);
    const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
    window.cubrel.invoke = (name, args) => {
      const recorded = original(name, args);
      if (name !== "save_settings") return recorded;
      recorded.catch(() => {});
      const s = { ...args.settings };
      s.width = clamp(s.width, 640, 7680);
      s.height = clamp(s.height, 480, 4320);
      s.render_distance = s.render_distance === 1 ? 2 : Math.min(32, s.render_distance);
      s.download_jobs = clamp(s.download_jobs, 1, 32);
      for (const key of ["local_source", "minecraft_dir", "extra_args"]) s[key] = s[key].trim();
      return Promise.resolve(s);
    };
  });
}

async function openSettings(page) {
  await page.click('.nav [data-page="settings"]');
  await page.waitForSelector("#page-settings.active");
}

const lastSave = async (invoked) => (await invoked("save_settings")).at(-1)?.args.settings;
const saves = async (invoked) => (await invoked("save_settings")).length;
const toasts = (page) => page.$$eval("#toasts .toast:not(.out)", (nodes) => nodes.map((n) => [n.classList[1], n.innerText]));

/** What the settings controls show. */
const controls = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      nickname: [$("set-nickname").value, $("set-nickname").readOnly, $("set-nickname").disabled],
      resolution: $("set-resolution").value,
      custom: !$("custom-res").hidden,
      width: $("set-width").value,
      height: $("set-height").value,
      fullscreen: $("set-fullscreen").checked,
      rd: [$("set-rd").value, $("rd-value").textContent, $("set-rd").style.getPropertyValue("--fill")],
      hide: $("set-hide").checked,
      jobs: [$("set-jobs").value, $("jobs-value").textContent],
      source: [...document.querySelectorAll("#set-source .active")].map((b) => b.dataset.mode),
      localShown: !$("local-source-field").hidden,
      local: $("set-local").value,
      mcdir: $("set-mcdir").value,
      args: $("set-args").value,
    };
  });

/** Drags a range control to a value: its input events while moving, its change on release. */
function drag(page, id, value) {
  return page.$eval(
    `#${id}`,
    (input, v) => {
      input.value = String(v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    value,
  );
}
const release = (page, id) => page.$eval(`#${id}`, (input) => input.dispatchEvent(new Event("change", { bubbles: true })));

test("every control saves its setting with the whole copy and shows what was stored", async () => {
  await withPage(answersFor({ admin: true }), async ({ page, invoked }) => {
    await clampLikeNative(page);
    await openSettings(page);
    assert.deepEqual(await controls(page), {
      nickname: ["Alex", true, true],
      resolution: "1280x720",
      custom: false,
      width: "", // the size fields are filled when they show
      height: "",
      fullscreen: false,
      rd: ["0", "как в игре", "0%"],
      hide: true,
      jobs: ["8", "8"],
      source: ["local"],
      localShown: true,
      local: "",
      mcdir: "",
      args: "",
    });
    assert.equal(await page.textContent("#nick-hint"), "Ник привязан к аккаунту Cubrel.");
    const base = await saves(invoked);
    const copy = { ...snapshotFor().settings };
    const expectSaved = async (patch, what) => {
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "save_settings").length >= n, base + 1);
      Object.assign(copy, patch);
      assert.deepEqual(await lastSave(invoked), copy, what);
    };

    await page.selectOption("#set-resolution", "1920x1080");
    await expectSaved({ width: 1920, height: 1080 }, "size option");

    // "Свой…" only opens the fields, showing the stored size; a typed width saves both,
    // within the field's range.
    let count = await saves(invoked);
    await page.selectOption("#set-resolution", "custom");
    await page.waitForFunction(() => document.getElementById("set-width").value === "1920");
    const opened = await controls(page);
    assert.deepEqual([opened.custom, opened.width, opened.height], [true, "1920", "1080"]);
    assert.equal(await saves(invoked), count);
    await page.fill("#set-width", "5000000000");
    await page.press("#set-width", "Enter");
    await page.waitForFunction(() => document.getElementById("set-width").value === "7680");
    Object.assign(copy, { width: 7680 });
    assert.deepEqual(await lastSave(invoked), copy);
    assert.equal((await controls(page)).resolution, "custom");
    await page.fill("#set-height", "");
    await page.press("#set-height", "Enter");
    await page.waitForFunction(() => document.getElementById("set-height").value === "720");
    Object.assign(copy, { height: 720 });
    assert.deepEqual(await lastSave(invoked), copy, "an empty height saves 720");
    await page.fill("#set-width", "1366.7");
    await page.fill("#set-height", "768");
    await page.press("#set-height", "Enter");
    await page.waitForFunction(() => document.getElementById("set-resolution").value === "1366x768");
    Object.assign(copy, { width: 1366, height: 768 });
    assert.deepEqual(await lastSave(invoked), copy, "a size typed to match an option selects it");
    assert.equal((await controls(page)).custom, false);

    await page.check("#set-fullscreen");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.fullscreen);
    Object.assign(copy, { fullscreen: true });
    assert.deepEqual(await lastSave(invoked), copy);

    // Dragging follows in the label and the fill and saves nothing; the release saves.
    count = await saves(invoked);
    await drag(page, "set-rd", 1);
    assert.deepEqual((await controls(page)).rd, ["1", "2 чанков", "6.25%"], "the control stays where it is dragged");
    await drag(page, "set-rd", 16);
    assert.deepEqual((await controls(page)).rd, ["16", "16 чанков", "50%"]);
    await drag(page, "set-rd", 1);
    assert.equal(await saves(invoked), count);
    await release(page, "set-rd");
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "save_settings").length > n, count);
    Object.assign(copy, { render_distance: 2 });
    assert.deepEqual(await lastSave(invoked), copy, "1 is saved as 2");
    await drag(page, "set-rd", 0);
    assert.deepEqual((await controls(page)).rd, ["0", "как в игре", "0%"]);

    await page.uncheck("#set-hide");
    await page.waitForFunction(() => !document.getElementById("set-hide").checked);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.hide_on_launch === false);
    Object.assign(copy, { hide_on_launch: false });
    assert.deepEqual(await lastSave(invoked), copy);

    await drag(page, "set-jobs", 32);
    assert.deepEqual((await controls(page)).jobs, ["32", "32"]);
    count = await saves(invoked);
    await release(page, "set-jobs");
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "save_settings").length > n, count);
    Object.assign(copy, { download_jobs: 32 });
    assert.deepEqual(await lastSave(invoked), copy);

    // The developer card: text fields on change, trimmed by the native side.
    for (const [id, key] of [["set-args", "extra_args"], ["set-mcdir", "minecraft_dir"], ["set-local", "local_source"]]) {
      count = await saves(invoked);
      await page.fill(`#${id}`, "  /opt/x  ");
      await page.press(`#${id}`, "Enter");
      await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "save_settings").length > n, count);
      assert.equal((await lastSave(invoked))[key], "  /opt/x  ");
      await page.waitForFunction((field) => document.getElementById(field).value === "/opt/x", id);
      copy[key] = "/opt/x";
    }
    const statusChecks = (await invoked("check_source")).length;
    await page.click('#set-source [data-mode="github"]');
    await page.waitForFunction(() => document.getElementById("local-source-field").hidden);
    Object.assign(copy, { source_mode: "github" });
    assert.deepEqual(await lastSave(invoked), copy);
    assert.deepEqual((await controls(page)).source, ["github"]);
    // The source changes refresh the build-source status (once for the field, once here).
    assert.ok((await invoked("check_source")).length >= statusChecks + 1);
  });
});

test("a refused save shows the native text and redraws from the unchanged copy", async () => {
  const refusal = "Ник привязан к аккаунту Cubrel и не меняется в настройках.";
  const snapshot = snapshotFor();
  const answers = answersFor({ save_settings: [{ ok: snapshot.settings }, { err: refusal }] });
  await withPage(answers, async ({ page, invoked }) => {
    await openSettings(page);
    await page.click("#set-fullscreen");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").length === 2);
    await page.waitForFunction(() => !document.getElementById("set-fullscreen").checked);
    assert.deepEqual(await toasts(page), [["error", `Настройка не сохранилась\n${refusal}`]]);
    await drag(page, "set-rd", 12);
    await release(page, "set-rd");
    await page.waitForFunction(() => document.getElementById("rd-value").textContent === "как в игре");
    await page.selectOption("#set-resolution", "2560x1440");
    await page.waitForFunction(() => document.getElementById("set-resolution").value === "1280x720");
    // Every save carried the whole copy as it was, the stored nickname included.
    for (const call of (await invoked("save_settings")).slice(1)) assert.equal(call.args.settings.nickname, "Alex");
  });
});

test("quick changes save one after another, each from the copy the previous one stored", async () => {
  const snapshot = snapshotFor();
  await withPage(answersFor(), async ({ page, invoked }) => {
    await openSettings(page);
    await page.evaluate(() => window.__fake.answer("save_settings", { hold: true }));
    const before = await saves(invoked);
    await page.click("#set-fullscreen");
    await page.click("#set-hide");
    await page.waitForTimeout(150);
    assert.equal(await saves(invoked), before + 1, "the second save waits for the first answer");
    const stored = { ...snapshot.settings, fullscreen: true };
    await page.evaluate((s) => window.__fake.release("save_settings", { ok: s }), stored);
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.name === "save_settings").length === n, before + 2);
    assert.deepEqual(await lastSave(invoked), { ...stored, hide_on_launch: false });
    await page.evaluate((s) => window.__fake.release("save_settings", { ok: s }), { ...stored, hide_on_launch: false });
    await page.waitForFunction(() => !document.getElementById("set-hide").checked && document.getElementById("set-fullscreen").checked);
  });
});

/** Ends a task: the page asks for a snapshot again. */
const taskDone = (page) => page.evaluate(() => window.__fake.emit("task-done", { kind: "setup", ok: true, error: "", error_kind: "" }));
const snapshotsAsked = async (invoked) => (await invoked("snapshot")).length;

test("a snapshot asked before a setting changed leaves the change, and the next save keeps it", async () => {
  const snapshot = snapshotFor();
  await withPage(answersFor(), async ({ page, invoked, waitForCalls }) => {
    await clampLikeNative(page);
    await openSettings(page);
    await page.evaluate(() => window.__fake.answer("snapshot", { hold: true }));
    const asked = await snapshotsAsked(invoked);
    await taskDone(page);
    await waitForCalls((l) => l.filter((c) => c.name === "snapshot").length === asked + 1, "the held snapshot");
    await page.click("#set-fullscreen");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.fullscreen);
    // The native side read the settings before the save stored them; the rest of it is news.
    await page.evaluate((answer) => window.__fake.release("snapshot", { ok: answer }), { ...snapshot, ready: false });
    await page.waitForFunction(() => document.getElementById("play-label").textContent === "Установить");
    assert.equal((await controls(page)).fullscreen, true, "the change stays");
    await page.uncheck("#set-hide");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.hide_on_launch === false);
    assert.deepEqual(await lastSave(invoked), { ...snapshot.settings, fullscreen: true, hide_on_launch: false }, "the first change is sent again");
  });
});

test("two snapshots answered out of order: the one asked last stays", async () => {
  const snapshot = snapshotFor();
  const newer = { ...snapshot, settings: { ...snapshot.settings, download_jobs: 4, fullscreen: true } };
  await withPage(answersFor(), async ({ page, invoked, waitForCalls }) => {
    await openSettings(page);
    await page.evaluate(() => window.__fake.answer("snapshot", { hold: true }));
    const asked = await snapshotsAsked(invoked);
    await taskDone(page);
    await taskDone(page);
    await waitForCalls((l) => l.filter((c) => c.name === "snapshot").length === asked + 2, "two held snapshots");
    await page.evaluate((answer) => window.__fake.release("snapshot", { ok: answer }, 1), newer);
    await page.waitForFunction(() => document.getElementById("jobs-value").textContent === "4");
    await page.evaluate((answer) => window.__fake.release("snapshot", { ok: answer }), snapshot);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    const shown = await controls(page);
    assert.deepEqual([shown.jobs, shown.fullscreen], [["4", "4"], true]);
  });
});

test("a field being typed in keeps its text when a snapshot or a save answers", async () => {
  const snapshot = snapshotFor({ admin: true });
  const nextSnapshot = (page, settings) =>
    page.evaluate((answer) => window.__fake.answer("snapshot", { ok: answer }), { ...snapshot, settings: { ...snapshot.settings, ...settings } });
  const value = (page, id) => page.inputValue(`#${id}`);
  await withPage(answersFor({ admin: true }), async ({ page, invoked }) => {
    await openSettings(page);
    await page.evaluate(() => window.__fake.answer("save_settings", { hold: true }));
    await page.fill("#set-args", "--pregen --wo");
    await nextSnapshot(page, { extra_args: "--old", local_source: "/new", download_jobs: 4 });
    await taskDone(page);
    await page.waitForFunction(() => document.getElementById("jobs-value").textContent === "4");
    assert.deepEqual([await value(page, "set-args"), await value(page, "set-local")], ["--pregen --wo", "/new"], "only the field typed in stays");

    // Its change saves it; the answer comes while the player types in another field.
    await page.press("#set-args", "Enter");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.extra_args === "--pregen --wo");
    await page.fill("#set-local", "/x");
    const stored = { ...snapshot.settings, extra_args: "--pregen --wo", local_source: "/new", download_jobs: 4 };
    await page.evaluate((answer) => window.__fake.release("save_settings", { ok: answer }), stored);
    await page.waitForFunction(() => document.getElementById("jobs-value").textContent === "4");
    assert.deepEqual([await value(page, "set-args"), await value(page, "set-local")], ["--pregen --wo", "/x"]);

    // Typed back to what it showed and left: no change to save, and it shows the copy, which
    // a snapshot moved meanwhile.
    await nextSnapshot(page, { ...stored, local_source: "/newer", download_jobs: 5 });
    await taskDone(page);
    await page.waitForFunction(() => document.getElementById("jobs-value").textContent === "5");
    assert.equal(await value(page, "set-local"), "/x");
    const saved = (await invoked("save_settings")).length;
    await page.fill("#set-local", "/new");
    await page.focus("#set-args");
    assert.equal(await value(page, "set-local"), "/newer");
    assert.equal((await invoked("save_settings")).length, saved);
  });
});

test("pickers save the chosen path; a cancelled picker changes nothing", async () => {
  const answers = answersFor({ admin: true, open_dialog: [{ ok: "/home/player/builds" }, { ok: "/home/player/h.zip" }, { ok: null }] });
  await withPage(answers, async ({ page, calls, invoked }) => {
    await clampLikeNative(page);
    await openSettings(page);
    const dialogs = async () => (await calls()).filter((c) => c.kind === "dialog").map((c) => c.args);
    await page.click("#pick-folder");
    await page.waitForFunction(() => document.getElementById("set-local").value === "/home/player/builds");
    await page.click("#pick-zip");
    await page.waitForFunction(() => document.getElementById("set-local").value === "/home/player/h.zip");
    const count = await saves(invoked);
    await page.click("#pick-mcdir");
    await page.waitForTimeout(150);
    assert.equal(await saves(invoked), count, "a cancelled picker saves nothing");
    assert.equal((await controls(page)).mcdir, "");
    assert.deepEqual(await dialogs(), [
      { directory: true, title: "Папка со сборкой игры" },
      { directory: false, title: "Архив сборки", filters: [{ name: "Архив", extensions: ["zip"] }] },
      { directory: true, title: "Папка Minecraft (.minecraft)" },
    ]);
  });
});

test("the build-source status and the build check of the developer card", async () => {
  const found = { found: true, label: "Локальная сборка · 15.03.2026", path: "/home/player/h.zip", error: "", update: true };
  const answers = answersFor({
    admin: true,
    check_source: [{ ok: { ...found, update: false } }, { hold: true }, { ok: found }, { err: "Сбой проверки" }, { ok: { found: false, label: "", path: "", error: "Локальная сборка Horizon не найдена.", update: false } }],
  });
  await withPage(answers, async ({ page }) => {
    const status = () => page.$eval("#source-status", (n) => [n.className, n.innerText]);
    await openSettings(page);
    assert.deepEqual(await status(), ["source-status", "Ищу сборку…"]);
    await page.evaluate(() => window.__fake.release("check_source", { ok: { found: true, label: "Nightly · 15.03.2026", path: "https://x/h.zip", error: "", update: false } }));
    await page.waitForFunction(() => document.getElementById("source-status").classList.contains("ok"));
    assert.deepEqual(await status(), ["source-status ok", "Nightly · 15.03.2026 — установлена\nhttps://x/h.zip"]);

    await page.click("#check-update");
    await page.waitForFunction(() => document.querySelector("#toasts .toast"));
    assert.deepEqual(await status(), ["source-status ok", "Локальная сборка · 15.03.2026 — новая, поставится при следующем запуске\n/home/player/h.zip"]);
    assert.deepEqual(await toasts(page), [["ok", "Есть новая сборка\nЛокальная сборка · 15.03.2026\nУстановить"]]);
    await page.click("#toasts .toast button");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "start_setup" && c.args.forcePrepare === false));

    await page.click("#check-update");
    await page.waitForFunction(() => document.getElementById("source-status").classList.contains("bad"));
    assert.deepEqual(await status(), ["source-status bad", "Сбой проверки"]);
    await page.click("#check-update");
    await page.waitForFunction(() => document.getElementById("source-status").innerText.startsWith("Локальная"));
    assert.deepEqual(await status(), ["source-status bad", "Локальная сборка Horizon не найдена."]);
  });
});

test("the status line shows the answer of the last check asked, whatever answers last", async () => {
  const found = { found: true, label: "Локальная сборка · 15.03.2026", path: "/home/player/h.zip", error: "", update: false };
  const answers = answersFor({ admin: true, check_source: [{ ok: found }, { hold: true }] });
  await withPage(answers, async ({ page, waitForCalls }) => {
    const status = () => page.$eval("#source-status", (n) => [n.className, n.innerText]);
    await openSettings(page);
    await page.click("#check-update");
    await waitForCalls((l) => l.filter((c) => c.name === "check_source").length === 3, "two checks");
    await page.evaluate((answer) => window.__fake.release("check_source", { ok: answer }, 1), { ...found, update: true });
    await page.waitForFunction(() => document.getElementById("source-status").classList.contains("ok"));
    await page.evaluate(() => window.__fake.release("check_source", { ok: { found: false, label: "", path: "", error: "Локальная сборка Horizon не найдена.", update: false } }));
    assert.deepEqual(await status(), ["source-status ok", "Локальная сборка · 15.03.2026 — новая, поставится при следующем запуске\n/home/player/h.zip"]);
  });
});

test("the render distance steps down to 0 with the arrow keys, through 1 shown as 2", async () => {
  await withPage(answersFor(), async ({ page, invoked }) => {
    await clampLikeNative(page);
    await openSettings(page);
    const label = (text) => page.waitForFunction((t) => document.getElementById("rd-value").textContent === t, text);
    await page.focus("#set-rd");
    await page.keyboard.press("ArrowRight");
    await label("2 чанков");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.render_distance === 2);
    await page.keyboard.press("ArrowLeft");
    await label("как в игре");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "save_settings").at(-1).args.settings.render_distance === 0);
    assert.equal(await page.$eval("#set-rd", (input) => input.value), "0");
    assert.equal((await lastSave(invoked)).render_distance, 0);
  });
});

test("disk usage boxes: a folder too deep to measure reads as unknown, a missing size as none", () => {
  assert.deepEqual(
    usageBoxes({ versions: 1610612736, minecraft: null, game: 0 }).map((b) => `${b.size} ${b.label}`),
    ["1.5 ГБ Игра", "неизвестно Ресурсы", "0 Б Миры и логи"],
  );
  assert.deepEqual(usageBoxes({}).map((b) => b.size), ["0 Б", "0 Б", "0 Б"]);
});

test("disk usage, repair of the chosen client and the reinstall question", async () => {
  const answers = answersFor({
    selected: "rust",
    disk_usage: [{ ok: { versions: 1610612736, minecraft: 512, game: 104857600 } }, { err: "нет" }],
    reinstall: [{ ok: null }, { err: "Сначала закройте игру и дождитесь окончания задач" }],
  });
  await withPage(answers, async ({ page, invoked }) => {
    await openSettings(page);
    const usage = () => page.$$eval("#usage .usage-box", (boxes) => boxes.map((b) => b.innerText.replace(/\s+/g, " ")));
    await page.waitForFunction(() => document.querySelectorAll("#usage .usage-box").length === 3);
    assert.deepEqual(await usage(), ["1.5 ГБ Игра", "512 Б Ресурсы", "100 МБ Миры и логи"]);
    await page.click('.nav [data-page="home"]');
    await openSettings(page);
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "disk_usage").length === 2);
    assert.deepEqual(await usage(), ["1.5 ГБ Игра", "512 Б Ресурсы", "100 МБ Миры и логи"], "a failure leaves the box");

    // The chosen server plays Horizon: that is the client offered first.
    assert.equal(await page.$eval("#files-client", (s) => s.value), "horizon");
    await page.click("#repair");
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "start_setup"));
    assert.deepEqual((await invoked("start_setup")).at(-1).args, { forcePrepare: true, client: "horizon" });
    await page.evaluate(() => window.__fake.emit("task-done", { kind: "setup", ok: true, error: "", error_kind: "" }));

    await page.selectOption("#files-client", "java");
    await page.click("#reinstall");
    await page.waitForSelector("dialog.confirm-dialog[open]");
    assert.equal(await page.textContent("dialog.confirm-dialog p"), "Удалить установленную игру и поставить заново? Миры, скин и настройки останутся.");
    await page.click("dialog.confirm-dialog .btn.ghost");
    await page.waitForFunction(() => !document.querySelector("dialog.confirm-dialog"));
    assert.equal((await invoked("reinstall")).length, 0, "declined: nothing is sent");

    const snapshots = (await invoked("snapshot")).length;
    await page.click("#reinstall");
    await page.click("dialog.confirm-dialog .btn.primary");
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "start_setup").length === 2);
    assert.deepEqual((await invoked("reinstall")).map((c) => c.args), [{ client: "java" }]);
    assert.deepEqual((await invoked("start_setup")).at(-1).args, { forcePrepare: false, client: "java" });
    assert.ok((await invoked("snapshot")).length > snapshots);
    assert.ok((await toasts(page)).some(([, text]) => text === "Игра удалена\nСтавлю заново…"));
    await page.evaluate(() => window.__fake.emit("task-done", { kind: "setup", ok: true, error: "", error_kind: "" }));

    await page.click("#reinstall");
    await page.click("dialog.confirm-dialog .btn.primary");
    await page.waitForFunction(() => [...document.querySelectorAll("#toasts .toast")].some((t) => t.innerText.startsWith("Не получилось")));
    assert.equal((await invoked("start_setup")).length, 2);
  });
});

test("the journal: levels, the 4000-line bound, the filter, copy and clear", async () => {
  await withPage(answersFor(), async ({ page }) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.click('.nav [data-page="console"]');
    // Lines are drawn with a later frame: a test waits until the last one is there.
    const drawn = (text) => page.waitForFunction((t) => [...document.querySelectorAll("#console .log-line")].at(-1)?.textContent.endsWith(`${t}\n`), text);
    const lineCount = () => page.$$eval("#console .log-line", (nodes) => nodes.length);
    const emit = async (lines) => {
      await page.evaluate((list) => list.forEach((e) => window.__fake.emit("log", e)), lines);
      await drawn(lines.at(-1).line);
    };
    await emit([
      { source: "launcher", line: "Ошибка: сервер недоступен" },
      { source: "launcher", line: "Скачиваю ошибками не пахнет" },
      { source: "game", line: "[Render thread/WARN]: Missing sound" },
      { source: "game", line: "java.lang.Exception: boom" },
      { source: "game", line: "Errors: 0" },
      { source: "game", line: "Loaded 12 chunks" },
      { source: "game", line: '<img src=x id="injected"> &amp; "q"\r end' },
    ]);
    const lines = () => page.$$eval("#console .log-line", (nodes) => nodes.map((n) => [n.className, n.textContent.replace(/^\[\d{1,2}:\d{2}:\d{2}\] /, "")]));
    assert.deepEqual(await lines(), [
      ["log-line launcher err", "Ошибка: сервер недоступен\n"],
      ["log-line launcher", "Скачиваю ошибками не пахнет\n"],
      ["log-line game warn", "[Render thread/WARN]: Missing sound\n"],
      ["log-line game err", "java.lang.Exception: boom\n"],
      ["log-line game", "Errors: 0\n"],
      ["log-line game", "Loaded 12 chunks\n"],
      ["log-line game", '<img src=x id="injected"> &amp; "q"\r end\n'],
    ]);
    assert.equal(await page.locator("#injected").count(), 0, "a line is text");
    assert.match(await page.$eval("#console .log-line", (n) => n.textContent), /^\[\d{1,2}:\d{2}:\d{2}\] /);

    const visible = () => page.$$eval("#console .log-line", (nodes) => nodes.filter((n) => n.offsetParent !== null).length);
    await page.click('#log-filter [data-filter="launcher"]');
    assert.equal(await visible(), 2);
    await page.click('#log-filter [data-filter="game"]');
    assert.equal(await visible(), 5);
    await page.click("#log-copy");
    await page.waitForFunction(() => document.querySelector("#toasts .toast.ok"));
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(copied.includes("Loaded 12 chunks") && !copied.includes("сервер недоступен"), copied);
    await page.click('#log-filter [data-filter="all"]');
    assert.equal(await visible(), 7);
    assert.deepEqual(await page.$$eval("#log-filter .active", (b) => b.map((x) => x.dataset.filter)), ["all"]);

    // Lines are made by the parser, not one element each by script (whose script objects would
    // hold every dropped line until the engine's next full collection).
    await page.evaluate(() => {
      const make = document.createElement.bind(document);
      window.madeByScript = 0;
      document.createElement = (...args) => ((window.madeByScript += 1), make(...args));
      for (let i = 0; i < 4100; i += 1) window.__fake.emit("log", { source: "game", line: `line ${i}` });
    });
    await drawn("line 4099");
    assert.equal(await lineCount(), 4000);
    assert.ok((await page.evaluate(() => window.madeByScript)) < 10, "elements made by script");
    // Lines beyond the bound before a drawing are never drawn: the newest remain, behind one
    // line that says how many went.
    const firstTwo = () => page.$$eval("#console .log-line", (nodes) => nodes.slice(0, 2).map((n) => [n.className, n.textContent]));
    const [note, next] = await firstTwo();
    assert.equal(note[0], "log-line game");
    assert.match(note[1], /^\[\d{1,2}:\d{2}:\d{2}\] \[Cubrel\] Журнал не успевал: пропущено строк: 101\n$/);
    assert.match(next[1], /line 101\n$/);
    await page.evaluate(() => {
      for (let i = 0; i < 9000; i += 1) window.__fake.emit("log", { source: "game", line: `burst ${i}` });
    });
    await drawn("burst 8999");
    const [burstNote, burstNext] = await firstTwo();
    assert.match(burstNote[1], /\] \[Cubrel\] Журнал не успевал: пропущено строк: 5001\n$/);
    assert.match(burstNext[1], /burst 5001\n$/);
    assert.match(await page.$$eval("#console .log-line", (nodes) => nodes.at(-1).textContent), /burst 8999\n$/);
    await emit([{ source: "game", line: "after the burst" }]);
    assert.match(await page.$eval("#console .log-line", (n) => n.textContent), /burst 5001\n$/);
    assert.equal(await lineCount(), 4000);

    await page.click("#log-clear");
    assert.equal(await lineCount(), 0);
  });
});

test("the journal follows new lines only while its view is within 30 px of the end", async () => {
  await withPage(answersFor(), async ({ page }) => {
    await page.evaluate(() => {
      for (let i = 0; i < 300; i += 1) window.__fake.emit("log", { source: "launcher", line: `line ${i}` });
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const count = () => page.$$eval("#console .log-line", (nodes) => nodes.length);
    assert.equal(await count(), 0, "nothing is drawn while the journal is not shown");
    await page.click('.nav [data-page="console"]');
    assert.equal(await count(), 300, "showing it draws what arrived");
    const gap = () => page.$eval("#console", (c) => c.scrollHeight - c.scrollTop - c.clientHeight);
    const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const add = async () => {
      const before = await count();
      await page.evaluate(() => window.__fake.emit("log", { source: "game", line: "more" }));
      await page.waitForFunction((n) => document.querySelectorAll("#console .log-line").length > n, before);
      await frame();
    };
    assert.ok((await gap()) <= 1, "showing the journal shows its end");
    await add();
    assert.ok((await gap()) <= 1);

    await page.$eval("#console", (c) => {
      c.scrollTop = c.scrollHeight - c.clientHeight - 200;
    });
    await frame();
    const top = await page.$eval("#console", (c) => c.scrollTop);
    await add();
    assert.equal(await page.$eval("#console", (c) => c.scrollTop), top, "scrolled up: the view stays");

    await page.$eval("#console", (c) => {
      c.scrollTop = c.scrollHeight - c.clientHeight - 20;
    });
    await frame();
    await add();
    assert.ok((await gap()) <= 1, "back within 30 px: it follows again");

    await page.$eval("#console", (c) => {
      c.scrollTop = 0;
    });
    await page.click('.nav [data-page="home"]');
    await page.click('.nav [data-page="console"]');
    assert.ok((await gap()) <= 1, "showing the page again scrolls to the end");
  });
});

test("which part of a snapshot the page takes", () => {
  const asked = { snapshot: 5, saves: 2, saving: false };
  const cases = [
    ["nothing happened meanwhile", asked, { taken: 4, saves: 2 }, "all"],
    ["the first snapshot", { snapshot: 1, saves: 0, saving: false }, { taken: 0, saves: 0 }, "all"],
    ["a save asked since", asked, { taken: 4, saves: 3 }, "state"],
    ["a save under way as it was asked", { ...asked, saving: true }, { taken: 4, saves: 2 }, "state"],
    ["a snapshot asked later was taken", asked, { taken: 6, saves: 2 }, "none"],
    ["the same one again", asked, { taken: 5, saves: 2 }, "none"],
    ["a later one taken and a save asked", asked, { taken: 6, saves: 3 }, "none"],
  ];
  for (const [what, mark, now, take] of cases) assert.equal(snapshotTake(mark, now), take, what);
});

test("the pure rules: sizes, labels, fill, levels with Cyrillic words, source status", () => {
  assert.equal(resolutionChoice(1920, 1080), "1920x1080");
  assert.equal(resolutionChoice(1920, 1200), "custom");
  const sizes = [
    ["", 1280],
    ["0", 1280],
    ["abc", 1280],
    ["-5", 640],
    ["1366.7", 1366],
    ["100000", 7680],
    ["5000000000", 7680],
    ["1e400", 1280],
  ];
  for (const [text, out] of sizes) assert.equal(sizeField(text, 1280, WIDTH_RANGE), out, text);
  assert.deepEqual([0, 1, 2, 32].map(renderDistanceLabel), ["как в игре", "2 чанков", "2 чанков", "32 чанков"]);
  assert.equal(rangeFill(16, 0, 32), "50%");
  assert.equal(rangeFill(1, 1, 32), "0%");
  const levels = [
    ["Ошибка: нет сети", "err"],
    ["ОШИБКА", "err"],
    ["произошла ошибка.", "err"],
    ["ошибкам", ""],
    ["сверхошибка", ""],
    ["[main/ERROR] x", "err"],
    ["error_code=3", ""],
    ["panic: oh", "err"],
    ["Download failed", "err"],
    ["failedness", ""],
    ["NullPointerException", ""],
    ["Exception in thread", "err"],
    ["WARNING: low memory", "warn"],
    ["[WARN]", "warn"],
    ["forewarned", ""],
    ["всё хорошо", ""],
  ];
  for (const [line, level] of levels) assert.equal(logLevel(line), level, line);
  assert.deepEqual(sourceStatusView({ found: true, label: "L", path: "/p", update: true }), { className: "ok", title: "L — новая, поставится при следующем запуске", path: "/p" });
  assert.deepEqual(sourceStatusView({ found: false, error: "нет" }), { className: "bad", title: "нет", path: "" });
});
