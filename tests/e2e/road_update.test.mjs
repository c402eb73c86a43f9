// The road of a launcher update in the real binary: version A (this build, copied into a
// folder of its own under the name the player gave it, "Cubrel") finds version B (the same
// program built as 0.6.11) on a loopback update endpoint, shows the blocking dialog, installs
// the package that the test signed with a key pair made here (its one file is "cubrel", as
// releases are made), and replaces its own process with B under the player's name: the same
// process id, one window, and B finds no newer version. A release packaged wrongly (the
// program in a folder) is refused at its install and is no update for the rest of the run:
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

/** Signs `zip` with a fresh key pair, its trusted comment naming release 0.6.11. */
function signed(zip, name) {
  const pub = road.file(`${name}.pub`);
  const sec = road.file(`${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  execFileSync("minisign", ["-S", "-s", sec, "-m", zip, "-t", "cubrel 0.6.11 linux x86_64"], { stdio: "ignore" });
  fs.rmSync(sec);  // the secret half is not needed any more
  return { zip, key: fs.readFileSync(pub).toString("base64"), signature: fs.readFileSync(`${zip}.minisig`).toString("base64") };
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

/** The loopback update service: the release of 0.6.11 and its package. */
async function startService(pkg) {
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    const { port } = server.address();
    if (req.url.startsWith("/update/")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({
        version: "0.6.11",
        notes: "Вход быстрее.\nНовые серверы в списке.",
        published_at: "2026-12-01T09:30:00Z",
        url: `http://127.0.0.1:${port}/pkg/cubrel.zip`,
        signature: pkg.signature,
      }));
    } else if (req.url === "/pkg/cubrel.zip") {
      res.writeHead(200, { "content-type": "application/zip" });
      res.end(fs.readFileSync(pkg.zip));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { asked, endpoint: `http://127.0.0.1:${server.address().port}/update/{{target}}/{{arch}}/{{current_version}}`, close: () => server.close() };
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

/** Processes whose program is `program` (WebKit's helpers excluded). */
function processesOf(program) {
  return fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e) && exeOf(e) === program).map(Number);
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
  await driver?.stop();
  driver = null;
  await desktop?.stop();
  desktop = null;
  service?.close();
  const pkg = folderedPackage();
  service = await startService(pkg);
  // Peers and a keyring of its own beside the new desktop.
  const peers = new Road("update-foldered");
  t.after(() => peers.end());
  const { lock, mojang, brand } = await peers.accountPeers();
  const { appDir, program } = programCopy("app-foldered");

  desktop = await Desktop.start({ lang: "ru_RU.UTF-8" });
  await peers.keyring(desktop);
  const inspector = await startProgram(program, pkg, { CUBREL_TEST_BRAND: brand, CUBREL_TEST_MOJANG: mojang, CUBREL_TEST_JAVA_LOCK: lock });
  driver = await Driver.attach(inspector);
  await driver.pageReady();
  await driver.recordEvents(["task-done", "game-state"]);
  const seen = (name) => page(`return window.roadEvents.filter((e) => e.name === ${JSON.stringify(name)}).map((e) => e.payload)`);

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
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve_1' && !document.getElementById('account-dialog').open"));
  const setup = await waitFor("the setup's end", async () => (await seen("task-done")).find((e) => e.kind === "setup"), 120000);
  assert.equal(setup.ok, true, JSON.stringify(setup));
  await waitFor("the play button", () => page("return document.getElementById('play-label').textContent === 'Играть'"));
  fs.writeFileSync(path.join(desktop.home, "game-java-1.21.1", "stub-game-control.txt"), "out=hello\nhang=1\n");
  await click("#play");
  const started = await waitFor("the game", async () => (await seen("game-state")).find((e) => e.running), 60000);
  assert.equal(started.reason, "Игра запущена");
  await waitFor("the dock while playing", () => page("return document.getElementById('play-label').textContent === 'Закрыть'"));
  // The check after the refusal and the launch's own asked again, found none and fetched nothing more.
  assert.ok(service.asked.filter((url) => url === "/update/linux/x86_64/0.6.10").length >= 3, service.asked.join(" "));
  assert.equal(service.asked.filter((url) => url.startsWith("/pkg/")).length, 1, service.asked.join(" "));
  assert.equal(await page("return !!document.querySelector('dialog.launcher-update-dialog')"), false);
  shots.push(await shot("played"));
  await click("#play");
  await waitFor("the game's end", async () => (await seen("game-state")).some((e) => !e.running), 30000);
  console.log(`screenshots: ${shots.join(" ")}`);
});
