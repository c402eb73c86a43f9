// Closing the real launcher's window while every outside peer stalls: the account API with
// its content stream and the launcher-update endpoint, the update manifest, the release
// mirror, Mojang's files and the catalogue's game server all accept and never answer, or
// answer a head and then trickle a byte every 15 s (the game server every 2 s); the selected
// Horizon build's readiness check never ends. With a command waiting on each of them that a
// stalled manifest lets through, the process is gone within 3 s of the close, and nothing it
// started outlives it; so too once those commands have answered with their errors, long after
// they were sent.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";

const STALLED_PEERS = process.env.STALLED_PEERS;
if (!STALLED_PEERS) throw new Error("STALLED_PEERS must name the stalled peers' program");

const QUIT_WITHIN_MS = 3000;
const TAG = "horizon-stub";

/** The stalled peers: their addresses, and `seen()` for how many connections each accepted. */
async function startStalled(mode) {
  const child = spawn(STALLED_PEERS, mode === "trickle" ? ["--trickle"] : [], { stdio: ["pipe", "pipe", "inherit"] });
  let text = "";
  const waiting = [];
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let nl; (nl = text.indexOf("\n")) >= 0;) {
      const line = text.slice(0, nl);
      text = text.slice(nl + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const addresses = await next();
  return {
    addresses,
    seen: () => {
      const answer = next();
      child.stdin.write("\n");
      return answer;
    },
    stop: () => child.stdin.end(),
  };
}

/** A minisign public key in the form the update channel reads (the secret half is dropped). */
function updateKey(road) {
  const pub = road.file("update.pub");
  const sec = road.file("update.key");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  fs.rmSync(sec);
  return fs.readFileSync(pub).toString("base64");
}

/** Parent pid of each running process. */
function parents() {
  const map = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] !== "Z") map.set(Number(entry), Number(fields[1]));
    } catch {
      // gone
    }
  }
  return map;
}

/** The processes below `pid`, each with its program. */
function descendants(pid) {
  const map = parents();
  const found = [];
  const below = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of map) {
      if (below.has(parent) && !below.has(child)) {
        below.add(child);
        let exe = "";
        try {
          exe = fs.readlinkSync(`/proc/${child}/exe`);
        } catch {
          // gone, or not ours to read
        }
        found.push({ pid: child, exe });
        grew = true;
      }
    }
  }
  return found;
}

const alive = (pid) => parents().has(pid);
// WebKit's own processes (and its sandbox's) end on their own once the launcher is gone.
const isWebKits = ({ exe }) => /webkit2gtk|\/bwrap$|\/xdg-dbus-proxy$/.test(exe);

async function closeWhileEverythingStalls(mode, { late = false } = {}) {
  const road = new Road(`quit-${mode}${late ? "-late" : ""}`);
  const peers = await startStalled(mode);
  const held = {};  // the desktop and the driver, once started, for the end
  try {
    await closeWith(road, peers, mode, held, late);
  } finally {
    peers.stop();
    await road.end(held.driver, held.desktop);
  }
}

/** Sends a command from the page without waiting for it; its answer is noted as it comes. */
function send(driver, name, args) {
  return driver.evaluate(`const call = { name: args[0], end: null };
    (window.stalledCalls ??= []).push(call);
    window.cubrel.invoke(args[0], args[1]).then(() => "answered", (error) => error.message)
      .then((end) => (call.end = end));
    return window.stalledCalls.length - 1;`, name, args);
}

/** Sends `name` until one such call waits on `peer` (a call answered at once, as from the
 *  manifest's cache of a failure for 3 s, does not count); resolves once one does. */
async function waitingOn(driver, peers, peer, name, args = {}) {
  let last = "";
  await waitFor(`${name} waiting on the ${peer}`, async () => {
    const before = (await peers.seen())[peer];
    const id = await send(driver, name, args);
    const ended = () => driver.evaluate("return window.stalledCalls[args[0]].end", id);
    await waitFor(`${name} at the ${peer}`, async () => (last = await ended()) !== null || (await peers.seen())[peer] > before);
    return last === null;
  }).catch((error) => {
    throw new Error(`${error.message}: the last one ended with ${last}`);
  });
}

