// The launcher left open with a chatty game, in the real window of a test build under private
// virtual displays (the end-to-end kit): the page's and the launcher's memory over a long run.
// The cycle: the stub game as Minecraft Java every 20 s, printing 2,500 lines and exiting, the
// journal shown for 2 s after each; `snapshot` every 200 ms; a settings save every 4 s (the
// fullscreen box changed as the player changes it); a news revision on the content stream
// every 5 s; the local server started and stopped once a minute. The page runs the cycle
// itself (WebDriver only starts it), the revisions come from the fake content API.
// Three rounds side by side, each a launcher of its own: the cycle; the cycle with the journal
// never shown; the page left idle. Printed for each, after a two-minute warm-up: the growth
// per hour of the web process's and of the launcher's private memory (their own pages; PSS
// would move with other programs that map the same libraries), fitted by least squares to the
// least sample of each minute (samples every 5 s: the least is the memory after the engine's
// collections, the rest is garbage waiting for the next one), beside the first and last of
// those. Target: at most 20 MiB an hour for each.
//
//   node bench/soak_bench.mjs [--quick] [--minutes N] [build folder, default build-test]
//
// `--quick` (what the test command runs): the cycle alone for 30 s, a game every 10 s; no
// figures; it fails only when a part of the cycle never happens or fails.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { MIB, privateBytes, registerOnPage, sleep, useBuild } from "./window_kit.mjs";

const args = process.argv.slice(2);
const quick = args.includes("--quick");
const minutesAt = args.indexOf("--minutes");
// An hour by default: the engine's full collections come about every 15 minutes under this
// cycle, so a shorter run fits the rising edge of one saw tooth.
const MINUTES = quick ? 0.5 : minutesAt >= 0 ? Number(args[minutesAt + 1]) : 60;
useBuild(args.filter((a, i) => a !== "--quick" && i !== minutesAt && i !== minutesAt + 1));

const { Desktop, Driver, freePort, waitFor } = await import("../tests/e2e/session.mjs");
const { NORTH, Road, controlOf } = await import("../tests/e2e/peers.mjs");

const WARM_UP_MIN = quick ? 0 : 2;
const SAMPLE_MS = 5000;
const TARGET_MIB_PER_HOUR = 20;

const manifest = (revision) => ({
  servers: NORTH,
  downloads_enabled: true,
  news: [0, 1, 2, 3].map((i) => ({ title: `Новость ${revision}.${i}`, text: `Подробности ${revision}`, date: "2026-03-10", tag: "Анонс", url: "" })),
});

// The cycle as the page runs it; `o` says which parts. Failures of a part are counted.
const CYCLE = `
  const o = args[0];
  const s = (window.soak = { games: 0, saves: 0, servers: 0, snapshots: 0, errors: [], ends: 0 });
  await window.cubrel.listen("game-state", (p) => { if (!p.running) s.ends += 1; });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, f) => { const end = performance.now() + 120000; while (!(await f())) { if (performance.now() > end) throw new Error(what); await sleep(50); } };
  const every = (ms, fn) => (async () => {
    for (;;) {
      const t = performance.now();
      try { await fn(); } catch (error) { s.errors.push(String(error?.message ?? error)); }
      await sleep(Math.max(0, ms - (performance.now() - t)));
    }
  })();
  const show = (page) => document.querySelector('.nav [data-page="' + page + '"]').click();
  every(o.gameEveryMs, async () => {
    const ends = s.ends;
    document.getElementById("play").click();
    await until("the game's end", () => s.ends > ends);
    if (o.journal) { show("console"); await sleep(2000); show("home"); }
    await until("the dock ready", () => document.getElementById("play-label").textContent === "Играть");
    s.games += 1;
  });
  every(200, async () => { await window.cubrel.invoke("snapshot"); s.snapshots += 1; });
  every(4000, async () => {
    const box = document.getElementById("set-fullscreen");
    box.checked = !box.checked;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    s.saves += 1;
  });
  const phase = async () => (await window.cubrel.invoke("server_status")).phase;
  every(60000, async () => {
    await window.cubrel.invoke("server_start");
    await until("the server running", async () => (await phase()) === "running");
    await window.cubrel.invoke("server_stop");
    await until("the server stopped", async () => (await phase()) === "stopped");
    s.servers += 1;
  });
  return true;
`;

/** Where the rounds wait for each other: `arrive` answers once all have arrived (or one has
 *  failed, which `fail` tells). */
function meeting(count) {
  let arrived = 0;
  let open;
  let abandon;
  const all = new Promise((resolve, reject) => {
    open = resolve;
    abandon = reject;
  });
  all.catch(() => {});
  return {
    arrive: () => {
      arrived += 1;
      if (arrived === count) open();
      return all;
    },
    fail: (error) => abandon(error),
  };
}

/** One launcher of its own, installed and signed in; once every round is (a round's start-up,
 *  an installation, is no part of its figures), the cycle runs when `cycle` is given and the
 *  memory is sampled for the run's minutes. */
