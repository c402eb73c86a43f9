// The settings page in the real launcher: a player changes the render distance and the
// number of parallel downloads with the page's own sliders, the launcher restarts and the
// snapshot (and the page) still has them; "Проверить и восстановить" brings back a deleted
// library from the fake Mojang service; the folder button reaches the desktop opener; the
// repair's lines are in the journal; a setting changed while a snapshot waits for the
// manifest stays changed. Screenshots of both pages are kept in /tmp.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road, controlOf } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot, type } from "./webdriver_actions.mjs";

const road = new Road("settings");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const SOUTH = { id: "south-1", client: "horizon", version: "26.3", enabled: true, name: "South", address: "south.cubrel.ru" };
const END_KEY = "\uE010";
const LEFT_KEY = "\uE012";

const page = (body) => driver.evaluate(body);
const seen = (name) => driver.heard(name);
const screenshot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-road-settings-${name}.png`));

async function startLauncher(env) {
  driver = await Driver.onPage(desktop, env);
  await driver.recordEvents(["task-done", "log", "content-changed"]);
}

async function stopLauncher() {
  await driver.stop();
  driver = null;
  await waitFor("the launcher's end", () => desktop.launcherProcesses().length === 0, 30000).catch(() => {
    for (const pid of desktop.launcherProcesses()) process.kill(pid, "SIGKILL");
  });
}

/** Clicks an element of a page that may lie below the page's fold. */
async function clickInPage(css) {
  await noToasts();
  await page(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: "center" })`);
  await click(css);
}

const noToasts = () => waitFor("the toasts gone", () => page("return document.querySelectorAll('#toasts .toast').length === 0"), 20000);

/** Moves a slider with the keyboard: to its end, then `steps` to the left (so the render
 *  distance never passes 1, which the page turns into 2). */
async function slide(css, steps) {
  await noToasts();
  await click(css);
  await type(css, END_KEY + LEFT_KEY.repeat(steps));
}

const storedSettings = () => JSON.parse(fs.readFileSync(path.join(desktop.home, "settings.json"), "utf8"));

function firstJar(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = firstJar(full);
      if (found) return found;
    } else if (entry.name.endsWith(".jar")) {
      return full;
    }
  }
  return null;
}

