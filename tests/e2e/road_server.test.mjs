// The local server's road in the real launcher of an administrator build whose selected
// Horizon build runs the stub dedicated server as its "horizon-client": the settings tab
// saves a port and the EULA, the server starts and its console fills, a player joins and
// leaves through the console's command line, "Зайти на стенд" starts the game on it, the
// server stops, an archive is exported, a crash of the server reads "Сервер упал" with its
// exit code, one by a signal says the world may be lost, and a stop asked while the server
// loads stays a stop through its late "Done (" line until the watchdog kills it ("Сервер
// завершён принудительно"), and a server that leaves a helper holding its pipes still reads
// as stopped after its own exit and after "Остановить". Screenshots are kept
// (CUBREL_ROAD_SHOTS names the folder, else the temporary folder).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { clear, click, registerFromWelcome, screenshot as shoot, type } from "./webdriver_actions.mjs";

const RUST = [{ id: "rust-1", client: "horizon", version: "26.3", enabled: true, name: "Rust", address: "rust.cubrel.ru" }];
const ENTER = "\uE007";

const road = new Road("server");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const shotDir = process.env.CUBREL_ROAD_SHOTS || os.tmpdir();
const screenshot = (name) => shoot(driver, path.join(shotDir, `cubrel-road-server-${name}.png`));
const page = (body) => driver.evaluate(body);
const seen = (name) => driver.heard(name);
const text = (id) => page(`return document.getElementById(${JSON.stringify(id)}).textContent`);
const toasts = () => page(`return [...document.querySelectorAll("#toasts .toast")].map((t) => t.innerText)`);
const toastSeen = (title) => waitFor(`the toast "${title}"`, async () => (await toasts()).find((t) => t.split("\n")[0] === title), 30000);
const launcherLog = () => {
  const file = path.join(desktop.home, "launcher.log");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
};
const consoleText = () => text("srv-console");
// A toast with this title and text, once it has come in (for the screenshot).
const toastShown = (full) => waitFor(`the toast "${full}"`, () => page(`return [...document.querySelectorAll("#toasts .toast")]
  .some((t) => t.innerText === ${JSON.stringify(full)} && t.getAnimations().every((a) => a.playState === "finished"))`), 40000);
const dropToasts = () => page(`document.getElementById("toasts").replaceChildren(); return null`);
const phaseNow = async () => (await driver.invoke("server_status", {})).value?.phase;
const serverControl = (lines) => {
  fs.mkdirSync(path.join(desktop.home, "server"), { recursive: true });
  fs.writeFileSync(path.join(desktop.home, "server", "stub-server-control.txt"), lines.map((l) => `${l}\n`).join(""));
};
// Every change of the start/stop button from now on: [label, disabled, phase badge].
const watchToggle = () => page(`const toggle = document.getElementById("srv-toggle");
  window.toggleSeen = [];
  new MutationObserver(() => window.toggleSeen.push([toggle.textContent, toggle.disabled, document.getElementById("srv-phase").textContent]))
    .observe(toggle, { attributes: true, childList: true, characterData: true, subtree: true });
  return null`);
const command = async (line) => {
  await click('[data-server-tab="console"]');
  await type("#srv-cmd", line + ENTER);
};

