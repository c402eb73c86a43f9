// Start-up of the real launcher without WebDriver: one instance per user, the fail-safe that
// shows a window the page never showed (with the class its desktop entry names), the data
// directory of an empty CUBREL_HOME, and a data directory that cannot be made (its message box
// is kept as a screenshot in /tmp).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, beforeEach, test } from "node:test";

import { runCommand } from "./peers.mjs";
import { Desktop, waitFor } from "./session.mjs";
import { pressKey, windowState, windowsOf } from "./x11.mjs";

// The page never shows the window in these runs.
const hidden = { CUBREL_TEST_PAGE_NO_SHOW: "1" };

let desktop;
let running = [];

beforeEach(async () => {
  desktop = await Desktop.start();
});

// The launcher is asked to quit; whatever is left (it, WebKit's helpers holding its output,
// the display, the bus) ends with the desktop, so no child keeps node running.
afterEach(async () => {
  try {
    for (const pid of desktop.launcherProcesses()) process.kill(pid, "SIGTERM");
    await desktop.launcherEnded();
  } finally {
    await desktop.stop();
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
  start(hidden);
  await waitFor("the window shown by the fail-safe", async () => (await desktop.viewableWindows()) === 1);
  assert.equal(desktop.launcherProcesses().length, 1);
  // The desktop's menu matches the window to its entry by the entry's StartupWMClass.
  const entry = fs.readFileSync(new URL("../../desktop/ru.cubrel.launcher.desktop.in", import.meta.url), "utf8");
  const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
  const [window] = await desktop.windows();
  assert.deepEqual(await desktop.windowClass(window.id), [wmClass, wmClass]);
});

test("an empty CUBREL_HOME counts as unset: the start goes on in the user's data folder", async () => {
  const xdg = path.join(desktop.home, "xdg");
  start({ ...hidden, CUBREL_HOME: "", XDG_DATA_HOME: xdg });
  await waitFor("the window shown by the fail-safe", async () => (await desktop.viewableWindows()) === 1);
  assert.ok(fs.statSync(path.join(xdg, "Cubrel")).isDirectory());
});

test("a data directory that cannot be created stops the start, and a message box says why", async () => {
  const run = start({ CUBREL_HOME: "/proc/cubrel-cannot-be-here" });
  // Started from the desktop's menu nobody reads standard error: the message stays until closed.
  const message = await whileRunning(run, 'the window "message"', async () => {
    const ids = await windowsOf(desktop, "message");
    return ids.length === 1 ? ids[0] : null;
  });
  await waitFor("the message shown", async () => (await windowState(desktop, message)).viewable);
  const shot = path.join(os.tmpdir(), "cubrel-startup-failed.png");
  execFileSync("import", ["-window", "root", shot], { env: desktop.env });
  console.log(`screenshot: ${shot}`);
  assert.equal(await desktop.viewableWindows(), 0);
  await pressKey(desktop, message, "Escape");
  const ended = await run;
  assert.notEqual(ended.code, 0);
  assert.match(ended.err, /^Cubrel не запустился: \S/m);
});
