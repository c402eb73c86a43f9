// Start-up of the real launcher without WebDriver: one instance per user, the fail-safe that
// shows a window the page never showed (with the class its desktop entry names), the data
// directory of an empty CUBREL_HOME, a data directory that cannot be made, and a page lost at
// every start. A message box in the window's place stays alone: neither the fail-safe nor a
// second start shows the window behind it (screenshots in /tmp).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, test } from "node:test";

import { runCommand } from "./peers.mjs";
import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { minimize, pressKey, windowState, windowsOf } from "./x11.mjs";

// The page never shows the window in these runs.
const hidden = { CUBREL_TEST_PAGE_NO_SHOW: "1" };

let desktop;
let driver;
let running = [];

// A desktop of its own for each test; `options` as Desktop.start takes them.
async function startDesktop(options) {
  desktop = await Desktop.start(options);
}

// The launcher is asked to quit; whatever is left (it, WebKit's helpers holding its output,
// the display, the bus) ends with the desktop, so no child keeps node running.
afterEach(async () => {
  await driver?.stop();
  driver = undefined;
  if (!desktop) return;
  try {
    for (const pid of desktop.launcherProcesses()) process.kill(pid, "SIGTERM");
    await desktop.launcherEnded();
  } finally {
    await desktop.stop();
    desktop = undefined;
    await Promise.all(running);
    running = [];
  }
});

function start(env) {
  const run = desktop.launch(env);
  running.push(run);
  return run;
}

/** Waits for `probe` while the launcher `run` goes on: its end fails the wait at once, and a
 *  failure tells what the desktop had (the launchers, the X windows and their roles, the log). */
async function whileRunning(run, what, probe) {
  let ended = null;
  run.then((r) => (ended = r));
  try {
    return await waitFor(what, async () => {
      if (ended) throw new Error(`the launcher ended (${ended.code}): ${ended.err}`);
      return probe();
    });
  } catch (error) {
    const log = path.join(desktop.home, "launcher.log");
    const { out } = await runCommand("xwininfo", ["-root", "-children"], desktop.env);
    throw new Error(`${error.message}; launchers ${desktop.launcherProcesses()}, main windows ${JSON.stringify(await desktop.windows())}, ` +
      `message windows ${JSON.stringify(await windowsOf(desktop, "message"))}, X: ${out}, ` +
      `log: ${fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "none"}`);
  }
}

test("a second start shows the running window and leaves one process and one window", async () => {
  await startDesktop();
  const run = start({ ...hidden, CUBREL_TEST_FAILSAFE_MS: "600000" });
  const created = await whileRunning(run, "the hidden window", async () => {
    const windows = await desktop.windows();
    return windows.length === 1 ? windows : null;
  });
  assert.equal(created[0].viewable, false);
  const first = desktop.launcherProcesses();
  assert.equal(first.length, 1);

  const second = await desktop.launch();
  assert.equal(second.code, 0, second.err);
  await waitFor("the window shown by the second start", async () => (await desktop.viewableWindows()) === 1);
  assert.equal((await desktop.windows()).length, 1);
  assert.deepEqual(desktop.launcherProcesses(), first);
});

test("the fail-safe shows a window the page never showed, of the desktop entry's class", async () => {
  await startDesktop();
  const run = start(hidden);
  await whileRunning(run, "the window shown by the fail-safe", async () => (await desktop.viewableWindows()) === 1);
  assert.equal(desktop.launcherProcesses().length, 1);
  // The desktop's menu matches the window to its entry by the entry's StartupWMClass.
  const entry = fs.readFileSync(new URL("../../desktop/ru.cubrel.launcher.desktop.in", import.meta.url), "utf8");
  const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
  const [window] = await desktop.windows();
  assert.deepEqual(await desktop.windowClass(window.id), [wmClass, wmClass]);
});

test("an empty CUBREL_HOME counts as unset: the start goes on in the user's data folder", async () => {
  await startDesktop();
  const xdg = path.join(desktop.home, "xdg");
  const run = start({ ...hidden, CUBREL_HOME: "", XDG_DATA_HOME: xdg });
  await whileRunning(run, "the window shown by the fail-safe", async () => (await desktop.viewableWindows()) === 1);
  assert.ok(fs.statSync(path.join(xdg, "Cubrel")).isDirectory());
});

/** Whether a main window is shown. Under a window manager the windows sit in its frames, so they
 *  are found by name at any depth (not as the root's children, as `Desktop.windows` does). */
async function windowShown() {
  for (const id of await windowsOf(desktop, "main")) if ((await windowState(desktop, id)).viewable) return true;
  return false;
}

/** Where the message box `message` stands in for the window: minimized, a second start brings it
 *  back, and only it. Resolves once the second start has been handled. */
