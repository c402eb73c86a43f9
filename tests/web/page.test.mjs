// The built page in headless Chromium with a fake bridge: the boot order, the session-restore
// dialog, page switching, toasts on a controlled clock and the page-wide input rules.

import assert from "node:assert/strict";
import { test } from "node:test";
import { NO_LOOK, javaBuild, pageSuite, signedInAnswers, snapshotOf, toastText } from "./support.mjs";

const NOT_READY = "Команда ещё не готова";

const withPage = pageSuite();

const toastTitles = (page) => page.$$eval("#toasts .toast strong", (nodes) => nodes.map((n) => n.textContent));
const steps = (calls) => calls.filter((c) => c.kind !== "listen").map((c) => (c.kind === "window" ? `window:${c.name}` : c.name));

test("a failing snapshot: each step ends in its toast and the boot goes on in order", async () => {
  await withPage({}, async ({ page, waitForCalls, calls }) => {
    await page.waitForSelector("dialog.session-dialog[open]");
    const order = steps(await calls()).filter((s) => s !== "start_content_watch");
    assert.deepEqual(order, ["snapshot", "get_profile", "window:show", "window:set_focus", "app_update_check", "check_updates", "account_restore"]);

    // As raised: on a busy machine an error toast's 9 s may be over by now.
    const toasts = await page.evaluate(() =>
      window.__toastsShown.map((t) => [[...t.node.classList].filter((c) => c !== "out").join(" "), t.text]));
    assert.deepEqual(toasts, [
      ["toast error", `Ошибка лаунчера\n${NOT_READY}`],
      ["toast error", `Профиль не загрузился\n${NOT_READY}`],
    ]);
    // Without a snapshot the dock waits, no administrator part shows and nothing starts.
    assert.equal(await page.textContent("#p-title"), "Загрузка…");
    assert.equal(await page.isHidden('.nav [data-page="server"]'), true);
    const all = await waitForCalls((list) => list.some((c) => c.name === "start_content_watch"), "content watch");
    assert.ok(!all.some((c) => ["start_setup", "check_source", "server_status", "save_settings"].includes(c.name)));

    // The content watch starts only once the last listener is in place.
    const listens = all.filter((c) => c.kind === "listen").map((c) => c.name);
    assert.equal(listens.at(-1), "content-changed");
    assert.deepEqual(new Set(listens), new Set(["progress", "log", "task-done", "game-state", "profile-updated", "account-keyring", "server-log", "server-state", "content-changed"]));
    assert.ok(all.findIndex((c) => c.name === "start_content_watch") > all.findIndex((c) => c.name === "content-changed"));
  });
});

test("an offered launcher update ends the boot before the news and the account", async () => {
  const answers = {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: { version: "0.7.0", notes: "Исправления", publishedAt: null } },
  };
  await withPage({ answers }, async ({ page, waitForCalls }) => {
    const list = await waitForCalls((l) => l.some((c) => c.name === "app_update_check") && l.some((c) => c.name === "start_content_watch"));
    await page.waitForTimeout(200);
    const names = steps(await page.evaluate(() => window.__fake.calls));
    assert.ok(names.includes("window:show") && names.includes("window:set_focus"), names.join());
    for (const name of ["check_updates", "account_restore", "start_setup", "check_source"]) assert.ok(!names.includes(name), name);
    assert.ok(list.length > 0);
  });
});

