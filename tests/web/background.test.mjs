// The background in headless Chromium: the 3D landscape where WebGL works (its frames counted
// at the WebGL calls), paused while the game runs or the window is hidden; the flat landscape
// without WebGL, texel for texel the generator's; and the 3D landscape holding still where
// frames come too slowly.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fallbackBackgroundPixels } from "../../web/src/art.js";
import { NO_LOOK, distDir, pageSuite, pictureTexels, setHidden, snapshotOf } from "./support.mjs";

const withPage = pageSuite();
const SMALL = { width: 240, height: 160 };

const answers = {
  snapshot: { ok: snapshotOf() },
  get_profile: NO_LOOK,
  app_update_check: { ok: null },
  check_updates: { ok: { launcher: null, news: [], error: "", policy: null } },
  account_restore: { ok: null },
  start_setup: { hold: true },
};

/** Counts the draw calls made on the background's WebGL context. */
function countBackgroundDraws() {
  window.__bgDraws = 0;
  for (const proto of [globalThis.WebGL2RenderingContext?.prototype, globalThis.WebGLRenderingContext?.prototype]) {
    if (!proto) continue;
    for (const name of ["drawElements", "drawArrays", "drawElementsInstanced", "drawArraysInstanced"]) {
      const plain = proto[name];
      if (!plain) continue;
      proto[name] = function counted(...args) {
        if (this.canvas?.id === "bg") window.__bgDraws += 1;
        return plain.apply(this, args);
      };
    }
  }
}

/** The page's clock moves 34 ms from one display frame to the next, however slowly this
 *  machine draws: the pausing is tested apart from the judgement of a slow renderer, which
 *  a busy machine with software GL would otherwise make (and hold the landscape still). */
function steadyFrames() {
  const plain = window.requestAnimationFrame.bind(window);
  let now = performance.now();
  performance.now = () => now;
  window.requestAnimationFrame = (fn) =>
    plain(() => {
      now += 34;
      fn(now);
    });
}

/** Display frames come 90 ms late, as from a renderer that draws in software. */
function slowFrames() {
  const plain = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => plain((t) => setTimeout(() => fn(t + 90), 90));
}

const draws = (page) => page.evaluate(() => window.__bgDraws);
const kind = (page) => page.waitForFunction(() => document.getElementById("bg").dataset.kind, null, { timeout: 60000 }).then((h) => h.jsonValue());

/** Waits until the landscape has drawn two more frames. */
async function drawsGoOn(page) {
  const before = await draws(page);
  await page.waitForFunction((n) => window.__bgDraws >= n, before + 2, { timeout: 20000 });
}

async function drawsDuring(page, ms) {
  const before = await draws(page);
  await page.waitForTimeout(ms);
  return (await draws(page)) - before;
}

test("the 3D landscape draws, and stops while the game runs or the window is hidden", async () => {
  await withPage({ answers, background3d: true, viewport: SMALL, frameEvery: 4, init: [countBackgroundDraws, steadyFrames] }, async ({ page }) => {
    assert.equal(await kind(page), "voxel");
    await drawsGoOn(page); // it orbits

    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null }));
    await page.waitForTimeout(100);
    assert.equal(await drawsDuring(page, 700), 0, "no frames while the game runs");
    await page.evaluate(() => window.__fake.emit("game-state", { running: false, code: 0, reason: "Игра остановлена", crash_report: null }));
    await drawsGoOn(page); // it goes on after the game

    await setHidden(page, true);
    await page.waitForTimeout(100);
    assert.equal(await drawsDuring(page, 700), 0, "no frames while hidden");
    await setHidden(page, false);
    await drawsGoOn(page); // it goes on when shown
    assert.notEqual(await page.getAttribute("#bg", "data-motion"), "held");
  });
});

