// The road of a new player through the page alone, in the real launcher: an empty data
// directory, the welcome dialog, registration against the fake account API, the setup that
// starts by itself with its progress in the dock, the play button, the stub game's output as
// "log" events, the game's end and the window back. Meanwhile the update endpoint offers a
// newer launcher whose signature does not name that release (signed without a trusted
// comment of its own): no install could take it, so it is no update and the game starts.
// Then games flooding their output (the journal tells of the lines it skipped, hidden and
// shown), a crash of the Java client, whose report the crash toast opens, and, under a window
// manager that really minimizes the window under the game, a game that exits leaving a process
// that holds its output: its end still comes, and the window with it. Screenshots of the dock,
// the journal and the toast are kept in /tmp.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";
import { screenPoint, wheelUpAt, windowOf, windowState } from "./x11.mjs";

const road = new Road("play");
let desktop;
let driver;
after(() => road.end(driver, desktop));

/** An update endpoint offering 0.6.11, signed with minisign's own trusted comment (a time
 *  and a file name) instead of the release's. */
async function startUpdates() {
  const zip = road.file("cubrel-0.6.11.zip");
  fs.writeFileSync(zip, "a package no one fetches");
  const pub = road.file("update.pub");
  const sec = road.file("update.key");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", sec, "-m", zip], { stdio: "ignore" });
  const signature = fs.readFileSync(`${zip}.minisig`).toString("base64");
  const asked = [];
  const address = await road.http((req, res) => {
    asked.push(req.url);
    if (!req.url.startsWith("/update/")) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ version: "0.6.11", url: `${address}/pkg/cubrel.zip`, signature }));
  });
  return {
    asked,
    endpoint: `${address}/update/{{target}}/{{arch}}/{{current_version}}`,
    key: fs.readFileSync(pub).toString("base64"),
  };
}

async function screenshot(name) {
  return shoot(driver, path.join(os.tmpdir(), `cubrel-road-play-${name}.png`));
}

const page = (body) => driver.evaluate(body);
const seen = (name) => driver.heard(name);
const SKIPPED = "пропущено строк вывода игры: ";
const JOURNAL_SKIPPED = "Журнал не успевал: пропущено строк: ";
const NOTE = /(?:Журнал не успевал: пропущено строк|пропущено строк вывода игры): (\d+)\n$/;

/** The journal's lines as drawn: between two of a flood's lines, the notes count exactly the
 *  lines missing there. Answers how many holes, what the notes before the first flood line
 *  count, and that line's number. */
function holesTold(texts) {
  let last = null;
  let told = 0;
  const seen = { holes: 0, before: 0, first: null };
  for (const text of texts) {
    const flood = /flood (\d+) x+\n$/.exec(text);
    if (!flood) {
      told += Number(NOTE.exec(text)?.[1] ?? 0);
      continue;
    }
    const number = Number(flood[1]);
    if (last === null) Object.assign(seen, { before: told, first: number });
    else if (number !== last + 1) seen.holes += 1;
    if (last !== null) assert.equal(told, number - last - 1, `the notes between the lines ${last} and ${number}`);
    last = number;
    told = 0;
  }
  return seen;
}

