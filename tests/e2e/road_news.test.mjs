// The news road in the real launcher: a player signs in and the home page shows the news of
// the update manifest as cards with their generated pictures over the 3D background; then the
// content stream announces a new revision and the page reloads the changed news. The dock
// shows the catalogue's server, a stand-in dedicated server on loopback, as up with its
// players and response time, and as switched off once it stops.
//
// Beside the launcher: the fake content API (FAKE_CONTENT: the fake account API that also
// serves the update manifest and the content stream, driven by commands on its input), the
// fake Mojang and the stub dedicated server. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road, controlOf } from "./peers.mjs";
import { Desktop, Driver, freePort, waitFor } from "./session.mjs";
import { click, screenshot as shoot, type } from "./webdriver_actions.mjs";

const road = new Road("news");
let desktop;
let driver;
let gameServer;
after(async () => {
  gameServer?.kill("SIGTERM");
  await road.end(driver, desktop);
});

const page = (body) => driver.evaluate(body);
const screenshot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-road-news-${name}.png`));

function manifestWith(servers, titles) {
  return {
    servers,
    downloads_enabled: true,
    news: titles.map((title, i) => ({
      title,
      text: `${title}: подробности на сайте.`,
      date: `2026-03-${String(10 + i).padStart(2, "0")}`,
      tag: i === 0 ? "Анонс" : "Сервер",
      url: "",
    })),
  };
}

/** The stub dedicated server in a folder of its own, answering the server-list ping on `port`. */
async function startGameServer(port) {
  const dir = road.file("game-server");
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, "server.properties"), `server-port=${port}\n`);
  const child = spawn(process.env.STUB_SERVER, [], { cwd: dir, stdio: ["pipe", "pipe", "inherit"] });
  child.stdout.resume();
  await waitFor("the stand-in server's port", () =>
    new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.destroy();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    }));
  return child;
}

/** The background alone, with the page's content out of the way for the picture. */
async function backgroundShot() {
  const frame = ["content", "dock", "sidebar", "titlebar", "toasts"];
  await page(`for (const id of ${JSON.stringify(frame)}) document.getElementById(id).style.visibility = "hidden";`);
  const file = await screenshot("background");
  await page(`for (const id of ${JSON.stringify(frame)}) document.getElementById(id).style.visibility = "";`);
  return file;
}

const shownNews = () =>
  page(`return {
    featured: document.getElementById("featured-news").hidden ? null : document.getElementById("featured-title").textContent,
    cards: [...document.querySelectorAll("#news .news-card")].map((card) => ({
      title: card.querySelector(".news-title").textContent,
      art: card.querySelector(".news-art").style.backgroundImage.slice(0, 27),
    })),
    empty: document.querySelector("#news .news-empty")?.textContent ?? null,
  }`);

const dockStatus = () =>
  page(`return { pill: document.getElementById("ds-pill").textContent, on: document.getElementById("ds-pill").classList.contains("on"),
    meta: document.getElementById("ds-meta").textContent, server: document.getElementById("server-select").selectedOptions[0]?.textContent ?? null }`);

test("the home page shows the manifest's news with pictures and reloads them on a content change", async () => {
  const port = await freePort();
  const servers = [{ id: "stub-1", client: "java", version: "1.21.1", enabled: true, name: "Стенд", address: `127.0.0.1:${port}` }];
  gameServer = await startGameServer(port);
  gameServer.stdin.write("join Alex\n");

  // The setup that starts by itself on a first start installs from the fake Mojang.
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock]);
  const manifestFile = road.file("manifest.json");
  fs.writeFileSync(manifestFile, JSON.stringify(manifestWith(servers, ["Открытие сезона", "Новый спавн", "Турнир строителей"])));
  const content = await road.peer(process.env.FAKE_CONTENT, ["--user", "Steve:secret-pass", "--manifest", manifestFile]);
  const control = controlOf(content.child);
  const api = content.address.replace(/\/+$/, "");
  const brand = road.brand(api, servers); // the manifest is "<api>/launcher/manifest"

  desktop = await Desktop.start();
  await road.keyring(desktop);
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
  });

  // The background is up whether or not the news come: the 3D one where WebGL is there.
  const kind = await waitFor("the background", () => page("return document.getElementById('bg').dataset.kind"), 60000);
  console.log(`background: ${kind}`);
  // Without a GPU render node WebGL would be Mesa's software renderer: the shell says so and
  // the page keeps the flat landscape.
  const gpu = fs.existsSync("/dev/dri") && fs.readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  assert.equal(await page("return window.cubrel.gpu"), gpu);
  if (!gpu) assert.equal(kind, "flat");

  // Sign in through the welcome dialog, so the home page shows without a dialog over it.
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open && !document.getElementById('welcome-login').disabled"));
  await click("#welcome-login");
  await type("#account-nick", "Steve");
  await type("#account-password", "secret-pass");
  await click("#account-submit");
  await waitFor("the account in the bar", () =>
    page("return document.getElementById('profile-account-name').textContent === 'Steve' && !document.getElementById('account-dialog').open"));

  const report = await driver.invoke("check_updates", {});
  assert.deepEqual(report.value?.news?.map((n) => n.title), ["Открытие сезона", "Новый спавн", "Турнир строителей"], JSON.stringify(report));

  // Answers reach the page with their keys in the order the launcher wrote them.
  const keys = await page(`const keys = (v) => Object.keys(v);
    const report = await window.cubrel.invoke("check_updates", {});
    const ping = await window.cubrel.invoke("ping_server", { address: "127.0.0.1:${port}" });
    return { report: keys(report), news: keys(report.news[0]), ping: keys(ping) };`);
  assert.deepEqual(keys, {
    report: ["launcher", "news", "error", "policy"],
    news: ["title", "text", "date", "tag", "url"],
    ping: ["online", "players", "max_players", "motd", "version", "ping_ms", "sample"],
  });

  // Featured item and two cards, each card with its picture.
  const first = await waitFor("the news cards", async () => {
    const shown = await shownNews();
    return shown.cards.length === 2 && shown;
  }, 30000);
  assert.equal(first.featured, "Открытие сезона");
  assert.deepEqual(first.cards.map((c) => c.title), ["Новый спавн", "Турнир строителей"]);
  for (const card of first.cards) assert.equal(card.art, 'url("data:image/png;base64,');
  const featuredDrawn = await page(`const c = document.getElementById("featured-art");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    return new Set(Array.from({ length: 40 }, (_, i) => d[(i * 241 % (c.width * c.height)) * 4])).size > 1;`);
  assert.ok(featuredDrawn, "the featured picture is drawn");

  // The dock: the stand-in server is up, with its one player and a response time.
  const up = await waitFor("the server up in the dock", async () => {
    const dock = await dockStatus();
    return dock.pill === "Онлайн" && dock;
  }, 40000);
  assert.equal(up.server, "Стенд");
  assert.ok(up.on, JSON.stringify(up));
  assert.match(up.meta, /^1 \/ 20 · \d+ мс$/);
  const shots = [await screenshot("home")];
  shots.push(await backgroundShot());

  // A new revision on the stream: the page reloads the news from the changed manifest.
  assert.equal(await control("wait 1"), "streams 1");
  const changed = manifestWith(servers, ["Зимний ивент", "Открытие сезона", "Новый спавн", "Турнир строителей"]);
  assert.equal(await control(`manifest ${JSON.stringify(changed)}`), "ok");
  const change = JSON.stringify({ revision: "road-news-2", topics: ["news"] });
  assert.equal(await control(`event ${change}`), "ok");
  const reloaded = await waitFor("the reloaded news", async () => {
    const shown = await shownNews();
    return shown.featured === "Зимний ивент" && shown;
  }, 30000);
  assert.deepEqual(reloaded.cards.map((c) => c.title), ["Открытие сезона", "Новый спавн", "Турнир строителей"]);
  for (const card of reloaded.cards) assert.equal(card.art, 'url("data:image/png;base64,');
  shots.push(await screenshot("home-reloaded"));

  // The stand-in server stops: the dock says it is off at its next look (every 15 s).
  gameServer.kill("SIGTERM");
  const down = await waitFor("the server off in the dock", async () => {
    const dock = await dockStatus();
    return dock.pill === "Выключен" && dock;
  }, 45000);
  assert.ok(!down.on);
  assert.equal(down.meta, "");
  shots.push(await screenshot("home-server-off"));
  console.log(`screenshots: ${shots.join(" ")}`);
});