test("a first start without a game: the welcome opens and the setup starts after the account check", async () => {
  const answers = {
    snapshot: { ok: snapshotOf({ current: null }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
    account_restore: { ok: null },
    start_setup: { ok: null },
  };
  await withPage({ answers }, async ({ page, waitForCalls }) => {
    const list = await waitForCalls((l) => l.some((c) => c.name === "start_setup"), "start_setup");
    const names = steps(list);
    assert.ok(names.indexOf("start_setup") > names.indexOf("account_restore"));
    assert.deepEqual(list.find((c) => c.name === "start_setup").args, { forcePrepare: false });
    assert.ok(!names.includes("save_settings"), "nothing to save without an account");

    await page.waitForSelector("#welcome[open]");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#welcome", (d) => d.open), true, "Escape keeps the welcome while signed out");
    assert.equal(await page.textContent("#profile-account-name"), "Войдите в аккаунт");
    await page.click("#welcome-exit");
    assert.ok((await page.evaluate(() => window.__fake.calls)).some((c) => c.kind === "window" && c.name === "close"));
  });
});

test("a booted page with nothing to wait for runs no endless animation", async () => {
  // The news cannot load (the command is not ready), the setup cannot start and nobody is
  // signed in: the welcome waits, and nothing on the page is in progress.
  const answers = {
    snapshot: { ok: snapshotOf({ current: null }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    account_restore: { ok: null },
    start_setup: { err: "API недоступен" },
  };
  await withPage({ answers }, async ({ page, waitForCalls }) => {
    await waitForCalls((l) => l.some((c) => c.name === "start_setup"), "start_setup");
    await page.waitForSelector("#welcome[open]");
    assert.equal(await page.$eval("#featured-news", (n) => n.hidden && !n.classList.contains("loading")), true,
                 "the featured box gives up its loading look");
    const endless = await page.evaluate(() =>
      document.getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations === Infinity)
        .map((a) => `${a.animationName} on ${a.effect.target?.id || a.effect.target?.className}`));
    assert.deepEqual(endless, []);
  });
});

test("an installed build with a newer one offers the game update; a current one does not", async () => {
  const base = {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    account_restore: { ok: { nickname: "Alex" } },
    save_settings: { ok: { ...snapshotOf().settings, nickname: "Alex", onboarding_done: true } },
  };
  const newer = { ...base, check_source: { ok: { found: true, label: "Horizon 26.3.2", path: "/x", error: "", update: true } } };
  await withPage({ answers: newer }, async ({ page }) => {
    assert.equal(await toastText(page, "#toasts .toast.ok"), "Вышло обновление игры\nHorizon 26.3.2\nОбновить");
  });
  const current = { ...base, check_source: { ok: { found: true, label: "Horizon 26.3.1", path: "/x", error: "", update: false } } };
  await withPage({ answers: current }, async ({ page, waitForCalls }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "check_source");
    await page.waitForTimeout(200);
    assert.deepEqual(await toastTitles(page), []);
  });
});

test("the session-restore dialog returns after every retry until the service answers", async () => {
  const offline = { err: "Сервер аккаунтов недоступен" };
  const answers = {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    account_restore: [offline, offline, { ok: { nickname: "Alex", nicknameChangedAt: "2025-01-01" } }],
    save_settings: { ok: { ...snapshotOf().settings, nickname: "Alex", onboarding_done: true } },
    check_source: { ok: { found: false, label: "", path: "", error: "нет", update: false } },
  };
  await withPage({ answers }, async ({ page, invoked }) => {
    for (let round = 1; round <= 2; round += 1) {
      const dialog = await page.waitForSelector("dialog.session-dialog[open]");
      assert.equal((await invoked("account_restore")).length, round);
      assert.equal(await dialog.getAttribute("aria-label"), "Восстановление входа");
      assert.equal(await dialog.$eval("h2", (n) => n.textContent), "Восстанавливаем вход");
      assert.equal(await dialog.$eval("p", (n) => n.textContent), "Не удалось подключиться: Сервер аккаунтов недоступен. Сохранённая сессия не удалена.");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Повторить");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("dialog.session-dialog").count(), 1, "Escape does not close it");
      await page.click("dialog.session-dialog >> text=Повторить");
    }
    await page.waitForFunction(() => !document.querySelector("#profile-account-name.pixel-pending"));
    assert.equal(await page.locator("dialog.session-dialog").count(), 0);
    assert.equal((await invoked("account_restore")).length, 3);
    assert.equal(await page.textContent("#profile-account-name"), "Alex");
    assert.equal(await page.textContent("#profile-account-caption"), "Аккаунт Cubrel · ник уже меняли");
    assert.equal(await page.$eval("#welcome", (d) => d.open), false);

    const saved = await invoked("save_settings");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].args.settings.nickname, "Alex");
    assert.equal(saved[0].args.settings.onboarding_done, true);
    assert.equal(saved[0].args.settings.download_jobs, 8, "the whole settings object is sent");
    assert.equal((await invoked("get_profile")).length, 2, "the profile is loaded again for the account");
  });
});

