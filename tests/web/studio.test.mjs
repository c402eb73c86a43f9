// The profile studio in headless Chromium (WebGL on its software renderer) with a fake
// bridge: what a save sends and its errors, uploads of skins and capes, the arm model in the
// painting tools, painting on the 3D model, reloads on "profile-updated", and the saved look
// on the home page's viewer and the account bar's avatar.

import assert from "node:assert/strict";
import { test } from "node:test";
import { flatGeometry } from "../../web/src/painting.js";
import { NO_LOOK, framesDrawn, javaBuild, pageSuite, pictureTexels, setHidden, signedInAnswers, snapshotOf, toastText } from "./support.mjs";

const ACCOUNT = { id: 7, nickname: "Steve_42" };

function answersFor(overrides = {}) {
  const snapshot = snapshotOf({ current: javaBuild, ready: true });
  snapshot.settings = { ...snapshot.settings, nickname: ACCOUNT.nickname, onboarding_done: true };
  return {
    ...signedInAnswers(snapshot, ACCOUNT),
    save_profile: { ok: 1 },
    ...overrides,
  };
}

const withSettledPage = pageSuite(
  ({ page }) => page.waitForFunction(() => !document.querySelector("#profile-account-name.pixel-pending")),
  // The viewers draw every frame on the software renderer: one display frame in eight will do.
  { viewers3d: true, frameEvery: 8 },
);
const withStudio = (answers, body) =>
  withSettledPage({ answers }, async (session) => {
    await session.page.click('.nav [data-page="profile"]');
    await session.page.waitForSelector("#skin-viewer-box.viewer-ready");
    await body(session);
  });

const toasts = (page) => page.$$eval("#toasts .toast:not(.out)", (nodes) => nodes.map((n) => [n.classList[1], n.innerText]));
const unsaved = (page) => page.$eval("#unsaved", (n) => !n.hidden);

/** The `save_profile` calls' arguments, once `count` of them were sent. */
async function saves(session, count) {
  await session.waitForCalls((calls) => calls.filter((c) => c.name === "save_profile").length >= count, "save_profile");
  return (await session.invoked("save_profile")).map((c) => c.args);
}

/** A PNG made in the page: `paint` is the text of a function body drawing on `ctx`. */
async function pngBytes(page, width, height, paint = "") {
  const url = await page.evaluate(
    ([w, hgt, body]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = hgt;
      new Function("ctx", body)(canvas.getContext("2d"));
      return canvas.toDataURL("image/png");
    },
    [width, height, paint],
  );
  return Buffer.from(url.slice("data:image/png;base64,".length), "base64");
}

/** Chooses a file in the picker that a click on `button` opens. */
async function upload(page, button, name, buffer) {
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click(button)]);
  await chooser.setFiles({ name, mimeType: "image/png", buffer });
}

/** The RGBA texels of a base64 PNG, decoded in the page. */
const texels = (page, base64) => pictureTexels(page, `data:image/png;base64,${base64}`);
const at = (tex, x, y) => tex.data.slice((y * tex.width + x) * 4, (y * tex.width + x) * 4 + 4);

test("a model change saves revision and model alone; an unchanged look is not sent", async () => {
  const answers = answersFor({ get_profile: { ok: { revision: 4, model: "classic", skin: null, cape: null, cape_code: null } }, save_profile: { hold: true } });
  await withStudio(answers, async (session) => {
    const { page } = session;
    assert.equal(await unsaved(page), false);
    await page.click("#editor-save");
    await page.click('#model-seg [data-model="slim"]');
    assert.equal(await unsaved(page), true);
    await page.keyboard.press("Control+s");
    const [args] = await saves(session, 1);
    assert.deepEqual(args, { data: { revision: 4, model: "slim" }, capePreview: null });
    assert.deepEqual(await page.$eval("#editor-save", (b) => [b.disabled, b.textContent]), [true, "Сохраняем…"]);
    await page.evaluate(() => window.__fake.release("save_profile", { ok: 5 }));
    await page.waitForFunction(() => !document.getElementById("editor-save").disabled);
    assert.equal(await page.textContent("#editor-save"), "Сохранить изменения");
    assert.equal(await unsaved(page), false);
    assert.deepEqual(await toasts(page), [["ok", "Внешность сохранена\nСкин, плащ и модель рук сохранены вместе"]]);
    await page.click("#editor-save");
    // A save would have begun in the click itself: the button says so at once.
    assert.deepEqual(await page.$eval("#editor-save", (b) => [b.disabled, b.textContent]), [false, "Сохранить изменения"]);
    assert.equal((await session.invoked("save_profile")).length, 1, "nothing unsaved, nothing sent");
  });
});