async function closeWith(road, peers, mode, held, late) {
  const { api, manifest, mirror, mojang, game } = peers.addresses;
  const brand = road.file("brand.json");
  fs.writeFileSync(brand, JSON.stringify({
    name: "Cubrel", admin: true, api_url: api, update_url: `${manifest}/manifest`,
    servers: [{ id: "s", client: "horizon", version: "26.3", enabled: true, name: "Stalled", address: game }],
  }));
  const desktop = (held.desktop = await Desktop.start());
  await road.keyring(desktop);
  // An installed Horizon build whose readiness check never answers.
  execFileSync(process.env.INSTALL_STUB_SERVER, [desktop.home, TAG, "26.3"]);
  const checkPid = road.file("check.pid");
  fs.writeFileSync(path.join(desktop.home, "versions", TAG, "stub-prepare-control.txt"), `check_hang=${checkPid}\n`);
  fs.writeFileSync(path.join(desktop.home, "settings.json"),
    JSON.stringify({ selected_version: TAG, selected_server_id: "s", source_mode: "github" }));

  // Mojang's files are stalled too, though with the manifest stalled no setup gets that far.
  // The update channel asks the account API's endpoint first, and that one stalls as well.
  const driver = (held.driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MIRROR: mirror,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_UPDATE_URL: `${api}/update/{{target}}/{{arch}}/{{current_version}}`,
    CUBREL_TEST_UPDATE_KEY: updateKey(road),
    CUBREL_TEST_FAILSAFE_MS: "1000",
  }));
  await driver.recordEvents(["task-done"]);
  const [launcher] = desktop.launcherProcesses();
  // The check's pid, once it runs below this launcher (a start made again leaves the file of
  // the first one's check behind).
  const runningCheck = () => {
    const pid = fs.existsSync(checkPid) ? Number(fs.readFileSync(checkPid, "utf8")) : 0;
    return descendants(launcher).some((p) => p.pid === pid) ? pid : 0;
  };

  // The longest waits first, so that every one still runs at the close: the mirror (reached
  // once the catalogue's manifest has failed), the readiness check (the boot's snapshot), the
  // content stream, the sign-in, the update check, then the manifest, with a ping (whose
  // address is checked against the catalogue first) and a setup waiting behind its fetch.
  await waitingOn(driver, peers, "mirror", "check_source");
  await waitFor("the readiness check below the launcher", runningCheck);
  // The page starts the content watch as it loads (a second start does nothing); before the
  // sign-in, the stream is all that reaches the account API.
  await send(driver, "start_content_watch", {});
  await waitFor("the content stream", async () => (await peers.seen()).api >= 1);
  await waitingOn(driver, peers, "api", "account_auth", { action: "login", nickname: "Steve_1", password: "secret123" });
  await waitingOn(driver, peers, "api", "app_update_check");
  await waitingOn(driver, peers, "manifest", "check_updates");
  await send(driver, "ping_server", { address: game });
  // The setup answers as soon as its task has begun; its task then waits behind the manifest.
  const setup = await send(driver, "start_setup", { forcePrepare: false, client: null });
  const setupEnd = () => driver.evaluate("return window.stalledCalls[args[0]].end", setup);
  await waitFor("the setup's answer", async () => (await setupEnd()) !== null);
  assert.equal(await setupEnd(), "answered", "the setup began");
  const waiting = await driver.evaluate(`return [window.stalledCalls.filter((c) => c.end === null)
    .map((c) => c.name), window.roadEvents.length]`);

  assert.ok(runningCheck(), "the readiness check still runs");
  assert.deepEqual(waiting, [["check_source", "account_auth", "app_update_check", "check_updates", "ping_server"], 0],
    "every call and the setup still wait");
  if (late) {
    // The calls answer once their limits pass (the sign-in's after 25 s, with the page idle
    // meanwhile); the launcher lives on and the close still ends it.
    const ends = await waitFor("the held calls' answers", () => driver.evaluate(`const ends = {};
      for (const call of window.stalledCalls) if (call.name !== "check_source") ends[call.name] = call.end;
      return Object.values(ends).every((end) => end !== null) && ends;`), 120000);
    assert.deepEqual(Object.keys(ends).sort(), ["account_auth", "app_update_check", "check_updates", "ping_server",
      "start_content_watch", "start_setup"]);
    assert.ok(!Object.values(ends).includes("Нет ответа лаунчера"), `every call answered: ${JSON.stringify(ends)}`);
    assert.notEqual(ends.account_auth, "answered", "the sign-in failed");
    assert.deepEqual(desktop.launcherProcesses(), [launcher], "the launcher runs");
    assert.ok(runningCheck(), "the readiness check still runs");
  }
  const started = descendants(launcher);

  await driver.evaluate("setTimeout(() => document.getElementById('win-close').click(), 20);");
  const closed = Date.now();
  await waitFor("the launcher to end", () => desktop.launcherProcesses().length === 0, 60000);
  const took = Date.now() - closed;
  const left = started.filter((p) => !isWebKits(p) && alive(p.pid));
  console.log(`${mode}: the launcher ended ${took} ms after the close`);
  assert.ok(took < QUIT_WITHIN_MS, `the launcher ended ${took} ms after the close`);
  assert.deepEqual(left, [], "what the launcher started ended with it");
}

test("closing the window while every peer stays silent ends the launcher within 3 s", () =>
  closeWhileEverythingStalls("silent"));

test("closing the window while every peer trickles ends the launcher within 3 s", () =>
  closeWhileEverythingStalls("trickle"));

test("closing the window after the calls held by silent peers have answered ends the launcher within 3 s", () =>
  closeWhileEverythingStalls("silent", { late: true }));
