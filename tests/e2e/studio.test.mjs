// The profile studio in the real window with WebGL: a new player signs up against the fake
// account API and opens the studio, which draws the player's look in 3D with either arm model
// and the flat unfold, starting from the skin generated from the nickname. The player then
// paints on the unfold with real pointer drags, takes one stroke back, paints with the mirror
// on and saves; after a restart on the same data folder the launcher's own profile answers the
// painted skin and the studio draws it again. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { flatGeometry, mirrorTexel } from "../../web/src/painting.js";
import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, drag, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";

const road = new Road("studio");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const page = (body, ...args) => driver.evaluate(body, ...args);
// The page scrolls under the dock: an element is brought to the middle before it is clicked.
const press = async (css) => {
  await page(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "center" });`);
  await click(css);
};
/** Viewport points at the centres of texels of the flat unfold. */
async function flatPoints(texels) {
  const box = await page(`const c = document.getElementById("flat-canvas"); const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, width: c.parentElement.clientWidth, height: c.parentElement.clientHeight };`);
  const g = flatGeometry(box.width, box.height);
  return texels.map(([x, y]) => [box.left + g.x + (x + 0.5) * g.scale, box.top + g.y + (y + 0.5) * g.scale]);
}
/** The RGBA of texels of a skin data URL, decoded in the page. */
const texelsOf = (url, spots) => driver.evaluate(`const image = new Image();
  image.src = args[0];
  await image.decode();
  const c = document.createElement("canvas");
  c.width = image.width;
  c.height = image.height;
  const ctx = c.getContext("2d");
  ctx.drawImage(image, 0, 0);
  return args[1].map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));`, url, spots);
/** The colours the flat unfold shows at the centres of texels. */
async function unfoldShows(spots) {
  const points = await flatPoints(spots);
  return page(`const c = document.getElementById("flat-canvas"); const r = c.getBoundingClientRect();
    const ctx = c.getContext("2d");
    return args[0].map(([x, y]) => Array.from(ctx.getImageData(Math.floor(x - r.left), Math.floor(y - r.top), 1, 1).data));`, points);
}
const RED = [0xc2, 0x3b, 0x3b, 255];
const YELLOW = [0xf5, 0xd7, 0x4a, 255];

const screenshot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-studio-${name}.png`));

