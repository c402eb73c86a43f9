// The account bar and dialogs in headless Chromium with a fake bridge: registration and
// sign-in with their field rules and error texts, sign-out, the one-time nickname change,
// and the account locked while the game runs.

import assert from "node:assert/strict";
import { test } from "node:test";
import { javaBuild, pageSuite, signedInAnswers, snapshotOf } from "./support.mjs";

function answersFor({ account = null, running = false, ...overrides } = {}) {
  const snapshot = { ...snapshotOf({ current: javaBuild, ready: true }), running };
  snapshot.settings = { ...snapshot.settings, nickname: account?.nickname ?? "" };
  return {
    ...signedInAnswers(snapshot, account),
    ...overrides,
  };
}

// Each page is used once the boot has settled the account bar.
const withSettledPage = pageSuite(({ page }) =>
  page.waitForFunction(() => !document.querySelector("#profile-account-name.pixel-pending")));
const withPage = (answers, body) => withSettledPage({ answers }, body);

const isOpen = (page, id) => page.$eval(`#${id}`, (d) => d.open);
const value = (page, id) => page.$eval(`#${id}`, (n) => n.value);
const toasts = (page) => page.$$eval("#toasts .toast:not(.out)", (nodes) => nodes.map((n) => [n.classList[1], n.innerText]));
const bar = (page) =>
  page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      name: document.getElementById("profile-account-name").textContent,
      caption: document.getElementById("profile-account-caption").textContent,
      buttons: ["account-open", "profile-register", "account-rename", "account-logout"].filter(shown),
    };
  });

test("registration: field rules and a mismatch send nothing; success signs in and keeps no password", async () => {
  const answers = answersFor({ account_auth: { hold: true } });
  await withPage(answers, async ({ page, invoked }) => {
    await page.waitForSelector("#welcome[open]");
    assert.deepEqual(await bar(page), { name: "Войдите в аккаунт", caption: "Аккаунт Cubrel", buttons: ["account-open", "profile-register"] });
    await page.click("#welcome-register");
    assert.equal(await isOpen(page, "welcome"), false);
    assert.equal(await isOpen(page, "account-dialog"), true);
    const look = () =>
      page.evaluate(() => ({
        title: document.getElementById("account-title").textContent,
        text: document.getElementById("account-description").textContent,
        submit: document.getElementById("account-submit").textContent,
        tab: document.querySelector("#account-dialog .tab.active").textContent,
        repeat: !document.getElementById("account-repeat-row").hidden,
        hint: document.getElementById("account-password").autocomplete,
      }));
    assert.deepEqual(await look(), {
      title: "Создать аккаунт",
      text: "Один аккаунт для сайта, лаунчера и сервера.",
      submit: "Зарегистрироваться",
      tab: "Регистрация",
      repeat: true,
      hint: "new-password",
    });

    const attempts = [
      ["ab", "12345678", "12345678", "Ник должен быть от 3 до 16 символов"],
      ["Ste-ve", "12345678", "12345678", "В нике можно только латинские буквы, цифры и _"],
      ["Steve_42", "1234567", "1234567", "Пароль должен быть не короче 8 символов"],
      ["Steve_42", "12345678", "", "Повторите пароль"],
      ["Steve_42", "12345678", "87654321", "Пароли не совпадают"],
    ];
    for (const [nick, password, repeat, message] of attempts) {
      await page.fill("#account-nick", nick);
      await page.fill("#account-password", password);
      await page.fill("#account-repeat", repeat);
      await page.click("#account-submit");
      assert.equal(await page.textContent("#account-message"), message, nick);
    }
    assert.equal((await invoked("account_auth")).length, 0, "nothing is sent for a form that breaks a rule");

    await page.fill("#account-nick", "  Steve_42 ");
    await page.fill("#account-password", "12345678");
    await page.fill("#account-repeat", "12345678");
    await page.click("#account-submit");
    assert.equal(await page.textContent("#account-message"), "Подключаемся…");
    // The title bar and the toasts, inside the topmost dialog, are not the dialog's own.
    assert.deepEqual(await page.$$eval("#account-dialog button:not(#titlebar *):not(#toasts *)", (b) => b.filter((n) => !n.disabled).length), 0, "every button waits");
    assert.deepEqual((await invoked("account_auth")).map((c) => c.args), [{ action: "register", nickname: "Steve_42", password: "12345678" }]);

    await page.evaluate(() => window.__fake.answer("save_settings", { ok: { nickname: "Steve_42", onboarding_done: true } }));
    await page.evaluate(() => window.__fake.release("account_auth", { ok: { id: 9, nickname: "Steve_42" } }));
    await page.waitForFunction(() => !document.getElementById("account-dialog").open);
    assert.equal(await isOpen(page, "welcome"), false);
    assert.deepEqual(await toasts(page), [["ok", "Аккаунт Cubrel\nВы вошли как Steve_42"]]);
    assert.deepEqual([await value(page, "account-password"), await value(page, "account-repeat")], ["", ""]);
    const saved = (await invoked("save_settings")).at(-1).args.settings;
    assert.deepEqual([saved.nickname, saved.onboarding_done, saved.download_jobs], ["Steve_42", true, 8]);
    assert.equal((await invoked("get_profile")).length, 2, "the profile is loaded again for the account");
    assert.deepEqual(await bar(page), { name: "Steve_42", caption: "Аккаунт Cubrel", buttons: ["account-rename", "account-logout"] });
  });
});

