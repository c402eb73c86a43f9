// The road of a launcher update in the real binary: version A (this build, copied into a
// folder of its own under the name the player gave it, "Cubrel") finds version B (the same
// program built as 0.6.11) on a loopback update endpoint, shows the blocking dialog, installs
// the package that the test signed with a key pair made here (its one file is "cubrel", as
// releases are made), and replaces its own process with B under the player's name: the same
// process id, one window, and B finds no newer version. A release packaged wrongly (the
// program in a folder), one whose package is not there (404) and one whose package is not the
// bytes signed are each refused at their install and are no update for the rest of the run:
// the dialog goes, the boot goes on, and the game starts. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";

const next = process.env.CUBREL_NEXT_BIN;
if (!next) throw new Error("CUBREL_NEXT_BIN must name the launcher built as version 0.6.11");

const road = new Road("update");
let desktop;
let driver;
let launcher;
let service;
after(async () => {
  await driver?.stop();
  if (launcher) {
    try {
      process.kill(launcher.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  service?.close();
  await road.end(null, desktop);
});

const shot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-road-update-${name}.png`));
const page = (body) => driver.evaluate(body);

/** A fresh key pair: its files and the public key's Base64, as the channel is given it. */
function keyPair(name) {
  const pub = road.file(`${name}.pub`);
  const sec = road.file(`${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  return { sec, key: fs.readFileSync(pub).toString("base64") };
}

/** Signs `zip` with `pair`, its trusted comment naming release 0.6.11. */
function signWith(pair, zip) {
  execFileSync("minisign", ["-S", "-s", pair.sec, "-m", zip, "-t", "cubrel 0.6.11 linux x86_64"], { stdio: "ignore" });
  return { zip, key: pair.key, signature: fs.readFileSync(`${zip}.minisig`).toString("base64") };
}

/** Signs `zip` with a fresh key pair. */
function signed(zip, name) {
  const pair = keyPair(name);
  const pkg = signWith(pair, zip);
  fs.rmSync(pair.sec);  // the secret half is not needed any more
  return pkg;
}

/** The package of version B: a zip holding only "cubrel", signed with a fresh key pair, its
 *  trusted comment naming the release. */
function signedPackage() {
  const dir = road.file("release");
  fs.mkdirSync(dir);
  fs.copyFileSync(next, path.join(dir, "cubrel"));
  fs.chmodSync(path.join(dir, "cubrel"), 0o755);
  const zip = road.file("cubrel-0.6.11-linux-x86_64.zip");
  execFileSync("zip", ["-q", "-j", zip, path.join(dir, "cubrel")]);
  return signed(zip, "update");
}

/** A signed package of 0.6.11 made wrongly: the program inside a folder. */
function folderedPackage() {
  const dir = road.file("foldered");
  fs.mkdirSync(path.join(dir, "cubrel-0.6.11-linux-x86_64"), { recursive: true });
  fs.writeFileSync(path.join(dir, "cubrel-0.6.11-linux-x86_64", "cubrel"), "a program in a folder", { mode: 0o755 });
  const zip = road.file("cubrel-0.6.11-foldered.zip");
  execFileSync("zip", ["-q", "-r", zip, "cubrel-0.6.11-linux-x86_64"], { cwd: dir });
  return signed(zip, "foldered");
}

/** The package's bytes as signed. */
const asSigned = (pkg) => fs.readFileSync(pkg.zip);

/** Two packages of 0.6.11 rightly made and signed with one key pair: a signature each. */
function twoSignedPackages() {
  const pair = keyPair("slips");
  const made = ["first", "second"].map((name) => {
    const dir = road.file(`slip-${name}`);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, "cubrel"), `the ${name} program`, { mode: 0o755 });
    const zip = road.file(`cubrel-0.6.11-${name}.zip`);
    execFileSync("zip", ["-q", "-j", zip, path.join(dir, "cubrel")]);
    return signWith(pair, zip);
  });
  fs.rmSync(pair.sec);
  return made;
}

/** The loopback update service: the release of 0.6.11 and its package, whose address answers
 *  with `bytes(pkg)` (null: 404, nothing there). `offer(pkg, bytes)` changes both. */
async function startService(pkg, bytes = asSigned) {
  const asked = [];
  let current = { pkg, bytes };
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    const { port } = server.address();
    const body = req.url === "/pkg/cubrel.zip" ? current.bytes(current.pkg) : null;
    if (req.url.startsWith("/update/")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({
        version: "0.6.11",
        notes: "Вход быстрее.\nНовые серверы в списке.",
        published_at: "2026-12-01T09:30:00Z",
        url: `http://127.0.0.1:${port}/pkg/cubrel.zip`,
        signature: current.pkg.signature,
      }));
    } else if (body) {
      res.writeHead(200, { "content-type": "application/zip" });
      res.end(body);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    asked,
    endpoint: `http://127.0.0.1:${server.address().port}/update/{{target}}/{{arch}}/{{current_version}}`,
    offer: (next, nextBytes = asSigned) => {
      current = { pkg: next, bytes: nextBytes };
    },
    close: () => server.close(),
  };
}

