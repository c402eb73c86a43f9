// A lost web process while the game and the local server run, in the real launcher of an
// administrator build under a window manager: the page comes back and finds both as they are
// (the dock's running game, the server panel's running server) without bringing the window
// up over the game, and the game's end reaches the new page. Started again with the server
// running, the page is lost again and again: after three reloads in a row the launcher says
// so in a message box and, once it is closed, quits as a close of its window does, stopping
// the local server. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";
import { activate, pressKey, windowOf, windowState } from "./x11.mjs";

const road = new Road("page-lost");
let desktop;
let driver;
let run;
after(async () => {
  await road.end(driver, desktop);
  await run;
});

const shots = [];
async function screenshot(name) {
  shots.push(await shoot(driver, path.join(os.tmpdir(), `cubrel-road-page-lost-${name}.png`)));
}
const page = (body) => driver.evaluate(body);
const seen = (name) => driver.heard(name);

/** Processes running the installed Horizon build's program: the local server. */
function serverProcesses() {
  const program = fs.realpathSync(path.join(desktop.home, "versions", "horizon-stub", "horizon-client"));
  return fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  });
}

/** Kills the page's web process (the newest: none is left to a lost one) and attaches a new
 *  WebDriver session to the page that comes back. */
async function losePage(inspector) {
  const [lost] = desktop.webProcesses();
  process.kill(lost, "SIGKILL");
  await driver.stop();
  driver = undefined;
  driver = await Driver.afterLoss(desktop, inspector, lost);
  return lost;
}

test("the page lost while the game and the local server run comes back to both; lost again and again, the launcher quits", async () => {
  const { lock, mojang, brand } = await road.accountPeers(NORTH, { admin: true });
  desktop = await Desktop.start({ windowManager: true });
  await road.keyring(desktop);
  // The local server runs the stub server as the selected Horizon build; the game is Java's.
  execFileSync(process.env.INSTALL_STUB_SERVER, [desktop.home, "horizon-stub"]);
  const inspector = `127.0.0.1:${await freePort()}`;
  const env = {
    WEBKIT_INSPECTOR_SERVER: inspector,
    CUBREL_TEST_FAILSAFE_MS: "600000",
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
  };
  run = desktop.launch(env);
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  await driver.recordEvents(["task-done", "game-state"]);
  const window_ = await windowOf(desktop, "main");

  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account", () => page("return document.getElementById('profile-account-name').textContent === 'Steve_1'"));
  const setup = await driver.setupEnd(desktop, "the setup's end");
  assert.equal(setup.ok, true, JSON.stringify(setup));

  // The local server, then the game, which minimizes the window while it runs.
  const config = (await driver.invoke("server_config", {})).value;
  const saved = await driver.invoke("server_save_config", { config: { ...config, port: await freePort(), eula: true } });
  assert.ok(saved.value, JSON.stringify(saved));
  assert.deepEqual(await driver.invoke("server_start", {}), { value: null });
  await waitFor("the running server", async () => (await driver.invoke("server_status", {})).value?.phase === "running", 60000);
  // The game prints on (for a minute) while its page is lost: the lines on their way to the
  // page then must not hold the ones after them, nor the game's end.
  fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"), "flood=1200000 20000 99\nhang=1\n");
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
  await click("#play");
  await waitFor("the game", async () => (await seen("game-state")).some((e) => e.running), 60000);
  await waitFor("the window minimized under the game", async () => (await windowState(desktop, window_)).iconic);

  // Lost: the page that comes back finds the game and the server, and leaves the window down.
  const launcher = desktop.launcherProcesses();
  await losePage(inspector);
  await waitFor("the page's boot done", () => page("return document.getElementById('profile-account-name').textContent === 'Steve_1'"));
  await waitFor("the dock of a running game", () => page("return document.getElementById('play-label').textContent === 'Закрыть'"));
  await waitFor("the server panel's running server", () => page(`return document.getElementById("srv-phase")?.className === "phase running"
    && document.getElementById("nav-server-dot").className === "nav-dot on"`));
  assert.equal((await driver.invoke("snapshot", {})).value?.running, true);
  assert.equal((await windowState(desktop, window_)).iconic, true, "the window stays down while the game runs");
  assert.deepEqual(desktop.launcherProcesses(), launcher);

  // The player brings the window up; the game's end reaches the new page.
  await activate(desktop, window_);
  await waitFor("the window shown", async () => !(await windowState(desktop, window_)).iconic);
  await screenshot("game-running");
  await driver.recordEvents(["game-state"]);
  await click("#play");
  const end = await waitFor("the game's end on the new page", async () => (await seen("game-state")).find((e) => !e.running), 30000);
  assert.equal(end.reason, "Игра остановлена");
  await waitFor("the dock ready again", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
  await screenshot("game-ended");

  // Closed and started again, the server started again: then lost again and again, each time
  // right after it came back, the fourth loss in a row is one too many.
  await click("#win-close").catch(() => {});  // the session may end before it answers
  assert.equal((await run).code, 0);
  await driver.stop();
  run = desktop.launch(env);
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  await waitFor("the account restored", () => page("return document.getElementById('profile-account-name').textContent === 'Steve_1'"));
  assert.deepEqual(await driver.invoke("server_start", {}), { value: null });
  await waitFor("the running server", async () => (await driver.invoke("server_status", {})).value?.phase === "running", 60000);
  const restarted = desktop.launcherProcesses();
  for (let i = 0; i < 3; i += 1) await losePage(inspector);
  const [last] = desktop.webProcesses();
  process.kill(last, "SIGKILL");
  await driver.stop();
  driver = undefined;
  const message = await windowOf(desktop, "message");
  await waitFor("the message shown", async () => (await windowState(desktop, message)).viewable);
  const shot = path.join(os.tmpdir(), "cubrel-road-page-lost-message.png");
  execFileSync("import", ["-window", "root", shot], { env: desktop.env });
  shots.push(shot);
  assert.deepEqual(desktop.launcherProcesses(), restarted, "the launcher waits for the message to be read");
  assert.equal(serverProcesses().length, 1, "the server runs until the launcher quits");
  assert.deepEqual(desktop.webProcesses(), [], "no page is loaded again");

  await pressKey(desktop, message, "Escape");
  const ended = await run;
  run = undefined;
  assert.equal(ended.code, 0, ended.err);
  assert.match(ended.err, /Cubrel: страница лаунчера перестала отвечать/);
  assert.deepEqual(serverProcesses(), [], "the local server stopped with the launcher");
  console.log(`screenshots: ${shots.join(" ")}`);
});