test("a tab opens with the focus on its first empty field; the last nickname is only for signing in", async () => {
  // Signed out, with the last player's nickname still in the settings.
  const answers = answersFor();
  answers.snapshot.ok.settings.nickname = "Alex";
  const focus = (page) => page.evaluate(() => [document.activeElement.id, document.getElementById("account-nick").value]);
  await withPage(answers, async ({ page }) => {
    await page.click("#welcome-register");
    assert.deepEqual(await focus(page), ["account-nick", ""]);
    // A new player types their name, Tab, their password: each lands in its own field.
    await page.keyboard.type("Newbie_1");
    await page.keyboard.press("Tab");
    await page.keyboard.type("12345678");
    assert.deepEqual([await value(page, "account-nick"), await value(page, "account-password")], ["Newbie_1", "12345678"]);
    // A name the player typed stays through the tabs.
    await page.click("#account-tab-login");
    assert.deepEqual(await focus(page), ["account-nick", "Newbie_1"]);
    await page.click("#account-close");

    await page.click("#welcome-login");
    assert.deepEqual(await focus(page), ["account-password", "Alex"]);
    await page.click("#account-tab-register");
    assert.deepEqual(await focus(page), ["account-nick", ""]);
    await page.click("#account-tab-login");
    assert.deepEqual(await focus(page), ["account-password", "Alex"]);
  });
});

test("sign-in: the service's error stays in the dialog; closing it brings the welcome back", async () => {
  const answers = answersFor({
    account_auth: [{ err: "Неверный ник или пароль" }, { ok: { id: 7, nickname: "Alex" } }],
    save_settings: { err: "/data/settings.json: Нет места на устройстве" },
  });
  await withPage(answers, async ({ page, invoked }) => {
    await page.click("#welcome-login");
    assert.equal(await page.textContent("#account-title"), "С возвращением");
    assert.equal(await page.isHidden("#account-repeat-row"), true);
    await page.fill("#account-nick", "Alex");
    await page.fill("#account-password", "x");
    await page.press("#account-password", "Enter");
    await page.waitForFunction(() => document.getElementById("account-message").textContent === "Неверный ник или пароль");
    assert.equal(await isOpen(page, "account-dialog"), true);
    assert.deepEqual([await value(page, "account-nick"), await value(page, "account-password")], ["Alex", ""]);
    assert.deepEqual((await invoked("account_auth")).map((c) => c.args), [{ action: "login", nickname: "Alex", password: "x" }]);
    assert.equal(await page.$eval("#account-submit", (b) => b.disabled), false);

    // The tabs switch the mode and clear the status line.
    await page.click("#account-tab-register");
    assert.deepEqual([await page.textContent("#account-message"), await page.textContent("#account-submit")], ["", "Зарегистрироваться"]);
    await page.click("#account-tab-login");
    assert.equal(await page.textContent("#account-submit"), "Войти");

    await page.fill("#account-password", "secret");
    await page.click("#account-close");
    assert.equal(await isOpen(page, "account-dialog"), false);
    assert.equal(await value(page, "account-password"), "");
    assert.equal(await isOpen(page, "welcome"), true);
    await page.click("#welcome-login");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.getElementById("welcome").open); // Escape leads back to the welcome
    assert.equal(await isOpen(page, "account-dialog"), false);

    // A settings file that cannot be written is reported; the player is signed in all the same.
    await page.click("#welcome-login");
    assert.equal(await value(page, "account-nick"), "", "the nickname field starts from the settings");
    await page.fill("#account-nick", "Alex");
    await page.fill("#account-password", "x");
    await page.click("#account-submit");
    await page.waitForFunction(() => !document.getElementById("account-dialog").open);
    assert.deepEqual(await toasts(page), [
      ["error", "Настройка не сохранилась\n/data/settings.json: Нет места на устройстве"],
      ["ok", "Аккаунт Cubrel\nВы вошли как Alex"],
    ]);
    assert.equal((await bar(page)).name, "Alex");
    assert.equal(await isOpen(page, "welcome"), false);
  });
});