test("capes: a built-in style sends its code and preview; a cached code without its picture is painted; none sends nulls", async () => {
  const answers = answersFor({ get_profile: { ok: { revision: 2, model: "slim", skin: null, cape: null, cape_code: "frost" } } });
  await withStudio(answers, async (session) => {
    const { page } = session;
    const grid = () => page.$$eval("#cape-grid .cape-item", (items) => items.map((i) => `${i.textContent}${i.classList.contains("active") ? "*" : ""}`));
    assert.deepEqual(await grid(), ["Нет", "Cubrel", "Ночь", "Иней*", "Пламя", "Лес"]);
    assert.equal(await page.$eval("#cape-elytra", (c) => c.disabled), false);
    await page.click("#cape-grid .cape-item >> text=Ночь");
    await page.click("#editor-save");
    let [args] = await saves(session, 1);
    assert.deepEqual(Object.keys(args.data), ["revision", "model", "cape", "capeCode"]);
    assert.deepEqual({ ...args.data }, { revision: 2, model: "slim", cape: null, capeCode: "night" });
    assert.match(args.capePreview, /^data:image\/png;base64,/);
    const preview = await texels(page, args.capePreview.split(",")[1]);
    assert.deepEqual(at(preview, 2, 5), [0x6e, 0x9e, 0xff, 255], "the glyph in the detail colour");

    await page.click("#cape-grid .cape-item >> text=Нет");
    assert.equal(await page.$eval("#cape-elytra", (c) => c.disabled), true);
    await page.click("#editor-save");
    args = (await saves(session, 2))[1];
    assert.deepEqual(args, { data: { revision: 1, model: "slim", cape: null, capeCode: null }, capePreview: null });
  });
});

test("a refused save keeps the edits; after Сбросить the skin is sent as null", async () => {
  const refused = "Профиль изменён. Загрузите изменения перед сохранением";
  const answers = answersFor({ save_profile: [{ err: refused }, { ok: 3 }] });
  await withStudio(answers, async (session) => {
    const { page } = session;
    await page.click("#skin-clear");
    await page.click("#editor-save");
    await page.waitForSelector("#toasts .toast.error");
    assert.deepEqual(await toasts(page), [["error", `Не удалось сохранить\n${refused}`]]);
    assert.equal(await unsaved(page), true);
    assert.equal(await page.$eval("#editor-save", (b) => b.disabled), false);
    await page.click("#editor-save");
    const all = await saves(session, 2);
    for (const args of all) assert.deepEqual(args, { data: { revision: 0, model: "classic", skin: null }, capePreview: null });
    await page.waitForFunction(() => document.getElementById("unsaved").hidden);
  });
});