async function secondStartRaises(message) {
  await minimize(desktop, message);
  await waitFor("the message minimized", async () => (await windowState(desktop, message)).iconic);
  const second = await desktop.launch();
  assert.equal(second.code, 0, second.err);
  await waitFor("the second start handled", async () =>
    !(await windowState(desktop, message)).iconic || (await windowShown()));
  assert.equal(await windowShown(), false, "the window behind the message stays hidden");
  assert.equal((await windowState(desktop, message)).viewable, true);
}

/** Waits until the window manager has drawn the window `id` whole: unminimized, its frame grows
 *  out of the task bar's place before it has the window's size. */
async function drawnWhole(id) {
  const xwininfo = async (...args) => (await runCommand("xwininfo", args, desktop.env)).out;
  const height = async (window) => Number(/Height: (\d+)/.exec(await xwininfo("-id", window))?.[1]);
  let frame = id;
  for (;;) {
    const tree = await xwininfo("-tree", "-id", frame);
    const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)?.[1];
    if (!parent || parent === /Root window id: (0x[0-9a-f]+)/.exec(tree)?.[1]) break;
    frame = parent;
  }
  const whole = await height(id);
  await waitFor("the whole window drawn", async () => (await height(frame)) >= whole);
}

function screenshotOfScreen(name) {
  const shot = path.join(os.tmpdir(), name);
  execFileSync("import", ["-window", "root", shot], { env: desktop.env });
  console.log(`screenshot: ${shot}`);
}

test("a data directory that cannot be created stops the start, and a message box says why", async () => {
  await startDesktop({ windowManager: true });
  const run = start({ CUBREL_HOME: "/proc/cubrel-cannot-be-here" });
  // Started from the desktop's menu nobody reads standard error: the message stays until closed.
  const message = await whileRunning(run, 'the window "message"', async () => {
    const ids = await windowsOf(desktop, "message");
    return ids.length === 1 ? ids[0] : null;
  });
  await waitFor("the message shown", async () => (await windowState(desktop, message)).viewable);
  screenshotOfScreen("cubrel-startup-failed.png");
  assert.equal(await windowShown(), false);
  // The player starts the launcher again from the menu: the message comes back, not the
  // window that never got its page.
  await secondStartRaises(message);
  await drawnWhole(message);
  screenshotOfScreen("cubrel-startup-failed-second-start.png");
  await pressKey(desktop, message, "Escape");
  const ended = await run;
  assert.notEqual(ended.code, 0);
  assert.match(ended.err, /^Cubrel не запустился: \S/m);
});

test("a page lost at every start: the message box stays alone, past the fail-safe and through a second start", async () => {
  await startDesktop({ windowManager: true });
  // The fail-safe waits long enough for four pages to load and be lost on a busy machine; the
  // page never shows the window itself, so a shown window is the fail-safe's. Each web
  // process is killed once its page has loaded (one killed before it has told WebKit its id
  // takes the launcher down in WebKit itself), through a WebDriver session of its own.
  const failsafe = 90000;
  const inspector = `127.0.0.1:${await freePort()}`;
  const run = start({ ...hidden, WEBKIT_INSPECTOR_SERVER: inspector, CUBREL_TEST_FAILSAFE_MS: String(failsafe) });
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  // The fail-safe was armed before this first page loaded: its moment is before this one.
  const failsafeDue = Date.now() + failsafe;
  for (let loss = 1; loss <= 4; loss += 1) {
    const [lost] = desktop.webProcesses();
    process.kill(lost, "SIGKILL");
    await driver.stop();
    driver = undefined;
    if (loss < 4) driver = await Driver.afterLoss(desktop, inspector, lost);
  }
  const message = await whileRunning(run, 'the window "message"', async () => {
    const ids = await windowsOf(desktop, "message");
    return ids.length === 1 && (await windowState(desktop, ids[0])).viewable ? ids[0] : null;
  });
  assert.equal(await windowShown(), false, "the fail-safe came before the fourth loss: give it longer");
  assert.ok(Date.now() < failsafeDue, "the fail-safe's moment passed before the fourth loss: give it longer");
  // Nothing marks the fail-safe's moment: the window is watched until a while after it.
  while (Date.now() < failsafeDue + 3000) {
    assert.equal(await windowShown(), false, "the fail-safe showed the empty window beside the message");
    await new Promise((r) => setTimeout(r, 250));
  }
  screenshotOfScreen("cubrel-page-lost-at-start.png");
  await secondStartRaises(message);
  await drawnWhole(message);
  screenshotOfScreen("cubrel-page-lost-at-start-second-start.png");
  assert.deepEqual(desktop.webProcesses(), [], "no page is loaded again");
  await pressKey(desktop, message, "Escape");
  const ended = await run;
  assert.equal(ended.code, 0, ended.err);
  assert.match(ended.err, /Cubrel: страница лаунчера перестала отвечать/);
});