test("a new player registers, the game installs by itself, runs, ends, and the window comes back", async () => {
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock, "--latency", "500"]);
  const manifest = road.file("manifest.json");
  fs.writeFileSync(manifest, JSON.stringify({ servers: NORTH, downloads_enabled: true }));
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--manifest", manifest]);
  const brand = road.brand(api);
  const updates = await startUpdates();

  desktop = await Desktop.start({ lang: "ru_RU.UTF-8" });
  assert.deepEqual(fs.readdirSync(desktop.home), []);
  await road.keyring(desktop);
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
    CUBREL_TEST_OPEN_LOG: road.file("opened.txt"),
    CUBREL_TEST_UPDATE_URL: updates.endpoint,
    CUBREL_TEST_UPDATE_KEY: updates.key,
  });
  await driver.recordEvents(["progress", "task-done", "game-state"]);
  // A flood's lines are counted, not kept.
  await page(`window.floodLines = 0;
    await window.cubrel.listen("log", (payload) => {
      if (payload.line.startsWith("flood ")) window.floodLines += 1;
      else window.roadEvents.push({ name: "log", payload });
    });`);

  // The welcome dialog, and the setup under way by itself with its progress in the dock.
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  const busyLabel = await waitFor("the setup's progress in the dock", () =>
    page(`return !document.getElementById("cancel").hidden && document.getElementById("p-percent").textContent !== ""
      && document.getElementById("play-label").textContent`));
  const setupShot = await screenshot("setup");
  assert.equal(busyLabel, "Подождите");

  // Registration through the dialog's fields and buttons, while the setup goes on.
  await registerFromWelcome("Steve_1");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1' && !document.getElementById('account-dialog').open"));
  assert.equal(await page("return document.getElementById('welcome').open"), false);
  // The dock without the dialog over it, when the setup is still going (it usually is).
  const shots = [setupShot];
  if (await page("return !document.getElementById('cancel').hidden")) shots.push(await screenshot("setup-signed-in"));

  const setupDone = await driver.setupEnd(desktop, "the setup's end");
  assert.deepEqual(setupDone, { kind: "setup", ok: true, error: "", error_kind: "" });
  assert.ok((await seen("progress")).length >= 2);
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));

  // The stub game prints its lines and stays until it is closed from the dock.
  fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"),
    "out=hello from the game\nerr=a warning line\nhang=1\n");
  await click("#play");
  await waitFor("the game's output", async () =>
    (await seen("log")).some((e) => e.source === "game" && e.line === "hello from the game"), 60000);
  assert.deepEqual((await seen("game-state"))[0], { running: true, code: null, reason: "Игра запущена", crash_report: null });
  // The boot's check and the launch's own asked, found nothing to offer and fetched nothing.
  assert.ok(updates.asked.filter((url) => url === "/update/linux/x86_64/0.6.10").length >= 2, updates.asked.join(" "));
  assert.ok(!updates.asked.some((url) => url.startsWith("/pkg/")), updates.asked.join(" "));
  assert.equal(await page("return !!document.querySelector('dialog.launcher-update-dialog[open]')"), false);
  assert.match(fs.readFileSync(path.join(desktop.home, "launcher.log"), "utf8"),
    /Обновление лаунчера 0\.6\.11 не предложено: подпись относится к другому выпуску: «timestamp:/);
  await waitFor("the dock while playing", () => page("return document.getElementById('play-label').textContent === 'Закрыть'"));
  shots.push(await screenshot("game"));
  assert.ok((await seen("log")).some((e) => e.source === "game" && e.line === "a warning line"));

  await click("#play");
  const end = await waitFor("the game's end", async () => (await seen("game-state")).find((e) => !e.running), 30000);
  assert.equal(end.reason, "Игра остановлена");
  await waitFor("the window restored", async () => (await desktop.viewableWindows()) === 1);
  await waitFor("the dock ready again", () => page("return document.getElementById('play-label').textContent === 'Играть'"));

  // A game printing half a million lines as fast as it can: the page gets what it can take,
  // the journal says how many lines it skipped, and the end arrives.
  const ends = async () => (await seen("game-state")).filter((e) => !e.running).length;
  const gameDir = path.join(desktop.home, "game-java-1.21.1");
  fs.writeFileSync(path.join(gameDir, "stub-game-control.txt"), "flood=500000 0 99\nexit=0\n");
  const logBefore = (await seen("log")).length;
  await click("#play");
  await waitFor("the flood's end", async () => (await ends()) === 2, 120000);
  const run = (await seen("log")).slice(logBefore).filter((e) => e.source === "game");
  const skipped = run.filter((e) => e.line.includes(SKIPPED));
  assert.ok(skipped.length >= 1, "the page could not have taken every line");
  // Each note carries its count beside its text.
  for (const e of skipped) assert.equal(e.dropped, Number(e.line.slice(e.line.indexOf(SKIPPED) + SKIPPED.length)), e.line);
  const counted = skipped.reduce((sum, e) => sum + e.dropped, 0);
  // The run's output is the launch line and the flood: each line reached the page or a note
  // counts it (on a busy machine the launch line can go in the first gap).
  assert.equal(counted + (await page("return window.floodLines")) + (run.length - skipped.length), 500001);
  // The journal keeps its newest lines: the launcher's last note may be older than them, and
  // then the journal's own note stands for the lines it left out (of neither source when the
  // launcher's lines went with the game's).
  await click('.nav [data-page="console"]');
  const gapNotes = `[...document.querySelectorAll("#console .log-line")]
    .filter((n) => n.textContent.includes(${JSON.stringify(SKIPPED)}) || n.textContent.includes(${JSON.stringify(JOURNAL_SKIPPED)}))`;
  await waitFor("the skipped lines in the journal", () => page(`return ${gapNotes}.length > 0`)).catch(async (error) => {
    const first = await page(`return [...document.querySelectorAll("#console .log-line")].slice(0, 3).map((n) => [n.className, n.textContent])`);
    throw new Error(`${error.message}; the journal begins ${JSON.stringify(first)}`);
  });
  const drawnLines = () => page(`return [...document.querySelectorAll("#console .log-line")].map((n) => n.textContent)`);
  // Shown after the flood, the journal draws all it kept: the notes before its first flood line
  // count at least the flood's lines before it (the launcher's lines of the run may be among
  // what they count), and those between its lines exactly what is missing there.
  const hidden = holesTold(await drawnLines());
  assert.ok(hidden.before >= hidden.first, `the notes before the line ${hidden.first} count ${hidden.before}`);
  assert.match((await drawnLines()).at(-1), /flood 499999 x+\n$/);
  // The last gap's note, in view.
  await page(`${gapNotes}.at(-1).scrollIntoView({ block: "center" })`);
  shots.push(await screenshot("journal-flood"));
  // The player's wheel scrolls the journal back from its end.
  const bottom = await page(`const box = document.getElementById("console"); box.scrollTop = box.scrollHeight;
    return box.scrollTop`);
  await wheelUpAt(desktop, await screenPoint(desktop, driver, await windowOf(desktop, "main"), "#console"), 5);
  await waitFor("the journal scrolled by the wheel", () => page(`return document.getElementById("console").scrollTop < ${bottom} - 100`));

  // 20,000 lines a second for 10 s with the journal shown: it draws a few hundred lines at a
  // time, and where it leaves lines out, its own line says so (or the launcher's, where the
  // page was sent none).
  await click("#log-clear");
  fs.writeFileSync(path.join(gameDir, "stub-game-control.txt"), "flood=200000 20000 99\nexit=0\n");
  await click("#play");
  const journal = await waitFor("two of the journal's notes among the lines drawn", async () => {
    const lines = await drawnLines();
    return lines.filter((text) => text.includes(JOURNAL_SKIPPED)).length >= 2 && lines;
  }, 60000);
  // The journal keeps its newest 4000 lines: what went before its first one is no gap.
  assert.ok(holesTold(journal).holes >= 1, "the journal's notes stand between lines drawn");
  await page(`[...document.querySelectorAll("#console .log-line")].filter((n) => n.textContent.includes(${JSON.stringify(JOURNAL_SKIPPED)}))
    .at(-1).scrollIntoView({ block: "center" })`);
  shots.push(await screenshot("journal-gaps"));
  await waitFor("the shown flood's end", async () => (await ends()) === 3, 120000);
  // Shown again, the journal draws all it keeps, the flood's last line at the end.
  await click('.nav [data-page="home"]');
  await click('.nav [data-page="console"]');
  assert.match((await drawnLines()).at(-1), /flood 199999 x+\n$/);
  await click('.nav [data-page="home"]');

  // Minecraft Java crashes: its report, named on standard output, opens from the toast.
  const report = path.join(gameDir, "crash-reports", "crash-2026-03-05_09.05.03-client.txt");
  fs.mkdirSync(path.dirname(report), { recursive: true });
  fs.writeFileSync(path.join(gameDir, "stub-game-control.txt"), `java_crash=${report}\nexit=255\n`);
  await click("#play");
  await waitFor("the crash", async () => (await ends()) === 4, 60000);
  assert.deepEqual((await seen("game-state")).at(-1),
    { running: false, code: 255, reason: "Игра завершилась с неожиданным кодом", crash_report: report });
  const action = "#toasts .toast.error .toast-actions .btn:nth-child(2)";
  await waitFor("the crash toast", () => page(`return document.querySelector(${JSON.stringify(action)})?.textContent === "Отчёт о сбое"`));
  shots.push(await screenshot("crash-toast"));
  await click(action);
  const opened = road.file("opened.txt");
  await waitFor("the report opened", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").includes("crash-2026"));
  assert.deepEqual(fs.readFileSync(opened, "utf8").trim().split("\n"), [`file://${report}`]);

  // A game that exits while a process it started holds its output for a minute: its end
  // comes all the same, the window minimized under it comes back, and the dock is ready for
  // the next game. (The window manager comes last: the flood above is measured in a window
  // that stays in view.)
  await desktop.manageWindows();
  const main = await windowOf(desktop, "main");
  const leave = road.file("leave");
  fs.writeFileSync(path.join(gameDir, "stub-game-control.txt"),
    `out=leaving a helper behind\nwait_file=${leave}\nchild_holds_pipes=60\nexit=0\n`);
  await click("#play");
  await waitFor("the window minimized under the game", async () => (await windowState(desktop, main)).iconic, 60000);
  fs.writeFileSync(leave, "");
  await waitFor("the end of the game that left a helper", async () => (await ends()) === 5, 30000);
  assert.deepEqual((await seen("game-state")).at(-1), { running: false, code: 0, reason: "Игра закрыта", crash_report: null });
  assert.ok((await seen("log")).some((e) => e.source === "game" && e.line === "leaving a helper behind"));
  await waitFor("the window back", async () => {
    const state = await windowState(desktop, main);
    return state.viewable && !state.iconic;
  });
  await waitFor("the dock ready again", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
  shots.push(await screenshot("helper-left"));
  console.log(`screenshots: ${shots.join(" ")}`);
});
