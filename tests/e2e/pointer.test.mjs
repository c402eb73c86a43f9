// The kit's real pointer under a window manager: a WebDriver click that minimizes the window
// is answered. The pointer rests off the window (Desktop.parkPointer): a window hidden with the
// pointer in it gets a hover move that WebKit acknowledges only after a frame the hidden page
// never draws, and WebDriver's click waits for it.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click } from "./webdriver_actions.mjs";
import { activate, windowOf, windowState } from "./x11.mjs";

const road = new Road("pointer");
let desktop;
let driver;
after(() => road.end(driver, desktop));

test("a WebDriver click that minimizes the window is answered, however late the page takes the press", async () => {
  desktop = await Desktop.start({ windowManager: true });
  driver = await Driver.onPage(desktop);
  const main = await windowOf(desktop, "main");
  // The boot shows and focuses the window, which would undo an earlier minimize: the press
  // comes once the boot has gone past that, to its welcome dialog.
  await waitFor("the boot past showing the window", async () =>
    (await windowState(desktop, main)).viewable && await driver.evaluate("return document.getElementById('welcome').open"));
  // The page answers the press only after the window has gone down, as a busy page does after
  // the play button's press, which minimizes the window under the game.
  await driver.evaluate(`document.getElementById("win-min").addEventListener("click", () => {
    const until = Date.now() + 1500;
    while (Date.now() < until);
  })`);
  let limit;
  await Promise.race([
    click("#win-min"),
    new Promise((_, reject) => { limit = setTimeout(() => reject(new Error("the click was not answered in two minutes")), 120000); }),
  ]).finally(() => clearTimeout(limit));
  // The window manager takes the minimize in its own time, after the click may have been answered.
  await waitFor("the window minimized", async () => (await windowState(desktop, main)).iconic);
  await activate(desktop, main);
  await waitFor("the window shown again", async () => !(await windowState(desktop, main)).iconic);
  assert.equal(await driver.evaluate("return document.getElementById('win-min') !== null"), true);
});