test("uploads: a 64×32 skin is converted, wrong sizes, big files and non-pictures are refused", async () => {
  await withStudio(answersFor(), async (session) => {
    const { page } = session;
    // The right leg's front column in red: the converted skin mirrors it onto the left leg.
    await upload(page, "#skin-upload", "old.png", await pngBytes(page, 64, 32, `ctx.fillStyle = "#ff0000"; ctx.fillRect(4, 20, 1, 12);`));
    await page.click("#editor-save");
    const [args] = await saves(session, 1);
    const skin = await texels(page, args.data.skin);
    assert.equal(skin.data.length, 64 * 64 * 4);
    assert.deepEqual(at(skin, 4, 25), [255, 0, 0, 255]);
    assert.deepEqual(at(skin, 23, 57), [255, 0, 0, 255]);
    assert.deepEqual(at(skin, 20, 57).slice(3), [0]);

    const refusals = [
      ["#skin-upload", await pngBytes(page, 128, 128), ["Не тот размер", "Скин — 64×64 или 64×32, а этот 128×128"]],
      ["#cape-upload", await pngBytes(page, 64, 64), ["Не тот размер", "Плащ — 64×32, а этот 64×64"]],
      ["#skin-upload", Buffer.from("GIF89a not a picture"), ["Не картинка", "Не удалось открыть картинку"]],
      ["#skin-upload", Buffer.alloc(512 * 1024 + 1, 7), ["Файл слишком большой", "Скин — маленькая картинка PNG"]],
    ];
    for (const [button, bytes, [title, text]] of refusals) {
      await upload(page, button, "x.png", bytes);
      await page.waitForFunction((t) => [...document.querySelectorAll("#toasts .toast:not(.out) strong")].some((n) => n.textContent === t), title);
      assert.ok((await toasts(page)).some(([kind, line]) => kind === "error" && line === `${title}\n${text}`), `${title}: ${JSON.stringify(await toasts(page))}`);
      await page.$$eval("#toasts .toast", (nodes) => nodes.forEach((n) => n.remove()));
    }

    await upload(page, "#cape-upload", "cape.png", await pngBytes(page, 22, 17, `ctx.fillStyle = "#00ff00"; ctx.fillRect(0, 0, 22, 17);`));
    await page.waitForSelector("#cape-grid .cape-item.active >> text=Свой плащ");
    const grid = await page.$$eval("#cape-grid .cape-item.active", (items) => items.map((i) => i.textContent));
    assert.deepEqual(grid, ["Свой плащ"]);
    await page.click("#editor-save");
    const cape = (await saves(session, 2))[1];
    assert.deepEqual([Object.keys(cape.data), cape.data.capeCode], [["revision", "model", "cape", "capeCode"], null]);
    const picture = await texels(page, cape.data.cape);
    assert.equal(picture.width, 64);
    assert.deepEqual([at(picture, 21, 16), at(picture, 22, 0)[3]], [[0, 255, 0, 255], 0]);
  });
});

/** Points at a texel of the flat unfold. */
async function flatPoint(page, x, y) {
  const box = await page.$eval("#flat-canvas", (c) => {
    const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, width: c.parentElement.clientWidth, height: c.parentElement.clientHeight };
  });
  const g = flatGeometry(box.width, box.height);
  return [box.left + g.x + (x + 0.5) * g.scale, box.top + g.y + (y + 0.5) * g.scale];
}

test("on slim arms a fill, the mirror and the descriptions keep to the 3-texel faces; undo and redo", async () => {
  await withStudio(answersFor(), async (session) => {
    const { page } = session;
    await page.click('#model-seg [data-model="slim"]');
    await page.click('#view-seg [data-view="flat"]');
    assert.equal(await page.isVisible("#flat-canvas"), true);
    assert.equal(await page.isVisible("#stage-bar"), false);
    await page.mouse.move(...(await flatPoint(page, 47, 25)));
    assert.equal(await page.textContent("#flat-where"), "Правая рука, бок");
    await page.mouse.move(...(await flatPoint(page, 55, 25)));
    assert.equal(await page.textContent("#flat-where"), "Наведите на развёртку");

    await page.click('#palette [title="#c23b3b"]');
    assert.equal(await page.$eval("#tool-row .active", (b) => b.dataset.tool), "brush", "a palette colour takes the brush");
    await page.click('#tool-row [data-tool="fill"]');
    await page.check("#editor-mirror");
    await page.mouse.click(...(await flatPoint(page, 45, 25)));
    await page.click("#editor-save");
    const skin = await texels(page, (await saves(session, 1))[0].data.skin);
    const red = [0xc2, 0x3b, 0x3b, 255];
    for (const [x, y] of [[44, 20], [46, 31], [36, 52], [38, 63]]) assert.deepEqual(at(skin, x, y), red, `${x},${y}`);
    for (const [x, y] of [[47, 20], [39, 52], [43, 25]]) assert.notDeepEqual(at(skin, x, y), red, `${x},${y} stays`);

    // Undo takes the fill back, redo brings it again.
    await page.keyboard.press("Control+z");
    await page.click("#editor-save");
    assert.notDeepEqual(at(await texels(page, (await saves(session, 2))[1].data.skin), 44, 20), red);
    await page.click("#editor-redo");
    await page.click("#editor-save");
    assert.deepEqual(at(await texels(page, (await saves(session, 3))[2].data.skin), 44, 20), red);
  });
});