async function round(name, cycle, start) {
  const road = new Road("soak-bench");
  let desktop;
  let driver;
  try {
    const lock = road.file("lock.json");
    const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock]);
    const manifestFile = road.file("manifest.json");
    fs.writeFileSync(manifestFile, JSON.stringify(manifest(0)));
    const content = await road.peer(process.env.FAKE_CONTENT, ["--manifest", manifestFile]);
    const control = controlOf(content.child);
    const brand = road.brand(content.address.replace(/\/+$/, ""), NORTH, { admin: true });

    desktop = await Desktop.start();
    await road.keyring(desktop);
    execFileSync(process.env.INSTALL_STUB_SERVER, [desktop.home, "horizon-stub"]);
    const settingsFile = path.join(desktop.home, "settings.json");
    fs.writeFileSync(settingsFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(settingsFile, "utf8")), hide_on_launch: false }));
    fs.writeFileSync(path.join(desktop.home, "server-config.json"), JSON.stringify({ port: await freePort(), eula: true }));
    driver = await Driver.onPage(desktop, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: mojang, CUBREL_TEST_JAVA_LOCK: lock });
    const page = (body, ...rest) => driver.evaluate(body, ...rest);
    await registerOnPage(page, waitFor, "Steve_1");
    fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"), "flood=2500 0 99\nexit=0\n");

    if (cycle) await control("wait 1");
    await start.arrive();
    let revisions = 0;
    if (cycle) await page(CYCLE, cycle);
    const t0 = Date.now();
    const endAt = t0 + MINUTES * 60000;
    const samples = [];
    let nextRevision = t0;
    while (Date.now() < endAt) {
      const hours = (Date.now() - t0) / 3600000;
      samples.push({ hours, web: privateBytes(desktop.webProcesses()), launcher: privateBytes(desktop.launcherProcesses()) });
      if (cycle) {
        while (Date.now() >= nextRevision) {
          revisions += 1;
          await control(`manifest ${JSON.stringify(manifest(revisions))}`);
          await control(`event ${JSON.stringify({ revision: `soak-${revisions}`, topics: ["news"] })}`);
          nextRevision += 5000;
        }
      }
      await sleep(Math.min(SAMPLE_MS, Math.max(0, endAt - Date.now())));
    }
    const done = cycle ? await page("return window.soak") : null;
    return { name, samples, done, revisions };
  } catch (error) {
    start.fail(error);
    throw error;
  } finally {
    await road.end(driver, desktop);
  }
}

// The least sample of each minute after the warm-up.
function minuteLows(samples, key) {
  const lows = new Map();
  for (const s of samples) {
    const minute = Math.floor(s.hours * 60);
    if (minute < WARM_UP_MIN) continue;
    if (!lows.has(minute) || s[key] < lows.get(minute)[key]) lows.set(minute, s);
  }
  return [...lows.values()].map((s) => ({ x: s.hours, y: s[key] / MIB }));
}

// The least-squares slope of the points, in MiB an hour.
function slope(points) {
  const n = points.length;
  const mx = points.reduce((a, p) => a + p.x, 0) / n;
  const my = points.reduce((a, p) => a + p.y, 0) / n;
  return points.reduce((a, p) => a + (p.x - mx) * (p.y - my), 0) / points.reduce((a, p) => a + (p.x - mx) ** 2, 0);
}

let failed = false;
try {
  const cycle = (journal) => ({ journal, gameEveryMs: quick ? 10000 : 20000 });
  const plan = quick ? [["the cycle, journal shown", cycle(true)]]
    : [["the cycle, journal shown", cycle(true)], ["the cycle, journal never shown", cycle(false)], ["idle page", null]];
  const start = meeting(plan.length);
  // Every round ends (its launcher and peers with it) before a failure is told.
  const settled = await Promise.allSettled(plan.map(([name, parts]) => round(name, parts, start)));
  const lost = settled.find((r) => r.status === "rejected");
  if (lost) throw lost.reason;
  const results = settled.map((r) => r.value);

  for (const r of results) {
    if (!r.done) continue;
    const missing = ["games", "saves", "servers", "snapshots"].filter((k) => !(r.done[k] > 0));
    if (r.revisions === 0) missing.push("news revisions");
    if (missing.length > 0 || r.done.errors.length > 0) {
      console.error(`${r.name}: ${missing.length ? `never ran: ${missing.join(", ")}` : ""} ${r.done.errors.slice(0, 3).join("; ")}`);
      failed = true;
    }
  }
  if (quick) console.log = () => {}; // a quick run's figures say nothing
  console.log(`${MINUTES} min, growth after a ${WARM_UP_MIN}-minute warm-up, fitted to the least sample of each minute`);
  console.log(`${"".padEnd(32)} web MiB (first → last)  web MiB/h  launcher MiB (first → last)  launcher MiB/h  games  saves  servers  news  snapshots`);
  for (const r of results) {
    const web = minuteLows(r.samples, "web");
    const launcher = minuteLows(r.samples, "launcher");
    const range = (points) => `${points[0].y.toFixed(1)} → ${points.at(-1).y.toFixed(1)}`.padStart(22);
    const rates = { web: slope(web), launcher: slope(launcher) };
    const d = r.done ?? { games: 0, saves: 0, servers: 0, snapshots: 0 };
    console.log(`${r.name.padEnd(32)} ${range(web)} ${rates.web.toFixed(1).padStart(10)} ${range(launcher).padStart(28)}`
      + ` ${rates.launcher.toFixed(1).padStart(15)} ${String(d.games).padStart(6)} ${String(d.saves).padStart(6)}`
      + ` ${String(d.servers).padStart(8)} ${String(r.revisions).padStart(5)} ${String(d.snapshots).padStart(10)}`);
    console.log(`  least of each minute, web MiB: ${web.map((p) => p.y.toFixed(0)).join(" ")}`);
    if (!quick && (rates.web > TARGET_MIB_PER_HOUR || rates.launcher > TARGET_MIB_PER_HOUR)) {
      console.log(`  ${r.name}: a target is missed (at most ${TARGET_MIB_PER_HOUR} MiB an hour for each)`);
      failed = true;
    }
  }
} catch (error) {
  console.error(`soak_bench: ${error.stack ?? error}`);
  failed = true;
}
process.exit(failed ? 2 : 0);
