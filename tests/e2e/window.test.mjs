// The undecorated window's own title bar in the real launcher, under a window manager and
// with real pointer input, while each of the page's modal dialogs is open: the welcome, the
// sign-in, news, nickname and confirmation dialogs, the session restore and the blocking
// launcher update. Under each one the drag area moves the window, "win-min" minimizes it,
// "win-max" maximizes it and gives it back, and "win-close" ends the launcher. Under the
// welcome dialog a toast's action works and Tab stays inside the dialog. Screenshots of the
// title bar used under the welcome dialog are kept in /tmp.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, SCREEN, waitFor } from "./session.mjs";
import { click, screenshot as shoot, type } from "./webdriver_actions.mjs";
import { activate, clickElement, dragWindow, geometry, pressKey, screenPoint, windowOf, windowState } from "./x11.mjs";

const WINDOW = { width: 1180, height: 720 };

const road = new Road("window");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const page = (body) => driver.evaluate(body);
const shots = [];
async function screenshot(name) {
  const file = path.join(os.tmpdir(), `cubrel-window-${name}.png`);
  shots.push(await shoot(driver, file));
}
// The whole screen, to see where the window went.
function screenShot(name) {
  const file = path.join(os.tmpdir(), `cubrel-window-${name}.png`);
  execFileSync("import", ["-window", "root", file], { env: desktop.env });
  shots.push(file);
}

const opened = (selector) =>
  waitFor(`the dialog ${selector}`, () => page(`return !!document.querySelector(${JSON.stringify(`${selector}[open]`)})`), 30000)
    .catch(async (error) => {
      await screenshot("no-dialog");
      const seen = await page(`return [document.querySelector("#content > .page.active")?.id,
        [...document.querySelectorAll("dialog[open]")].map((d) => d.id || d.className), document.activeElement?.id]`);
      throw new Error(`${error.message}; page, open dialogs, focus: ${JSON.stringify(seen)}`);
    });
const stillOpen = (selector) => page(`return !!document.querySelector(${JSON.stringify(`${selector}[open]`)})`);

/** Drag, minimize and show again, maximize and back, all through the title bar. */
async function useTitleBar(what, selector, shoot = false) {
  const id = await windowOf(desktop, "main");
  const before = await geometry(desktop, id);
  assert.deepEqual([before.width, before.height], [WINDOW.width, WINDOW.height], what);

  // The drag area beside the buttons.
  const grip = await screenPoint(desktop, driver, id, "#titlebar .titlebar-spacer");
  const moved = await dragWindow(desktop, id, [grip[0] - 200, grip[1]], [-120, 60]);
  assert.ok(Math.abs(moved.x - before.x + 120) <= 1 && moved.y - before.y === 60, `${what}: moved ${JSON.stringify([before, moved])}`);
  if (shoot) screenShot("welcome-moved");

  await clickElement(desktop, driver, id, "#win-min");
  await waitFor(`${what}: minimized`, async () => (await windowState(desktop, id)).iconic);
  await activate(desktop, id);
  await waitFor(`${what}: shown again`, async () => {
    const state = await windowState(desktop, id);
    return state.viewable && !state.iconic;
  });

  await clickElement(desktop, driver, id, "#win-max");
  await waitFor(`${what}: maximized`, async () => {
    const at = await geometry(desktop, id);
    return (await windowState(desktop, id)).maximized && at.width === SCREEN.width && at.height === SCREEN.height;
  });
  await waitFor(`${what}: the page at the window's size`, () => page(`return innerWidth === ${SCREEN.width}`));
  if (shoot) await screenshot("welcome-maximized");
  await clickElement(desktop, driver, id, "#win-max");
  await waitFor(`${what}: back to its size`, async () => {
    const at = await geometry(desktop, id);
    return !(await windowState(desktop, id)).maximized && at.width === WINDOW.width && at.height === WINDOW.height;
  });
  assert.ok(await stillOpen(selector), `${what}: the dialog is still open`);
}

/** Under the welcome dialog, with real input: the failed setup's toast shows above it and
 *  its "Журнал" works, Tab goes round the dialog's buttons only, Ctrl+A selects nothing. */
async function underWelcome() {
  const id = await windowOf(desktop, "main");
  // The setup that starts by itself fails at once; its toast stays 9 s.
  await waitFor("the failed setup's toast", () => page(`return [...document.querySelectorAll("#toasts .toast.error:not(.out) button")]
    .some((b) => b.textContent === "Журнал")`));
  await screenshot("welcome-toast");
  await clickElement(desktop, driver, id, "#toasts .toast.error:not(.out) button");
  await waitFor("the journal under the dialog", () => page("return document.getElementById('page-console').classList.contains('active')"));
  assert.ok(await stillOpen("#welcome"), "the welcome stays");

  await page("document.getElementById('welcome-login').focus()");
  const stops = [];
  for (let i = 0; i < 4; i += 1) {
    await pressKey(desktop, id, "Tab");
    stops.push(await page("return document.activeElement.id || document.activeElement.localName"));
  }
  assert.deepEqual(stops, ["welcome-register", "welcome-exit", "welcome-login", "welcome-register"]);
  await pressKey(desktop, id, "ctrl+a");
  assert.equal(await page("return String(getSelection())"), "");
}