test("closing the launcher from the session-restore dialog", async () => {
  await withPage({}, async ({ page, calls }) => {
    await page.click("dialog.session-dialog >> text=Закрыть лаунчер");
    assert.ok((await calls()).some((c) => c.kind === "window" && c.name === "close"));
    assert.equal((await calls()).filter((c) => c.name === "account_restore").length, 1);
  });
});

test("page switching shows one page at a time; the brand decides the administrator parts", async () => {
  const links = [{ title: "<b>Сайт</b>", url: "https://cubrel.ru" }];
  const answers = {
    snapshot: { ok: snapshotOf({ admin: true, current: javaBuild, ready: true, name: '<img src=x id="injected">Куб', links }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    account_restore: { hold: true },
    open_url: { err: "Открываются только адреса https" },
    // The administrator build's server panel starts at boot.
    server_config: { ok: { port: 25565, motd: "", max_players: 20, game_mode: "survival", difficulty: "normal", seed: "", view_distance: 10, pvp: true, allow_flight: false, eula: false } },
    server_status: { ok: { phase: "stopped", players: [], uptime_secs: 0, port: 25565, addresses: ["127.0.0.1:25565"], last_exit: null } },
  };
  await withPage({ answers }, async ({ page, invoked }) => {
    await page.waitForSelector('.nav [data-page="server"]:not([hidden])');
    // Outside names stay text.
    assert.equal(await page.textContent("#brand-name"), '<img src=x id="injected">Куб');
    assert.equal(await page.title(), '<img src=x id="injected">Куб');
    assert.equal(await page.locator("#injected").count(), 0);
    assert.equal(await page.textContent("#about-version"), "v0.6.10");

    const shown = () =>
      page.evaluate(() => ({
        pages: [...document.querySelectorAll("#content > .page.active")].map((n) => n.id),
        nav: [...document.querySelectorAll(".nav .active")].map((n) => n.dataset.page),
      }));
    assert.deepEqual(await shown(), { pages: ["page-home"], nav: ["home"] });
    for (const name of ["profile", "server", "settings", "console", "home"]) {
      await page.click(`.nav [data-page="${name}"]`);
      assert.deepEqual(await shown(), { pages: [`page-${name}`], nav: [name] }, name);
    }

    await page.click('.nav [data-page="settings"]');
    await page.click("#brand-links button");
    assert.deepEqual((await invoked("open_url")).map((c) => c.args), [{ url: "https://cubrel.ru" }]);
    assert.equal(await page.textContent("#brand-links button"), "<b>Сайт</b>");
    assert.equal(await toastText(page, "#toasts .toast.error", "Не открыть ссылку"), "Не открыть ссылку\nОткрываются только адреса https");
  });
});

test("toasts close after 4.5 s, errors after 9 s, and at once by an action or a click", async () => {
  const answers = {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
    account_restore: { ok: { nickname: "Alex" } },
    save_settings: { ok: { ...snapshotOf().settings, nickname: "Alex", onboarding_done: true } },
    check_source: { hold: true },
    start_setup: { ok: null },
  };
  await withPage({ answers, clock: true }, async ({ page, waitForCalls, invoked }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "check_source");
    await page.clock.pauseAt(60_000);
    const count = () => page.locator("#toasts .toast").count();
    const fading = () => page.locator("#toasts .toast.out").count();
    assert.equal(await count(), 0);

    // An "ok" toast raised at a known moment of the paused clock.
    await page.evaluate(() => window.__fake.release("check_source", { ok: { found: true, update: true, label: "Horizon 26.3.2" } }));
    await page.waitForSelector("#toasts .toast.ok");
    await page.clock.runFor(4499);
    assert.deepEqual([await count(), await fading()], [1, 0]);
    await page.clock.runFor(1);
    assert.deepEqual([await count(), await fading()], [1, 1], "fades out at 4.5 s");
    await page.clock.runFor(259);
    assert.equal(await count(), 1);
    await page.clock.runFor(1);
    assert.equal(await count(), 0, "removed 260 ms later");

    // An error toast stays 9 s.
    await page.click('.nav [data-page="console"]');
    await page.click('[data-open="logs"]');
    await page.waitForSelector("#toasts .toast.error");
    assert.equal(await page.innerText("#toasts .toast.error"), `Не открыть папку\n${NOT_READY}`);
    assert.deepEqual((await invoked("open_folder")).map((c) => c.args), [{ which: "logs" }]);
    await page.clock.runFor(8999);
    assert.deepEqual([await count(), await fading()], [1, 0]);
    await page.clock.runFor(1);
    assert.equal(await fading(), 1, "fades out at 9 s");
    await page.clock.runFor(260);
    assert.equal(await count(), 0);

    // A click on the toast closes it; its timer then does nothing more.
    await page.click('[data-open="logs"]');
    await page.click("#toasts .toast");
    assert.equal(await fading(), 1);
    await page.clock.runFor(260);
    assert.equal(await count(), 0);
  });
});

test("a toast action runs and closes its toast", async () => {
  const answers = {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    account_restore: { ok: { nickname: "Alex" } },
    save_settings: { ok: { ...snapshotOf().settings, nickname: "Alex", onboarding_done: true } },
    check_source: { hold: true },
    start_setup: { ok: null },
  };
  await withPage({ answers, clock: true }, async ({ page, waitForCalls, invoked }) => {
    // The toast waits on a paused clock, however long a busy machine takes to let the click through.
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "check_source");
    await page.clock.pauseAt(60_000);
    await page.evaluate(() => window.__fake.release("check_source", { ok: { found: true, update: true, label: "Horizon 26.3.2" } }));
    await page.click("#toasts .toast.ok >> text=Обновить");
    assert.deepEqual((await invoked("start_setup")).map((c) => c.args), [{ forcePrepare: false }]);
    // Gone once its fade has run, long before its own 4.5 s would end it.
    await page.clock.runFor(260);
    assert.equal(await page.locator("#toasts .toast").count(), 0);
  });
});