test("painting on the 3D model finds the texel under the pointer; leaving the page discards edits", async () => {
  await withStudio(answersFor(), async (session) => {
    const { page } = session;
    await page.keyboard.press("b");
    await page.click('#palette [title="#f5d74a"]');
    const r = await page.$eval("#skin-viewer", (c) => c.getBoundingClientRect().toJSON());
    // The middle of the stage is the body's front; a drag paints a stroke along it.
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    assert.equal(await page.$eval("#skin-viewer", (c) => c.style.cursor), "crosshair");
    await page.mouse.down();
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2 + 30, { steps: 5 });
    await page.mouse.up();
    assert.equal(await unsaved(page), true);
    await page.click("#editor-save");
    const skin = await texels(page, (await saves(session, 1))[0].data.skin);
    const yellow = [];
    for (let y = 0; y < 64; y += 1) for (let x = 0; x < 64; x += 1) if (at(skin, x, y).join() === "245,215,74,255") yellow.push([x, y]);
    assert.ok(yellow.length >= 2, `a stroke: ${JSON.stringify(yellow)}`);
    for (const [x, y] of yellow) assert.ok(x >= 20 && x < 28 && y >= 20 && y < 32, `on the body's front: ${x},${y}`);

    await page.click("#skin-random");
    assert.equal(await unsaved(page), true);
    await page.click('.nav [data-page="home"]');
    await page.click('.nav [data-page="profile"]');
    assert.equal(await unsaved(page), false);
    assert.equal(await page.$("#tool-row .active"), null, "no tool after leaving");
  });
});

test("profile-updated: applied while clean, offered while dirty", async () => {
  const look = (revision) => ({ ok: { revision, model: "slim", skin: null, cape: null, cape_code: "ember" } });
  const answers = answersFor({ get_profile: [NO_LOOK, NO_LOOK, look(8)] });
  await withStudio(answers, async (session) => {
    const { page } = session;
    await page.evaluate(() => window.__fake.emit("profile-updated"));
    await page.waitForFunction(() => document.querySelector('#model-seg [data-model="slim"]').classList.contains("active"));
    assert.deepEqual(await toasts(page), []);
    assert.equal(await page.$eval("#cape-grid .cape-item.active", (i) => i.textContent), "Пламя");

    await page.evaluate(() => window.__fake.answer("get_profile", { ok: { revision: 9, model: "classic", skin: null, cape: null, cape_code: null } }));
    await page.click('#model-seg [data-model="classic"]');
    await page.click('#model-seg [data-model="slim"]');
    await page.evaluate(() => window.__fake.emit("profile-updated"));
    await page.waitForSelector("#toasts .toast.info");
    assert.deepEqual(await toasts(page), [["info", "Профиль обновлён\nВаш рисунок не сохранён. Можно сохранить его или заменить изменениями из аккаунта.\nЗагрузить изменения"]]);
    assert.equal(await unsaved(page), true);
    await page.click("#toasts .toast.info button");
    await page.waitForFunction(() => document.getElementById("unsaved").hidden);
    assert.equal(await page.$eval("#model-seg .active", (b) => b.dataset.model), "classic");
  });
});

/** The colours of a screenshot of an element, each channel cut to its top four bits. */
async function shotColours(page, selector) {
  const { data } = await texels(page, (await page.locator(selector).screenshot()).toString("base64"));
  const counts = {};
  for (let i = 0; i < data.length; i += 4) {
    const key = `${data[i] >> 4},${data[i + 1] >> 4},${data[i + 2] >> 4}`;
    counts[key] = (counts[key] ?? 0) + 1;
  }
  return counts;
}