/** Opens a dialog by clicking `openers`, uses the title bar under it and closes it again. */
async function underDialog(what, openers, selector, closer) {
  for (const opener of openers) await click(opener);
  await opened(selector);
  await useTitleBar(what, selector);
  await click(closer);
  await waitFor(`the ${what} dialog closed`, async () => !(await stillOpen(selector)));
}

/** "win-close" under the open dialog: the launcher ends, as the page's own close ends it. */
async function closeThroughTitleBar(what) {
  const id = await windowOf(desktop, "main");
  await clickElement(desktop, driver, id, "#win-close");
  await desktop.launcherEnded();
  await driver.stop();
  driver = undefined;
  assert.deepEqual(desktop.launcherProcesses(), [], what);
}

/** A signature of this run's key over a stand-in package: enough for the offer to be made. */
function updateKey() {
  const pub = road.file("update.pub");
  const sec = road.file("update.key");
  const zip = road.file("cubrel.zip");
  fs.writeFileSync(zip, "stand-in");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", sec, "-m", zip, "-t", "cubrel 0.6.11 linux x86_64"], { stdio: "ignore" });
  return { key: fs.readFileSync(pub).toString("base64"), signature: fs.readFileSync(`${zip}.minisig`).toString("base64") };
}

test("under every dialog the title bar moves, minimizes, maximizes and closes the window", async () => {
  const manifest = road.file("manifest.json");
  const news = [{ title: "Открытие сезона", text: "Подробности на сайте.", date: "2026-03-10", tag: "Анонс", url: "" }];
  fs.writeFileSync(manifest, JSON.stringify({ servers: NORTH, downloads_enabled: true, news }));
  const api = await road.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
  const brand = road.brand(api.address);
  desktop = await Desktop.start({ windowManager: true });
  await road.keyring(desktop);
  // Mojang at a closed port: the setup that starts by itself fails at once, on this machine.
  const start = (env = {}) => Driver.onPage(desktop, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: "http://127.0.0.1:9", ...env });

  // The first start of a signed-out player: the welcome dialog.
  driver = await start();
  await opened("#welcome");
  await waitFor("the account check", () => page("return !document.getElementById('welcome-login').disabled"));
  await underWelcome();
  await screenshot("welcome");
  await useTitleBar("welcome", "#welcome", true);
  await closeThroughTitleBar("welcome");

  // Signed out again: the sign-in dialog, then signed up, the news, nickname and confirmation dialogs.
  driver = await start();
  await opened("#welcome");
  await waitFor("the account check", () => page("return !document.getElementById('welcome-login').disabled"));
  await click("#welcome-register");
  await opened("#account-dialog");
  await useTitleBar("sign-in", "#account-dialog");
  await type("#account-nick", "Steve_1");
  await type("#account-password", "secret-pass");
  await type("#account-repeat", "secret-pass");
  await click("#account-submit");
  await waitFor("the account", () => page("return !document.querySelector('dialog[open]') && document.getElementById('profile-account-name').textContent === 'Steve_1'"));

  await waitFor("the featured news", () => page("return !document.getElementById('featured-news').hidden"));
  await underDialog("news", ["#featured-news"], "dialog.news-dialog", "dialog.news-dialog .dialog-close");
  await underDialog("nickname", ['.nav [data-page="profile"]', "#account-rename"], "#nick-dialog", "#nick-close");

  // The button sits where the toasts show (the failed setup's among them), under the disk usage.
  await click('.nav [data-page="settings"]');
  await waitFor("the settings page settled", () => page(`return document.querySelectorAll("#toasts .toast").length === 0
    && document.querySelectorAll("#usage .usage-box").length === 3`));
  await click("#reinstall");
  await opened("dialog.confirm-dialog");
  await useTitleBar("confirmation", "dialog.confirm-dialog");
  await closeThroughTitleBar("confirmation");

  // The saved session with the account service gone: the session-restore dialog.
  api.child.kill("SIGKILL");
  driver = await start();
  await opened("dialog.session-dialog");
  await useTitleBar("session restore", "dialog.session-dialog");
  await closeThroughTitleBar("session restore");

  // An offered launcher update: its dialog cannot be dismissed, the title bar still works.
  const signed = updateKey();
  const offer = JSON.stringify({ version: "0.6.11", url: "http://127.0.0.1:9/cubrel.zip", signature: signed.signature });
  const updates = await road.http((req, res) => res.writeHead(200, { "content-type": "application/json" }).end(offer));
  const endpoint = `${updates}/{{target}}/{{arch}}/{{current_version}}`;
  driver = await start({ CUBREL_TEST_UPDATE_URL: endpoint, CUBREL_TEST_UPDATE_KEY: signed.key });
  await opened("dialog.launcher-update-dialog");
  await useTitleBar("launcher update", "dialog.launcher-update-dialog");
  await closeThroughTitleBar("launcher update");
  console.log(`screenshots: ${shots.join(" ")}`);
});