test("where frames come too slowly the 3D landscape holds still on its last frame", async () => {
  await withPage({ answers, background3d: true, viewport: SMALL }, async ({ page }) => {
    await kind(page);
    await page.evaluate(countBackgroundDraws);
    await page.evaluate(slowFrames);
    // Pausing and resuming restarts the loop on the slow frames.
    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "", crash_report: null }));
    await page.evaluate(() => window.__fake.emit("game-state", { running: false, code: 0, reason: "", crash_report: null }));
    await page.waitForFunction(() => document.getElementById("bg").dataset.motion === "held", null, { timeout: 120000 });
    assert.equal(await drawsDuring(page, 800), 0, "held: no more frames");
    // The last frame stays on a plain canvas in its place; the WebGL context is given back.
    const still = await page.$eval("#bg", (c) => {
      const d = c.getContext("2d")?.getImageData(0, 0, c.width, c.height).data;
      const colours = new Set();
      for (let i = 0; d && i < d.length; i += 4 * 97) colours.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
      return { kind: c.dataset.kind, colours: colours.size, count: document.querySelectorAll("canvas#bg").length };
    });
    assert.deepEqual({ ...still, colours: still.colours > 20 }, { kind: "voxel", colours: true, count: 1 });
    await page.evaluate(() => window.__fake.emit("game-state", { running: false, code: 0, reason: "", crash_report: null }));
    assert.equal(await drawsDuring(page, 500), 0, "a game end without a pause keeps it still");
    // After a pause it is judged again: it orbits on a new context, then holds again.
    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "", crash_report: null }));
    await page.evaluate(() => window.__fake.emit("game-state", { running: false, code: 0, reason: "", crash_report: null }));
    await drawsGoOn(page);
    await page.waitForFunction(() => document.getElementById("bg").dataset.motion === "held", null, { timeout: 120000 });
    assert.equal(await page.$$eval("canvas#bg", (list) => list.length), 1);
  });
});

/** Display frames 7 ms apart on the page's clock, as on a 144 Hz screen; the page's clock
 *  at each drawn frame is recorded. */
function fastDisplay() {
  const plain = window.requestAnimationFrame.bind(window);
  let now = performance.now();
  performance.now = () => now;
  window.requestAnimationFrame = (fn) =>
    plain(() => {
      now += 7;
      fn(now);
    });
  window.__frameTimes = [];
  const proto = globalThis.WebGL2RenderingContext?.prototype;
  const plainDraw = proto.drawElementsInstanced;
  proto.drawElementsInstanced = function timed(...args) {
    if (this.canvas?.id === "bg" && window.__frameTimes.at(-1) !== now) window.__frameTimes.push(now);
    return plainDraw.apply(this, args);
  };
}

test("on a fast display the 3D landscape draws no two frames closer than 33 ms", async () => {
  await withPage({ answers, background3d: true, viewport: SMALL, frameEvery: 4, init: [countBackgroundDraws, fastDisplay] }, async ({ page }) => {
    assert.equal(await kind(page), "voxel");
    // From here on only the orbit draws (the first frame came with the canvas's size).
    await page.evaluate(() => {
      window.__frameTimes = [];
    });
    await page.waitForFunction(() => window.__frameTimes.length >= 8, null, { timeout: 20000 });
    const times = await page.evaluate(() => window.__frameTimes);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    assert.ok(Math.min(...gaps) >= 33, `gaps ${gaps}`);
  });
});

test("without WebGL the flat landscape shows at a quarter of the size, texel for texel, and pausing changes nothing", async () => {
  await withPage({ answers }, async ({ page }) => {
    assert.equal(await kind(page), "flat");
    // The picture is the element's background, scaled up pixelated over the whole window.
    const read = async () => {
      const url = await page.$eval("#bg", (c) => c.style.backgroundImage.slice(5, -2));
      const { width, height, data } = await pictureTexels(page, url);
      return [width, height, data];
    };
    const [width, height, texels] = await read();
    assert.deepEqual([width, height], [295, 180]);
    const digest = (bytes) => createHash("sha256").update(Uint8Array.from(bytes)).digest("hex");
    assert.equal(digest(texels), digest(fallbackBackgroundPixels(295, 180).data));
    const shown = await page.$eval("#bg", (c) => {
      const style = getComputedStyle(c);
      const box = c.getBoundingClientRect();
      return [style.imageRendering, style.backgroundSize, box.width, box.height];
    });
    assert.deepEqual(shown, ["pixelated", "cover", 1180, 720]);

    await page.evaluate(() => window.__fake.emit("game-state", { running: true, code: null, reason: "Игра запущена", crash_report: null }));
    await setHidden(page, true);
    await setHidden(page, false);
    assert.equal(digest((await read())[2]), digest(texels));

    const before = await page.$eval("#bg", (c) => c.style.backgroundImage);
    await page.setViewportSize({ width: 1000, height: 640 });
    await page.waitForFunction((first) => document.getElementById("bg").style.backgroundImage !== first, before, { timeout: 15000 });
    assert.deepEqual((await read()).slice(0, 2), [250, 160]);
  });
});

test("where the shell reports no GPU the landscape is the flat one, and three.js is never loaded", async () => {
  await withPage({ answers, background3d: true, gpu: false }, async ({ page }) => {
    assert.equal(await kind(page), "flat");
    await page.waitForTimeout(300);
    const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname).filter((n) => /chunk-/.test(n)));
    const three = loaded.map((file) => /WebGLRenderer/.test(fs.readFileSync(path.join(distDir, file), "utf8")));
    assert.ok(!three.includes(true), `chunks loaded: ${loaded}`);
  });
});