test("the home viewer and the avatar show the saved look; the studio's edits reach them on save", async () => {
  // A saved skin in pure green: the avatar is green, and so is much of the home viewer.
  const answers = answersFor();
  await withSettledPage({ answers }, async (session) => {
    const { page } = session;
    const greenSkin = await pngBytes(page, 64, 64, `ctx.fillStyle = "#00ff00"; ctx.fillRect(0, 0, 64, 16); ctx.fillRect(0, 16, 56, 16); ctx.fillRect(16, 48, 32, 16);`);
    await page.evaluate((skin) => window.__fake.answer("get_profile", { ok: { revision: 3, model: "classic", skin, cape: null, cape_code: null } }), `data:image/png;base64,${greenSkin.toString("base64")}`);
    await page.evaluate(() => window.__fake.emit("profile-updated"));
    await page.waitForFunction(() => document.getElementById("profile-account-avatar").getContext("2d").getImageData(20, 20, 1, 1).data[1] === 255);
    await page.waitForSelector('#home-viewer-box.viewer-ready[data-appearance="saved"]');
    await framesDrawn(page);
    const green = (await shotColours(page, "#home-viewer-box"))["0,15,0"] ?? 0;
    const shaded = Object.entries(await shotColours(page, "#home-viewer-box")).filter(([k]) => /^0,\d+,0$/.test(k)).reduce((n, [, c]) => n + c, 0);
    assert.ok(shaded > 2000, `green texels on the home viewer: ${shaded} (${green} bright)`);

    // A blank skin saved in the studio: the avatar shows its head.
    await page.click('.nav [data-page="profile"]');
    await page.waitForSelector("#skin-viewer-box.viewer-ready");
    await page.click("#skin-blank");
    const avatar = () => page.$eval("#profile-account-avatar", (c) => Array.from(c.getContext("2d").getImageData(20, 20, 1, 1).data));
    assert.deepEqual(await avatar(), [0, 255, 0, 255], "unsaved edits stay in the studio");
    await page.click("#editor-save");
    await page.waitForFunction(() => document.getElementById("unsaved").hidden);
    assert.deepEqual(await avatar(), [0xc4, 0xcb, 0xdc, 255]);
    await page.click('.nav [data-page="home"]');
    await framesDrawn(page);
    const after = await shotColours(page, "#home-viewer-box");
    assert.ok(!Object.keys(after).some((k) => k === "0,15,0"), "the home viewer shows the new look");
  });
});

test("without the profile commands the studio still draws a generated skin", async () => {
  const answers = answersFor();
  delete answers.get_profile;
  await withSettledPage({ answers }, async ({ page }) => {
    // The boot's toast may have closed by now on a slow machine: what was shown is read.
    assert.equal(await toastText(page, "#toasts .toast.error", "Профиль не загрузился"), "Профиль не загрузился\nКоманда ещё не готова");
    await page.waitForSelector('#home-viewer-box.viewer-ready[data-appearance="saved"]');
    const avatar = await page.$eval("#profile-account-avatar", (c) => c.getContext("2d").getImageData(0, 0, 40, 40).data.some((v, i) => i % 4 === 3 && v > 0));
    assert.ok(avatar, "the avatar shows the generated head");
  });
});

/** Presses a key as the given layout types it: the physical key's code, the layout's letter. */
function pressKey(page, code, key, ctrl = false) {
  return page.evaluate(([c, k, ctrlKey]) => document.dispatchEvent(new KeyboardEvent("keydown", { code: c, key: k, ctrlKey, bubbles: true, cancelable: true })), [code, key, ctrl]);
}

test("the studio's keys are the physical keys, under the Latin and the Russian layout", async () => {
  const layouts = [
    ["latin", { KeyB: "b", KeyE: "e", KeyI: "i", KeyF: "f", KeyZ: "z", KeyY: "y", KeyS: "s" }],
    ["russian", { KeyB: "и", KeyE: "у", KeyI: "ш", KeyF: "а", KeyZ: "я", KeyY: "н", KeyS: "ы" }],
  ];
  for (const [layout, keys] of layouts) {
    await withStudio(answersFor(), async (session) => {
      const { page } = session;
      const tool = () => page.$eval("#tool-row", (row) => row.querySelector(".active")?.dataset.tool ?? null);
      for (const [code, name] of [["KeyB", "brush"], ["KeyE", "eraser"], ["KeyI", "picker"], ["KeyF", "fill"]]) {
        await pressKey(page, code, keys[code]);
        assert.equal(await tool(), name, `${layout}: ${code}`);
      }
      await pressKey(page, "Escape", "Escape");
      assert.equal(await tool(), null, `${layout}: Escape`);

      // Undo and redo through the saves they lead to: random, back, forward again.
      await page.click("#skin-random");
      await pressKey(page, "KeyS", keys.KeyS, true);
      await pressKey(page, "KeyZ", keys.KeyZ, true);
      await page.waitForFunction(() => document.getElementById("editor-save").textContent === "Сохранить изменения");
      await pressKey(page, "KeyS", keys.KeyS, true);
      await saves(session, 2);
      await page.waitForFunction(() => document.getElementById("unsaved").hidden);
      await pressKey(page, "KeyY", keys.KeyY, true);
      await pressKey(page, "KeyS", keys.KeyS, true);
      const [random, back, again] = (await saves(session, 3)).map((args) => args.data.skin);
      assert.notEqual(back, random, `${layout}: Ctrl+Z`);
      assert.equal(again, random, `${layout}: Ctrl+Y`);
    });
  }
});