test("an administrator runs the local server: settings, console, players, the game on it, an archive, a crash", async () => {
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock, "--version", "26.3"]);
  const manifest = road.file("manifest.json");
  fs.writeFileSync(manifest, JSON.stringify({ servers: RUST, downloads_enabled: true }));
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
  const brand = road.brand(api, RUST, { admin: true });
  desktop = await Desktop.start();
  await road.keyring(desktop);
  // The catalogue server plays 26.3: the installed build is recorded with that version.
  execFileSync(process.env.INSTALL_STUB_SERVER, [desktop.home, "horizon-stub", "26.3"]);
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
  });
  await driver.recordEvents(["task-done", "game-state", "log", "server-state", "server-log"]);

  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account", () => page("return !document.getElementById('account-dialog').open && !document.getElementById('welcome').open"));

  await waitFor("the sidebar's server page", () => page(`return !document.querySelector('.nav [data-page="server"]').hidden`));
  await click('.nav [data-page="server"]');
  await waitFor("the bound panel", () => page(`return document.getElementById('page-server').classList.contains('active')
    && !document.getElementById("srv-toggle").disabled`))
    .catch(async (error) => { throw new Error(`${error.message}: ${(await toasts()).join(" | ")}`); });

  // The settings tab: a free port and the EULA, saved.
  const port = await freePort();
  await click('[data-server-tab="settings"]');
  await clear("#sc-port");
  await type("#sc-port", String(port));
  await clear("#sc-motd");
  await type("#sc-motd", "Стенд Cubrel");
  await click("#sc-eula");
  await click("#sc-save");
  await toastSeen("Настройки сервера сохранены");
  assert.equal(await text("srv-config-state"), "Сохранено");
  const saved = await driver.invoke("server_config", {});
  assert.equal(saved.value?.port, port, JSON.stringify(saved));
  assert.equal(saved.value?.eula, true, JSON.stringify(saved));
  await waitFor("the saved port in the address", async () => (await text("srv-address")) === `127.0.0.1:${port}`);
  await screenshot("settings");

  // The start, pressed twice in a row: one start, then the phase, the toast, the console's
  // lines. Until the first state of the run has come the button is never "Запустить" and
  // enabled, whichever of the start's answer and that state comes first.
  await watchToggle();
  await page(`const toggle = document.getElementById("srv-toggle"); toggle.click(); toggle.click(); return null`);
  await toastSeen("Сервер запущен");
  const toggleSeen = await page("return window.toggleSeen");
  const firstState = toggleSeen.findIndex(([label]) => label === "Остановить");
  assert.ok(firstState > 0, JSON.stringify(toggleSeen));
  assert.deepEqual(toggleSeen.slice(0, firstState).filter(([label, disabled]) => label === "Запустить" && !disabled), [], JSON.stringify(toggleSeen));
  await waitFor("the running phase", async () => (await driver.invoke("server_status", {})).value?.phase === "running");
  const properties = fs.readFileSync(path.join(desktop.home, "server", "server.properties"), "utf8");
  assert.match(properties, new RegExp(`^server-port=${port}$`, "m"));
  assert.match(fs.readFileSync(path.join(desktop.home, "server", "eula.txt"), "utf8"), /^eula=true$/m);
  await click('[data-server-tab="console"]');
  await waitFor("the start lines in the console", async () => (await consoleText()).includes("Done (0.123s)!"));
  assert.equal((await consoleText()).split("— Запуск сервера —").length, 2, "one start");
  assert.deepEqual((await toasts()).filter((t) => t.startsWith("Сервер\n")), []);
  assert.match(await text("srv-address"), new RegExp(`:${port}$`));

  // A player joins and leaves through the console's command line.
  await command("join Steve");
  await waitFor("Steve in the players", async () => (await driver.invoke("server_status", {})).value?.players?.includes("Steve"));
  await waitFor("the join line", async () => (await consoleText()).includes("Steve joined the game"));
  await screenshot("console");
  await click('[data-server-tab="players"]');
  await waitFor("Steve's row", () => page(`return [...document.querySelectorAll("#srv-players .srv-player-name")].map((n) => n.textContent).join() === "Steve"`));
  assert.equal(await text("srv-players-count"), "1 / 20");
  await screenshot("players");
  await command("leave Steve");
  await waitFor("nobody on the server", async () => (await driver.invoke("server_status", {})).value?.players?.length === 0);
  await click('[data-server-tab="players"]');
  await waitFor("the empty players list", () => page(`return document.querySelectorAll("#srv-players .srv-player").length === 0`));

  // "Зайти на стенд" starts the selected build's client on the local server.
  await click('[data-server-tab="overview"]');
  await waitFor("the join button", () => page(`return !document.getElementById("srv-join").disabled`));
  // The game is the stub server again, in the game folder: it records how it was started,
  // listens on a port of its own and ends as soon as its input does.
  const game = path.join(desktop.home, "game");
  const record = road.file("game-record.txt");
  fs.mkdirSync(game, { recursive: true });
  fs.writeFileSync(path.join(game, "server.properties"), `server-port=${await freePort()}\n`);
  fs.writeFileSync(path.join(game, "stub-server-control.txt"), `record=${record}\n`);
  await click("#srv-join");
  const play = await waitFor("the game's start", async () => {
    const failed = (await toasts()).find((t) => t.startsWith("Подключение к стенду\n"));
    if (failed) throw new Error(failed);
    return (await seen("task-done")).find((e) => e.kind === "play");
  }, 60000)
    .catch(async (error) => {
      await screenshot("join-failed");
      const dock = await page(`return [document.getElementById("p-title").textContent, document.getElementById("play-label").textContent]`);
      throw new Error(`${error.message}: dock ${dock.join(" / ")}; toasts ${(await toasts()).join(" | ")}; ${JSON.stringify(await seen("task-done"))}`);
    });
  assert.deepEqual(play, { kind: "play", ok: true, error: "", error_kind: "" }, launcherLog());
  const started = await waitFor("the game's state", async () => (await seen("game-state")).find((e) => e.running), 30000);
  assert.equal(started.reason, "Игра запущена");
  const launchLine = (await seen("log")).find((e) => e.source === "game" && e.line.startsWith("Запуск: horizon-client "));
  assert.ok(launchLine?.line.endsWith(` --name Steve_1 --quickPlayMultiplayer 127.0.0.1:${port}`), JSON.stringify(launchLine));
  await waitFor("the game's record", () => fs.existsSync(record) && fs.readFileSync(record, "utf8").includes("\narg="));
  const args = fs.readFileSync(record, "utf8").split("\n").filter((l) => l.startsWith("arg=")).map((l) => l.slice(4));
  assert.equal(fs.readFileSync(record, "utf8").split("\n")[0], `cwd=${fs.realpathSync(game)}`);
  assert.deepEqual(args.slice(-2), ["--quickPlayMultiplayer", `127.0.0.1:${port}`]);
  assert.ok(!args.includes("--dedicated"), args.join(" "));
  // It ends at once; the snapshot says so. (Its "game-state" end is not awaited: when the
  // page's snapshot read after the launch finds the game gone first, that event never comes.)
  await waitFor("the game's end", async () => (await driver.invoke("snapshot")).value?.running === false, 30000);
  // The local server went on through the game's start and end.
  assert.equal((await driver.invoke("server_status", {})).value?.phase, "running");

  // The stop, then an archive of the stand.
  await click("#srv-toggle");
  await toastSeen("Сервер остановлен");
  await waitFor("the stopped phase", async () => (await driver.invoke("server_status", {})).value?.phase === "stopped");
  await click('[data-server-tab="archives"]');
  await waitFor("the archive button", () => page(`return !document.getElementById("srv-archive-create").disabled`));
  await click("#srv-archive-create");
  await toastSeen("Архив стенда готов");
  await waitFor("the archive in the list", () => page(`return document.querySelectorAll("#srv-archive-list .srv-row").length === 1`));
  assert.match(await text("srv-archive-hash"), /^SHA256: [0-9a-f]{64}$/);
  const exports = path.join(desktop.home, "server-exports");
  const zips = fs.readdirSync(exports).filter((name) => name.endsWith(".zip"));
  assert.equal(zips.length, 1, zips.join());
  assert.match(zips[0], /^cubrel-local-\d+\.zip$/);
  execFileSync("unzip", ["-t", path.join(exports, zips[0])], { stdio: "pipe" });
  const listing = execFileSync("unzip", ["-Z1", path.join(exports, zips[0])], { encoding: "utf8" }).split("\n");
  assert.ok(listing.includes("CUBREL-MIGRATION.json"), listing.join());
  assert.ok(listing.includes("server.properties"), listing.join());
  await screenshot("archives");

  // A crash: "exit 3" typed in the console, read back as "Сервер упал" with the code.
  await click("#srv-toggle");
  await waitFor("the running phase again", async () => (await driver.invoke("server_status", {})).value?.phase === "running", 30000);
  // First a million lines as fast as the pipe takes them: the page falls behind, the oldest
  // waiting lines go, and the flood's end, where a crash trace would stand, reaches the console.
  await command("flood 1000000 1");
  await waitFor("the flood's last line in the console", async () => (await consoleText()).includes("]: flood 999999\n"), 180000);
  assert.ok(await page(`return window.roadEvents.some((e) => e.name === "server-log"
    && e.payload.line.startsWith("[Cubrel] Консоль не успевала: пропущено строк: "))`), "the page fell behind");
  // Between two of the flood's lines in the console, the notes (the launcher's and the
  // console's own) count exactly the lines missing there.
  let last = null;
  let told = 0;
  let holes = 0;
  for (const line of (await consoleText()).split("\n")) {
    const note = /^\[Cubrel\] Консоль не успевала: пропущено строк: (\d+)$/.exec(line);
    const flood = /\]: flood (\d+)$/.exec(line);
    if (note) told += Number(note[1]);
    if (!flood) continue;
    const number = Number(flood[1]);
    if (last !== null) assert.equal(told, number - last - 1, `the notes between the lines ${last} and ${number}`);
    if (last !== null && number !== last + 1) holes += 1;
    last = number;
    told = 0;
  }
  // Whether a hole falls among the lines the console keeps depends on the machine's pace (a
  // quick page draws the flood's last few thousand lines whole); the page suite makes holes
  // between drawn lines at will.
  console.log(`holes between the console's lines kept: ${holes}`);
  // The shot shows the console's last note when it keeps one, else the flood's end.
  await page(`[...document.querySelectorAll("#srv-console .log-line")]
    .filter((n) => n.textContent.startsWith("[Cubrel] Консоль не успевала")).at(-1)?.scrollIntoView({ block: "center" })`);
  await screenshot("console-flood");
  await command("exit 3");
  const crash = await toastSeen("Сервер упал");
  assert.match(crash, /Код выхода 3/);
  const status = (await driver.invoke("server_status", {})).value;
  assert.equal(status?.phase, "stopped");
  assert.equal(status?.last_exit, 3, JSON.stringify(status));
  await screenshot("crash");

  // Ended by a signal without any stop: no exit code, and the world may be lost.
  await dropToasts();
  await waitFor("the start button", () => page(`return !document.getElementById("srv-toggle").disabled`));
  await click("#srv-toggle");
  await waitFor("the running phase for the signal", async () => (await phaseNow()) === "running", 30000);
  await command("crash");
  await toastShown("Сервер упал\nЗавершён без кода выхода — мир мог не сохраниться");
  assert.deepEqual((await driver.invoke("server_status", {})).value?.last_killed, false);
  await screenshot("signal");

  // A stop asked while the server still loads: its "Done (" line, which comes after the
  // stop, leaves the phase stopping; the server ignores "stop", and the watchdog's kill
  // after 20 s reads as a forced end.
  await dropToasts();
  serverControl(["no_done=1", "ignore_stop=1"]);
  await waitFor("the start button again", () => page(`return !document.getElementById("srv-toggle").disabled`));
  await click("#srv-toggle");
  await waitFor("the stop button while loading", () => page(`const toggle = document.getElementById("srv-toggle");
    return toggle.textContent === "Остановить" && !toggle.disabled && document.getElementById("srv-phase").textContent === "Запускается…"`), 30000);
  const statesBeforeStop = (await seen("server-state")).length;
  await click("#srv-toggle");
  await waitFor("the stopping phase", async () => (await phaseNow()) === "stopping");
  // The stop sends no state; the panel reads the phase it set, and says so at once.
  await waitFor("the badge after the stop", () => page(`return document.getElementById("srv-phase").textContent === "Останавливается…" && document.getElementById("srv-toggle").disabled`));
  await command('raw [12:00:01] [Server thread/INFO]: Done (4.2s)! For help, type "help"');
  await waitFor("the late Done line", async () => (await consoleText()).includes("Done (4.2s)!"));
  assert.equal(await phaseNow(), "stopping");
  await screenshot("stop-while-loading");
  await toastShown("Сервер завершён принудительно\nОн не остановился вовремя — мир мог не сохраниться");
  const afterStop = (await seen("server-state")).slice(statesBeforeStop).map((s) => s.phase);
  assert.ok(!afterStop.includes("running"), afterStop.join());
  assert.ok(!(await toasts()).some((t) => t.startsWith("Сервер запущен\n")), (await toasts()).join(" | "));
  const killed = (await driver.invoke("server_status", {})).value;
  assert.deepEqual([killed?.phase, killed?.last_exit, killed?.last_killed], ["stopped", null, true], JSON.stringify(killed));
  await screenshot("killed");

  // A server that leaves a helper in a session of its own (as a daemon or a crash reporter
  // does) holding its pipes: its own exit, and then "Остановить", still end the run on the
  // panel, after the lines it printed. The helper prints what its pipe gets; once the
  // launcher has let the server's pipes go, its next line has nowhere to go and it ends.
  for (const [row, end] of [["exit", () => command("exit 0")], ["stop", () => click("#srv-toggle")]]) {
    await dropToasts();
    const fifo = road.file(`helper-${row}.fifo`);
    execFileSync("mkfifo", [fifo]);
    serverControl([`escapee=${fifo}`]);
    await waitFor(`the start button (${row})`, () => page(`return !document.getElementById("srv-toggle").disabled`));
    // Opened for reading too, so the open never waits for the helper.
    const helper = fs.openSync(fifo, "r+");
    try {
      await click("#srv-toggle");
      await waitFor(`the running panel (${row})`, () => page(`return document.getElementById("srv-phase").textContent === "Работает"`), 30000);
      fs.writeSync(helper, `the helper of ${row}\n`);
      await waitFor(`the helper's line (${row})`, async () => (await consoleText()).includes(`]: the helper of ${row}\n`));
      await end();
      await toastShown("Сервер остановлен\nМир сохранён")
        .catch(async (error) => {
          await screenshot(`helper-${row}-failed`);
          throw new Error(`${error.message}: badge ${await text("srv-phase")}, status ${await phaseNow()}`);
        });
      const panelNow = await page(`return [document.getElementById("srv-phase").textContent, document.getElementById("srv-toggle").textContent,
        document.getElementById("srv-toggle").disabled, document.getElementById("srv-uptime").textContent, document.getElementById("srv-join").disabled]`);
      assert.deepEqual(panelNow, ["Выключен", "Запустить", false, "—", true], row);
      const lines = (await seen("server-log")).map((e) => e.line);
      assert.ok(lines.some((l) => l.endsWith(row === "exit" ? "]: > exit 0" : "]: Saving worlds")), row);
      await screenshot(`helper-${row}`);
      fs.writeSync(helper, "after the end\n");
    } finally {
      fs.closeSync(helper);
    }
  }
  const helperStatus = (await driver.invoke("server_status", {})).value;
  assert.deepEqual([helperStatus?.phase, helperStatus?.last_exit, helperStatus?.last_killed], ["stopped", 0, false], JSON.stringify(helperStatus));
});