test("the title bar drags and maximizes the window; its buttons do their operation only", async () => {
  await withPage({}, async ({ page, calls }) => {
    await page.waitForSelector("dialog.session-dialog[open]");
    await page.evaluate(() => document.querySelector("dialog.session-dialog").close());
    const ops = async () => (await calls()).filter((c) => c.kind === "window" && !["show", "set_focus"].includes(c.name)).map((c) => c.name);

    await page.mouse.click(600, 17);
    assert.deepEqual(await ops(), ["start_dragging"]);
    await page.mouse.click(600, 17, { button: "right" });
    assert.deepEqual(await ops(), ["start_dragging"], "only the primary button drags");
    await page.mouse.dblclick(600, 17);
    assert.deepEqual(await ops(), ["start_dragging", "start_dragging", "toggle_maximize"]);
    for (const id of ["win-min", "win-max", "win-close"]) await page.click(`#${id}`);
    assert.deepEqual((await ops()).slice(3), ["minimize", "toggle_maximize", "close"]);
    assert.equal(await page.getAttribute("#win-min", "title"), "Свернуть");
    assert.equal(await page.getAttribute("#win-max", "title"), "Развернуть");
    assert.equal(await page.getAttribute("#win-close", "title"), "Закрыть");
    const bar = await page.$eval("#titlebar", (n) => [n.hasAttribute("data-drag-region"), n.getBoundingClientRect().height]);
    assert.deepEqual(bar, [true, 34]);
  });
});