test("a profile load that answers after a save has finished keeps the saved look and revision", async () => {
  await withStudio(answersFor({ save_profile: { ok: 5 } }), async (session) => {
    const { page } = session;
    await page.click('#model-seg [data-model="slim"]');
    await page.evaluate(() => window.__fake.answer("get_profile", { hold: true }));
    await page.evaluate(() => window.__fake.emit("profile-updated"));
    await session.waitForCalls((l) => l.filter((c) => c.name === "get_profile").length >= 3, "the reload");
    await page.click("#editor-save");
    await page.waitForFunction(() => document.getElementById("unsaved").hidden);
    // The load began before the save: it answers with the look from before it.
    await page.evaluate((look) => window.__fake.release("get_profile", look), NO_LOOK);
    assert.equal(await page.$eval("#model-seg .active", (b) => b.dataset.model), "slim");
    await page.click('#model-seg [data-model="classic"]');
    await page.click("#editor-save");
    const [, second] = await saves(session, 2);
    assert.deepEqual(second.data, { revision: 5, model: "classic" });
  });
});

test("a sign-out during a save loads the signed-out profile once the save has ended", async () => {
  const local = { ok: { revision: 3, model: "classic", skin: null, cape: null, cape_code: null } };
  await withStudio(answersFor({ save_profile: { hold: true }, account_auth: { ok: null } }), async (session) => {
    const { page } = session;
    await page.click('#model-seg [data-model="slim"]');
    await page.click("#editor-save");
    await saves(session, 1);
    const loads = (await session.invoked("get_profile")).length;
    await page.evaluate((look) => window.__fake.answer("get_profile", look), local);
    await page.click("#account-logout");
    await page.waitForSelector("#welcome[open]");
    assert.equal((await session.invoked("get_profile")).length, loads, "no load while the save runs");
    // The save went to the account and answers the account's revision.
    await page.evaluate(() => window.__fake.release("save_profile", { ok: 12 }));
    await session.waitForCalls((l) => l.filter((c) => c.name === "get_profile").length === loads + 1, "the sign-out's load");
    await page.waitForFunction(() => document.querySelector('#model-seg [data-model="classic"]').classList.contains("active"));
    // The welcome holds a signed-out player; past it, the studio saves on the local revision.
    await page.evaluate(() => document.getElementById("welcome").close());
    await page.evaluate(() => window.__fake.answer("save_profile", { ok: 4 }));
    await page.click('#model-seg [data-model="slim"]');
    await page.click("#editor-save");
    const [, second] = await saves(session, 2);
    assert.deepEqual(second.data, { revision: 3, model: "slim" });
  });
});

test("the elytra box is unticked when a revert or a reload brings a look without a cape", async () => {
  const caped = { ok: { revision: 2, model: "classic", skin: null, cape: null, cape_code: "ember" } };
  const ways = [
    ["revert", NO_LOOK, (page) => page.click("#editor-revert")],
    [
      "reload",
      caped,
      async (page) => {
        await page.evaluate((look) => window.__fake.answer("get_profile", look), NO_LOOK);
        await page.evaluate(() => window.__fake.emit("profile-updated"));
        await page.waitForFunction(() => document.querySelector("#cape-grid .cape-item.active")?.textContent === "Нет");
      },
    ],
  ];
  for (const [way, profile, bringBack] of ways) {
    await withStudio(answersFor({ get_profile: profile }), async ({ page }) => {
      if (way === "revert") await page.click('#cape-grid .cape-item:nth-child(2)');
      await page.check("#cape-elytra");
      await bringBack(page);
      assert.deepEqual(await page.$eval("#cape-elytra", (box) => [box.checked, box.disabled]), [false, true], way);
    });
  }
});

/** The studio stage's picture, drawn since the last change and the same in two shots. */
async function stage(page) {
  await framesDrawn(page);
  const shot = async () => (await page.locator("#skin-viewer").screenshot()).toString("base64");
  let last = await shot();
  for (;;) {
    const next = await shot();
    if (next === last) return texels(page, next);
    last = next;
  }
}

