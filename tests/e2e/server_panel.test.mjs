// The local server panel in the real launcher of an administrator build: the sidebar offers
// "Сервер", the panel draws, and whatever the server commands answer reaches the player as a
// Russian sentence. Screenshots of the panel are kept (CUBREL_PANEL_SHOTS names the folder,
// else the temporary folder).
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, registerFromWelcome, screenshot as shoot } from "./webdriver_actions.mjs";

const road = new Road("panel");
let desktop;
let driver;
after(() => road.end(driver, desktop));

const shotDir = process.env.CUBREL_PANEL_SHOTS || os.tmpdir();
const screenshot = (name) => shoot(driver, path.join(shotDir, `cubrel-server-panel-${name}.png`));
const page = (body) => driver.evaluate(body);
const PANEL_TITLES = ["Панель сервера", "Сервер", "Не сохранилось", "Команда не ушла", "Файлы стенда", "Архивы стенда", "Архив не создан"];
const RUSSIAN = /^[^a-z]*[А-ЯЁ][^]*[а-яё]/; // a sentence in Russian, not an English message

test("the administrator build shows the server panel; its command errors read in Russian", async () => {
  // The setup that starts by itself on an empty data directory meets a Mojang that holds.
  const lock = road.file("lock.json");
  const { address: mojang } = await road.peer(process.env.FAKE_MOJANG, ["--lock", lock, "--hold"]);
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  const brand = road.brand(api, undefined, { admin: true });
  desktop = await Desktop.start();
  await road.keyring(desktop);
  driver = await Driver.onPage(desktop, {
    CUBREL_TEST_BRAND: brand,
    CUBREL_TEST_MOJANG: mojang,
    CUBREL_TEST_JAVA_LOCK: lock,
  });

  // Every server command the panel sends answers a value or one Russian sentence.
  for (const name of ["server_status", "server_config", "server_inventory", "server_archives", "server_stop"]) {
    const answer = await driver.invoke(name, {});
    if ("error" in answer) assert.match(String(answer.error), RUSSIAN, `${name}: ${answer.error}`);
  }
  const refused = await driver.invoke("server_command", { line: "list" });
  if ("error" in refused) assert.match(String(refused.error), RUSSIAN, refused.error);

  // The panel starts at boot: bound, or its toast says why not.
  await waitFor("the panel's start", () => page(`return !!document.getElementById("srv-toggle")
    && (!document.getElementById("srv-toggle").disabled || [...document.querySelectorAll("#toasts .toast strong")].some((t) => t.textContent === "Панель сервера"))`));
  // A new player registers first: the welcome dialog covers the window until then.
  await waitFor("the welcome dialog", () => page("return document.getElementById('welcome').open"));
  await registerFromWelcome("Steve_1");
  await waitFor("the account", () => page("return !document.getElementById('account-dialog').open && !document.getElementById('welcome').open"));

  await waitFor("the sidebar's server page", () => page(`return !document.querySelector('.nav [data-page="server"]').hidden`));
  await click('.nav [data-page="server"]');
  await waitFor("the panel", () => page("return !!document.getElementById('srv-toggle') && document.getElementById('page-server').classList.contains('active')"));
  const drawn = await page(`const box = document.getElementById("srv-toggle").getBoundingClientRect();
    return { heading: document.querySelector("#page-server h1").textContent, toggle: box.width > 0 && box.height > 0,
      toasts: [...document.querySelectorAll("#toasts .toast")].map((t) => t.innerText).filter((t) => ${JSON.stringify(PANEL_TITLES)}.includes(t.split("\\n")[0])) }`);
  assert.equal(drawn.heading, "Серверная мастерская");
  assert.equal(drawn.toggle, true);
  for (const toast of drawn.toasts) {
    const [title, text = ""] = toast.split("\n");
    assert.match(title, RUSSIAN, toast);
    if (text) assert.match(text, RUSSIAN, toast);
  }
  await screenshot("overview");
  // Without its configuration the panel stays unbound for this run, after saying why.
  const bound = await page(`return !document.getElementById("srv-toggle").disabled`);
  if (!bound) {
    assert.ok(drawn.toasts.some((t) => t.startsWith("Панель сервера\n")), drawn.toasts.join(" | "));
    return;
  }
  await click('[data-server-tab="settings"]');
  await screenshot("settings");
  await click('[data-server-tab="console"]');
  await screenshot("console");
});