const exeOf = (pid) => {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
};

/** Version A copied where its user may replace it, under the name the player gave it. */
function programCopy(name) {
  const appDir = road.file(name);
  fs.mkdirSync(appDir);
  const program = path.join(appDir, "Cubrel");
  fs.copyFileSync(process.env.CUBREL_BIN, program);
  fs.chmodSync(program, 0o755);
  return { appDir, program };
}

/** Starts `program` on the desktop with the update channel of `pkg` and `env`, its inspector
 *  open for WebDriver; the inspector's address. */
async function startProgram(program, pkg, env) {
  const inspector = `127.0.0.1:${await freePort()}`;
  launcher = spawn(program, [], {
    env: {
      ...desktop.env,
      WEBKIT_INSPECTOR_SERVER: inspector,
      CUBREL_TEST_UPDATE_URL: service.endpoint,
      CUBREL_TEST_UPDATE_KEY: pkg.key,
      CUBREL_TEST_FAILSAFE_MS: "600000",
      ...env,
    },
    stdio: ["ignore", "inherit", "inherit"],
  });
  return inspector;
}

// The events of these names the page has heard, in order.
const seen = (name) => driver.heard(name);

// Ends the road's launcher, desktop and update service so far, then starts a copy of the program
// offered `pkg` (its bytes as `bytes` serves them), with peers and a keyring of its own beside a
// new desktop, its page recording the task and game events.
async function freshLauncher(t, name, pkg, bytes) {
  await driver?.stop();
  driver = null;
  await desktop?.stop();
  desktop = null;
  service?.close();
  service = await startService(pkg, bytes);
  const peers = new Road(`update-${name}`);
  t.after(() => peers.end());
  const { lock, mojang, brand } = await peers.accountPeers();
  const copy = programCopy(`app-${name}`);
  desktop = await Desktop.start({ lang: "ru_RU.UTF-8" });
  await peers.keyring(desktop);
  const inspector = await startProgram(copy.program, pkg, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: mojang, CUBREL_TEST_JAVA_LOCK: lock });
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  await driver.recordEvents(["task-done", "game-state"]);
  return copy;
}

// A new player registers from the welcome dialog; the setup that follows ends well and the
// game starts.
async function registerAndPlay() {
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1' && !document.getElementById('account-dialog').open"));
  const setup = await driver.setupEnd(desktop, "the setup's end");
  assert.equal(setup.ok, true, JSON.stringify(setup));
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
  await startGame(seen);
}

/** Processes whose program is `program` (WebKit's helpers excluded). */
function processesOf(program) {
  return fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e) && exeOf(e) === program).map(Number);
}

/** Play: the game starts (a stub that stays until it is closed) and the dock says so. */
async function startGame(seen) {
  fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"), "out=hello\nhang=1\n");
  const before = (await seen("game-state")).filter((e) => e.running).length;
  await click("#play");
  const started = await waitFor("the game", async () => (await seen("game-state")).filter((e) => e.running)[before], 60000);
  assert.equal(started.reason, "Игра запущена");
  await waitFor("the dock while playing", () => page("return document.getElementById('play-label').textContent === 'Закрыть'"));
}

/** Closes the game from the dock and waits for its end. */
async function endGame(seen) {
  const before = (await seen("game-state")).filter((e) => !e.running).length;
  await click("#play");
  await waitFor("the game's end", async () => (await seen("game-state")).filter((e) => !e.running).length > before, 30000);
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
}

/** "Обновить" in the open update dialog: the install fails, the dialog goes, and the toast
 *  says why; its text. */
