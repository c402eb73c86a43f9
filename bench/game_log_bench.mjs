// A game flooding its output, in the real launcher of a test build under a private virtual
// display (the end-to-end kit): the stub game as Minecraft Java prints 2,000,000 lines of 99
// characters as fast as the pipe takes them, then 20,000 lines a second for 10 s; beside
// them, as the baseline, the local server's console at 20,000 lines a second for 10 s (the
// stub dedicated server, in the same administrator build). The journal is the page shown
// for the game, the server's page for the console, and the window stays visible (the
// setting that minimises it while playing is off).
// Printed for each: the lines that reached the page and those dropped (counted from the
// notes of the gaps), the peak memory of the launcher's process and WebKit's over their idle
// figure (their private memory, read every 200 ms: PSS would move with other programs that map
// the same libraries), the worst and median time of `snapshot` from the page
// (asked every 100 ms), the longest gap between two frames drawn, and for the game the time
// from its exit to "game-state". Targets: within 100 MiB of idle, every `snapshot` within
// 100 ms, the end within 1 s of the exit, and the console's WebKit memory within the
// journal's at 20,000 lines a second (each the first round of a launcher of its own, so that
// neither inherits what an earlier round left for the engine's next collection).
//
//   node bench/game_log_bench.mjs [--quick] [build folder, default build-test]
//
// `--quick` (what the test command runs): 20,000 lines at full speed, 2,000 a second for
// 1 s, the console at 2,000 a second for 1 s; no figures; it fails only when a flood's lines
// or its end never arrive.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { MIB, privateBytes, sleep, useBuild } from "./window_kit.mjs";

const quick = process.argv.includes("--quick");
useBuild(process.argv.slice(2));

const { Desktop, Driver, freePort, waitFor } = await import("../tests/e2e/session.mjs");
const { NORTH, Road } = await import("../tests/e2e/peers.mjs");
const { click, registerFromWelcome } = await import("../tests/e2e/webdriver_actions.mjs");

const SKIPPED_GAME = "пропущено строк вывода игры: ";
const SKIPPED_SERVER = "пропущено строк: ";

// The launcher's processes and WebKit's (its children): the program's memory (the game is a
// process of its own).
function programPids(desktop) {
  const launcher = desktop.launcherProcesses();
  const webkit = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (launcher.includes(ppid) && comm.startsWith("WebKit")) webkit.push(Number(entry));
    } catch {
      // gone
    }
  }
  return { launcher, webkit };
}

// The program's memory now: the launcher's, WebKit's and both.
function memory(desktop) {
  const { launcher, webkit } = programPids(desktop);
  const m = { launcher: privateBytes(launcher), webkit: privateBytes(webkit) };
  return { ...m, total: m.launcher + m.webkit };
}

// Samples the program's memory every 200 ms until stopped; answers the peaks.
function sampler(desktop) {
  const peak = { launcher: 0, webkit: 0, total: 0 };
  let running = true;
  const done = (async () => {
    while (running) {
      const now = memory(desktop);
      for (const key of Object.keys(peak)) peak[key] = Math.max(peak[key], now[key]);
      await sleep(200);
    }
  })();
  return async () => {
    running = false;
    await done;
    return peak;
  };
}

// What the page counts and measures: lines and notes of the game's "log" and of "server-log",
// the ends, and while probing, `snapshot` times and frame gaps.
const PAGE_PROBES = `
  const b = (window.bench = { lines: 0, dropped: 0, notes: 0, ends: [], states: [], answers: [], gap: 0, probing: false });
  b.reset = () => Object.assign(b, { lines: 0, dropped: 0, notes: 0, answers: [], gap: 0 });
  const count = (line, skipped) => {
    const at = line.indexOf(skipped);
    if (at >= 0) { b.notes += 1; b.dropped += Number(line.slice(at + skipped.length)); }
    else if (/flood \\d+( x+)?$/.test(line)) b.lines += 1;  // the game's and the server's, not the command's echo
  };
  await window.cubrel.listen("log", (p) => { if (p.source === "game") count(p.line, ${JSON.stringify(SKIPPED_GAME)}); });
  await window.cubrel.listen("server-log", (p) => count(p.line, ${JSON.stringify(SKIPPED_SERVER)}));
  await window.cubrel.listen("game-state", (p) => { if (!p.running) b.ends.push({ at: Date.now(), code: p.code }); });
  await window.cubrel.listen("server-state", (p) => b.states.push(p.phase));
  b.probe = async () => {
    b.probing = true;
    let last = performance.now();
    const frame = (now) => { b.gap = Math.max(b.gap, now - last); last = now; if (b.probing) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    while (b.probing) {
      const t0 = performance.now();
      await window.cubrel.invoke("snapshot");
      b.answers.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
`;

