// The profile studio in the real window with WebGL: a new player signs up against the fake
// account API and opens the studio, which draws the player's look in 3D with either arm model
// and the flat unfold. While the native profile commands answer nothing, the studio shows the
// skin generated from the nickname. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, screenshot as shoot, type } from "./webdriver_actions.mjs";

const road = new Road("studio");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const page = (body) => driver.evaluate(body);
// The page scrolls under the dock: an element is brought to the middle before it is clicked.
const press = async (css) => {
  await page(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "center" });`);
  await click(css);
};
const screenshot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-studio-${name}.png`));

test("the studio draws the player in 3D, classic and slim, and the unfold", async () => {
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  desktop = await Desktop.start();
  await road.keyring(desktop);
  // Downloads go to a closed port on loopback: the setup that starts by itself ends at once.
  driver = await Driver.start(desktop, {
    CUBREL_TEST_BRAND: road.brand(api),
    CUBREL_TEST_MOJANG: "http://127.0.0.1:9",
    CUBREL_TEST_MIRROR: "http://127.0.0.1:9",
    CUBREL_TEST_FAILSAFE_MS: "600000",
  });
  await waitFor("the page", () => page("return document.readyState === 'complete' && !!window.cubrel"));
  assert.ok(await page("return !!document.createElement('canvas').getContext('webgl2')"), "WebGL in the window");

  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await click("#welcome-register");
  await type("#account-nick", "Steve_42");
  await type("#account-password", "secret-pass");
  await type("#account-repeat", "secret-pass");
  await click("#account-submit");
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
  await page("document.getElementById('page-profile').scrollTop = 0; await new Promise((r) => setTimeout(r, 800));");
  assert.equal(await page("return document.getElementById('unsaved').hidden"), false);
  await screenshot("slim");

  await press('#view-seg [data-view="flat"]');
  await page("await new Promise((r) => setTimeout(r, 300));");
  await screenshot("flat");
});