async function refusedUpdate() {
  await waitFor("the update dialog", () => page("return !!document.querySelector('dialog.launcher-update-dialog[open]')"), 60000);
  await page("document.querySelectorAll('#toasts .toast').forEach((t) => t.remove())");
  await click(".launcher-update-dialog .btn.primary");
  await waitFor("the dialog gone", () => page("return !document.querySelector('dialog.launcher-update-dialog')"), 60000);
  return waitFor("the toast", () => page(`const t = [...document.querySelectorAll("#toasts .toast.error")]
    .find((n) => n.querySelector("strong").textContent === "Обновление не установилось");
    return t?.querySelector(".toast-text").textContent`));
}

test("version A installs version B and becomes it: same process, one window, no further update", async () => {
  const pkg = signedPackage();
  service = await startService(pkg);
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  const brand = road.brand(api, NORTH);

  // Version A where its user may replace it, renamed by the player.
  const { appDir, program } = programCopy("app");

  desktop = await Desktop.start();
  await road.keyring(desktop);
  const inspector = await startProgram(program, pkg, { CUBREL_TEST_BRAND: brand });
  const pid = launcher.pid;
  driver = await Driver.attach(inspector);
  await driver.pageReady();

  // The blocking dialog, over a page that started nothing else.
  await waitFor("the update dialog", () => page("return !!document.querySelector('dialog.launcher-update-dialog[open]')"));
  const heading = await page("return document.querySelector('.launcher-update-dialog h2').textContent");
  assert.equal(heading, "Обновление 0.6.11 · 01.12.2026");
  assert.equal((await page("return (await window.cubrel.invoke('snapshot')).app_version")), "0.6.10");
  assert.equal(await desktop.viewableWindows(), 1);
  const before = await shot("dialog");
  // The offer reaches the page with its keys in the order the launcher wrote them.
  assert.deepEqual(await page("return Object.keys(await window.cubrel.invoke('app_update_check', {}))"),
    ["version", "notes", "publishedAt"]);
  // The first endpoint (the catalogue's API, which has no such route) failed over to ours.
  assert.ok(service.asked.includes("/update/linux/x86_64/0.6.10"), service.asked.join(" "));

  const inodeOf = (file) => {
    try {
      return fs.statSync(file).ino;
    } catch {
      return 0;
    }
  };
  const versionA = inodeOf(program);
  await click(".launcher-update-dialog .btn.primary");
  // The process runs the new file under the program's name: B's image, not A's.
  await waitFor("the process replaced by B", () => {
    const running = inodeOf(`/proc/${pid}/exe`);
    return running !== 0 && running !== versionA && running === inodeOf(program) && exeOf(pid) === program;
  }, 60000);
  assert.equal(fs.readFileSync(program).equals(fs.readFileSync(next)), true);
  // One rename put it there: nothing of the update is left beside it.
  assert.deepEqual(fs.readdirSync(appDir), ["Cubrel"]);
  await driver.stop();

  // B in the same process: its own window, no dialog, and nothing newer to offer.
  driver = await Driver.attach(inspector, 60000);
  await driver.pageReady("B's page");
  assert.equal(await page("return (await window.cubrel.invoke('snapshot')).app_version"), "0.6.11");
  const check = await driver.invoke("app_update_check", {});
  assert.deepEqual(check, { value: null });
  assert.ok(service.asked.includes("/update/linux/x86_64/0.6.11"), service.asked.join(" "));
  await waitFor("B's window", async () => (await desktop.viewableWindows()) === 1, 30000);
  assert.equal(await page("return !!document.querySelector('dialog.launcher-update-dialog')"), false);
  assert.deepEqual(processesOf(program), [pid]);
  assert.equal(launcher.exitCode, null);  // the child A was is still running, as B
  const afterShot = await shot("restarted");

  // B's about card: its own check by hand finds nothing newer. (The welcome dialog of a
  // player without an account is set aside for the picture.)
  await page(`document.getElementById("welcome").close();
    document.querySelector('.nav-btn[data-page="settings"]').click();
    document.querySelector(".about-card").scrollIntoView({ block: "center" });
    document.getElementById("check-launcher-update").click();`);
  await waitFor("the manual check's answer", () =>
    page("return document.getElementById('launcher-update-check-status').textContent === 'Установлена последняя версия лаунчера.'"));
  assert.match(await page("return document.querySelector('.about-notice').textContent"), /^Клиент анархии — Minecraft Java Edition 1\.21\.1\./);
  const aboutShot = await shot("about");
  console.log(`screenshots: ${before} ${afterShot} ${aboutShot}`);
});