test("settings survive a restart and the repair brings back a deleted library", async () => {
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock]);
  const manifest = road.file("manifest.json");
  const servers = [...NORTH, SOUTH];
  fs.writeFileSync(manifest, JSON.stringify({ servers, downloads_enabled: true }));
  const content = await road.peer(process.env.FAKE_CONTENT, ["--manifest", manifest]);
  const control = controlOf(content.child);
  const api = content.address;
  const opened = road.file("opened.txt");
  const env = {
    CUBREL_TEST_BRAND: road.brand(api, servers),
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
    CUBREL_TEST_OPEN_LOG: opened,
  };

  desktop = await Desktop.start();
  await road.keyring(desktop);
  await startLauncher(env);

  // A new player: registration, and the setup that starts by itself runs to its end.
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1' && !document.getElementById('account-dialog').open"));
  const setup = await driver.setupEnd(desktop, "the first setup's end");
  assert.deepEqual(setup, { kind: "setup", ok: true, error: "", error_kind: "" });
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));

  // The settings page: the sliders moved with the keyboard, each step saved at once.
  await click('.nav [data-page="settings"]');
  await waitFor("the settings page", () => page("return document.getElementById('page-settings').classList.contains('active')"));
  assert.equal(await page("return document.getElementById('set-nickname').value"), "Steve_1");
  await slide("#set-rd", 20);
  await slide("#set-jobs", 28);
  await waitFor("both saved", () => {
    const s = storedSettings();
    return s.render_distance === 12 && s.download_jobs === 4;
  }).catch(async (error) => {
    const shown = await page(`return [document.getElementById("set-rd").value, document.getElementById("set-jobs").value]`);
    throw new Error(`${error.message}: stored ${JSON.stringify(storedSettings())}, shown ${shown}`);
  });
  assert.deepEqual(await page(`return [document.getElementById("rd-value").textContent, document.getElementById("jobs-value").textContent]`),
    ["12 чанков", "4"]);
  assert.equal(storedSettings().nickname, "Steve_1");

  // The game folder through the desktop's opener (a file the test build writes instead).
  await clickInPage('[data-open="game"]');
  await waitFor("the folder handed to the opener", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").includes("\n"));
  assert.equal(fs.readFileSync(opened, "utf8"), `file://${path.join(desktop.home, "game-java-1.21.1")}\n`);

  // A restart: the snapshot and the page have the stored values.
  await stopLauncher();
  await startLauncher(env);
  await waitFor("the restored account", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1'"), 60000);
  // The first revision on the content stream: the page reloads everything it announces.
  assert.equal(await control("wait 1"), "streams 1");
  assert.equal(await control(`event ${JSON.stringify({ revision: "road-settings-2", topics: ["news"] })}`), "ok");
  await waitFor("the first revision", async () => (await seen("content-changed")).length === 1);
  const snapshot = await driver.invoke("snapshot");
  assert.equal(snapshot.value?.settings?.render_distance, 12, JSON.stringify(snapshot));
  assert.equal(snapshot.value?.settings?.download_jobs, 4);
  assert.equal(snapshot.value?.ready, true);
  await click('.nav [data-page="settings"]');
  await waitFor("the sliders drawn from the snapshot", () =>
    page(`return document.getElementById("set-rd").value === "12" && document.getElementById("set-jobs").value === "4"`));

  // A library deleted by hand comes back with "Проверить и восстановить".
  const library = firstJar(path.join(desktop.home, "minecraft", "libraries"));
  assert.ok(library, "an installed library");
  const bytes = fs.readFileSync(library);
  fs.rmSync(library);
  await waitFor("the disk usage", () => page("return document.querySelectorAll('#usage .usage-box').length === 3"));
  const settingsShot = await screenshot("settings");
  await clickInPage("#repair");
  const repair = await driver.setupEnd(desktop, "the repair's end");
  assert.deepEqual(repair, { kind: "setup", ok: true, error: "", error_kind: "" });
  assert.ok(fs.existsSync(library), "the library is back");
  assert.ok(fs.readFileSync(library).equals(bytes));

  // The repair's own lines reached the journal.
  const lines = (await seen("log")).filter((e) => e.source === "launcher");
  assert.ok(lines.length > 0);
  await click('.nav [data-page="console"]');
  const shown = await page(`return [...document.querySelectorAll("#console .log-line.launcher")].map((n) => n.textContent)`);
  assert.ok(shown.some((text) => text.endsWith(`${lines.at(-1).line}\n`)), JSON.stringify(shown.slice(-3)));
  const journalShot = await screenshot("journal");
  assert.ok(fs.statSync(settingsShot).size > 0 && fs.statSync(journalShot).size > 0);

  // Another server chosen in the dock, one of Minecraft Rust, which is not installed: the
  // snapshot that follows reads the settings, then waits for the manifest, which a new
  // revision (of the launcher only: the page asks for nothing else) dropped. Meanwhile the
  // player turns full screen on. The late snapshot brings the other side's state but leaves
  // the setting, and the next change is saved with it.
  await click('.nav [data-page="settings"]');
  await noToasts();
  await page(`document.getElementById("set-fullscreen").scrollIntoView({ block: "center" })`);
  assert.equal(await control("hold /launcher/manifest"), "ok");
  assert.equal(await control(`event ${JSON.stringify({ revision: "road-settings-3", topics: ["app"] })}`), "ok");
  await waitFor("the new revision", async () => (await seen("content-changed")).length === 2);
  await click('#server-select option[value="south-1"]');
  // Only the snapshot asks for the manifest; the fetch gives up after 12 s, so the player's
  // change comes at once.
  assert.equal(await control("waiting 1"), "waiting 1");
  await click("#set-fullscreen");
  assert.equal(await control("open"), "ok");
  await waitFor("the late snapshot", () => page(`return document.getElementById("play-label").textContent === "Установить"`));
  assert.equal(await page(`return document.getElementById("set-fullscreen").checked`), true);
  await waitFor("full screen stored", () => storedSettings().fullscreen === true);
  await clickInPage("#set-hide");
  await waitFor("the next change stored", () => storedSettings().hide_on_launch === false);
  assert.equal(storedSettings().fullscreen, true);
  assert.equal(storedSettings().selected_server_id, "south-1");
});