/** Presses the drag area (once, then twice) and each window button where it is drawn, as a
 *  player's pointer would: the operations that reached the shell, in order. */
async function useTitleBar(page, calls) {
  const before = (await calls()).length;
  const centre = (id) =>
    page.$eval(`#${id}`, (n) => {
      const box = n.getBoundingClientRect();
      return [box.x + box.width / 2, box.y + box.height / 2];
    });
  const hits = await page.evaluate(() =>
    ["win-min", "win-max", "win-close"].map((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest(".win-btn")?.id ?? null;
    }),
  );
  assert.deepEqual(hits, ["win-min", "win-max", "win-close"]);
  await page.mouse.click(600, 17);
  await page.mouse.dblclick(600, 17);
  for (const id of ["win-min", "win-max", "win-close"]) await page.mouse.click(...(await centre(id)));
  return (await calls()).slice(before).filter((c) => c.kind === "window").map((c) => c.name);
}

const TITLE_BAR_OPS = ["start_dragging", "start_dragging", "toggle_maximize", "minimize", "toggle_maximize", "close"];

test("under every dialog the title bar still drags, maximizes, minimizes and closes the window", async () => {
  const signedIn = signedInAnswers(snapshotOf({ current: javaBuild, ready: true }), { nickname: "Steve", id: "1" });
  const news = { ok: { launcher: null, news: [{ title: "Сезон", text: "Текст", date: "", tag: "", url: "" }], error: "", policy: null } };
  const cases = [
    ["session restore", {}, async () => {}, "dialog.session-dialog"],
    ["welcome", { ...signedIn, account_restore: { ok: null } }, async () => {}, "#welcome"],
    // While it waits for the account service every button of its own is disabled; the title
    // bar's are not its own.
    ["sign-in", { ...signedIn, account_restore: { ok: null }, account_auth: { hold: true } }, async (page) => {
      await page.click("#welcome-login");
      await page.fill("#account-nick", "Steve");
      await page.fill("#account-password", "secret-pass");
      await page.click("#account-submit");
      await page.waitForFunction(() => document.getElementById("account-message").textContent === "Подключаемся…");
      assert.equal(await page.$eval("#account-submit", (b) => b.disabled), true);
    }, "#account-dialog"],
    ["news", { ...signedIn, check_updates: news }, (page) => page.click("#featured-news"), "dialog.news-dialog"],
    ["nickname", signedIn, async (page) => {
      await page.click('.nav [data-page="profile"]');
      await page.click("#account-rename");
    }, "#nick-dialog"],
    ["confirmation", signedIn, async (page) => {
      await page.click('.nav [data-page="settings"]');
      await page.click("#reinstall");
    }, "dialog.confirm-dialog"],
    ["launcher update", { ...signedIn, app_update_check: { ok: { version: "0.7.0", notes: "", publishedAt: null } } }, async () => {},
      "dialog.launcher-update-dialog"],
  ];
  for (const [name, answers, open, selector] of cases) {
    await withPage({ answers }, async ({ page, calls }) => {
      if (name !== "session restore" && name !== "welcome" && name !== "launcher update") {
        await page.waitForFunction(() => !document.querySelector("dialog[open]") || document.getElementById("welcome").open);
      }
      await open(page);
      await page.waitForSelector(`${selector}[open]`);
      const bar = await page.$eval("#titlebar", (n) => [n.parentElement.localName === "dialog" && n.parentElement.open, n.getBoundingClientRect().toJSON()]);
      assert.deepEqual(bar, [true, { x: 224, y: 0, width: 956, height: 34, top: 0, right: 1180, bottom: 34, left: 224 }], name);
      assert.deepEqual(await useTitleBar(page, calls), TITLE_BAR_OPS, name);
      assert.equal(await page.$eval(selector, (d) => d.open), true, `${name}: the dialog stays open`);
    });
  }
});