test("sign-out: the welcome returns; a failure keeps the account", async () => {
  const answers = answersFor({ account: { id: 7, nickname: "Alex" }, account_auth: [{ err: "Ошибка запроса" }, { ok: null }] });
  await withPage(answers, async ({ page, invoked }) => {
    await page.click('.nav [data-page="profile"]');
    assert.deepEqual(await bar(page), { name: "Alex", caption: "Аккаунт Cubrel", buttons: ["account-rename", "account-logout"] });
    await page.click("#account-logout");
    await page.waitForSelector("#toasts .toast.error");
    assert.deepEqual(await toasts(page), [["error", "Не удалось выйти\nОшибка запроса"]]);
    assert.equal((await bar(page)).name, "Alex");
    assert.equal(await page.$eval("#account-logout", (b) => b.disabled), false);

    await page.click("#account-logout");
    await page.waitForSelector("#welcome[open]");
    assert.deepEqual((await invoked("account_auth")).at(-1).args, { action: "logout", nickname: "", password: "" });
    assert.deepEqual((await toasts(page)).at(-1), ["info", "Вы вышли из аккаунта\nВойдите в аккаунт, чтобы продолжить игру."]);
    assert.deepEqual(await bar(page), { name: "Войдите в аккаунт", caption: "Аккаунт Cubrel", buttons: ["account-open", "profile-register"] });
    assert.equal((await invoked("get_profile")).length, 3, "boot, restored account, signed out");
  });
});

// A locked keyring: the sign-out waits while the system asks for its password, and the bar
// says so; when the saved sign-in stays there, the toast says that, not that all is gone.
test("sign-out with a locked keyring: the wait for its password is named, and a saved sign-in that stays is told", async () => {
  const kept = "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано.";
  const answers = answersFor({ account: { id: 7, nickname: "Alex" }, account_auth: { hold: true } });
  await withPage(answers, async ({ page }) => {
    await page.click('.nav [data-page="profile"]');
    await page.click("#account-logout");
    await page.evaluate(() => window.__fake.emit("account-keyring", { waiting: true }));
    assert.deepEqual(await bar(page), {
      name: "Alex",
      caption: "Выходим: лаунчер ждёт пароль от хранилища паролей, чтобы удалить сохранённый вход. Введите его в окне системы.",
      buttons: ["account-rename", "account-logout"],
    });
    assert.equal(await page.$eval("#account-logout", (b) => b.disabled), true);
    await page.evaluate((text) => window.__fake.release("account_auth", { ok: { savedKept: text } }), kept);
    await page.waitForSelector("#welcome[open]");
    assert.deepEqual((await toasts(page)).at(-1), ["error", `Сохранённый вход не удалён\n${kept}`]);
    assert.deepEqual(await bar(page), { name: "Войдите в аккаунт", caption: "Аккаунт Cubrel", buttons: ["account-open", "profile-register"] });
  });
});

