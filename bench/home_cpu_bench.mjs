// The signed-in home page left open: processor time of the launcher's web process with the
// player's model, its name tag and the background shown, against a bare WebKitGTK window with
// one static page (bench/startup_baseline), in the real window of a test build under private
// virtual displays (the end-to-end kit, software rendering: Xvfb has no GPU). Rows: the bare
// window; the home page idle; the same with the stub game running beside it (the window left
// shown); the window minimized. Each is the web process's share of one core over the measured
// time (median of three), and the number of WebGL draw calls on the model's canvas and on the
// background's in that time. Target: under 15% of one core in each row.
//
//   node bench/home_cpu_bench.mjs [--quick] [build folder, default build-test]
//
// `--quick` (what the test command runs): one second of each row, no figures; it fails when a
// row cannot be reached, or when anything is drawn while the window is minimized.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { registerOnPage, sleep, useBuild } from "./window_kit.mjs";

const args = process.argv.slice(2);
const quick = args.includes("--quick");
const build = useBuild(args.filter((a) => a !== "--quick"));
const BASELINE = path.join(build, "bench", "startup_baseline");

const { Desktop, Driver, waitFor } = await import("../tests/e2e/session.mjs");
const { Road } = await import("../tests/e2e/peers.mjs");
const { minimize, windowOf, windowState } = await import("../tests/e2e/x11.mjs");

const SETTLE_MS = quick ? 500 : 10000; // the viewer's chunk, the first frames, the toasts
const WINDOW_MS = quick ? 1000 : 10000;
const SAMPLES = quick ? 1 : 3;
const TARGET = 15;
const TICK = 100; // clock ticks a second (USER_HZ on Linux)

/** User and system time so far of the processes, in seconds. */
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks / TICK;
}

/** Median share of one core (in %) of the processes `pids()` names, over SAMPLES windows. */
async function share(pids) {
  const shares = [];
  for (let i = 0; i < SAMPLES; i += 1) {
    const before = cpuSeconds(pids());
    const from = performance.now();
    await sleep(WINDOW_MS);
    shares.push(((cpuSeconds(pids()) - before) / ((performance.now() - from) / 1000)) * 100);
  }
  return shares.sort((a, b) => a - b)[Math.floor(shares.length / 2)];
}

/** The web processes among the children of `parent`. */
function webChildren(parent) {
  return fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent
        && fs.readlinkSync(`/proc/${pid}/exe`).endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

async function bareWindow() {
  const desktop = await Desktop.start();
  const child = spawn(BASELINE, [], { env: desktop.env, stdio: "ignore" });
  try {
    await waitFor("the bare window's web process", () => webChildren(child.pid).length > 0);
    await sleep(SETTLE_MS);
    return await share(() => webChildren(child.pid));
  } finally {
    child.kill("SIGKILL");
    await desktop.stop();
  }
}

// WebGL draw calls counted by canvas id (the model's "home-viewer", the background's "bg"),
// from the moment this is run: every context's calls go through the shared prototypes.
const COUNT_DRAWS = `
  window.benchDraws = {};
  for (const proto of [window.WebGLRenderingContext?.prototype, window.WebGL2RenderingContext?.prototype]) {
    for (const name of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"]) {
      const call = proto?.[name];
      if (!call || call.counted) continue;
      proto[name] = function (...rest) {
        const id = this.canvas?.id || "other";
        window.benchDraws[id] = (window.benchDraws[id] ?? 0) + 1;
        return call.apply(this, rest);
      };
      proto[name].counted = true;
    }
  }
  return true;`;

/** The launcher installed and signed in, its rows measured in turn. */
async function launcherRows() {
  const road = new Road("home-cpu-bench");
  let desktop;
  let driver;
  try {
    const { lock, mojang, brand } = await road.accountPeers();
    desktop = await Desktop.start({ windowManager: true });
    await road.keyring(desktop);
    const settingsFile = path.join(desktop.home, "settings.json");
    driver = await Driver.onPage(desktop, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: mojang, CUBREL_TEST_JAVA_LOCK: lock });
    const page = (body, ...rest) => driver.evaluate(body, ...rest);
    await registerOnPage(page, waitFor, "Aleksandr_Petrov");
    await waitFor("the model shown", () => page("return document.getElementById('home-viewer-box').classList.contains('viewer-ready')"));
    // The window stays shown while the game runs: the model is on screen beside it.
    await page(`const s = { ...(await window.cubrel.invoke("snapshot")).settings, hide_on_launch: false };
      await window.cubrel.invoke("save_settings", { settings: s }); return true;`);
    await waitFor("the setting saved", () => JSON.parse(fs.readFileSync(settingsFile, "utf8")).hide_on_launch === false);
    const gpu = await page("return window.cubrel.gpu");
    await page(COUNT_DRAWS);
    const web = () => desktop.webProcesses();
    const row = async (name) => {
      await sleep(SETTLE_MS);
      await page("window.benchDraws = {}; return true;");
      const cpu = await share(web);
      const draws = await page("return window.benchDraws");
      return { name, cpu, model: draws["home-viewer"] ?? 0, background: draws.bg ?? 0 };
    };
    const rows = [await row("home page, idle")];

    fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"),
      `out=the game runs\nwait_file=${road.file("never")}\n`);
    await page("document.getElementById('play').click(); return true;");
    await waitFor("the game's process", async () => (await driver.invoke("snapshot")).value?.running === true, 60000);
    rows.push(await row("home page, the game running"));
    await driver.invoke("stop_game");
    await waitFor("the game's end", async () => (await driver.invoke("snapshot")).value?.running === false, 60000);

    const main = await windowOf(desktop, "main");
    await minimize(desktop, main);
    await waitFor("the window minimized", async () => (await windowState(desktop, main)).iconic);
    await waitFor("the page hidden", () => page("return document.hidden"));
    rows.push(await row("window minimized"));
    return { gpu, rows };
  } finally {
    await road.end(driver, desktop);
  }
}

let failed = false;
try {
  const bare = await bareWindow();
  const { gpu, rows } = await launcherRows();
  const hidden = rows.at(-1);
  if (hidden.model + hidden.background > 0) {
    console.error(`drawn while minimized: ${hidden.model} calls on the model's canvas, ${hidden.background} on the background's`);
    failed = true;
  }
  if (quick) console.log = () => {}; // a quick run's figures say nothing
  console.log(`web process, share of one core (median of ${SAMPLES}, ${WINDOW_MS / 1000} s each); GPU: ${gpu ? "yes" : "no"}`);
  console.log(`${"bare WebKitGTK window".padEnd(30)} ${bare.toFixed(1).padStart(6)}%`);
  for (const r of rows) {
    console.log(`${r.name.padEnd(30)} ${r.cpu.toFixed(1).padStart(6)}%   ${(r.cpu - bare).toFixed(1).padStart(6)} points over the bare window`
      + `   draw calls: model ${r.model}, background ${r.background}`);
    if (!quick && r.cpu >= TARGET) {
      console.log(`  ${r.name}: the target is missed (under ${TARGET}% of one core)`);
      failed = true;
    }
  }
} catch (error) {
  console.error(`home_cpu_bench: ${error.stack ?? error}`);
  failed = true;
}
process.exit(failed ? 2 : 0);
