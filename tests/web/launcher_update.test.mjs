// The launcher's own update in headless Chromium with a fake bridge: the blocking dialog at
// boot, its install and its failures (one that withdraws the update), the content topic
// "app", the manual check, and an offer that waits for the game to end.

import assert from "node:assert/strict";
import { test } from "node:test";
import { NO_LOOK, javaBuild, pageSuite, snapshotOf } from "./support.mjs";

const withPage = pageSuite();

const OFFER = { version: "0.7.0", notes: "  Быстрее вход\nНовые серверы  ", publishedAt: 1796117400 };
const DIALOG = "dialog.launcher-update-dialog";

function answers(overrides = {}) {
  return {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: OFFER },
    app_update_install: { hold: true },
    check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
    account_restore: { ok: null },
    check_source: { ok: { found: false, update: false } },
    start_content_watch: { ok: null },
    ...overrides,
  };
}

const dialogState = (page) =>
  page.$eval(DIALOG, (d) => {
    const [quit, install] = d.querySelectorAll(".dialog-actions button");
    return {
      open: d.open,
      heading: d.querySelector("h2").textContent,
      notes: d.querySelector(".update-notes").hidden ? null : d.querySelector(".update-notes").textContent,
      status: d.querySelector(".update-status").textContent,
      install: [install.textContent, install.disabled],
      quit: [quit.textContent, quit.disabled],
      focused: document.activeElement === install,
    };
  });

test("a pending update blocks the launcher: the dialog, its install, a failure and the retry", async () => {
  await withPage({ answers: answers() }, async ({ page, invoked }) => {
    await page.waitForSelector(`${DIALOG}[open]`);
    assert.deepEqual(await dialogState(page), {
      open: true,
      heading: "Обновление 0.7.0 · 01.12.2026",
      notes: "Быстрее вход\nНовые серверы",
      status: "",
      install: ["Обновить", false],
      quit: ["Закрыть лаунчер", false],
      focused: true,
    });
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval(DIALOG, (d) => d.open), true);

    await page.click(`${DIALOG} .btn.primary`);
    const installing = await dialogState(page);
    assert.deepEqual(installing.install, ["Обновляем…", true]);
    assert.deepEqual(installing.quit, ["Закрыть лаунчер", true]);
    assert.equal(installing.status, "Загружаем и проверяем подпись. Лаунчер перезапустится после установки.");
    assert.equal((await invoked("app_update_install")).length, 1);
    // A second press and the close button do nothing while the install runs.
    await page.evaluate(() => document.querySelector(".launcher-update-dialog .btn.ghost").click());
    await page.evaluate(() => document.querySelector(".launcher-update-dialog .btn.primary").click());
    assert.equal((await invoked("app_update_install")).length, 1);

    await page.evaluate(() => window.__fake.release("app_update_install", { err: "Загрузка обновления: пакет подписан другим ключом" }));
    await page.waitForFunction(() => !document.querySelector(".launcher-update-dialog .btn.primary").disabled);
    const failed = await dialogState(page);
    assert.equal(failed.status, "Не удалось обновить: Загрузка обновления: пакет подписан другим ключом");
    assert.deepEqual(failed.install, ["Повторить обновление", false]);
    assert.deepEqual(failed.quit, ["Закрыть лаунчер", false]);

    await page.click(`${DIALOG} .btn.ghost`);
    const closes = (await page.evaluate(() => window.__fake.calls)).filter((c) => c.kind === "window" && c.name === "close");
    assert.equal(closes.length, 1);
    // The boot stopped at the check: no news, no account.
    const names = (await page.evaluate(() => window.__fake.calls)).map((c) => c.name);
    assert.ok(!names.includes("check_updates") && !names.includes("account_restore"), names.join());
  });
});

test("an offer without notes or date; the topic \"app\" checks again and a null answer closes the dialog", async () => {
  const bare = { version: "0.6.11", notes: "", publishedAt: null };
  await withPage({ answers: answers({ app_update_check: [{ ok: bare }, { ok: null }] }) }, async ({ page, invoked }) => {
    await page.waitForSelector(`${DIALOG}[open]`);
    const shown = await dialogState(page);
    assert.equal(shown.heading, "Обновление 0.6.11");
    assert.equal(shown.notes, null);

    await page.evaluate(() => window.__fake.emit("content-changed", ["news"]));
    await page.waitForTimeout(250);
    assert.equal((await invoked("app_update_check")).length, 1);
    await page.evaluate(() => {
      window.__fake.emit("content-changed", ["news", "policy"]);
      window.__fake.emit("content-changed", ["app"]);
      window.__fake.emit("content-changed", ["app"]);
    });
    await page.waitForSelector(DIALOG, { state: "detached" });
    assert.equal((await invoked("app_update_check")).length, 2);
    // Withdrawn by the endpoint: the boot goes on from where the offer stopped it.
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "account_restore"));
    assert.equal(await page.$("#toasts .toast.error"), null);
  });
});

test("a package no install can take: the update goes, the dialog with it, a toast says why, and the boot goes on", async () => {
  const refusal = "Установка обновления: в пакете лишнее: «cubrel-0.7.0/»; в нём должен быть только файл программы";
  const overrides = { app_update_check: [{ ok: OFFER }, { ok: null }], app_update_install: { err: refusal } };
  await withPage({ answers: answers(overrides) }, async ({ page, invoked }) => {
    await page.waitForSelector(`${DIALOG}[open]`);
    await page.click(`${DIALOG} .btn.primary`);
    await page.waitForSelector(DIALOG, { state: "detached" });
    const toast = await page.waitForSelector("#toasts .toast.error");
    assert.equal(await toast.$eval("strong", (n) => n.textContent), "Обновление не установилось");
    assert.equal(await toast.$eval(".toast-text", (n) => n.textContent), `${refusal}. Лаунчер работает в текущей версии.`);
    // The launcher goes on as it is: the news, the account check and the welcome dialog.
    await page.waitForFunction(() => document.getElementById("welcome").open);
    assert.equal((await invoked("check_updates")).length, 1);
    assert.equal((await invoked("account_restore")).length, 1);
    assert.equal((await invoked("app_update_check")).length, 2);
  });
});