test("the title bar goes back in place when the dialogs close, and follows the topmost one", async () => {
  const signedIn = signedInAnswers(snapshotOf({ current: javaBuild, ready: true }), { nickname: "Steve", id: "1" });
  await withPage({ answers: { ...signedIn, account_restore: { ok: null } } }, async ({ page, calls }) => {
    await page.waitForSelector("#welcome[open]");
    await page.click("#welcome-login");
    await page.waitForSelector("#account-dialog[open]");
    assert.equal(await page.$eval("#titlebar", (n) => n.parentElement.id), "account-dialog");
    // A second dialog over the first takes the bar; closing it gives the bar back to the first.
    await page.evaluate(() => {
      const over = Object.assign(document.createElement("dialog"), { id: "over" });
      over.append(Object.assign(document.createElement("button"), { textContent: "x" }));
      document.body.append(over);
      over.showModal();
    });
    await page.waitForFunction(() => document.getElementById("titlebar").parentElement.id === "over");
    assert.deepEqual(await useTitleBar(page, calls), TITLE_BAR_OPS);
    await page.evaluate(() => document.getElementById("over").remove());
    await page.waitForFunction(() => document.getElementById("titlebar").parentElement.id === "account-dialog");
    assert.deepEqual(await useTitleBar(page, calls), TITLE_BAR_OPS);
    // The sign-in dialog closes and the welcome dialog opens again: the bar moves there.
    await page.click("#account-close");
    await page.waitForSelector("#welcome[open]");
    await page.waitForFunction(() => document.getElementById("titlebar").parentElement.id === "welcome");
    await page.evaluate(() => document.getElementById("welcome").close());
    await page.waitForFunction(() => document.getElementById("titlebar").parentElement === document.body);
    const home = await page.$eval("#titlebar", (n) => [n.hasAttribute("popover"), n.previousElementSibling?.id, n.getBoundingClientRect().toJSON()]);
    assert.deepEqual(home, [false, "bg", { x: 224, y: 0, width: 956, height: 34, top: 0, right: 1180, bottom: 34, left: 224 }]);
    assert.deepEqual(await useTitleBar(page, calls), TITLE_BAR_OPS);
  });
});

test("a toast that comes while a dialog is up shows above it, and its action works", async () => {
  const signedOut = { ...signedInAnswers(snapshotOf({ current: javaBuild, ready: true }), null), account_restore: { ok: null } };
  await withPage({ answers: signedOut, clock: true }, async ({ page }) => {
    await page.waitForSelector("#welcome[open]");
    await page.clock.pauseAt(60_000); // the toast stays as long as the test looks at it
    await page.evaluate(() => window.__fake.emit("task-done", { kind: "setup", ok: false, error: "API недоступен" }));
    const button = page.locator("#toasts .toast.error button", { hasText: "Журнал" });
    await button.waitFor();
    const box = await button.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    // What the pointer meets there is the button itself, not the dialog's dimming.
    assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.textContent, [x, y]), "Журнал");
    await page.mouse.click(x, y);
    await page.waitForSelector("#page-console.active");
    assert.equal(await page.$eval("#welcome", (d) => d.open), true, "the dialog stays");
    // Once the dialog has closed the toasts are back in their place, under no dialog.
    await page.evaluate(() => document.getElementById("welcome").close());
    await page.waitForFunction(() => document.getElementById("toasts").parentElement === document.body);
    assert.equal(await page.$eval("#toasts", (n) => n.hasAttribute("popover")), false);
  });
});

