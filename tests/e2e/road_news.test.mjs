// The news road in the real launcher: a player signs in and the home page shows the news of
// the update manifest as cards with their generated pictures over the 3D background; then the
// content stream announces a new revision and the page reloads the changed news.
//
// Beside the launcher: the fake account API, the fake Mojang, and a small front on loopback (this file) that
// serves the update manifest (changed by the road) and passes every other API path on to the
// fake account API, and "/launcher/stream" on to the fake stream program named by FAKE_STREAM.
// Without FAKE_STREAM the stream step is skipped. Screenshots are kept in /tmp.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { NORTH, Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, screenshot as shoot, type } from "./webdriver_actions.mjs";

const NOT_BUILT = "Команда ещё не готова";

const road = new Road("news");
let desktop;
let driver;
let front;
after(async () => {
  await road.end(driver, desktop);
  front?.close();
});

const page = (body) => driver.evaluate(body);
const screenshot = (name) => shoot(driver, path.join(os.tmpdir(), `cubrel-road-news-${name}.png`));

function manifestWith(titles) {
  return {
    servers: NORTH,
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

/**
 * The API front: "/api/launcher/manifest" answers `state.manifest`; "/api/launcher/stream" is
 * passed to the fake stream (404 without one); every other path to the fake account API.
 */
async function startFront(accountApi, streamBase, state) {
  const pass = (target, req, res) => {
    const out = http.request(target, { method: req.method, headers: { ...req.headers, host: new URL(target).host } }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    out.on("error", () => res.destroy());
    req.pipe(out);
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/api/launcher/manifest") {
      state.manifestRequests += 1;
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(state.manifest));
    } else if (url.pathname === "/api/launcher/stream") {
      if (!streamBase) {
        res.writeHead(404).end();
        return;
      }
      state.streamRequests += 1;
      pass(`${streamBase}/launcher/stream${url.search}`, req, res);
    } else {
      pass(`${accountApi.replace(/\/api$/, "")}${url.pathname}${url.search}`, req, res);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/api`, close: () => server.close() };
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

test("the home page shows the manifest's news with pictures and reloads them on a content change", async (t) => {
  const state = {
    manifest: manifestWith(["Открытие сезона", "Новый спавн", "Турнир строителей"]),
    manifestRequests: 0,
    streamRequests: 0,
  };
  // The setup that starts by itself on a first start installs from the fake Mojang.
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock]);
  const { address: accountApi } = await road.peer(process.env.FAKE_ACCOUNT_API, ["--user", "Steve:secret-pass"]);
  let stream = null;
  if (process.env.FAKE_STREAM) stream = await road.peer(process.env.FAKE_STREAM, []);
  const streamBase = stream?.address.replace(/\/+$/, "");
  front = await startFront(accountApi, streamBase, state);
  const brand = road.brand(front.base); // the manifest is "<api>/launcher/manifest": the front's

  desktop = await Desktop.start();
  await road.keyring(desktop);
  driver = await Driver.start(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
    CUBREL_TEST_FAILSAFE_MS: "600000",
  });
  await waitFor("the page", () => page("return document.readyState === 'complete' && !!window.cubrel"));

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
  if (report.error === NOT_BUILT) {
    // This tree has no native update report yet: what the window shows without it.
    await waitFor("the empty news line", async () => (await shownNews()).empty !== null);
    console.log(`screenshots: ${await screenshot("home-without-report")} ${await backgroundShot()}`);
    t.skip("check_updates is not built in this tree");
    return;
  }
  assert.deepEqual(report.value?.news?.map((n) => n.title), ["Открытие сезона", "Новый спавн", "Турнир строителей"], JSON.stringify(report));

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
  const shots = [await screenshot("home")];

  shots.push(await backgroundShot());

  if (!stream) {
    console.log(`screenshots: ${shots.join(" ")}`);
    t.skip("FAKE_STREAM is not set: the content change is not pushed");
    return;
  }

  // A new revision on the stream: the page reloads the news from the changed manifest.
  state.manifest = manifestWith(["Зимний ивент", "Открытие сезона", "Новый спавн", "Турнир строителей"]);
  await waitFor("the stream connection", () => state.streamRequests > 0, 60000);
  const change = JSON.stringify({ revision: "road-news-2", topics: ["news"] });
  const reloaded = await waitFor("the reloaded news", async () => {
    // Repeating the same revision is harmless (the watcher announces a revision once), and
    // covers a push that went out before the watcher's connection was open.
    stream.child.stdin.write(`${change}\n`);
    const shown = await shownNews();
    return shown.featured === "Зимний ивент" && shown;
  }, 60000);
  assert.deepEqual(reloaded.cards.map((c) => c.title), ["Открытие сезона", "Новый спавн", "Турнир строителей"]);
  shots.push(await screenshot("home-reloaded"));
  console.log(`screenshots: ${shots.join(" ")}`);
});