/** How many texels of two pictures of one size differ. */
function differing(a, b) {
  let count = 0;
  for (let i = 0; i < a.data.length; i += 4) if (a.data.slice(i, i + 3).join() !== b.data.slice(i, i + 3).join()) count += 1;
  return count;
}

test("a pose chosen before the studio's model is made is taken when it is", async () => {
  await withSettledPage({ answers: answersFor() }, async ({ page }) => {
    // On the home page the studio's model does not exist yet.
    await page.evaluate(() => document.querySelector('#pose-seg [data-pose="tpose"]').click());
    await page.click('.nav [data-page="profile"]');
    await page.waitForSelector("#skin-viewer-box.viewer-ready");
    const chosen = await stage(page);
    await page.click('#pose-seg [data-pose="stand"]');
    const standing = await stage(page);
    await page.click('#pose-seg [data-pose="tpose"]');
    const posed = await stage(page);
    const [fromStanding, fromPosed] = [differing(chosen, standing), differing(chosen, posed)];
    assert.ok(fromPosed * 10 < fromStanding, `the model stood in the pose chosen: ${fromPosed} texels differ from it, ${fromStanding} from standing`);
  });
});

// An init script: counts the draw calls made on the studio viewer's canvas.
/** Counts the WebGL draw calls on each canvas, by its id, in `window.__draws`. */
function countDraws() {
  window.__draws = {};
  for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype]) {
    for (const name of ["drawArrays", "drawElements"]) {
      const plain = proto[name];
      proto[name] = function counted(...args) {
        window.__draws[this.canvas.id] = (window.__draws[this.canvas.id] ?? 0) + 1;
        return plain.apply(this, args);
      };
    }
  }
}

test("the studio's still model draws once after each change and not while idle; its own rotation draws every frame", async () => {
  await withSettledPage({ answers: answersFor(), init: countDraws }, async ({ page }) => {
    await page.click('.nav [data-page="profile"]');
    await page.waitForSelector("#skin-viewer-box.viewer-ready");
    const draws = () => page.evaluate(() => window.__draws["skin-viewer"] ?? 0);
    const drawnSince = (count) => page.waitForFunction((n) => (window.__draws["skin-viewer"] ?? 0) > n, count);
    // A change's frame comes with the next display frame; after it, frames pass with no draw.
    const staysStill = async (what) => {
      await framesDrawn(page);
      const settled = await draws();
      await framesDrawn(page, 6);
      assert.equal(await draws(), settled, `no frames drawn while still, after ${what}`);
    };
    await drawnSince(0);
    await staysStill("the model was made");

    const box = await page.$eval("#skin-viewer", (c) => c.getBoundingClientRect().toJSON());
    const changes = [
      ["a pose", () => page.click('#pose-seg [data-pose="tpose"]')],
      ["a camera reset", () => page.click("#viewer-reset")],
      ["a new skin", () => page.click("#skin-random")],
      ["the overlay layer", () => page.click('#layer-seg [data-layer="over"]')],
      [
        "a drag that turns the camera",
        async () => {
          await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
          await page.mouse.down();
          await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 4 });
          await page.mouse.up();
        },
      ],
      [
        "the unfold and back",
        async () => {
          await page.click('#view-seg [data-view="flat"]');
          await staysStill("the unfold was shown");
          await page.click('#view-seg [data-view="3d"]');
        },
      ],
    ];
    for (const [what, change] of changes) {
      const before = await draws();
      await change();
      await drawnSince(before);
      await staysStill(what);
    }

    await page.click("#viewer-rotate");
    for (let frame = 0; frame < 3; frame += 1) {
      const before = await draws();
      await framesDrawn(page, 1);
      await drawnSince(before);
    }
    await page.click("#viewer-rotate");
    await staysStill("the rotation was stopped");
  });
});

/** Where the home viewer's canvas drew in its card: the bounds of the card's pixels that
 *  change when the canvas is hidden, and the card's size. */
