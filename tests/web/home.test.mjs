// The home page in headless Chromium with a fake bridge: news cards and the featured box from
// the update report, the reading dialog, empty and failed reports, policy notices, the game
// update offer and the reload on "content-changed".

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { test } from "node:test";
import { newsArtPixels } from "../../web/src/art.js";
import { NO_LOOK, javaBuild, newsReport, pageSuite, pictureTexels, snapshotOf, toastText } from "./support.mjs";

const NO_NEWS = "Новостей пока нет — здесь появятся анонсы и обновления.";

const withPage = pageSuite();
const digest = (bytes) => createHash("sha256").update(Uint8Array.from(bytes)).digest("hex");

/** A booted, signed-in player with an installed game; `check_updates` as given. */
function answersWith(checkUpdates, more = {}) {
  return {
    snapshot: { ok: snapshotOf({ current: javaBuild, ready: true }) },
    get_profile: NO_LOOK,
    app_update_check: { ok: null },
    check_updates: checkUpdates,
    account_restore: { ok: { id: 7, nickname: "Steve" } },
    save_settings: { ok: { ...snapshotOf().settings, nickname: "Steve", onboarding_done: true } },
    check_source: { ok: { found: true, label: "Minecraft Java 1.21.1", path: "", error: "", update: false } },
    ping_server: { err: "нет" },
    start_content_watch: { ok: null },
    ...more,
  };
}

const cards = (page) =>
  page.$$eval("#news .news-card", (nodes) =>
    nodes.map((n) => ({
      tag: n.querySelector(".tag")?.textContent,
      title: n.querySelector(".news-title")?.textContent,
      date: n.querySelector(".news-date")?.textContent ?? null,
      art: n.querySelector(".news-art").style.backgroundImage,
    })));

const toasts = (page) => page.$$eval("#toasts .toast", (nodes) => nodes.map((n) => window.__toastText(n)));

/** The texels of a card's picture, decoded from its data URL in the page. */
async function cardArt(page, index) {
  const url = await page.evaluate((i) => document.querySelectorAll("#news .news-art")[i].style.backgroundImage.slice(5, -2), index);
  const { width, height, data } = await pictureTexels(page, url);
  return [width, height, data];
}

