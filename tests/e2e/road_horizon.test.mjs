// The road of a new player of "Minecraft Rust" in the real launcher: an administrator build
// whose catalogue server is a Horizon one and whose settings take builds from the release
// mirror. The mirror is down at the first start, so the automatic setup fails; the player
// registers, the mirror comes back, and "Играть" downloads and unpacks the stub build,
// prepares it with its progress in the dock and starts its "horizon-client" (the stub game),
// whose output reaches the page as "log" events; the dock closes the game again. The dock
// during the preparation is kept as a screenshot (CUBREL_ROAD_SHOT names the file, else /tmp).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";

const RUST = [{ id: "rust-1", client: "horizon", version: "26.3", enabled: true, name: "Rust", address: "rust.cubrel.ru" }];

const road = new Road("horizon");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const screenshot = (file) => shoot(driver, file);

const page = (body) => driver.evaluate(body);
const seen = (name) => driver.heard(name);
const text = (id) => page(`return document.getElementById(${JSON.stringify(id)}).textContent`);
const launcherLog = () => {
  const file = path.join(desktop.home, "launcher.log");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
};

test("a new player plays Minecraft Rust: download, unpacking and preparation in the dock, then the game", async () => {
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock, "--version", "26.3"]);
  // The preparation stays at "Сборка мира" until the dock has been seen there.
  const preparationGoesOn = road.file("preparation-goes-on");
  const mirror = await road.peer(process.env.FAKE_MIRROR,
    ["--lock", lock, "--hold", "--prepare-ms", "3000", "--prepare-until", preparationGoesOn]);
  const manifest = road.file("manifest.json");
  fs.writeFileSync(manifest, JSON.stringify({ servers: RUST, downloads_enabled: true }));
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
  const brand = road.brand(api, RUST, { admin: true });

  desktop = await Desktop.start();
  await road.keyring(desktop);
  // The player's choice of the release mirror as the build source (the settings page's field).
  fs.writeFileSync(path.join(desktop.home, "settings.json"), JSON.stringify({ source_mode: "github" }));
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_MIRROR: mirror.address,
  });
  await driver.recordEvents(["progress", "task-done", "log", "game-state"]);

  // The automatic setup at boot meets the mirror down and, with nothing installed, fails.
  const first = await driver.setupEnd(desktop, "the automatic setup's end", 60000);
  assert.equal(first.ok, false);
  assert.match(first.error, /horizon-mirror\/releases\/latest: /);
  await waitFor("the dock asking for the installation", async () => (await text("play-label")) === "Установить");
  assert.match(await text("app-version"), /Minecraft Rust 26\.3$/);

  // Registration through the welcome dialog.
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1' && !document.getElementById('account-dialog').open"));

  // The stub client prints its lines and stays until the dock closes it.
  const game = path.join(desktop.home, "game");
  fs.mkdirSync(game, { recursive: true });
  fs.writeFileSync(path.join(game, "stub-game-control.txt"), "out=hello from horizon\nerr=a warning line\nhang=1\n");
  mirror.child.stdin.write("go\n");
  await click("#play");

  // Download, unpacking and the preparation, each seen in the dock.
  await waitFor("the download in the dock", async () => (await seen("progress")).some((e) => e.title === "Скачивание Horizon"), 60000);
  await waitFor("the preparation in the dock", () => page(`return document.getElementById("p-title").textContent === "Подготовка мира"
      && document.getElementById("p-detail").textContent === "Сборка мира"
      && !document.getElementById("cancel").hidden`), 60000)
    .catch((error) => { throw new Error(`${error.message}: ${launcherLog()}`); });
  const shot = await screenshot(process.env.CUBREL_ROAD_SHOT || path.join(os.tmpdir(), "cubrel-road-horizon-prepare.png"));
  assert.equal(await text("play-label"), "Подождите");
  assert.match(await text("p-percent"), /^\d+%$/);

  const progress = await seen("progress");
  const titles = [...new Set(progress.map((e) => e.title))];
  for (const title of ["Скачивание Horizon", "Установка Horizon", "Подготовка мира"]) assert.ok(titles.includes(title), JSON.stringify(titles));
  fs.writeFileSync(preparationGoesOn, "");

  // The game runs and its output reaches the page.
  await waitFor("the game's output", async () =>
    (await seen("log")).some((e) => e.source === "game" && e.line === "hello from horizon"), 60000)
    .catch((error) => { throw new Error(`${error.message}: ${launcherLog()}`); });
  const lines = (await seen("log")).filter((e) => e.source === "game").map((e) => e.line);
  assert.match(lines[0], /^Запуск: horizon-client --resources \S+\/versions\/nightly-[0-9a-f]{10}\/\.local\/horizon-client\/26\.3 /);
  assert.ok(lines[0].endsWith(" --name Steve_1 --quickPlayMultiplayer rust.cubrel.ru"), lines[0]);
  await waitFor("the game's error line", async () => (await seen("log")).some((e) => e.source === "game" && e.line === "a warning line"));
  assert.deepEqual((await seen("game-state"))[0], { running: true, code: null, reason: "Игра запущена", crash_report: null });
  assert.deepEqual((await seen("task-done")).filter((e) => e.kind === "play"), [{ kind: "play", ok: true, error: "", error_kind: "" }]);
  assert.ok((await seen("log")).some((e) => e.source === "launcher" && e.line === "Ресурсы готовы"));
  await waitFor("the dock while playing", async () => (await text("play-label")) === "Закрыть");

  // The dock closes the game; the build is ready for the next start.
  await click("#play");
  const end = await waitFor("the game's end", async () => (await seen("game-state")).find((e) => !e.running), 30000);
  assert.equal(end.reason, "Игра остановлена");
  await waitFor("the dock ready again", async () => (await text("play-label")) === "Играть");
  const snapshot = await driver.invoke("snapshot");
  assert.equal(snapshot.value?.ready, true, JSON.stringify(snapshot));
  assert.match(snapshot.value?.current?.tag ?? "", /^nightly-[0-9a-f]{10}$/);
  const settings = JSON.parse(fs.readFileSync(path.join(desktop.home, "settings.json"), "utf8"));
  assert.equal(settings.selected_version, snapshot.value.current.tag);
  assert.equal(settings.source_mode, "github");
  console.log(`screenshot: ${shot}`);
});
