// The pixel face as the page uses it, in headless Chromium: every letter of the Latin and
// Cyrillic alphabets, in every size and weight the page sets in that face, is drawn by the face
// itself (not a fallback) and reads as itself: no two letters of one alphabet draw alike, and
// the pairs a pixel face most often merges differ clearly.

import assert from "node:assert/strict";
import { test } from "node:test";
import { javaBuild, pageSuite, signedInAnswers, snapshotOf } from "./support.mjs";

const withPage = pageSuite();

const ALPHABETS = {
  "Latin capitals": "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
  "Latin small letters": "abcdefghijklmnopqrstuvwxyz",
  "Cyrillic capitals": "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
  "Cyrillic small letters": "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
};
// Pairs a pixel face tends to draw alike. Any two letters of one alphabet must differ in a
// share of their ink; these pairs in twice that share, so that a notch a player cannot see
// does not count as a difference.
const LOOK_ALIKES = ["СО", "со", "ве", "ВЕ", "да", "ДА", "ЗЭ", "БВ", "бв", "CO", "co", "ae"];
const DISTINCT_SHARE = 0.04;
const LOOK_ALIKE_SHARE = 0.08;

/** The page's pixel-face styles: every distinct size and weight of a visible or hidden element
 *  whose font is the face named first in --font-pixel. */
function pixelStyles(page) {
  return page.evaluate(() => {
    const family = getComputedStyle(document.documentElement).getPropertyValue("--font-pixel").split(",")[0].trim();
    const styles = new Map();
    for (const node of document.querySelectorAll("body *")) {
      const style = getComputedStyle(node);
      if (!style.fontFamily.startsWith(family)) continue;
      const font = `${style.fontWeight} ${style.fontSize} ${family}`;
      styles.set(font, (styles.get(font) ?? 0) + 1);
    }
    return { family, fonts: [...styles.keys()] };
  });
}

/** For one font: each letter drawn at one origin, its advance and its ink as a bitmap; then
 *  the letters drawn empty, those whose advance is not the face's one width, and the pairs
 *  whose differing pixels are under the pair's share of the larger ink. */
function judge(page, font) {
  return page.evaluate(
    async ({ font, alphabets, lookAlikes, distinctShare, lookAlikeShare }) => {
      const letters = Object.values(alphabets).join("");
      await document.fonts.load(font, letters);
      const size = parseFloat(font.split(" ")[1]);
      const side = Math.ceil(size * 2);
      const ctx = new OffscreenCanvas(side, side).getContext("2d", { willReadFrequently: true });
      ctx.font = font;
      const ink = new Map();
      const advances = new Map();
      for (const letter of letters) {
        ctx.clearRect(0, 0, side, side);
        ctx.fillText(letter, Math.round(size * 0.25), Math.round(size * 1.5));
        const rgba = ctx.getImageData(0, 0, side, side).data;
        ink.set(letter, Uint8Array.from({ length: side * side }, (_, i) => (rgba[i * 4 + 3] > 127 ? 1 : 0)));
        advances.set(letter, ctx.measureText(letter).width);
      }
      const count = (bits) => bits.reduce((sum, v) => sum + v, 0);
      const alike = [];
      const check = (a, b, share) => {
        const [inkA, inkB] = [ink.get(a), ink.get(b)];
        const differing = count(inkA.map((v, i) => v ^ inkB[i]));
        const larger = Math.max(count(inkA), count(inkB));
        if (differing < share * larger) alike.push(`${a}/${b} (${differing} of ${larger} px)`);
      };
      for (const text of Object.values(alphabets)) {
        const list = [...text];
        for (let i = 0; i < list.length; i += 1) for (let j = i + 1; j < list.length; j += 1) check(list[i], list[j], distinctShare);
      }
      for (const [a, b] of lookAlikes.map((pair) => [...pair])) check(a, b, lookAlikeShare);
      const empty = [...letters].filter((letter) => count(ink.get(letter)) === 0);
      const offWidth = [...letters].filter((letter) => Math.abs(advances.get(letter) - advances.get("M")) > 0.01);
      return { alike, empty, offWidth };
    },
    { font, alphabets: ALPHABETS, lookAlikes: LOOK_ALIKES, distinctShare: DISTINCT_SHARE, lookAlikeShare: LOOK_ALIKE_SHARE },
  );
}

test("every letter of both alphabets reads as itself in each size and weight of the pixel face", async () => {
  const snapshot = snapshotOf({ admin: true, current: javaBuild, ready: true });
  await withPage({ answers: signedInAnswers(snapshot, { id: 7, nickname: "Steve" }) }, async ({ page }) => {
    await page.waitForSelector("#page-home:not([hidden])");
    const { family, fonts } = await pixelStyles(page);
    // The headings, the featured title and the play button at least.
    assert.ok(fonts.length >= 3, `pixel styles: ${fonts}`);
    assert.ok(fonts.some((f) => f.startsWith("700 ")), `a bold pixel style among ${fonts}`);
    const faults = [];
    for (const font of fonts) {
      const { alike, empty, offWidth } = await judge(page, font);
      if (empty.length) faults.push(`${font}: nothing drawn for ${empty.join("")}`);
      if (offWidth.length) faults.push(`${font}: not drawn by the monospaced ${family}: ${offWidth.join("")}`);
      if (alike.length) faults.push(`${font}: drawn alike: ${alike.join(", ")}`);
    }
    assert.deepEqual(faults, []);
  });
});