test("an update offered while the game runs waits for the game's end", async () => {
  const snapshot = { ...snapshotOf({ current: javaBuild, ready: true }), running: true };
  await withPage({ answers: answers({ snapshot: { ok: snapshot } }) }, async ({ page, invoked }) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "app_update_check"));
    await page.waitForTimeout(200);
    assert.equal(await page.$(DIALOG), null);
    assert.equal((await invoked("check_updates")).length, 0);  // still blocked
    await page.evaluate(() => window.__fake.emit("game-state", { running: false, code: 0, reason: "Игра закрыта", crash_report: null }));
    await page.waitForSelector(`${DIALOG}[open]`);
  });
});

test("the about card: its notice, and a manual check that reports what it found", async () => {
  const script = [{ ok: null }, { ok: OFFER }, { err: "Проверка обновлений: Сервер не найден" }];
  await withPage({ answers: answers({ app_update_check: script, open_url: { ok: null } }) }, async ({ page, invoked }) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "account_restore"));
    // The welcome dialog is open (no account): the card is reached without the pointer.
    await page.evaluate(() => document.querySelector('.nav-btn[data-page="settings"]').click());
    const card = await page.$eval(".about-card", (c) => ({
      button: c.querySelector("#check-launcher-update").textContent,
      status: c.querySelector("#launcher-update-check-status").textContent,
      notice: c.querySelector(".about-notice").textContent,
    }));
    assert.deepEqual(card, {
      button: "Проверить обновление лаунчера",
      status: "",
      notice: "Клиент анархии — Minecraft Java Edition 1.21.1. Для модового режима используется Horizon 26.3 (MIT). " +
        "Не связан с Mojang Studios и Microsoft; Minecraft — товарный знак Mojang Synergies AB. " +
        "Файлы игры скачиваются с официальных серверов Mojang.",
    });
    await page.evaluate(() => document.querySelector(".about-notice a").click());
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "open_url"));
    assert.deepEqual((await invoked("open_url"))[0].args, { url: "https://github.com/cubrel/horizon" });

    const status = () => page.textContent("#launcher-update-check-status");
    await page.evaluate(() => document.getElementById("check-launcher-update").click());
    await page.waitForFunction(() => document.getElementById("launcher-update-check-status").textContent.startsWith("Доступна"));
    assert.equal(await status(), "Доступна версия 0.7.0");
    await page.waitForSelector(`${DIALOG}[open]`);
    await page.evaluate(() => document.getElementById("check-launcher-update").click());
    await page.waitForFunction(() => document.getElementById("launcher-update-check-status").textContent.startsWith("Не удалось"));
    assert.equal(await status(), "Не удалось проверить: Проверка обновлений: Сервер не найден");
    assert.equal(await page.$eval("#check-launcher-update", (b) => b.disabled), false);
  });
});

test("a manual check during a running one waits for it and for one more round", async () => {
  const script = [{ ok: null }, { hold: true }, { ok: OFFER }];
  await withPage({ answers: answers({ app_update_check: script }) }, async ({ page, invoked }) => {
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "account_restore"));
    await page.evaluate(() => window.__fake.emit("content-changed", ["app"]));
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.name === "app_update_check").length === 2);
    // The welcome dialog is open (no account): the card is reached without the pointer.
    await page.evaluate(() => document.querySelector('.nav-btn[data-page="settings"]').click());
    await page.evaluate(() => document.getElementById("check-launcher-update").click());
    assert.equal(await page.textContent("#launcher-update-check-status"), "Проверяем обновление…");
    assert.equal(await page.$eval("#check-launcher-update", (b) => b.disabled), true);
    assert.equal((await invoked("app_update_check")).length, 2);  // joined, not a second request alongside

    // The running check finds nothing; the round the button asked for finds the offer.
    await page.evaluate(() => window.__fake.release("app_update_check", { ok: null }));
    await page.waitForFunction(() => !document.getElementById("check-launcher-update").disabled);
    assert.equal(await page.textContent("#launcher-update-check-status"), "Доступна версия 0.7.0");
    assert.equal((await invoked("app_update_check")).length, 3);
  });
});

test("the boot waits for a check already running and stops when it finds an update", async () => {
  const overrides = { get_profile: { hold: true }, app_update_check: { hold: true } };
  await withPage({ answers: answers(overrides) }, async ({ page, invoked }) => {
    // The topic "app" arrives while the boot still waits for the profile.
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.kind === "listen" && c.name === "content-changed"));
    await page.evaluate(() => window.__fake.emit("content-changed", ["app"]));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "app_update_check"));
    await page.evaluate(() => window.__fake.release("get_profile", { ok: { revision: 0, model: "classic", skin: null, cape: null, cape_code: null } }));
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.kind === "window" && c.name === "set_focus"));
    await page.evaluate(() => window.__fake.release("app_update_check", { ok: { version: "0.7.0", notes: "", publishedAt: null } }));
    await page.waitForSelector(`${DIALOG}[open]`);
    // The boot's step joined the running check instead of going on.
    const names = (await page.evaluate(() => window.__fake.calls)).map((c) => c.name);
    assert.ok(!names.includes("check_updates") && !names.includes("account_restore"), names.join());
    assert.equal((await invoked("app_update_check")).length, 1);
  });
});