async function measure(desktop, driver, idle, start, finished, limitMs) {
  await driver.evaluate("window.bench.reset(); window.bench.probe(); return true;");
  const peak = sampler(desktop);
  const t0 = Date.now();
  await start();
  await waitFor("the flood's end", finished, limitMs);
  const seconds = (Date.now() - t0) / 1000;
  const peakBytes = await peak();
  const page = await driver.evaluate(`const b = window.bench; b.probing = false;
    return { lines: b.lines, dropped: b.dropped, notes: b.notes, answers: [...b.answers].sort((x, y) => x - y), gap: b.gap };`);
  const over = (key) => (peakBytes[key] - idle[key]) / MIB;
  return { ...page, seconds, over: over("total"), overLauncher: over("launcher"), overWebkit: over("webkit") };
}

// The same probes with nothing flooding: the baseline of `snapshot` and of the frames.
async function idleRound(desktop, driver, idle, ms) {
  const m = await measure(desktop, driver, idle, async () => {}, async () => { await sleep(ms); return true; }, ms + 60000);
  return { name: "nothing printed", printed: 0, m, end: null };
}

function row(name, printed, m, end) {
  const worst = m.answers.at(-1) ?? NaN;
  const median = m.answers[Math.floor(m.answers.length / 2)] ?? NaN;
  return `${name.padEnd(34)} ${String(printed).padStart(9)} ${String(m.lines).padStart(9)} ${String(m.dropped).padStart(9)}`
    + ` ${String(m.notes).padStart(6)} ${m.over.toFixed(1).padStart(8)} ${m.overLauncher.toFixed(1).padStart(8)}`
    + ` ${m.overWebkit.toFixed(1).padStart(8)} ${worst.toFixed(1).padStart(8)} ${median.toFixed(1).padStart(8)}`
    + ` ${m.gap.toFixed(0).padStart(7)} ${end === null ? "       -" : end.toFixed(0).padStart(8)}`;
}

// A launcher of its own (beside the keyring of `road`, one a road), signed in as `nickname`, the game installed, the journal shown, and
// its idle memory: the median of ten samples once the boot's work is over.
async function openLauncher(road, peers, nickname) {
  const { lock, mojang, brand } = peers;
  const desktop = await Desktop.start();
  const launcher = { desktop, driver: null };
  try {
    await road.keyring(desktop);
    execFileSync(process.env.INSTALL_STUB_SERVER, [desktop.home, "horizon-stub"]);
    const settingsFile = path.join(desktop.home, "settings.json");
    fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(settingsFile, "utf8")), hide_on_launch: false }));
    const port = await freePort();
    fs.writeFileSync(path.join(desktop.home, "server-config.json"), JSON.stringify({ port, eula: true }));
    const driver = await Driver.onPage(desktop, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: mojang, CUBREL_TEST_JAVA_LOCK: lock });
    launcher.driver = driver;
    await driver.evaluate(PAGE_PROBES);
    await waitFor("the welcome dialog", () => driver.evaluate("return document.getElementById('welcome').open"));
    await registerFromWelcome(nickname);
    await waitFor("the game installed", () => driver.evaluate("return document.getElementById('play-label').textContent === 'Играть'"), 300000);
    await waitFor("the account", () => driver.evaluate("return !document.getElementById('account-dialog').open"));
    await click('.nav [data-page="console"]');
    await sleep(quick ? 500 : 5000);
    const samples = [];
    for (let i = 0; i < (quick ? 2 : 10); i += 1) {
      samples.push(memory(desktop));
      await sleep(200);
    }
    const median = (key) => samples.map((m) => m[key]).sort((a, b) => a - b)[Math.floor(samples.length / 2)];
    launcher.idle = { launcher: median("launcher"), webkit: median("webkit"), total: median("total") };
    return launcher;
  } catch (error) {
    await closeLauncher(launcher);
    throw error;
  }
}

async function closeLauncher({ desktop, driver }) {
  await driver?.stop();
  await desktop?.stop();
}