test("seven news: the first featured, four cards with pictures, the last two left out", async () => {
  const report = newsReport({ count: 7 });
  report.news[2].tag = "";
  report.news[3].date = "";
  report.news[4].text = "<b>не разметка</b>\nвторая строка";
  await withPage({ answers: answersWith({ ok: report }) }, async ({ page }) => {
    await page.waitForSelector("#news .news-card");
    assert.equal(await page.isHidden("#featured-news"), false);
    assert.equal(await page.$eval("#featured-news", (n) => n.classList.contains("loading") || n.hasAttribute("aria-busy")), false);
    assert.equal(await page.textContent("#featured-tag"), "Анонс");
    assert.equal(await page.textContent("#featured-title"), "Открытие сезона");
    assert.equal(await page.textContent("#featured-text"), "Новость номер 1: подробности внутри.");

    const shown = await cards(page);
    assert.deepEqual(shown.map(({ art, ...rest }) => rest), [
      { tag: "Сервер", title: "Новый спавн", date: "11 марта" },
      { tag: "Новости", title: "Турнир строителей", date: "12 марта" },
      { tag: "Сервер", title: "Обновление 1.21.1", date: null },
      { tag: "Сервер", title: "Ночь рыбалки", date: "14 марта" },
    ]);
    for (const card of shown) assert.match(card.art, /^url\("data:image\/png;base64,/);

    // The pictures are exactly the generator's texels: the featured one for title + "!".
    const featured = await page.$eval("#featured-art", (c) => [c.width, c.height, Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data)]);
    const expectedFeatured = newsArtPixels("Открытие сезона!", 160, 60);
    assert.deepEqual(featured.slice(0, 2), [160, 60]);
    assert.equal(digest(featured[2]), digest(expectedFeatured.data));
    const [width, height, texels] = await cardArt(page, 0);
    assert.deepEqual([width, height], [64, 28]);
    assert.equal(digest(texels), digest(newsArtPixels("Новый спавн").data));
    assert.notEqual(digest(texels), digest(newsArtPixels("Новый спавн!").data));

    // A card opens its dialog; the text stays text.
    await page.click("#news .news-card >> nth=3");
    const dialog = await page.waitForSelector("dialog.news-dialog[open]");
    assert.equal(await dialog.getAttribute("aria-label"), "Ночь рыбалки");
    assert.equal(await dialog.$eval("h2", (n) => n.textContent), "Ночь рыбалки");
    assert.equal(await dialog.$eval(".news-dialog-text", (n) => n.textContent), "<b>не разметка</b>\nвторая строка");
    assert.equal(await dialog.$$eval("b", (n) => n.length), 0);
  });
});

test("the featured text lies on a shade over the picture's light ground", async () => {
  // Titles whose generated ground is the lightest of the palettes.
  const report = newsReport({ count: 1 });
  for (const title of ["Зимний ивент", "Открытие сезона"]) {
    report.news[0].title = title;
    await withPage({ answers: answersWith({ ok: report }) }, async ({ page }) => {
      await page.waitForSelector("#featured-news:not(.loading)");
      await page.$eval(".featured-body", (n) => (n.style.visibility = "hidden"));
      const box = await page.$eval("#featured-news", (n) => n.getBoundingClientRect().toJSON());
      const shot = await page.screenshot({ clip: { x: box.x + 24, y: box.y + box.height - 40, width: box.width - 48, height: 16 } });
      // The mean brightness of the strip where the text line sits: white text needs it dark.
      const { data: d } = await pictureTexels(page, `data:image/png;base64,${shot.toString("base64")}`);
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      const mean = sum / (d.length / 4);
      assert.ok(mean < 60, `${title}: brightness ${mean.toFixed(0)} under the text`);
    });
  }
});

test("the news dialog closes on ×, Escape and the backdrop, and gives the focus back", async () => {
  await withPage({ answers: answersWith({ ok: newsReport({ count: 2 }) }) }, async ({ page }) => {
    await page.waitForSelector("#news .news-card");
    const closings = [
      ["×", () => page.click("dialog.news-dialog .dialog-close")],
      ["Escape", () => page.keyboard.press("Escape")],
      ["backdrop", () => page.mouse.click(20, 20)],
    ];
    for (const [how, close] of closings) {
      await page.focus("#news .news-card");
      await page.keyboard.press("Enter");
      await page.waitForSelector("dialog.news-dialog[open]");
      assert.equal(await page.evaluate(() => document.querySelector("dialog.news-dialog .tag").textContent), "Сервер");
      await page.mouse.click(640, 330); // inside the box: nothing happens
      assert.equal(await page.locator("dialog.news-dialog").count(), 1, `${how}: a click inside keeps it`);
      await close();
      await page.waitForFunction(() => !document.querySelector("dialog.news-dialog"), null, { timeout: 15000 });
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("news-card")), true, `${how}: focus back`);
    }
    // The featured box opens the first item.
    await page.click("#featured-news");
    await page.waitForSelector("dialog.news-dialog[open]");
    assert.equal(await page.textContent("dialog.news-dialog h2"), "Открытие сезона");
  });
});

test("with reduced motion the news dialog closes at once, on × and on Escape", async () => {
  await withPage({ answers: answersWith({ ok: newsReport({ count: 2 }) }) }, async ({ page }) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.waitForSelector("#news .news-card");
    for (const close of [() => page.click("dialog.news-dialog .dialog-close"), () => page.keyboard.press("Escape")]) {
      await page.click("#news .news-card");
      await page.waitForSelector("dialog.news-dialog[open]");
      await close();
      await page.waitForFunction(() => !document.querySelector("dialog.news-dialog"));
      assert.equal(await page.evaluate(() => document.querySelector(".news-leaving")), null, "no leave animation");
    }
  });
});

test("an empty, an erroring and a failing report: a plain Russian line and nothing broken", async () => {
  const reports = [
    ["empty", { ok: { launcher: null, news: [], error: "", policy: null } }],
    ["error", { ok: { launcher: null, news: [], error: "API недоступен. Проверьте подключение и повторите попытку", policy: null } }],
    ["failure", { err: "Команда ещё не готова" }],
    ["not a report", { ok: null }],
  ];
  for (const [what, answer] of reports) {
    await withPage({ answers: answersWith(answer) }, async ({ page, waitForCalls }) => {
      await waitForCalls((l) => l.some((c) => c.name === "check_source"), "the end of the boot");
      await page.waitForSelector("#news .news-empty");
      assert.equal(await page.textContent("#news"), NO_NEWS, what);
      assert.equal(await page.locator("#news .pixel-news-placeholder").count(), 0, what);
      assert.equal(await page.$eval("#featured-news", (n) => n.hidden && !n.classList.contains("loading")), true, what);
      assert.equal(await page.getAttribute("#news", "aria-busy"), null, what);
      assert.deepEqual(await toasts(page), [], `${what}: nothing is reported`);
    });
  }
});