test("a package no install can take is no update for the rest of the run: the dialog goes and the game starts", async (t) => {
  const { appDir, program } = await freshLauncher(t, "foldered", folderedPackage());

  await waitFor("the update dialog", () => page("return !!document.querySelector('dialog.launcher-update-dialog[open]')"));
  await click(".launcher-update-dialog .btn.primary");
  // The install refuses the package; the launcher withdraws the release, and the page with it.
  await waitFor("the dialog gone", () => page("return !document.querySelector('dialog.launcher-update-dialog')"), 60000);
  const toast = await waitFor("the toast", () => page(`const t = [...document.querySelectorAll("#toasts .toast.error")]
    .find((n) => n.querySelector("strong").textContent === "Обновление не установилось");
    return t?.querySelector(".toast-text").textContent`));
  assert.match(toast, /^Установка обновления: в пакете лишнее: «cubrel-0\.6\.11-linux-x86_64\/»; .*Лаунчер работает в текущей версии\.$/);
  const shots = [await shot("withdrawn")];
  assert.match(fs.readFileSync(path.join(desktop.home, "launcher.log"), "utf8"),
    /Обновление лаунчера 0\.6\.11 больше не предлагается до перезапуска: пакет не устанавливается: в пакете лишнее: «cubrel-0\.6\.11-linux-x86_64\/»/);
  assert.deepEqual(fs.readdirSync(appDir), ["Cubrel"]);
  assert.equal(fs.readFileSync(program).equals(fs.readFileSync(process.env.CUBREL_BIN)), true);

  // The boot goes on: the welcome dialog, the setup, and a game that starts.
  await registerAndPlay();
  // The check after the refusal and the launch's own asked again, found none and fetched nothing more.
  assert.ok(service.asked.filter((url) => url === "/update/linux/x86_64/0.6.10").length >= 3, service.asked.join(" "));
  assert.equal(service.asked.filter((url) => url.startsWith("/pkg/")).length, 1, service.asked.join(" "));
  assert.equal(await page("return !!document.querySelector('dialog.launcher-update-dialog')"), false);
  shots.push(await shot("played"));
  await endGame(seen);
  console.log(`screenshots: ${shots.join(" ")}`);
});

test("a package that is not there, or not the bytes signed, is no update either: the dialog goes and the game starts", async (t) => {
  const [missing, spoiled] = twoSignedPackages();
  const { appDir, program } = await freshLauncher(t, "slips", missing, () => null);  // the address answers 404
  const log = () => fs.readFileSync(path.join(desktop.home, "launcher.log"), "utf8");
  const withdrawn = "Обновление лаунчера 0.6.11 больше не предлагается до перезапуска: пакет не устанавливается: ";

  // The package's address answers 404.
  assert.equal(await refusedUpdate(), "Загрузка обновления: сервер ответил кодом 404. Лаунчер работает в текущей версии.");
  const shots = [await shot("missing-withdrawn")];
  assert.ok(log().includes(`${withdrawn}сервер ответил кодом 404\n`), log());
  await registerAndPlay();
  shots.push(await shot("missing-played"));
  await endGame(seen);

  // The maker publishes the release anew, with a signature of its own, but the bytes served
  // are not the bytes signed: offered again (the about card's check finds it), refused, withdrawn.
  service.offer(spoiled, (pkg) => {
    const bytes = fs.readFileSync(pkg.zip);
    bytes[bytes.length >> 1] ^= 0x20;
    return bytes;
  });
  await page(`document.querySelector('.nav-btn[data-page="settings"]').click();
    document.getElementById("check-launcher-update").click();`);
  assert.equal(await refusedUpdate(), "Загрузка обновления: Подпись обновления не сходится. Лаунчер работает в текущей версии.");
  shots.push(await shot("spoiled-withdrawn"));
  assert.ok(log().includes(`${withdrawn}Подпись обновления не сходится\n`), log());
  await page(`document.querySelector('.nav-btn[data-page="home"]').click();`);
  await startGame(seen);
  assert.equal(await page("return !!document.querySelector('dialog.launcher-update-dialog')"), false);
  shots.push(await shot("spoiled-played"));
  await endGame(seen);
  // Each package was fetched once: the checks since passed over it.
  assert.equal(service.asked.filter((url) => url.startsWith("/pkg/")).length, 2, service.asked.join(" "));
  assert.deepEqual(fs.readdirSync(appDir), ["Cubrel"]);
  assert.equal(fs.readFileSync(program).equals(fs.readFileSync(process.env.CUBREL_BIN)), true);
  console.log(`screenshots: ${shots.join(" ")}`);
});