async function homeDrawnBounds(page) {
  const shot = async () => texels(page, (await page.locator("#home-viewer-box").screenshot()).toString("base64"));
  const drawn = await shot();
  await page.$eval("#home-viewer", (c) => (c.style.visibility = "hidden"));
  const bare = await shot();
  await page.$eval("#home-viewer", (c) => (c.style.visibility = ""));
  const b = { left: Infinity, top: Infinity, right: -1, bottom: -1, width: drawn.width, height: drawn.height };
  for (let y = 0; y < drawn.height; y += 1) {
    for (let x = 0; x < drawn.width; x += 1) {
      const i = (y * drawn.width + x) * 4;
      if (Math.max(...[0, 1, 2].map((c) => Math.abs(drawn.data[i + c] - bare.data[i + c]))) < 40) continue;
      Object.assign(b, { left: Math.min(b.left, x), top: Math.min(b.top, y), right: Math.max(b.right, x), bottom: Math.max(b.bottom, y) });
    }
  }
  return b;
}

test("the home model and the longest name tag stay whole inside their card at every window size, also after the studio", async () => {
  // The last case goes to the studio, makes the window the smallest there and comes back: the
  // home model stands as on a page opened at that size.
  const cases = [
    { viewport: { width: 980, height: 620 }, nickname: "Aleksandr_Petrov" },
    { viewport: { width: 980, height: 620 }, nickname: "Bob" },
    { viewport: { width: 1180, height: 720 }, nickname: "Aleksandr_Petrov" },
    { viewport: { width: 2560, height: 1440 }, nickname: "WWWWWWWWWWWWWWWW" },
    { viewport: { width: 1180, height: 720 }, nickname: "Aleksandr_Petrov", studio: { width: 980, height: 620 } },
  ];
  const seen = new Map();
  for (const { viewport, nickname, studio } of cases) {
    const snapshot = snapshotOf({ current: javaBuild, ready: true });
    snapshot.settings = { ...snapshot.settings, nickname, onboarding_done: true };
    await withSettledPage({ answers: signedInAnswers(snapshot, { id: 7, nickname }), viewport, gpu: false }, async ({ page }) => {
      await page.waitForSelector('#home-viewer-box.viewer-ready[data-appearance="saved"]');
      await page.evaluate(() => document.fonts.ready);
      let size = viewport;
      if (studio) {
        await page.click('.nav [data-page="profile"]');
        await page.waitForSelector("#skin-viewer-box.viewer-ready");
        await page.setViewportSize(studio);
        await framesDrawn(page, 3);
        await page.click('.nav [data-page="home"]');
        size = studio;
      }
      await framesDrawn(page, 3);
      const what = `${nickname} at ${size.width}×${size.height}${studio ? " after the studio" : ""}`;
      const b = await homeDrawnBounds(page);
      const clear = 4;
      assert.ok(b.left >= clear && b.top >= clear && b.right < b.width - clear && b.bottom < b.height - clear,
        `${what}: drawn from (${b.left}, ${b.top}) to (${b.right}, ${b.bottom}) in a card of ${b.width}×${b.height}`);
      assert.ok(b.right - b.left > 0.6 * b.width || b.bottom - b.top > 0.6 * b.height, `${what}: the model fills its card (${JSON.stringify(b)})`);
      const key = `${nickname} ${size.width}×${size.height}`;
      if (seen.has(key)) assert.deepEqual(b, seen.get(key), `${what}: as on a page opened at that size`);
      seen.set(key, b);
    });
  }
});

test("without a GPU the home model stands still and draws only after a change (a new card size); with one it idles every frame, and not while the window is hidden", async () => {
  for (const gpu of [false, true]) {
    await withSettledPage({ answers: answersFor(), gpu, init: countDraws }, async ({ page }) => {
      await page.waitForSelector('#home-viewer-box.viewer-ready[data-appearance="saved"]');
      const draws = () => page.evaluate(() => window.__draws["home-viewer"] ?? 0);
      await page.waitForFunction(() => window.__draws["home-viewer"] > 0);
      await framesDrawn(page, 3);
      const settled = await draws();
      await framesDrawn(page, 6);
      if (gpu) {
        assert.ok((await draws()) > settled, "with a GPU the idle animation draws");
        await setHidden(page, true);
        await framesDrawn(page, 2);
        const hidden = await draws();
        await framesDrawn(page, 6);
        assert.equal(await draws(), hidden, "nothing drawn while the window is hidden");
        return;
      }
      assert.equal(await draws(), settled, "no frames while still");
      await page.setViewportSize({ width: 1100, height: 680 });
      await page.waitForFunction((n) => window.__draws["home-viewer"] > n, settled);
    });
  }
});