test("while the report loads the list holds three placeholders; a failed reload keeps the news shown", async () => {
  await withPage({ answers: answersWith({ hold: true }) }, async ({ page, waitForCalls }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_updates"), "check_updates");
    assert.equal(await page.locator("#news .pixel-news-placeholder").count(), 3);
    assert.equal(await page.getAttribute("#news", "aria-busy"), "true");
    await page.evaluate((report) => window.__fake.release("check_updates", { ok: report }), newsReport({ count: 3 }));
    await page.waitForSelector("#news .news-card");
    assert.equal(await page.locator("#news .pixel-news-placeholder").count(), 0);

    await page.evaluate(() => {
      window.__fake.answer("check_updates", { err: "API недоступен" });
      window.__fake.emit("content-changed", ["news"]);
    });
    await waitForCalls((l) => l.filter((c) => c.name === "check_updates").length === 2, "the reload");
    await page.waitForTimeout(100);
    assert.deepEqual((await cards(page)).map((c) => c.title), ["Новый спавн", "Турнир строителей"]);
    assert.equal(await page.textContent("#featured-title"), "Открытие сезона");
  });
});

test("content changes: topics within 120 ms are handled together; news once with a snapshot, then one launcher check", async () => {
  const first = newsReport({ count: 1 });
  const second = newsReport({ count: 3 });
  second.news[0].title = "Свежая новость";
  await withPage({ answers: answersWith([{ ok: first }, { hold: true }]) }, async ({ page, waitForCalls, calls, invoked }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "the end of the boot");
    await page.waitForFunction(() => document.getElementById("featured-title").textContent === "Открытие сезона");
    assert.equal(await page.locator("#news > *").count(), 0, "one item: featured, no cards and no empty line");
    const before = (await calls()).length;
    const checksBefore = (await invoked("app_update_check")).length;

    await page.evaluate(() => {
      window.__fake.emit("content-changed", ["news"]);
      setTimeout(() => window.__fake.emit("content-changed", ["policy", "app"]), 40);
    });
    await waitForCalls((l) => l.filter((c) => c.name === "check_updates").length === 2, "the news refresh");
    // The launcher check waits for the refresh.
    await page.waitForTimeout(300);
    assert.equal((await invoked("app_update_check")).length, checksBefore, "no launcher check beside the refresh");
    await page.evaluate((report) => window.__fake.release("check_updates", { ok: report }), second);
    await page.waitForFunction(() => document.getElementById("featured-title").textContent === "Свежая новость");
    await waitForCalls((l) => l.slice(before).some((c) => c.name === "app_update_check"), "the launcher check");
    await page.waitForTimeout(250);
    const after = (await calls()).slice(before).filter((c) => c.kind === "invoke" && c.name !== "ping_server").map((c) => c.name);
    assert.deepEqual(after, ["check_updates", "snapshot", "app_update_check"]);
    assert.deepEqual((await cards(page)).map((c) => c.title), ["Новый спавн", "Турнир строителей"]);

    // A topic outside the three does nothing.
    const quiet = (await calls()).length;
    await page.evaluate(() => window.__fake.emit("content-changed", ["skins"]));
    await page.waitForTimeout(250);
    assert.deepEqual((await calls()).slice(quiet).filter((c) => c.kind === "invoke" && c.name !== "ping_server"), []);
  });
});