const road = new Road("game-log-bench");
const consoleRoad = new Road("game-log-bench-console");
let open = null;
let failed = false;
try {
  const peers = await road.accountPeers(NORTH, { admin: true });
  const exitFile = road.file("exit-time.txt");

  const game = async ({ desktop, driver, idle }, name, count, perSecond) => {
    const gameDir = path.join(desktop.home, "game-java-1.21.1");
    const ends = () => driver.evaluate("return window.bench.ends.length");
    fs.rmSync(exitFile, { force: true });
    fs.writeFileSync(path.join(gameDir, "stub-game-control.txt"), `flood=${count} ${perSecond} 99\nexit_time=${exitFile}\nexit=0\n`);
    const before = await ends();
    const m = await measure(desktop, driver, idle, () => click("#play"), async () => (await ends()) > before, 600000);
    const end = (await driver.evaluate("return window.bench.ends.at(-1)")).at - Number(fs.readFileSync(exitFile, "utf8"));
    if (m.lines === 0) {
      console.error(`${name}: no line reached the page`);
      failed = true;
    }
    await waitFor("the dock ready again", () => driver.evaluate("return document.getElementById('play-label').textContent === 'Играть'"));
    return { name, printed: count, m, end };
  };
  const server = async ({ desktop, driver, idle }, name, perSecond, seconds) => {
    // The console draws only while its page is shown, as a player watching it sees it.
    await click('.nav [data-page="server"]');
    await driver.invoke("server_start", {});
    await waitFor("the local server running", async () => (await driver.invoke("server_status", {})).value?.phase === "running", 60000);
    const printed = perSecond * seconds;
    const arrived = () => driver.evaluate("return window.bench.lines + window.bench.dropped");
    const m = await measure(desktop, driver, idle, () => driver.invoke("server_command", { line: `flood ${perSecond} ${seconds}` }),
      async () => (await arrived()) >= printed, 600000);
    const drawn = await driver.evaluate("return document.getElementById('srv-console').childElementCount");
    if (m.lines === 0 || drawn === 0) {
      console.error(`${name}: no console line ${m.lines === 0 ? "reached the page" : "drawn"}`);
      failed = true;
    }
    await driver.invoke("server_stop", {});
    await waitFor("the local server stopped", async () => (await driver.invoke("server_status", {})).value?.phase === "stopped", 60000);
    await click('.nav [data-page="console"]');
    return { name, printed, m, end: null };
  };

  // The journal and the console at the same rate each come first in a fresh launcher, so
  // neither inherits what an earlier round left for the engine's next collection.
  open = await openLauncher(road, peers, "Steve_1");
  const idle = open.idle;
  const quiet = await idleRound(open.desktop, open.driver, idle, quick ? 1000 : 5000);
  const gameRounds = quick
    ? [await game(open, "game, 2,000 a second", 2000, 2000), await game(open, "game, full speed", 20000, 0)]
    : [await game(open, "game, 20,000 a second for 10 s", 200000, 20000), await game(open, "game, full speed", 2000000, 0)];
  await closeLauncher(open);
  open = await openLauncher(consoleRoad, peers, "Steve_2");
  const consoleIdle = open.idle;
  const consoleRound = quick
    ? await server(open, "server console, 2,000 a second", 2000, 1)
    : await server(open, "server console, 20,000 a second for 10 s", 20000, 10);
  await closeLauncher(open);
  open = null;

  // A quick run's figures say nothing.
  if (quick) console.log = () => {};
  const mib = (bytes) => (bytes / MIB).toFixed(1);
  console.log(`idle (private memory): launcher ${mib(idle.launcher)} MiB, WebKit ${mib(idle.webkit)} MiB;`
    + ` the console's launcher ${mib(consoleIdle.launcher)} MiB, WebKit ${mib(consoleIdle.webkit)} MiB`);
  console.log(`${"".padEnd(34)}   printed   reached   dropped  notes  MiB>idle  launcher  WebKit  snap max  snap med  frame ms  exit→end ms`);
  for (const r of [quiet, ...gameRounds, consoleRound]) console.log(row(r.name, r.printed, r.m, r.end));
  const baseline = consoleRound.m;
  for (const r of gameRounds) {
    console.log(`${r.name}: worst snapshot ${(r.m.answers.at(-1) / quiet.m.answers.at(-1)).toFixed(2)}x the quiet one's;`
      + ` against the console: memory ${(r.m.over - baseline.over).toFixed(1)} MiB more,`
      + ` worst snapshot ${(r.m.answers.at(-1) / baseline.answers.at(-1)).toFixed(2)}x`);
    if (!quick && (r.m.over > 100 || r.m.answers.at(-1) > 100 || r.end > 1000)) {
      console.log(`  ${r.name}: a target is missed (within 100 MiB of idle, snapshot within 100 ms, the end within 1 s)`);
      failed = true;
    }
  }
  // The same flood on the server panel's console and in the journal: WebKit's peak over its
  // launcher's idle.
  const [journal, panel] = [gameRounds[0].m, consoleRound.m];
  console.log(`server console against the journal at the same rate: WebKit's peak ${panel.overWebkit.toFixed(1)} against`
    + ` ${journal.overWebkit.toFixed(1)} MiB over idle (${(panel.overWebkit / journal.overWebkit).toFixed(2)}x)`);
  if (!quick && panel.overWebkit > journal.overWebkit) {
    console.log("  the server console: a target is missed (its page memory within the journal's)");
    failed = true;
  }
} catch (error) {
  console.error(`game_log_bench: ${error.stack ?? error}`);
  failed = true;
} finally {
  if (open) await closeLauncher(open);
  await consoleRoad.end(null, null);
  await road.end(null, null);
}
process.exit(failed ? 2 : 0);
