// Sign-up survives a restart: the real launcher registers against the fake account API,
// quits, starts again on the same data directory and D-Bus session, and restores the account
// from the Secret Service; the refresh cookie is written nowhere under the data directory.
// Signed out with the keyring locked and its unlock prompt dismissed, the page says that the
// saved sign-in stays and what the next start does, which it then does.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { Road, runCommand } from "./peers.mjs";
import { Desktop, Driver, waitFor } from "./session.mjs";
import { click, screenshot } from "./webdriver_actions.mjs";

const road = new Road("account");
let desktop;
let driver;
let brand;  // the catalogue of the first test's account API, which the second goes on with
after(() => road.end(driver, desktop));

async function savedItems() {
  const { out } = await runCommand("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
    "{'service': 'ru.cubrel.launcher.session'}"], desktop.env);
  return [...out.matchAll(/'\/org\/freedesktop\/secrets\/collection\/[^']+'/g)].length;
}

// Files under the data directory holding something shaped like the fake's refresh tokens.
function filesWithCookies(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (/\brt-\d+\b/.test(fs.readFileSync(file, "latin1"))) found.push(file);
  }
  return found;
}

async function startLauncher(env) {
  driver = await Driver.onPage(desktop, env);
  // The page's own boot asks for the saved session first; let it finish.
  await waitFor("the account check", () => driver.evaluate("return !document.getElementById('welcome-register').disabled"));
}

async function quitLauncher() {
  await driver.stop();
  driver = undefined;
  await desktop.launcherEnded();
}

test("a registered account comes back after a restart, its cookie only in the Secret Service", async () => {
  desktop = await Desktop.start();
  await road.keyring(desktop);
  const { address: api } = await road.peer(process.env.FAKE_ACCOUNT_API, []);
  brand = road.brand(api);
  const env = { CUBREL_TEST_BRAND: brand };

  await startLauncher(env);
  const registered = await driver.invoke("account_auth", { action: "register", nickname: "Steve", password: "secret1" });
  assert.equal(registered.value?.nickname, "Steve", JSON.stringify(registered));
  await quitLauncher();
  assert.equal(await savedItems(), 1);
  assert.deepEqual(filesWithCookies(desktop.home), []);

  await startLauncher(env);
  const restored = await driver.invoke("account_restore", {});
  assert.equal(restored.value?.nickname, "Steve", JSON.stringify(restored));
  assert.equal(restored.value?.id, registered.value.id);
  await quitLauncher();
  assert.equal(await savedItems(), 1);
  assert.deepEqual(filesWithCookies(desktop.home), []);
  const log = path.join(desktop.home, "launcher.log");
  if (fs.existsSync(log)) assert.doesNotMatch(fs.readFileSync(log, "utf8"), /rt-\d+/);
});

/** The unlock prompt of gcr's prompter shown on the desktop's display, or "". */
async function shownPrompt() {
  const { out } = await runCommand("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"], desktop.env);
  return out.split("\n")[0].trim();
}

/** The player at the prompt: its password typed and confirmed, or the prompt dismissed. */
async function answerPrompt(password) {
  const shown = await waitFor("the keyring's unlock prompt", shownPrompt, 60000);
  if (password) await runCommand("xdotool", ["windowfocus", "--sync", shown, "type", "--delay", "20", password], desktop.env);
  await runCommand("xdotool", ["windowfocus", "--sync", shown, "key", password ? "Return" : "Escape"], desktop.env);
  await waitFor("the prompt gone", async () => (await shownPrompt()) === "", 30000);
}

test("a sign-out whose keyring stays locked says the saved sign-in stays, and the next start keeps to what it said", async () => {
  const env = { CUBREL_TEST_BRAND: brand };
  // The unlock prompt is started by the bus: on this desktop's display.
  await runCommand("dbus-update-activation-environment", ["DISPLAY"], desktop.env);
  await startLauncher(env);
  // The account registered above, restored from the keyring.
  await waitFor("the account in the bar", () => driver.evaluate(
    "return document.getElementById('profile-account-name').textContent === 'Steve'"));
  await driver.evaluate(`document.querySelector('.nav-btn[data-page="profile"]').click();`);
  const locked = await runCommand("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
    "['/org/freedesktop/secrets/collection/login']"], desktop.env);
  assert.equal(locked.code, 0, locked.out);

  await click("#account-logout");
  await waitFor("the wait for the keyring named", () => driver.evaluate(
    "return document.getElementById('profile-account-caption').textContent.includes('ждёт пароль от хранилища паролей')"), 60000);
  assert.equal(await driver.evaluate("return document.getElementById('account-logout').disabled"), true);
  const shots = [await screenshot(driver, path.join(os.tmpdir(), "cubrel-road-account-keyring-wait.png"))];
  await waitFor("the prompt", shownPrompt, 60000);
  const desk = path.join(os.tmpdir(), "cubrel-road-account-keyring-prompt.png");
  await runCommand("import", ["-window", "root", desk], desktop.env);
  shots.push(desk);
  await answerPrompt("");

  const toast = await waitFor("the toast", () => driver.evaluate(`const t = [...document.querySelectorAll("#toasts .toast.error")]
    .find((n) => n.querySelector("strong").textContent === "Сохранённый вход не удалён");
    return t?.querySelector(".toast-text").textContent`), 60000);
  assert.equal(toast, "Вы вышли из аккаунта, но сохранённый вход остался в хранилище паролей: оно не разблокировано. "
    + "Сервис этот вход уже закрыл, поэтому при следующем запуске лаунчер в аккаунт не войдёт.");
  await waitFor("the welcome dialog", () => driver.evaluate("return document.getElementById('welcome').open"));
  shots.push(await screenshot(driver, path.join(os.tmpdir(), "cubrel-road-account-keyring-kept.png")));
  assert.equal(await savedItems(), 1);  // still there, as the toast said
  await quitLauncher();

  // The next start, its keyring unlocked by the player, signs nobody in and removes the item.
  const answering = answerPrompt("cubrel-road-keyring");  // the password the kit's keyring has
  await startLauncher(env);
  await answering;
  await waitFor("the saved sign-in removed", async () => (await savedItems()) === 0, 60000);
  assert.equal(await driver.evaluate("return document.getElementById('welcome').open"), true);
  await quitLauncher();
  console.log(`screenshots: ${shots.join(" ")}`);
});