test("a content change during a refresh causes one more round, with a snapshot", async () => {
  await withPage({ answers: answersWith({ hold: true }) }, async ({ page, waitForCalls, invoked }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_updates"), "check_updates");
    await page.evaluate(() => {
      window.__fake.emit("content-changed", ["news"]);
      window.__fake.emit("content-changed", ["policy"]);
    });
    await page.waitForTimeout(250);
    assert.equal((await invoked("check_updates")).length, 1, "one refresh at a time");
    const snapshotsBefore = (await invoked("snapshot")).length;
    await page.evaluate((report) => window.__fake.release("check_updates", { ok: report }), newsReport({ count: 2 }));
    await waitForCalls((l) => l.filter((c) => c.name === "check_updates").length === 2, "the second round");
    await page.evaluate((report) => window.__fake.release("check_updates", { ok: report }), newsReport({ count: 4 }));
    await page.waitForFunction(() => document.querySelectorAll("#news .news-card").length === 3);
    await page.waitForTimeout(200);
    assert.equal((await invoked("check_updates")).length, 2);
    assert.ok((await invoked("snapshot")).length > snapshotsBefore, "the joined refresh asks for a snapshot");
  });
});

test("policy notices: the first policy is quiet; paused downloads, then downloads back with a newer build", async () => {
  const policy = (downloads, message = "") => newsReport({ count: 1, policy: { game: null, downloads_enabled: downloads, maintenance_message: message } });
  const script = [{ ok: policy(true) }, { ok: policy(false, "Профилактика до 18:00") }, { ok: policy(false, "") }, { ok: policy(true) }];
  const answers = answersWith(script, {
    check_source: [
      { ok: { found: true, label: "Minecraft Java 1.21.1", path: "", error: "", update: false } },
      { ok: { found: true, label: "Horizon 26.3.2", path: "", error: "", update: true } },
    ],
    start_setup: { ok: null },
  });
  await withPage({ answers }, async ({ page, waitForCalls, invoked }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "the end of the boot");
    await page.waitForTimeout(100);
    assert.deepEqual(await toasts(page), [], "the first policy seen raises nothing");

    const change = async (count) => {
      await page.evaluate(() => window.__fake.emit("content-changed", ["policy"]));
      await waitForCalls((l) => l.filter((c) => c.name === "check_updates").length === count, `refresh ${count}`);
    };
    await change(2);
    await page.waitForSelector("#toasts .toast");
    assert.deepEqual(await toasts(page), ["Загрузки приостановлены\nПрофилактика до 18:00"]);
    await page.click("#toasts .toast");

    await change(3);
    assert.equal(await toastText(page, "#toasts .toast:not(.out)", "Следите"), "Загрузки приостановлены\nСледите за новостями проекта.");
    await page.click("#toasts .toast:not(.out)");

    await change(4);
    const offer = await page.waitForSelector("#toasts .toast.info:not(.out) >> text=Обновление игры");
    assert.equal(await offer.evaluate((n) => n.closest(".toast").innerText), "Обновление игры\nHorizon 26.3.2\nОбновить");

    // While the game runs the offer only says to finish first; afterwards it starts the setup.
    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null }));
    await page.click("#toasts .toast.info:not(.out) >> text=Обновить");
    assert.equal(await toastText(page, "#toasts .toast:not(.out)", "Обновление готово"),
                 "Обновление готово\nЗавершите игру и дождитесь окончания текущей задачи.");
    assert.equal((await invoked("start_setup")).length, 0);
  });
});

test("the game update offer starts the setup when nothing runs", async () => {
  const script = [
    { ok: newsReport({ count: 1, policy: { game: null, downloads_enabled: false, maintenance_message: "" } }) },
    { ok: newsReport({ count: 1, policy: { game: { label: "Horizon 26.3.2", windows: null, "macos-arm64": null }, downloads_enabled: true, maintenance_message: "" } }) },
  ];
  const answers = answersWith(script, {
    check_source: [
      { ok: { found: true, label: "Minecraft Java 1.21.1", path: "", error: "", update: false } },
      { ok: { found: true, label: "Horizon 26.3.2", path: "", error: "", update: true } },
    ],
    start_setup: { ok: null },
  });
  await withPage({ answers }, async ({ page, waitForCalls }) => {
    await waitForCalls((l) => l.some((c) => c.name === "check_source"), "the end of the boot");
    await page.evaluate(() => window.__fake.emit("content-changed", ["policy"]));
    await page.click("#toasts .toast.info >> text=Обновить");
    const list = await waitForCalls((l) => l.some((c) => c.name === "start_setup"), "start_setup");
    assert.deepEqual(list.find((c) => c.name === "start_setup").args, { forcePrepare: false });
  });
});