test("the studio draws the player in 3D, classic and slim, and the unfold; a painted skin survives a restart", async () => {
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  desktop = await Desktop.start();
  await road.keyring(desktop);
  // Downloads go to a closed port on loopback: the setup that starts by itself ends at once.
  const env = {
    CUBREL_TEST_BRAND: road.brand(api),
    CUBREL_TEST_MOJANG: "http://127.0.0.1:9",
    CUBREL_TEST_MIRROR: "http://127.0.0.1:9",
  };
  driver = await Driver.onPage(desktop, env);
  assert.ok(await page("return !!document.createElement('canvas').getContext('webgl2')"), "WebGL in the window");

  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_42");
  await waitFor("the signed-in bar", () => page("return document.getElementById('profile-account-name').textContent === 'Steve_42'"));

  // The home page's viewer shows the saved look with the name tag.
  await waitFor("the home viewer", () => page(`return document.querySelector('#home-viewer-box.viewer-ready[data-appearance="saved"]') !== null`));
  await page("await new Promise((r) => setTimeout(r, 800)); document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());");
  await screenshot("home");

  await click('.nav [data-page="profile"]');
  await waitFor("the studio viewer", () => page("return document.querySelector('#skin-viewer-box.viewer-ready') !== null"), 60000);
  const avatarDrawn = await page(`const c = document.getElementById('profile-account-avatar');
    return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);`);
  assert.ok(avatarDrawn, "the avatar shows the generated head");
  await page("await new Promise((r) => setTimeout(r, 800)); document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());");
  await screenshot("classic");

  await press('#model-seg [data-model="slim"]');
  await press("#cape-grid .cape-item:nth-child(2)");
  await page("document.getElementById('page-profile').scrollTop = 0;");
  assert.equal(await page("return document.getElementById('unsaved').hidden"), false);
  await screenshot("slim");

  await press('#view-seg [data-view="flat"]');
  await screenshot("flat");

  // A red stroke across the head's front, a yellow one below it taken back, then a red stroke
  // down the right leg's front with the mirror on, which paints the left leg's front too.
  const kept = [[9, 10], [10, 10], [11, 10], [12, 10]];
  const undone = [[9, 13], [10, 13], [11, 13]];
  const leg = [[5, 22], [5, 23], [5, 24]];
  const mirrored = leg.map(([x, y]) => mirrorTexel(x, y, "slim")).map(({ x, y }) => [x, y]);
  await press('#palette [title="#c23b3b"]');
  assert.equal(await page("return document.querySelector('#tool-row .active')?.dataset.tool"), "brush");
  await drag(await flatPoints(kept));
  await press('#palette [title="#f5d74a"]');
  await drag(await flatPoints(undone));
  await waitFor("the yellow stroke on the unfold", async () => String((await unfoldShows(undone))[0]) === String(YELLOW), 5000);
  await press("#editor-undo");
  // The unfold is drawn again on a later frame.
  await waitFor("undo to take the yellow stroke back", async () => String((await unfoldShows(undone))[0]) !== String(YELLOW), 5000);
  await press('#palette [title="#c23b3b"]');
  await press("#editor-mirror");
  assert.equal(await page("return document.getElementById('editor-mirror').checked"), true);
  await drag(await flatPoints(leg));
  const spots = [...kept, ...leg, ...mirrored];
  await waitFor("the strokes on the unfold", async () => (await unfoldShows(spots)).every((c) => String(c) === String(RED)), 5000);
  await page("document.getElementById('page-profile').scrollTop = 0;");
  await screenshot("painted");

  await press("#editor-save");
  await waitFor("the save", () => page("return document.getElementById('unsaved').hidden && !document.getElementById('editor-save').disabled"));
  const saved = (await driver.invoke("get_profile", {})).value;
  assert.equal(saved?.model, "slim", JSON.stringify(saved));
  assert.deepEqual(await texelsOf(saved.skin, spots), spots.map(() => RED), "the saved skin holds the strokes");
  assert.ok((await texelsOf(saved.skin, undone)).every((c) => String(c) !== String(YELLOW)), "the undone stroke is not saved");

  // A restart on the same data folder: the session comes back and the launcher's own profile
  // answers the painted skin, which the studio draws again.
  await driver.stop();
  driver = undefined;
  await desktop.launcherEnded();
  driver = await Driver.onPage(desktop, env);
  await waitFor("the restored profile", async () => (await driver.invoke("get_profile", {})).value?.skin === saved.skin);
  const restored = (await driver.invoke("get_profile", {})).value;
  assert.equal(restored.model, "slim");
  assert.deepEqual(await texelsOf(restored.skin, spots), spots.map(() => RED));
  await waitFor("the signed-in bar", () => page("return document.getElementById('profile-account-name').textContent === 'Steve_42'"));
  await click('.nav [data-page="profile"]');
  await waitFor("the studio viewer", () => page("return document.querySelector('#skin-viewer-box.viewer-ready') !== null"), 60000);
  await press('#view-seg [data-view="flat"]');
  await waitFor("the saved strokes on the unfold", async () => (await unfoldShows(spots)).every((c) => String(c) === String(RED)), 5000);
  assert.ok((await unfoldShows(undone)).every((c) => String(c) !== String(YELLOW)));
  assert.equal(await page("return document.getElementById('unsaved').hidden"), true, "nothing unsaved after the restart");
  await page("document.getElementById('page-profile').scrollTop = 0; document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());");
  await screenshot("restarted");
});