test("the nickname change: rules, the current name refused, success hides the button for good", async () => {
  const changed = { id: 7, nickname: "Bob_2", nicknameChangedAt: "2026-03-01T10:00:00Z" };
  const answers = answersFor({ account: { id: 7, nickname: "Alex" }, account_change_nickname: [{ err: "Ник уже занят" }, { ok: changed }] });
  await withPage(answers, async ({ page, invoked }) => {
    await page.click('.nav [data-page="profile"]');
    await page.click("#account-rename");
    assert.equal(await isOpen(page, "nick-dialog"), true);
    const attempts = [
      ["Bo", "pw", true, "Ник: 3–16 символов, латиница, цифры и _"],
      ["Bob-2", "pw", true, "Ник: 3–16 символов, латиница, цифры и _"],
      ["Alex", "pw", true, "Это ваш текущий ник"],
      ["Bob_2", "", true, "Введите пароль для подтверждения"],
      ["Bob_2", "pw", false, "Отметьте, что понимаете: сменить ник можно только один раз"],
    ];
    for (const [nick, password, confirm, message] of attempts) {
      await page.fill("#nick-new", nick);
      await page.fill("#nick-password", password);
      await page.setChecked("#nick-confirm", confirm);
      await page.click("#nick-submit");
      assert.equal(await page.textContent("#nick-message"), message, nick);
    }
    assert.equal((await invoked("account_change_nickname")).length, 0);

    await page.fill("#nick-new", " Bob_2 ");
    await page.fill("#nick-password", "pw");
    await page.setChecked("#nick-confirm", true);
    await page.click("#nick-submit");
    await page.waitForFunction(() => document.getElementById("nick-message").textContent === "Ник уже занят");
    assert.equal(await value(page, "nick-password"), "");
    assert.equal(await value(page, "nick-new"), " Bob_2 ", "the other fields keep their values");

    await page.fill("#nick-password", "pw");
    await page.evaluate(() => window.__fake.answer("save_settings", { ok: { nickname: "Bob_2" } }));
    await page.click("#nick-submit");
    await page.waitForFunction(() => !document.getElementById("nick-dialog").open);
    assert.deepEqual((await invoked("account_change_nickname")).map((c) => c.args), [
      { nickname: "Bob_2", password: "pw" },
      { nickname: "Bob_2", password: "pw" },
    ]);
    assert.deepEqual((await toasts(page)).at(-1), ["ok", "Ник изменён\nТеперь вы Bob_2. Сменить ник ещё раз нельзя."]);
    assert.equal((await invoked("save_settings")).at(-1).args.settings.nickname, "Bob_2");
    assert.deepEqual(await bar(page), { name: "Bob_2", caption: "Аккаунт Cubrel · ник уже меняли", buttons: ["account-logout"] });

    // Opened again later, the dialog starts empty.
    await page.evaluate(() => document.getElementById("account-rename").click());
    assert.deepEqual([await value(page, "nick-new"), await page.$eval("#nick-confirm", (c) => c.checked), await page.textContent("#nick-message")], ["", false, ""]);
  });
});

test("while the game runs the account cannot change", async () => {
  await withPage(answersFor({ account: { id: 7, nickname: "Alex" }, running: true }), async ({ page, invoked }) => {
    await page.click('.nav [data-page="profile"]');
    await page.click("#account-logout");
    await page.click("#account-rename");
    assert.deepEqual(await toasts(page), [
      ["info", "Сначала завершите игру\nАккаунт нельзя менять во время запуска или игры."],
      ["info", "Сначала завершите игру\nНик нельзя менять во время запуска или игры."],
    ]);
    assert.equal(await isOpen(page, "nick-dialog"), false);
    assert.equal((await invoked("account_auth")).length, 0);
  });

  // A dialog that was open when the game started only asks to wait.
  await withPage(answersFor({ account: { id: 7, nickname: "Alex" } }), async ({ page, invoked }) => {
    await page.click('.nav [data-page="profile"]');
    await page.click("#account-rename");
    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null }));
    await page.fill("#nick-new", "Bob_2");
    await page.fill("#nick-password", "pw");
    await page.check("#nick-confirm");
    await page.click("#nick-submit");
    assert.equal(await page.textContent("#nick-message"), "Дождитесь завершения игры.");
    assert.equal((await invoked("account_change_nickname")).length, 0);
  });

  await withPage(answersFor({ running: true }), async ({ page, invoked }) => {
    await page.click("#welcome-login");
    await page.fill("#account-nick", "Alex");
    await page.fill("#account-password", "x");
    await page.click("#account-submit");
    assert.equal(await page.textContent("#account-message"), "Дождитесь завершения установки или игры.");
    assert.equal((await invoked("account_auth")).length, 0);
  });
});

test("an account name from outside stays text", async () => {
  const account = { id: 7, nickname: '<img src=x id="injected">' };
  await withPage(answersFor({ account }), async ({ page }) => {
    assert.equal((await bar(page)).name, '<img src=x id="injected">');
    assert.equal(await page.locator("#injected").count(), 0);
  });
});