test("Tab goes round the controls of the topmost dialog, never out of it", async () => {
  const signedOut = { ...signedInAnswers(snapshotOf({ current: javaBuild, ready: true }), null), account_restore: { ok: null } };
  await withPage({ answers: signedOut }, async ({ page }) => {
    await page.waitForSelector("#welcome[open]");
    const walk = async (key, times) => {
      const seen = [];
      for (let i = 0; i < times; i += 1) {
        await page.keyboard.press(key);
        seen.push(await page.evaluate(() => document.activeElement.id || document.activeElement.localName));
      }
      return seen;
    };
    await page.focus("#welcome-login");
    assert.deepEqual(await walk("Tab", 4), ["welcome-register", "welcome-exit", "welcome-login", "welcome-register"]);
    assert.deepEqual(await walk("Shift+Tab", 3), ["welcome-login", "welcome-exit", "welcome-register"]);

    await page.click("#welcome-login");
    await page.waitForSelector("#account-dialog[open]");
    const stops = ["account-close", "account-tab-login", "account-tab-register", "account-nick", "account-password", "account-submit"];
    const round = await walk("Tab", stops.length);
    assert.deepEqual([...round].sort(), [...stops].sort(), "each of the dialog's controls once, nothing outside it");
  });
});

test("Ctrl+A selects the text of a field, and nothing outside one", async () => {
  const signedOut = { ...signedInAnswers(snapshotOf({ current: javaBuild, ready: true }), null), account_restore: { ok: null } };
  await withPage({ answers: signedOut }, async ({ page }) => {
    const selected = () => page.evaluate(() => String(window.getSelection()));
    await page.waitForSelector("#welcome[open]");
    await page.focus("#welcome-login");
    await page.keyboard.press("Control+A");
    assert.equal(await selected(), "", "in a dialog");

    await page.click("#welcome-login");
    await page.keyboard.type("Steve");
    await page.keyboard.press("Control+A");
    assert.deepEqual(await page.$eval("#account-nick", (n) => [document.activeElement === n, n.selectionStart, n.selectionEnd]), [true, 0, 5]);

    await page.evaluate(() => document.getElementById("account-dialog").close());
    await page.waitForSelector("#welcome[open]");
    await page.evaluate(() => document.getElementById("welcome").close());
    await page.mouse.click(600, 300);
    for (const keys of ["Control+A", "Control+Shift+A"]) {
      await page.keyboard.press(keys);
      assert.equal(await selected(), "", `${keys} on the page`);
    }
    // In a Russian layout the same key gives "ф".
    const prevented = await page.evaluate(() =>
      !document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ф", code: "KeyA", ctrlKey: true, bubbles: true, cancelable: true })));
    assert.equal(prevented, true);
  });
});

test("the context menu opens only in text inputs and consoles", async () => {
  await withPage({}, async ({ page }) => {
    const prevented = await page.evaluate(() => {
      const fire = (node) => !node.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      const input = document.getElementById("account-nick");
      const line = document.createElement("span");
      document.getElementById("console").append(line);
      return {
        input: fire(input),
        password: fire(document.getElementById("account-password")),
        console: fire(line),
        checkbox: fire(document.getElementById("nick-confirm")),
        button: fire(document.getElementById("play")),
        page: fire(document.querySelector("#page-home h2")),
      };
    });
    assert.deepEqual(prevented, { input: false, password: false, console: false, checkbox: true, button: true, page: true });
  });
});

test("on a Mac the page's own window buttons give way to the system's", async () => {
  await withPage({ platform: "macos" }, async ({ page }) => {
    assert.equal(await page.$eval("html", (n) => n.classList.contains("mac")), true);
    assert.equal(await page.isHidden("#win-close"), true);
  });
  await withPage({}, async ({ page }) => {
    assert.equal(await page.$eval("html", (n) => n.classList.contains("mac")), false);
    assert.equal(await page.isVisible("#win-close"), true);
  });
});

test("outside the shell the page still draws and reports the missing bridge", async () => {
  await withPage({ noBridge: true }, async ({ page }) => {
    await page.waitForSelector("#toasts .toast.error");
    assert.equal((await toastTitles(page))[0], "Ошибка лаунчера");
    await page.waitForSelector("dialog.session-dialog[open]");
  });
});
